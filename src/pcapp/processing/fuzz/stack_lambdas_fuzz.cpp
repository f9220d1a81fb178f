// Arbitrary text as the master document of a stack file, read by the stored
// lambda reader. Besides the sanitizers it checks that nothing is raised and
// that no more lambdas come back than the document lists images.

#include <unistd.h>

#include <QString>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "lfe/lfp/lfp.h"
#include "pcapp/processing/lfe_manager.h"

namespace {

namespace fs = std::filesystem;

fs::path Scratch() {
  static const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  return base / ("kelvo-stack-lambdas-fuzz-" + std::to_string(getpid()) + ".lfp");
}

// The most lambdas the document can give: the length of its longest array.
std::size_t LongestArray(const json::Value& value) {
  std::size_t longest = value.is_array() ? value.size() : 0;
  if (value.is_array() || value.is_object()) {
    for (const json::Value& item : value) longest = std::max(longest, LongestArray(item));
  }
  return longest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  json::Value master;
  try {
    master = json::Parse(std::string_view(reinterpret_cast<const char*>(data), size), 64);
  } catch (const json::Exception&) {
    return 0;
  }
  const std::size_t longest = LongestArray(master);
  const fs::path file = Scratch();
  {
    std::error_code ignored;
    fs::remove(file, ignored);
    LFEIO::Lfp lfp(file);
    lfp.SetMaster(std::make_unique<json::Value>(std::move(master)));
    lfp.Commit();
  }
  std::vector<float> lambdas;
  try {
    lambdas = LFEManager::ReadStackLambdas(QString::fromStdString(file.string()));
  } catch (...) {
    std::abort();
  }
  if (lambdas.size() > longest) std::abort();
  return 0;
}
