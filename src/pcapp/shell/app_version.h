#pragma once

// The application's version: 2.0.1, build "130118.4280". The dotted text is
// the key of the application in the supported-versions table.

#include <QString>

inline constexpr int kAppVersionMajor = 2;
inline constexpr int kAppVersionMinor = 0;
inline constexpr int kAppVersionRevision = 1;
inline constexpr char kAppVersionBuild[] = "130118.4280";

// "2.0.1": the three numbers in decimal joined with ".".
inline QString AppVersionText() {
  return QString::number(kAppVersionMajor) + '.' + QString::number(kAppVersionMinor) + '.' +
         QString::number(kAppVersionRevision);
}
