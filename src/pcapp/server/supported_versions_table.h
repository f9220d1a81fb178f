#pragma once

// The application's table of supported desktop and camera firmware versions,
// as the version check and the camera link reach it: they live below the
// table's keeper, which the shell hands them. Any thread.

#include <QString>

class ISupportedVersionsTable {
 public:
  // Reads the table text; with merge false it replaces the held table, with
  // merge true it adds to it; with save true the text is stored. A text that
  // cannot be read changes nothing.
  virtual void SetSupportedVersions(const QString& table, bool merge, bool save) = 0;
  // 0 the camera firmware is supported, -1 the camera needs an update, other
  // values the program does.
  virtual int CheckCameraVersion(const QString& version) const = 0;

 protected:
  ~ISupportedVersionsTable() = default;
};
