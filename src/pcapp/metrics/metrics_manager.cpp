/*
 * Keeps usage counters and the state of their upload in one INI file, counters inside a group and
 * the id, switch and last upload date outside it. A report goes through prepareUpload, which makes
 * sure there is an id, then buildReport, whose returned counts are handed to reset once the report
 * is accepted. The mutex is not recursive, so no method here calls another that locks while
 * holding it.
 */
#include "pcapp/metrics/metrics_manager.h"

#include <mutex>
#include <stdexcept>

#include <QSettings>
#include <QUuid>

#include "json/json.h"
#include "util/user_folders.h"

namespace {

constexpr char kGroup[] = "Metrics";
constexpr char kMetricsLastUploadKey[] = "lastMetricUpload";
constexpr char kNeverUploaded[] = "2000-01-01T00:00:00";
constexpr char kIsoFormat[] = "yyyy-MM-ddTHH:mm:ss";

// Guards every access to the metrics file, and g_clock.
std::mutex g_fileMutex;
// Empty stands for the system clock.
std::function<QDateTime()> g_clock;

QString PathOrThrow() {
  const QString path = MetricsManager::settingsPath();
  if (path.isEmpty()) throw std::runtime_error("No user data folder for the metrics");
  return path;
}

// A counter's value; 0 for anything that is no integer.
qint64 CountOf(const QVariant& value) {
  bool ok = false;
  const qint64 count = value.toLongLong(&ok);
  return ok ? count : 0;
}

}  // namespace

QString MetricsManager::settingsPath() {
  const QString folder = GetUserDataDirectory();
  return folder.isEmpty() ? QString() : folder + "/Metrics";
}

void MetricsManager::incrementCount(const char* name) { incrementCount(name, 1); }

void MetricsManager::incrementCount(const char* name, qint64 count) {
  const QString path = settingsPath();
  // Without a folder the count is dropped, while the upload methods throw.
  if (path.isEmpty()) return;
  std::lock_guard lock(g_fileMutex);
  // Declared after the lock, so it is destroyed, with any last write, before the lock is released.
  QSettings settings(path, QSettings::IniFormat);
  settings.beginGroup(kGroup);
  settings.setValue(name, CountOf(settings.value(name, 0)) + count);
  settings.endGroup();
  settings.sync();
}

QDateTime MetricsManager::lastUpload() {
  const QString path = PathOrThrow();
  std::lock_guard lock(g_fileMutex);
  QSettings settings(path, QSettings::IniFormat);
  return QDateTime::fromString(settings.value(kMetricsLastUploadKey, kNeverUploaded).toString(), Qt::ISODate);
}

bool MetricsManager::prepareUpload() {
  const QString path = PathOrThrow();
  std::lock_guard lock(g_fileMutex);
  QSettings settings(path, QSettings::IniFormat);
  // An existing id is kept, so later reports carry the same one.
  if (settings.value("uuid").toString().isEmpty()) {
    settings.setValue("uuid", QUuid::createUuid().toString(QUuid::WithBraces));
  }
  const bool disabled = settings.value("disableSend", false).toBool();
  settings.sync();
  return !disabled;
}

MetricsManager::Counts MetricsManager::buildReport(json::Value& report) {
  const QString path = PathOrThrow();
  std::lock_guard lock(g_fileMutex);
  QSettings settings(path, QSettings::IniFormat);
  json::EditMember(report, "uuid") = settings.value("uuid").toString().toStdString();
  json::EditMember(report, "startDate") = settings.value(kMetricsLastUploadKey, kNeverUploaded).toString().toStdString();
  json::Value& metrics = json::EditMember(report, "metrics");
  // Set even when there are no counters, so the report then holds an empty object.
  metrics = json::Value::object();
  Counts counts;
  settings.beginGroup(kGroup);
  for (const QString& key : settings.childKeys()) {
    // One value feeds both the report and the returned counts, so reset subtracts exactly what was
    // sent.
    const qint64 count = CountOf(settings.value(key));
    json::EditMember(metrics, key.toStdString()) = std::to_string(count);
    counts.emplace_back(key, count);
  }
  settings.endGroup();
  return counts;
}

void MetricsManager::reset(const QDateTime& endDate, const Counts& reported) {
  const QString path = PathOrThrow();
  std::lock_guard lock(g_fileMutex);
  QSettings settings(path, QSettings::IniFormat);
  settings.beginGroup(kGroup);
  for (const auto& [key, count] : reported) {
    // With 5 reported and 7 stored by now, 2 remain for the next report; with 5 still stored, the
    // key is removed.
    const qint64 left = CountOf(settings.value(key)) - count;
    if (left > 0) {
      settings.setValue(key, left);
    } else {
      settings.remove(key);
    }
  }
  // The group must end first, or the date would land among the counters and lastUpload would not
  // find it.
  settings.endGroup();
  settings.setValue(kMetricsLastUploadKey, IsoText(endDate));
  settings.sync();
}

QDateTime MetricsManager::Now() {
  std::function<QDateTime()> clock;
  {
    std::lock_guard lock(g_fileMutex);
    // Copied under the lock but called after it, so a clock that itself uses this class cannot
    // deadlock.
    clock = g_clock;
  }
  return clock ? clock() : QDateTime::currentDateTime();
}

void MetricsManager::SetClock(std::function<QDateTime()> clock) {
  std::lock_guard lock(g_fileMutex);
  g_clock = std::move(clock);
}

QString MetricsManager::IsoText(const QDateTime& time) { return time.toString(kIsoFormat); }
