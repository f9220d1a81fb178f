#pragma once

// The camera's picture index and the names of a picture's files. The camera
// keeps its pictures under I:\DCIM and describes them in one index:
//   u32 version (1), i32 stride (bytes per entry), u32 field count N,
//   N descriptors {u32 field type, u32 offset within an entry},
//   then one entry every stride bytes.
// Field types: 0 the 24-byte identity, 1 to 6 a u32 each (has a JPG, RAW,
// TXT or 128 file; starred; lambda as a float), 7 and above are ignored.
// Camera::GetPictureList reads and decodes it; Camera::ReadPictureFile reads
// one file of an entry.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The camera's 24-byte name of one picture, sent back as it is to delete it.
struct PictureIdentity {
  // Texts that end at their first NUL, or fill all 8 bytes.
  std::array<char, 8> directorySuffix{};
  std::array<char, 8> filePrefix{};
  std::uint32_t directoryNumber = 0;
  std::uint32_t fileNumber = 0;

  std::string DirectorySuffix() const;
  std::string FilePrefix() const;
  // The camera's layout: suffix, prefix, then the two numbers little-endian.
  std::array<std::uint8_t, 24> Bytes() const;
  static PictureIdentity FromBytes(std::span<const std::uint8_t, 24> bytes);
  friend bool operator==(const PictureIdentity&, const PictureIdentity&) = default;
};

// Field types of the index; file types 1 to 4 name the same files.
enum PictureField : std::uint32_t {
  kPictureIdentity = 0,
  kPictureJpg = 1,
  kPictureRaw = 2,
  kPictureTxt = 3,
  kPicture128 = 4,
  kPictureStarred = 5,
  kPictureLambda = 6,
};

// One picture as the index describes it; fields the index leaves out stay 0.
struct PictureEntry {
  PictureIdentity identity;
  // The u32 of field types 1 to 6, in that order.
  std::array<std::uint32_t, 6> values{};

  // Type 1 to 6.
  std::uint32_t Value(std::uint32_t type) const { return values.at(type - 1); }
  // The refocus depth chosen on the camera (field type 6, a float's bits).
  float Lambda() const;
  friend bool operator==(const PictureEntry&, const PictureEntry&) = default;
};
static_assert(sizeof(PictureIdentity) == 24);

struct PictureIndexField {
  std::uint32_t type = 0;
  std::uint32_t offset = 0;
};

struct PictureIndexHeader {
  std::uint32_t version = 0;
  std::int32_t stride = 0;
  std::vector<PictureIndexField> fields;
  // Where the entries begin: the fixed header and the descriptors.
  std::uint64_t Size() const { return 12 + 8 * std::uint64_t{fields.size()}; }
};

// Reads the index's header and checks it. Raises CameraError with
// "DcfHeader truncated." when the index is shorter than its header and the
// descriptors it announces, "DcfHeader version != 1", "Invalid DCF stride."
// for a negative stride, "DCF field too big." for a descriptor whose field
// does not fit in the stride (sizes are summed in 64 bits).
PictureIndexHeader CheckPictureIndexHeader(std::span<const std::uint8_t> index);

// The entry in `entry` (at least stride bytes), built from zero by applying
// the descriptors in order, so a later one of a type wins. Raises CameraError
// "DCF field too big." when a field lies beyond `entry`.
PictureEntry DecodePictureEntry(const PictureIndexHeader& header, std::span<const std::uint8_t> entry);

// The name of a picture's file without its folder: the file prefix, the file
// number with at least four digits, ".", the extension of file type 1 "JPG",
// 2 "RAW", 3 "TXT" or 4 "128". Raises CameraError "Unknown filetype." for
// another type.
std::string PictureFileName(const PictureEntry& entry, int fileType);

