#include "lfe/lfp/raw_image.h"

#include <bit>
#include <cstring>

#include "json/json.h"
#include "lfe/lfp/json_numbers.h"
#include "lfe/lfp/lfp.h"
#include "lfe/lfp/lfp_blob.h"

namespace LFEIO {

// The payload is the pixels' own bytes: the format is little-endian.
static_assert(std::endian::native == std::endian::little);

RawImageRecord::RawImageRecord(json::Value description, std::shared_ptr<LfpBlob> blob)
    : description(std::make_unique<json::Value>(std::move(description))), blob(std::move(blob)) {}
RawImageRecord::RawImageRecord(RawImageRecord&&) noexcept = default;
RawImageRecord& RawImageRecord::operator=(RawImageRecord&&) noexcept = default;
RawImageRecord::~RawImageRecord() = default;

void DestroyRawImageRecord(RawImageRecord& record) {
  record.description.reset();
  record.blob.reset();
}

bool StackBlobRef::ReadAll(const std::shared_ptr<LfpBlob>& blob, void* buffer) {
  const std::shared_ptr<LfpBlob> held = blob;
  held->Open();
  // An earlier read of the same blob object left its position at the end.
  held->Seek(0);
  const std::int64_t size = held->Size();
  const std::int64_t read = held->Read(buffer, size, 1);
  held->Close();
  return read == size;
}

RawImageRecord MakeRawImageRecord(const LFE::Image<LFE::Color1<float>>& image, bool withSize) {
  json::Value description = json::Value::object();
  if (withSize) {
    description["width"] = image.Width();
    description["height"] = image.Height();
  }
  description["representation"] = "raw";
  const std::int64_t rowBytes = std::int64_t{image.Width()} * 4;
  auto blob = std::make_shared<LfpBlob>(static_cast<std::int32_t>(rowBytes * image.Height()));
  blob->Open();
  for (int y = 0; y < image.Height(); ++y) blob->Write(image.Row(y), rowBytes, 1);
  description["imageRef"] = ChunkIdText(blob->ComputeId());
  blob->Close();
  return RawImageRecord(std::move(description), std::move(blob));
}

std::shared_ptr<std::vector<char>> ReadBlobBytes(const Lfp& lfp, const std::string& ref) {
  const std::shared_ptr<LfpBlob> blob = lfp.GetBlob(ref);
  if (!blob) return nullptr;
  auto bytes = std::make_shared<std::vector<char>>(static_cast<std::size_t>(blob->Size()) + 1, '\0');
  if (!StackBlobRef::ReadAll(blob, bytes->data())) return nullptr;
  return bytes;
}

std::shared_ptr<std::vector<char>> ReadRawPayload(const Lfp& lfp, const json::Value& description) {
  if (json::AsString(json::Member(description, "representation")) != "raw") return nullptr;
  return ReadBlobBytes(lfp, json::AsString(json::Member(description, "imageRef")));
}

bool CopyRawPixels(const std::vector<char>& payload, double width, double height,
                   std::shared_ptr<LFE::Image<LFE::Color1<float>>>& image) {
  // Sizes come from the file: below 1 there is no image, and the pixels
  // must lie inside the payload (its last byte is the added zero).
  if (!(width >= 1.0) || !(height >= 1.0)) return false;
  const int w = TruncateToInt(width);
  const int h = TruncateToInt(height);
  // w x h stays below 2^62 for any two ints; the bytes are compared as a
  // pixel count, so nothing can wrap.
  const std::int64_t available = static_cast<std::int64_t>(payload.size()) - 1;
  if (std::int64_t{w} * h > available / 4) return false;
  const std::int64_t rowBytes = std::int64_t{w} * 4;
  auto pixels = std::make_shared<LFE::Image<LFE::Color1<float>>>(w, h);
  for (int y = 0; y < h; ++y) std::memcpy(pixels->Row(y), payload.data() + rowBytes * y, static_cast<std::size_t>(rowBytes));
  image = std::move(pixels);
  return true;
}

bool ReadDepthLut(const Lfp& lfp, const json::Value& description,
                  std::shared_ptr<LFE::Image<LFE::Color1<float>>>& image) {
  const std::shared_ptr<std::vector<char>> payload = ReadRawPayload(lfp, description);
  if (!payload) return false;
  const double width = json::AsNumber(json::Member(description, "width"));
  const double height = json::AsNumber(json::Member(description, "height"));
  return CopyRawPixels(*payload, width, height, image);
}

}  // namespace LFEIO
