// Stored stacks and depth maps of any shape. The input is a master text and
// up to four blobs, each blob after a line "@@blob"; strings "@0" .. "@3" in
// the master stand for the blobs' references, so mutations keep them found.
// The pieces become a valid container, which both stack loads (inline) and
// the raw-image readers read. Besides the sanitizers it checks that the loads
// never throw and that every image they return has the display size.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "lfe/lfp/edof_parallax_stack.h"
#include "lfe/lfp/lfp.h"
#include "lfe/lfp/lfp_blob.h"
#include "lfe/lfp/raw_image.h"
#include "lfe/lfp/refocus_stack.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSeparator = "\n@@blob\n";
constexpr std::size_t kMaxBlobs = 4;

fs::path Scratch() {
  static const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  return base / ("kelvo-stacks-fuzz-" + std::to_string(getpid()) + ".lfp");
}

// Every "@N" string value in the document replaced by blob N's reference.
void ResolveReferences(json::Value& value, const std::vector<std::string>& refs) {
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (text.size() == 2 && text[0] == '@' && text[1] >= '0' && static_cast<std::size_t>(text[1] - '0') < refs.size()) {
      value = refs[static_cast<std::size_t>(text[1] - '0')];
    }
    return;
  }
  if (value.is_structured()) {
    for (auto& child : value) ResolveReferences(child, refs);
  }
}

template <class Stack>
void CheckSizes(const Stack& stack) {
  for (const auto& entry : stack.images) {
    if (entry.second.width() != stack.displayWidth || entry.second.height() != stack.displayHeight) std::abort();
  }
}

void ReadRaw(const LFEIO::Lfp& lfp, const json::Value& value) {
  if (value.is_object()) {
    if (value.contains("representation")) {
      std::shared_ptr<LFE::Image<LFE::Color1<float>>> image;
      try {
        LFEIO::ReadDepthLut(lfp, value, image);
      } catch (const json::Exception&) {
      }
    }
  }
  if (value.is_structured()) {
    for (const auto& child : value) ReadRaw(lfp, child);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> pieces;
  std::size_t at = 0;
  while (pieces.size() <= kMaxBlobs) {
    const std::size_t next = input.find(kSeparator, at);
    if (next == std::string_view::npos || pieces.size() == kMaxBlobs) {
      pieces.push_back(input.substr(at));
      break;
    }
    pieces.push_back(input.substr(at, next - at));
    at = next + kSeparator.size();
  }
  json::Value master;
  try {
    master = json::ParseObject(pieces[0]);
  } catch (const json::Exception&) {
    return 0;
  }
  const fs::path path = Scratch();
  std::vector<std::string> refs;
  {
    LFEIO::Lfp lfp(path);
    for (std::size_t i = 1; i < pieces.size(); ++i) {
      auto blob = std::make_shared<LFEIO::LfpBlob>(0);
      blob->Write(pieces[i].data(), static_cast<std::int64_t>(pieces[i].size()), 1);
      refs.push_back(LFEIO::ChunkIdText(blob->ComputeId()));
      lfp.AddBlob(blob);
    }
    ResolveReferences(master, refs);
    lfp.SetMaster(std::make_unique<json::Value>(master));
    lfp.Commit();
  }
  if (const auto refocus = LFEIO::QRefocusStack::Load(path.wstring(), -1, nullptr)) CheckSizes(*refocus);
  if (const auto parallax = LFEIO::QEdofParallaxStack::Load(path.wstring(), -1, nullptr)) CheckSizes(*parallax);
  {
    LFEIO::Lfp lfp(path);
    lfp.Load();
    ReadRaw(lfp, *lfp.ReadMaster());
  }
  fs::remove(path);
  return 0;
}
