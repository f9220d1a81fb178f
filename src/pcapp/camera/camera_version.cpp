/*
 * Turns the text of a firmware version into three numbers and orders versions by them. The
 * constructor chooses the form by looking for a letter a in either case: the letter form is split
 * at the lower-case a, while the dotted form loses its suffixes and is then read part by part
 * through ParseComponent. Text that cannot be read gives zeros and in some cases a flag and a
 * warning, but no error to the caller. The comparisons look at the numbers alone; a difference in
 * form is only logged.
 */
#include "pcapp/camera/camera_version.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "util/log.h"

namespace {

constexpr const char* kVersionLogModule = "camera";

// Unlike std::isdigit, this does not depend on the locale and accepts negative char values.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Every piece between separators, empty ones included.
std::vector<std::string_view> SplitKeepingEmpty(std::string_view text, char separator) {
  // The pieces are views into `text`, which must outlive them. There is at least one piece even
  // for empty text, so callers may read the first without a check.
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    pieces.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

// A whole piece as a signed decimal integer that fits an int; nothing for
// anything else (an empty piece, other characters, a value too large).
std::optional<int> WholeInteger(std::string_view piece) {
  // from_chars takes a minus sign but not a plus.
  if (piece.starts_with('+') && piece.size() > 1 && IsDigit(piece[1])) piece.remove_prefix(1);
  int value = 0;
  const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // Both tests are needed: from_chars reads "60x" as 60 without an error and merely stops early,
  // while 2147483648 is reported as out of range.
  if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

bool EndsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  // Must come first, as it keeps the start of the comparison below inside `text`.
  if (text.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); });
}

void WarnOnMixedForms(const CameraVersion& a, const CameraVersion& b) {
  if (a.isDottedForm != b.isDottedForm) KLOG_WARN(kVersionLogModule, "Comparison between Internal and External version numbers!");
}

}  // namespace

CameraVersion::CameraVersion(const std::string& text) {
  if (text.find_first_of("aA") != std::string::npos) {
    isDottedForm = false;
    // Only the lower-case letter separates the build: "1.0A60" is one piece.
    const std::vector<std::string_view> pieces = SplitKeepingEmpty(text, 'a');
    // Pieces after the second are ignored, so "1.0a60a7" has build 60.
    if (pieces.size() >= 2) {
      if (const std::optional<int> value = WholeInteger(pieces[1])) {
        build = *value;
      } else {
        build = 0;
        isInternalBuild = true;
        KLOG_WARN(kVersionLogModule, "Camera Build number unavailable, assuming Internal Build. Version String = %s", text.c_str());
      }
    }
    const std::vector<std::string_view> parts = SplitKeepingEmpty(pieces[0], '.');
    // An unreadable major or minor becomes 0 without flag or warning here, and a third number is
    // dropped: "1.0.9a5" reads as 1, 0, 5.
    major = WholeInteger(parts[0]).value_or(0);
    if (parts.size() >= 2) minor = WholeInteger(parts[1]).value_or(0);
    return;
  }

  isDottedForm = true;
  std::string rest = text;
  // Each suffix is tested on what the one before left.
  for (const std::string_view suffix : {std::string_view("i"), std::string_view("idev"), std::string_view("dev")}) {
    // "idev" has to be tried before "dev", which would leave an "i" that no later test removes.
    // "1.1idevi" loses "i", then "idev", and ends as "1.1".
    if (EndsWithIgnoringCase(rest, suffix)) {
      rest.resize(rest.size() - suffix.size());
      isInternalBuild = true;
    }
  }
  std::vector<std::string> parts;
  for (const std::string_view part : SplitKeepingEmpty(rest, '.')) {
    // Empty parts are dropped, not read as 0, so "1..2" has minor 2.
    if (!part.empty()) parts.emplace_back(part);
  }
  bool recognised = parts.size() >= 2;
  int* const fields[] = {&major, &minor, &build};
  // A fourth part is not looked at. ParseComponent can only clear `recognised`, so one bad part
  // marks the whole version while the numbers that were read stay.
  for (std::size_t i = 0; i < parts.size() && i < 3; ++i) *fields[i] = ParseComponent(parts[i], recognised);
  if (!recognised) {
    isInternalBuild = true;
    KLOG_WARN(kVersionLogModule, "Camera version number not recognized. Version String = %s", rest.c_str());
  }
}

int CameraVersion::ParseComponent(const std::string& part, bool& recognised) {
  const auto digitsEnd = std::find_if_not(part.begin(), part.end(), IsDigit);
  // The first test also covers an empty part. For "3b" the value is still 3, but the version
  // counts as not recognised.
  if (digitsEnd == part.begin() || digitsEnd != part.end()) recognised = false;
  int value = 0;
  const char* first = part.data();
  const char* last = first + (digitsEnd - part.begin());
  // Only digits are passed on, so the one possible failure is a number too large for an int.
  if (first != last && std::from_chars(first, last, value).ec != std::errc()) {
    // More digits than an int holds: not a number we can order by.
    recognised = false;
    value = 0;
  }
  return value;
}

bool CameraVersion::operator==(const CameraVersion& other) const {
  WarnOnMixedForms(*this, other);
  return std::tie(major, minor, build) == std::tie(other.major, other.minor, other.build);
}

bool CameraVersion::operator<(const CameraVersion& other) const {
  WarnOnMixedForms(*this, other);
  // The first field that differs decides: 1.0a122 is below 1.1.1, because 0 < 1 in the minor
  // settles it before the builds are compared.
  return std::tie(major, minor, build) < std::tie(other.major, other.minor, other.build);
}

bool CameraVersion::operator>(const CameraVersion& other) const {
  WarnOnMixedForms(*this, other);
  return std::tie(major, minor, build) > std::tie(other.major, other.minor, other.build);
}
