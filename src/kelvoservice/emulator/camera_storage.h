#pragma once

// The emulated camera's storage: its drives A:, B:, C: and I: are folders of
// the host, addressed with the camera's backslash paths; directory listings
// and the picture index are built from them in the camera's formats.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace KelvoEmulator {

// A picture of drive I by its identity: folder number, folder suffix, file
// prefix, file number.
using PictureKey = std::tuple<std::uint32_t, std::string, std::string, std::uint32_t>;

// The drive letters the camera has; each is the folder of that name under the root.
constexpr std::string_view kDriveLetters = "ABCI";

// Listing entry attributes.
constexpr std::uint32_t kAttributeVolumeLabel = 0x08;
constexpr std::uint32_t kAttributeDirectory = 0x10;
constexpr std::uint32_t kAttributeArchive = 0x20;
// The volume label in the listing of a drive's root.
constexpr const char* kVolumeLabel = "KELVO";

// Picture index layout: version 1, one descriptor per field type 0 to 6.
constexpr std::uint32_t kIndexVersion = 1;
constexpr std::uint32_t kIndexStride = 48;

// The host path of a camera path ("I:\DCIM\100ABCDE\IMG_0042.RAW", "A:" or
// "A:\" for a drive's root). Nothing for an unknown drive, a forward slash,
// an empty component (other than one trailing backslash), "." or "..", so no
// path leaves its drive's folder.
std::optional<std::filesystem::path> HostPath(const std::filesystem::path& root, std::string_view cameraPath);

// True when the camera path names a drive's root.
bool IsDriveRoot(std::string_view cameraPath);

// The camera's listing of a host folder: u32 0, u32 entry count, 12-byte
// entries (attributes, size, name offset), then the NUL-terminated names.
// "." and ".." come first, then the volume label in a drive's root, then the
// folder's entries by name. Nothing when the folder cannot be read.
std::optional<std::vector<std::uint8_t>> BuildListing(const std::filesystem::path& folder, bool driveRoot);

// One picture found under I:\DCIM: the 24-byte identity and the files it has.
struct PictureFiles {
  std::string directorySuffix;  // at most 7 characters
  std::string filePrefix;       // at most 7 characters
  std::uint32_t directoryNumber = 0;
  std::uint32_t fileNumber = 0;
  bool jpg = false;
  bool raw = false;
  bool txt = false;
  bool thumbnail = false;  // the "128" file
  bool starred = false;
  float lambda = 0.0f;
  std::array<std::uint8_t, 24> Identity() const;
  PictureKey Key() const;
};

// Every picture under <root>/I/DCIM: folders "NNNsuffix", files
// "<prefix><number>.<JPG|RAW|TXT|128>"; by folder number, then file number.
std::vector<PictureFiles> FindPictures(const std::filesystem::path& root);

// The picture index of those pictures.
std::vector<std::uint8_t> BuildPictureIndex(const std::vector<PictureFiles>& pictures);

// The identity that a folder name "NNNsuffix" and a file stem
// "<prefix><4+ digits>" of drive I give, as FindPictures reads them; nothing
// for names it would not list.
std::optional<PictureKey> ParsePictureName(std::string_view folder, std::string_view stem);

// The files of one picture of the test camera (testdata/testcamera): its
// sensor buffer SOURCE.raw, its metadata text SOURCE.master.json and its
// preview SOURCE.128, which the camera keeps as STEM.RAW, STEM.TXT and
// STEM.128 in I:\DCIM\FOLDER.
struct TestCameraPicture {
  std::string folder;  // "100KELVO"
  std::string stem;    // "IMG_0001"
  std::filesystem::path source;
  bool raw = true;
  bool txt = true;
  bool thumbnail = true;
};

// Copies the picture's files onto drive I (the folder is made when
// missing). Throws std::invalid_argument for a folder or stem that
// ParsePictureName refuses, std::filesystem::filesystem_error when a file
// cannot be copied.
void AddTestCameraPicture(const std::filesystem::path& root, const TestCameraPicture& picture);

// Removes every file of the picture with this identity; false when it has none.
bool DeletePicture(const std::filesystem::path& root, const std::array<std::uint8_t, 24>& identity);

}  // namespace KelvoEmulator
