/*
 * Translates the camera's backslash paths into host paths and builds its directory listings and
 * picture index as packed bytes. The functions keep no state between calls: each one reads the
 * host folders afresh, so a change on disk shows up in the next listing or index. ParsePictureName
 * is the common gate for picture names, used both when I:\DCIM is scanned and when a test picture
 * is copied in, so whatever is copied can also be found. Scanned pictures go from FindPictures to
 * BuildPictureIndex, and the identity written there is what DeletePicture turns back into file
 * names.
 */
#include "kelvoservice/emulator/camera_storage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <system_error>
#include <tuple>

#include "kelvoservice/protocol/pipe_protocol.h"

namespace KelvoEmulator {

namespace fs = std::filesystem;
using PipeProtocol::ReadU32;
using PipeProtocol::WriteU32;

namespace {

// Keeps an offset instead of a pointer, because the resize may move the buffer.
void AppendU32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  const std::size_t at = bytes.size();
  bytes.resize(at + 4);
  WriteU32(bytes.data() + at, value);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Nine digits at most keep the value within 32 bits: 999999999 fits, while ten digits might not.
// An empty string is refused, not read as 0.
std::optional<std::uint32_t> ParseNumber(std::string_view digits) {
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : digits) {
    if (!IsDigit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

// Stops at the first zero byte or at the capacity, so a field without a terminator is still read
// within its bounds.
std::string TextOf(const std::uint8_t* bytes, std::size_t capacity) {
  const auto* end = std::find(bytes, bytes + capacity, std::uint8_t{0});
  return std::string(bytes, end);
}

}  // namespace

// Checks only the length and the third character, so the answer means something only for a path
// that HostPath accepts.
bool IsDriveRoot(std::string_view cameraPath) {
  return cameraPath.size() == 2 || (cameraPath.size() == 3 && cameraPath[2] == '\\');
}

std::optional<fs::path> HostPath(const fs::path& root, std::string_view cameraPath) {
  if (cameraPath.size() < 2 || cameraPath[1] != ':') return std::nullopt;
  // Clearing this bit turns a lower-case ASCII letter into upper case, so "i:" reaches folder I.
  // Only the two cases of a letter map to it, so no other character passes the check below.
  const char drive = static_cast<char>(cameraPath[0] & ~0x20);
  if (kDriveLetters.find(drive) == std::string_view::npos) return std::nullopt;
  fs::path host = root / std::string(1, drive);
  std::string_view rest = cameraPath.substr(2);
  if (rest.empty()) return host;
  // A path such as "I:DCIM", without a backslash after the colon, is refused.
  if (rest.front() != '\\') return std::nullopt;
  rest.remove_prefix(1);
  // Drops a single trailing backslash, so "I:\" ends as the drive's folder. With two of them,
  // "I:\DCIM\\" leaves "DCIM\", which the check at the end of the loop refuses.
  if (!rest.empty() && rest.back() == '\\') rest.remove_suffix(1);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\\');
    const std::string_view part = rest.substr(0, end);
    // The host would take a forward slash as a separator, and a NUL would cut the path short when
    // it reaches the system.
    if (part.empty() || part == "." || part == ".." || part.find('/') != std::string_view::npos ||
        part.find('\0') != std::string_view::npos) {
      return std::nullopt;
    }
    host /= std::string(part);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (end != std::string_view::npos && rest.empty()) return std::nullopt;
  }
  return host;
}

std::optional<std::vector<std::uint8_t>> BuildListing(const fs::path& folder, bool driveRoot) {
  struct Entry {
    std::string name;
    std::uint32_t attributes;
    std::uint32_t size;
  };
  std::vector<Entry> entries = {{".", kAttributeDirectory, 0}, {"..", kAttributeDirectory, 0}};
  if (driveRoot) entries.push_back({kVolumeLabel, kAttributeVolumeLabel, 0});
  std::error_code error;
  if (!fs::is_directory(folder, error)) return std::nullopt;
  std::vector<Entry> found;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const bool directory = it->is_directory(error);
    // The size field has 32 bits; a larger file is shown as 0xFFFFFFFF, since a plain cast would
    // wrap to a misleading small size.
    const std::uintmax_t size = directory ? 0 : it->file_size(error);
    found.push_back({it->path().filename().string(), directory ? kAttributeDirectory : kAttributeArchive,
                     static_cast<std::uint32_t>(std::min<std::uintmax_t>(size, 0xFFFFFFFFu))});
  }
  if (error) return std::nullopt;
  // The host gives entries in no fixed order. They are sorted apart from the fixed entries, which
  // therefore stay in front.
  std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  entries.insert(entries.end(), found.begin(), found.end());

