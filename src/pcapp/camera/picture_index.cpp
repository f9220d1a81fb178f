/*
 * Decodes the camera's binary picture index into entries and builds the file names and paths that
 * those entries stand for. The index describes its own layout: a header gives the entry size and a
 * list of field types and offsets. Listing pictures opens the index, reads it whole, checks the
 * header and then decodes one slice per entry by that list. Malformed data and unknown file types
 * raise CameraError, so a caller gets either a full list or an error.
 */
#include "pcapp/camera/picture_index.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "kelvoservice/protocol/pipe_protocol.h"
#include "pcapp/camera/camera.h"
#include "pcapp/camera/internal/camera_commands.h"

using PipeProtocol::ReadU32;
using PipeProtocol::WriteU32;

namespace {

// Version, stride and field count, four bytes each; an 8-byte descriptor per field follows, type
// first and then offset.
constexpr std::uint64_t kFixedHeaderSize = 12;
// This has to stay 24, the extent of the spans built from it, so a new member or padding in the
// struct would break the decoding.
constexpr std::size_t kIdentitySize = sizeof(PictureIdentity);

// The bytes a field of a type takes within an entry.
std::uint64_t FieldSize(std::uint32_t type) {
  if (type == kPictureIdentity) return kIdentitySize;
  // A type past the last known one counts as 0 bytes: its offset is still checked against the
  // stride, and decoding skips it.
  return type <= kPictureLambda ? 4 : 0;
}

// A text of at most the array's 8 bytes: a camera need not end it with a NUL.
std::string TextOf(const std::array<char, 8>& text) {
  return std::string(text.data(), std::find(text.begin(), text.end(), '\0'));
}

const char* Extension(int fileType) {
  static const char* const kExtensions[] = {"JPG", "RAW", "TXT", "128"};
  // The order of the table is the numbering of the file types; callers turn the null into their
  // own error.
  return fileType >= 1 && fileType <= 4 ? kExtensions[fileType - 1] : nullptr;
}

}  // namespace

std::string PictureIdentity::DirectorySuffix() const { return TextOf(directorySuffix); }

std::string PictureIdentity::FilePrefix() const { return TextOf(filePrefix); }

std::array<std::uint8_t, 24> PictureIdentity::Bytes() const {
  std::array<std::uint8_t, 24> bytes{};
  // Texts are copied with all 8 bytes, including those after a NUL, so FromBytes restores exactly
  // what was written.
  std::memcpy(bytes.data(), directorySuffix.data(), 8);
  std::memcpy(bytes.data() + 8, filePrefix.data(), 8);
  WriteU32(bytes.data() + 16, directoryNumber);
  WriteU32(bytes.data() + 20, fileNumber);
  return bytes;
}

PictureIdentity PictureIdentity::FromBytes(std::span<const std::uint8_t, 24> bytes) {
  PictureIdentity identity;
  std::memcpy(identity.directorySuffix.data(), bytes.data(), 8);
  std::memcpy(identity.filePrefix.data(), bytes.data() + 8, 8);
  identity.directoryNumber = ReadU32(bytes.data() + 16);
  identity.fileNumber = ReadU32(bytes.data() + 20);
  return identity;
}

// Reinterprets the stored bits and does not convert the number: 0x3F800000 is 1.0.
float PictureEntry::Lambda() const { return std::bit_cast<float>(Value(kPictureLambda)); }

PictureIndexHeader CheckPictureIndexHeader(std::span<const std::uint8_t> index) {
  // In 64 bits: a field count near 2^29 must not wrap 12 + 8N to a small size.
  if (index.size() < kFixedHeaderSize ||
      kFixedHeaderSize + 8 * std::uint64_t{ReadU32(index.data() + 8)} > index.size()) {
    throw CameraError("DcfHeader truncated.");
  }
  PictureIndexHeader header;
  header.version = ReadU32(index.data());
  // Read as signed, so a stride of 0x80000000 or more turns negative and is refused below.
  header.stride = static_cast<std::int32_t>(ReadU32(index.data() + 4));
  if (header.version != 1) throw CameraError("DcfHeader version != 1");
  if (header.stride < 0) throw CameraError("Invalid DCF stride.");
  const std::uint32_t count = ReadU32(index.data() + 8);
  // The size check above bounds the count by the bytes received, so a forged count cannot ask for
  // a huge reservation.
  header.fields.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* descriptor = index.data() + kFixedHeaderSize + 8 * std::size_t{i};
    const PictureIndexField field{ReadU32(descriptor), ReadU32(descriptor + 4)};
    // FieldSize makes the sum 64 bits wide, so an offset of 0xFFFFFFFF cannot wrap past the check.
    // With a stride of 28, a 4-byte field fits at offset 24 and is refused at 25.
    if (field.offset + FieldSize(field.type) > static_cast<std::uint64_t>(header.stride)) {
      throw CameraError("DCF field too big.");
    }
    header.fields.push_back(field);
  }
  return header;
}

