// Calibration bitmap blobs as they come back from storage: each input is
// read once as a blob of its own and once as edits of a valid blob (pairs
// of a 16-bit offset and a byte, a last odd byte cutting the blob short),
// so that damage deep inside a well-formed blob is reached too. A blob that
// loads must decompress or raise an engine error, and serialise again.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "lfe/foundation/exception.h"
#include "lfe/foundation/raw_info.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/raw/bitmap_codec.h"
#include "lfe/raw/hex_disk_array_model.h"
#include "lfe/raw/hex_lightfield_geometry.h"
#include "lfe/raw/metadata.h"
#include "lfe/raw/raw_test_support.h"

namespace {

const std::vector<char>& ValidBlob() {
  static const std::vector<char> blob = [] {
    LFE::ThreadStatusBoolPtr never(nullptr);
    LFE::RawTest::Picture p;
    p.width = 20;
    p.height = 14;
    LFE::Metadata metadata(LFE::RawTest::ToJson(LFE::RawTest::PictureFields(LFE::RawTest::Layout::Frame, p)).c_str());
    const LFE::HexLightfieldGeometry geometry(LFE::HexDiskArrayModel(
        2.0f, LFE::SizeF(6, 6), LFE::Point2F(3, 3), LFE::Vector2F(6, 0), LFE::Vector2F(3, 5.2f), 0.001f,
        LFE::SizeI(20, 14)));
    LFE::Image<LFE::Color1<unsigned short>> image(20, 14);
    for (int y = 0; y < 14; ++y) {
      for (int x = 0; x < 20; ++x) image(x, y).v = static_cast<unsigned short>(1000 * ((x * 7 + y * 3) % 41));
    }
    const LFE::BitmapCodec codec(4, 1, 60, 0.5f, true, true, 5, 4);
    return *codec.Compress(image, geometry, metadata.GetRawInfo(), never)->Serialize(never);
  }();
  return blob;
}

void Load(const std::vector<char>& blob) {
  LFE::ThreadStatusBoolPtr never(nullptr);
  std::unique_ptr<LFE::CompressedBitmap> bitmap;
  try {
    bitmap = LFE::CompressedBitmap::Deserialize(blob, never);
  } catch (const LFE::LightfieldException&) {
    return;
  }
  if (bitmap->Serialize(never) == nullptr) __builtin_trap();
  // Images the check lets through may still be large; the memory faults
  // this target looks for show on small ones as well.
  const LFE::SizeI size = bitmap->ImageSize();
  if (static_cast<std::int64_t>(size.width) * size.height > (1 << 20)) return;
  try {
    const auto image = LFE::BitmapCodec::Decompress(*bitmap, never);
    if (image == nullptr || !(image->Size() == size)) __builtin_trap();
  } catch (const LFE::LightfieldException&) {
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Load(std::vector<char>(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size));
  std::vector<char> edited = ValidBlob();
  for (std::size_t i = 0; i + 3 <= size; i += 3) {
    const std::size_t at = (static_cast<std::size_t>(data[i]) | static_cast<std::size_t>(data[i + 1]) << 8);
    if (at < edited.size()) edited[at] = static_cast<char>(data[i + 2]);
  }
  if (size % 3 != 0) edited.resize(edited.size() * data[size - 1] / 256);
  Load(edited);
  return 0;
}