  std::vector<std::uint8_t> bytes;
  AppendU32(bytes, 0);
  AppendU32(bytes, static_cast<std::uint32_t>(entries.size()));
  // Names start after the 8-byte header and the 12-byte entries. An empty drive root has 3
  // entries, so "." is at 8 + 36 = 44, ".." at 46 and the label at 49, each name taking its length
  // plus one. The name loop below must keep the same order.
  std::uint32_t nameOffset = static_cast<std::uint32_t>(8 + 12 * entries.size());
  for (const Entry& entry : entries) {
    AppendU32(bytes, entry.attributes);
    AppendU32(bytes, entry.size);
    AppendU32(bytes, nameOffset);
    nameOffset += static_cast<std::uint32_t>(entry.name.size() + 1);
  }
  for (const Entry& entry : entries) {
    bytes.insert(bytes.end(), entry.name.begin(), entry.name.end());
    bytes.push_back(0);
  }
  return bytes;
}

// Suffix at 0, prefix at 8, folder number at 16, file number at 20. At most 7 characters are
// copied into each 8-byte text field, so its last byte stays zero as a terminator.
std::array<std::uint8_t, 24> PictureFiles::Identity() const {
  std::array<std::uint8_t, 24> identity{};
  std::memcpy(identity.data(), directorySuffix.data(), std::min<std::size_t>(directorySuffix.size(), 7));
  std::memcpy(identity.data() + 8, filePrefix.data(), std::min<std::size_t>(filePrefix.size(), 7));
  WriteU32(identity.data() + 16, directoryNumber);
  WriteU32(identity.data() + 20, fileNumber);
  return identity;
}

PictureKey PictureFiles::Key() const { return {directoryNumber, directorySuffix, filePrefix, fileNumber}; }

// For "100KELVO" and "IMG_0042" the scan from the end stops at 4, giving folder 100, suffix
// "KELVO", prefix "IMG_" and number 42. The length limits leave at most 7 characters for suffix
// and prefix, which is what Identity can hold.
std::optional<PictureKey> ParsePictureName(std::string_view folder, std::string_view stem) {
  if (folder.size() < 3 || folder.size() > 10) return std::nullopt;
  const std::optional<std::uint32_t> directoryNumber = ParseNumber(folder.substr(0, 3));
  if (!directoryNumber) return std::nullopt;
  std::size_t digits = stem.size();
  while (digits > 0 && IsDigit(stem[digits - 1])) --digits;
  const std::optional<std::uint32_t> fileNumber = ParseNumber(stem.substr(digits));
  if (!fileNumber || stem.size() - digits < 4 || digits > 7) return std::nullopt;
  return PictureKey{*directoryNumber, std::string(folder.substr(3)), std::string(stem.substr(0, digits)), *fileNumber};
}

std::vector<PictureFiles> FindPictures(const fs::path& root) {
  // Files with the same key merge into one picture, and the map's order becomes the result's
  // order: folder number, suffix, prefix, then file number.
  std::map<PictureKey, PictureFiles> pictures;
  std::error_code error;
  const fs::path dcim = root / "I" / "DCIM";
  for (fs::directory_iterator folders(dcim, error), end; !error && folders != end; folders.increment(error)) {
    const std::string folderName = folders->path().filename().string();
    if (!folders->is_directory(error)) continue;
    // A separate error code, so a folder that cannot be read ends only its own scan and not the
    // outer one.
    std::error_code inner;
    for (fs::directory_iterator files(folders->path(), inner), fend; !inner && files != fend; files.increment(inner)) {
      const std::string name = files->path().filename().string();
      const std::size_t dot = name.rfind('.');
      if (dot == std::string::npos) continue;
      const std::string extension = name.substr(dot + 1);
      if (extension != "JPG" && extension != "RAW" && extension != "TXT" && extension != "128") continue;
      const std::optional<PictureKey> key = ParsePictureName(folderName, std::string_view(name).substr(0, dot));
      if (!key) continue;
      PictureFiles& picture = pictures[*key];
      std::tie(picture.directoryNumber, picture.directorySuffix, picture.filePrefix, picture.fileNumber) = *key;
      // Each file adds its own flag, in whatever order the files turn up. The starred flag and
      // lambda keep their defaults here.
      picture.jpg |= extension == "JPG";
      picture.raw |= extension == "RAW";
      picture.txt |= extension == "TXT";
      picture.thumbnail |= extension == "128";
    }
  }
  std::vector<PictureFiles> result;
  for (auto& [key, picture] : pictures) result.push_back(std::move(picture));
  return result;
}

// The header takes 12 + 7 * 8 = 68 bytes, so picture n starts at 68 + 48 * n.
std::vector<std::uint8_t> BuildPictureIndex(const std::vector<PictureFiles>& pictures) {
  std::vector<std::uint8_t> bytes;
  AppendU32(bytes, kIndexVersion);
  AppendU32(bytes, kIndexStride);
  AppendU32(bytes, 7);
  // These offsets must match the writes below: 24 bytes of identity, then six 4-byte fields,
  // ending at 44 + 4 = kIndexStride.
  const std::uint32_t offsets[7] = {0, 24, 28, 32, 36, 40, 44};
  for (std::uint32_t type = 0; type < 7; ++type) {
    AppendU32(bytes, type);
    AppendU32(bytes, offsets[type]);
  }
  for (const PictureFiles& picture : pictures) {
    const std::size_t at = bytes.size();
    bytes.resize(at + kIndexStride, 0);
    const auto identity = picture.Identity();
    std::copy(identity.begin(), identity.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    WriteU32(bytes.data() + at + 24, picture.jpg);
    WriteU32(bytes.data() + at + 28, picture.raw);
    WriteU32(bytes.data() + at + 32, picture.txt);
    WriteU32(bytes.data() + at + 36, picture.thumbnail);
    WriteU32(bytes.data() + at + 40, picture.starred);
    // Copies the float's bits as the host stores them, without conversion to an integer.
    std::memcpy(bytes.data() + at + 44, &picture.lambda, 4);
  }
  return bytes;
}

bool DeletePicture(const fs::path& root, const std::array<std::uint8_t, 24>& identity) {
  const std::string suffix = TextOf(identity.data(), 8);
  const std::string prefix = TextOf(identity.data() + 8, 8);
  // Both texts go straight into a host path, where a separator or ".." could lead out of the
  // picture folder.
  if (suffix.find_first_of("/\\.") != std::string::npos || prefix.find_first_of("/\\.") != std::string::npos) {
    return false;
  }
  char folder[32];
  std::snprintf(folder, sizeof folder, "%03u", ReadU32(identity.data() + 16));
  char number[16];
  // Four digits are a minimum width: 42 gives "0042", 12345 stays "12345".
  std::snprintf(number, sizeof number, "%04u", ReadU32(identity.data() + 20));
  const fs::path directory = root / "I" / "DCIM" / (std::string(folder) + suffix);
  bool removed = false;
  for (const char* extension : {"JPG", "RAW", "TXT", "128"}) {
    std::error_code error;
    // Removing a file that does not exist returns false without an error, so one removed file is
    // enough for true. The folder itself stays.
    removed |= fs::remove(directory / (prefix + number + "." + extension), error);
  }
  return removed;
}

void AddTestCameraPicture(const fs::path& root, const TestCameraPicture& picture) {
  const std::optional<PictureKey> key = ParsePictureName(picture.folder, picture.stem);
  // ParsePictureName does not look for separators in the suffix or prefix, so they are checked
  // here before the names become a path.
  const auto plain = [](const std::string& name) { return name.find_first_of("/\\") == std::string::npos; };
  if (!key || !plain(picture.folder) || !plain(picture.stem)) {
    throw std::invalid_argument("not a picture name: " + picture.folder + "/" + picture.stem);
  }
  const fs::path folder = root / "I" / "DCIM" / picture.folder;
  fs::create_directories(folder);
  const auto copy = [&](bool wanted, const char* from, const char* to) {
    if (!wanted) return;
    fs::path source = picture.source;
    // Appends to the last path component instead of adding a new one: "x/shot" becomes
    // "x/shot.raw".
    source += from;
    fs::copy_file(source, folder / (picture.stem + to), fs::copy_options::overwrite_existing);
  };
  copy(picture.raw, ".raw", ".RAW");
  copy(picture.txt, ".master.json", ".TXT");
  copy(picture.thumbnail, ".128", ".128");
}

}  // namespace KelvoEmulator