PictureEntry DecodePictureEntry(const PictureIndexHeader& header, std::span<const std::uint8_t> entry) {
  PictureEntry decoded;
  for (const PictureIndexField& field : header.fields) {
    // Checked again because the entry's length comes from the caller and not from the header.
    if (field.offset + FieldSize(field.type) > entry.size()) throw CameraError("DCF field too big.");
    const std::uint8_t* at = entry.data() + field.offset;
    if (field.type == kPictureIdentity) {
      decoded.identity = PictureIdentity::FromBytes(std::span<const std::uint8_t, 24>(at, kIdentitySize));
    } else if (field.type <= kPictureLambda) {
      // Types count from 1 and the array from 0. If a header lists a type twice, the later field
      // wins; a type it leaves out keeps its default.
      decoded.values[field.type - 1] = ReadU32(at);
    }
  }
  return decoded;
}

std::string PictureFileName(const PictureEntry& entry, int fileType) {
  const char* extension = Extension(fileType);
  if (!extension) throw CameraError("Unknown filetype.");
  char number[16];
  // Four digits are the least, not the most: 42 gives "0042", 12345 stays whole.
  std::snprintf(number, sizeof number, "%04d", static_cast<int>(entry.identity.fileNumber));
  return entry.identity.FilePrefix() + number + "." + extension;
}

std::vector<PictureEntry> Camera::GetPictureList() {
  if (!IsOpen()) return {};
  // The read that follows takes whatever object was opened last, so no other open may come between
  // the two.
  CameraCommands::Send(*this, CameraCommands::Command(CameraCommands::kOpen, CameraCommands::kPictureIndex));
  const std::vector<std::uint8_t> index = CameraCommands::ReadWhileFull(*this, "GetPictureList() index too large.");
  const PictureIndexHeader header = CheckPictureIndexHeader(index);
  // A stride of 0 passes the checks only without fields of any size: it
  // describes no entries.
  if (header.stride == 0) return {};
  const std::uint64_t stride = static_cast<std::uint64_t>(header.stride);
  // The division drops an incomplete entry at the end: 72 bytes after the header with a stride of
  // 28 give 2 entries, and the last 16 bytes are ignored.
  const std::uint64_t count = (index.size() - header.Size()) / stride;
  std::vector<PictureEntry> entries;
  entries.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    entries.push_back(DecodePictureEntry(header, std::span(index).subspan(header.Size() + i * stride, stride)));
  }
  return entries;
}

std::vector<std::uint8_t> Camera::ReadPictureFile(const PictureEntry& entry, int fileType, ProgressCallback progress,
                                                  void* user) {
  const char* extension = Extension(fileType);
  // The extension is tested first, so Value is asked only about file types 1 to 4. Nothing has
  // been sent to the camera when this raises.
  if (!extension || entry.Value(static_cast<std::uint32_t>(fileType)) == 0) {
    throw CameraError("ReadFile() field does not exist.");
  }
  const PictureIdentity& identity = entry.identity;
  char path[96];
  // Directory 100 with suffix "PHOTO", prefix "IMG_" and number 42 gives
  // I:\DCIM\100PHOTO\IMG_0042.RAW. The longest result is 51 characters, as both texts are at most
  // 8 long and a number at most 11, so the buffer does not cut it.
  std::snprintf(path, sizeof path, R"(I:\DCIM\%03d%s\%s%04d.%s)", static_cast<int>(identity.directoryNumber),
                identity.DirectorySuffix().c_str(), identity.FilePrefix().c_str(), static_cast<int>(identity.fileNumber),
                extension);
  return ReadFile(path, progress, user);
}
