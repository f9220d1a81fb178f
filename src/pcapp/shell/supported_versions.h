#pragma once

// The table that says, for each desktop application version, which camera
// firmware versions it supports and whether it is still a current release.
// Built at start from the table compiled into the program
// (":/text/default_versions.txt") merged with the last one the web service
// sent ("Versions" / "supportedVersions"), replaced by each later reply and
// extended by the version matrix of an attached camera. A text reads
//   {"desktop_versions": [{"version": "2.0.1", "camera_versions": ["1.1.1"],
//                          "current": true}, ...]}
// with all three members in every entry, in any order.
//
// Any thread may call every member: the table is rebuilt on a copy outside
// the lock and swapped in under it, so two updates at once leave the table of
// whichever came last; reads copy what they need under the lock. Copies are
// deep (a standard map, not an implicitly shared one), so no thread ever
// writes into data that another still reads.

#include <map>
#include <mutex>
#include <vector>

#include <QString>

#include "pcapp/camera/camera_version.h"

struct SupportedVersionEntry {
  // This desktop version is still a supported release.
  bool current = false;
  // Ascending, so the last is the newest firmware supported.
  std::vector<CameraVersion> cameraVersions;
};

class SupportedVersions {
 public:
  // What CheckCameraVersion answers.
  static constexpr int kNothingToDo = 0;
  static constexpr int kUpdateApplication = 1;
  static constexpr int kUpdateCamera = -1;

  // `appVersion`: this application's key in the table ("2.0.1").
  explicit SupportedVersions(QString appVersion);

  // Rebuilds the table from a JSON text: from the current one when `merge`
  // (an entry of both keeps current only when both say so, and gains the
  // camera versions the text lacks), else from nothing. With `store` the
  // text is kept, unchanged, for the next start. A text that cannot be read
  // is logged ("SetSupportedVersions error: ...") and changes nothing.
  void SetSupportedVersions(const QString& text, bool merge, bool store);
  // The start-up load: the compiled table, then the stored reply merged over it.
  void LoadSupportedVersions();

  // For a camera reporting `version`: kNothingToDo (supported, an in-house
  // build, or no table), kUpdateApplication (this application is not in the
  // table, or the camera is newer than anything it supports) or
  // kUpdateCamera (older or unknown firmware).
  int CheckCameraVersion(const QString& version) const;
  // True without a table; false when this application is missing from it;
  // else whether it is current.
  bool AppVersionSupported() const;
  bool HasVersionInformation() const;

  using TableType = std::map<QString, SupportedVersionEntry>;
  // A copy of the table.
  TableType Table() const;

 private:
  const QString m_appVersion;
  mutable std::mutex m_mutex;  // guards m_table
  TableType m_table;
};
