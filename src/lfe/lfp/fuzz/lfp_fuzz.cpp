// Arbitrary bytes as a picture file and as camera metadata. The file goes
// through Load, every blob, the layout checks, the frame metadata, the view
// parameters and the metadata parser; the metadata through a new picture,
// its commit and a load. Besides the sanitizers it checks that Load fails
// only with the container's errors and that a provisional picture gives its
// metadata back byte for byte.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "json/json.h"
#include "lfe/lfp/lfp.h"
#include "lfe/lfp/lfp_metadata_parser.h"
#include "lfe/lfp/master_document.h"
#include "lfe/lfp/view_parameter.h"

namespace {

namespace fs = std::filesystem;

// Files of this process in a memory file system; each run removes its own.
fs::path Scratch(const char* name) {
  static const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  return base / ("kelvo-lfp-fuzz-" + std::to_string(getpid()) + "-" + name);
}

void WriteFile(const fs::path& path, const std::uint8_t* data, std::size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
  close(fd);
}

void ParseMetadata(LfpMetadataParser& parser, const std::string& text) {
  try {
    parser.Parse(text);
  } catch (const json::Exception&) {
  }
}

// Everything a reader of the file does; only the errors the readers let
// pass are caught.
void ReadPicture(const fs::path& path, LfpMetadataParser& parser) {
  LFEIO::Lfp lfp(path);
  try {
    lfp.Load();
  } catch (const LFEIO::LfpError&) {
  }
  std::vector<unsigned char> buffer;
  for (const LFEIO::ChunkId& id : lfp.Ids()) {
    const auto blob = lfp.GetBlob(LFEIO::ChunkIdText(id));
    if (!blob) continue;
    buffer.resize(static_cast<std::size_t>(blob->Size()));
    blob->Open();
    blob->Seek(0);
    if (blob->Read(buffer.data(), 1, blob->Size()) != blob->Size()) std::abort();
    blob->Close();
  }
  if (lfp.ReadMaster() == nullptr) return;
  try {
    lfp.IsProvisional();
    ParseMetadata(parser, LFEIO::ReadFrameMetadata(lfp));
  } catch (const LFEIO::LfpError&) {
  } catch (const json::Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path picture = Scratch("input.lfp");
  WriteFile(picture, data, size);
  LfpMetadataParser parser;
  ReadPicture(picture, parser);
  LFEIO::ViewParameter::Load(picture);
  const char* text = reinterpret_cast<const char*>(data);
  try {
    parser.ParseBuffer(text, text + size);
  } catch (const json::Exception&) {
  }

  // The input as the camera's metadata of a new picture.
  const fs::path created = Scratch("created.lfp");
  {
    LFEIO::Lfp lfp(created);
    auto image = std::make_shared<LFEIO::LfpBlob>(0);
    image->Write("raw image", 1, 9);
    LFEIO::CreateLfpFromMetadata(lfp, text, static_cast<std::uint32_t>(size), image);
    lfp.Commit();
  }
  LFEIO::Lfp lfp(created);
  lfp.Load();
  const std::string metadata = LFEIO::ReadFrameMetadata(lfp);
  if (lfp.IsProvisional() && metadata != std::string(text, size)) std::abort();
  ReadPicture(created, parser);
  unlink(picture.c_str());
  unlink(created.c_str());
  return 0;
}
