#pragma once

// What the application controller's files share.

#include <QSettings>
#include <QString>
#include <QVariant>
#include <optional>

namespace AppControllerInternal {

// An integer setting; missing, not a number, or below `minimum`: nothing.
inline std::optional<int> ReadInt(const QSettings& settings, const QString& key, int minimum) {
  const QVariant value = settings.value(key);
  if (!value.isValid()) return std::nullopt;
  bool ok = false;
  const int number = value.toInt(&ok);
  if (!ok || number < minimum) return std::nullopt;
  return number;
}

}  // namespace AppControllerInternal
