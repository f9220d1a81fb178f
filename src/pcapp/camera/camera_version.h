#pragma once

// A camera firmware version read from its text, in either of the two forms
// the cameras and the firmware server use: the build-letter form (1.0a60:
// major, a dot, minor, the letter a, build) and the dotted form (1.1 or
// 1.1.1, optionally ending in "i", "idev" or "dev" for an in-house build).

#include <string>

struct CameraVersion {
  // All numbers 0, not an in-house build, dotted form.
  CameraVersion() = default;
  // Parses `text`; never fails. An unreadable build number or version makes
  // the numbers 0 where they could not be read, sets isInternalBuild and logs
  // a warning (module "camera").
  explicit CameraVersion(const std::string& text);

  // One part of a dotted version: the run of leading decimal digits (0 when
  // there is none, or when the digits do not fit an int). Clears
  // `recognised` when the part is empty, does not begin with a digit, has
  // anything after its digits, or is too large for an int.
  static int ParseComponent(const std::string& part, bool& recognised);

  // Compare major, then minor, then build; the flags take no part. Each logs
  // a warning first when one version is in the dotted form and the other is
  // not. operator< orders collections keyed by version.
  bool operator==(const CameraVersion& other) const;
  bool operator<(const CameraVersion& other) const;
  bool operator>(const CameraVersion& other) const;

  int major = 0;
  int minor = 0;
  int build = 0;
  // Marked by a suffix, or the build number or version could not be read.
  bool isInternalBuild = false;
  bool isDottedForm = true;
};
