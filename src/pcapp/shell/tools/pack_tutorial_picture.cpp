// Packs the tutorial picture at build time: the test camera's metadata and
// raw frame of the tutorial scene into a picture file, written by the
// engine's own container writer as an imported picture is.
//
//     pack_tutorial_picture METADATA_JSON RAW OUTPUT_LFP

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "lfe/lfp/lfp.h"
#include "lfe/lfp/lfp_blob.h"
#include "lfe/lfp/master_document.h"

namespace {

bool ReadFile(const char* path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return in.good() || in.eof();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s METADATA_JSON RAW OUTPUT_LFP\n", argv[0]);
    return 2;
  }
  std::string metadata;
  std::string raw;
  if (!ReadFile(argv[1], metadata) || !ReadFile(argv[2], raw)) {
    std::fprintf(stderr, "%s: cannot read %s or %s\n", argv[0], argv[1], argv[2]);
    return 1;
  }
  try {
    const std::filesystem::path output(argv[3]);
    std::filesystem::create_directories(output.parent_path());
    std::filesystem::remove(output);
    auto image = std::make_shared<LFEIO::LfpBlob>(0);
    image->Write(raw.data(), 1, static_cast<std::int64_t>(raw.size()));
    LFEIO::Lfp lfp(output);
    LFEIO::CreateLfpFromMetadata(lfp, metadata.data(), static_cast<std::uint32_t>(metadata.size()), image);
    lfp.Commit();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
    return 1;
  }
  return 0;
}
