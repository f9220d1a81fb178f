/*
 * Parses version tables from JSON and judges a camera, and the application itself, against them.
 * Start-up feeds the built-in text and then the stored one through the same parser that later
 * texts use. Each parse fills a local table, which replaces the shared one only after the whole
 * text has been read, while the checks hold the mutex just long enough to copy or read what they
 * need.
 */
#include "pcapp/shell/supported_versions.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include <QFile>
#include <QSettings>

#include "json/json.h"
#include "util/log.h"

namespace {

constexpr char kStoredKey[] = "Versions/supportedVersions";

}  // namespace

SupportedVersions::SupportedVersions(QString appVersion) : m_appVersion(std::move(appVersion)) {}

void SupportedVersions::SetSupportedVersions(const QString& text, bool merge, bool store) {
  try {
    TableType table;
    if (merge) table = Table();
    const json::Value root = json::Parse(text.toStdString());
    for (const json::Value& element : json::AsArray(json::Member(root, "desktop_versions"))) {
      SupportedVersionEntry entry;
      entry.current = json::AsBool(json::Member(element, "current"));
      const QString version = QString::fromStdString(json::AsString(json::Member(element, "version")));
      for (const json::Value& camera : json::AsArray(json::Member(element, "camera_versions"))) {
        entry.cameraVersions.emplace_back(json::AsString(camera));
      }
      if (entry.cameraVersions.empty()) {
        KLOG_ERROR(kAppLogModule, "SetSupportedVersions error: Empty Suuported Camera Versions array for Ostrevin version: %s",
                   version.toUtf8().constData());
      }
      // Without `merge` the local table starts empty, so a match here means the same text named
      // the version twice; with it, the match may also come from the current table.
      if (const auto existing = table.find(version); existing != table.end()) {
        entry.current = entry.current && existing->second.current;
        for (const CameraVersion& known : existing->second.cameraVersions) {
          const bool listed = std::any_of(entry.cameraVersions.begin(), entry.cameraVersions.end(),
                                          [&](const CameraVersion& v) { return known == v; });
          if (!listed) entry.cameraVersions.push_back(known);
        }
      }
      // CheckCameraVersion takes back() as the newest supported firmware, so the joined list must
      // be sorted: 1.1.3 with 1.1.0 appended becomes 1.1.0, 1.1.3.
      std::stable_sort(entry.cameraVersions.begin(), entry.cameraVersions.end());
      table.insert_or_assign(version, std::move(entry));
    }
    std::lock_guard lock(m_mutex);
    m_table = std::move(table);
    // Saving under the lock keeps the stored texts in the same order as the tables swapped in.
    if (store) {
      QSettings settings;
      settings.setValue(kStoredKey, text);
    }
  } catch (const std::exception& e) {
    KLOG_ERROR(kAppLogModule, "SetSupportedVersions error: %s", e.what());
  }
}

void SupportedVersions::LoadSupportedVersions() {
  QFile resource(":/text/default_versions.txt");
  const QString compiled = resource.open(QIODevice::ReadOnly) ? QString::fromLatin1(resource.readAll()) : QString();
  const QVariant stored = QSettings().value(kStoredKey);
  // Neither call stores: saving the compiled text would overwrite the reply kept for the next
  // start.
  if (!compiled.isEmpty()) SetSupportedVersions(compiled, false, false);
  if (stored.isValid()) SetSupportedVersions(stored.toString(), true, false);
}

int SupportedVersions::CheckCameraVersion(const QString& version) const {
  const CameraVersion camera(version.toStdString());
  KLOG_INFO(kAppLogModule, "Camera Version: (%d.%d.%d) %s", camera.major, camera.minor, camera.build,
            camera.isInternalBuild ? "I" : " ");
  // HasVersionInformation locks the mutex itself, and a std::mutex is not recursive, so this call
  // must stay outside the lock below.
  if (camera.isInternalBuild || !HasVersionInformation()) return kNothingToDo;
  std::optional<SupportedVersionEntry> entry;
  {
    std::lock_guard lock(m_mutex);
    if (const auto found = m_table.find(m_appVersion); found != m_table.end()) entry = found->second;
  }
  if (!entry) {
    KLOG_WARN(kAppLogModule, "App Version not found in the Supported Versions Matrix. App Version = (%s)",
              m_appVersion.toUtf8().constData());
    return kUpdateApplication;
  }
  // Compared outside the lock: a comparison may log.
  const std::vector<CameraVersion>& supported = entry->cameraVersions;
  // An empty list has no back() to compare with, so this test must come first.
  if (supported.empty()) return kNothingToDo;
  if (std::any_of(supported.begin(), supported.end(), [&](const CameraVersion& v) { return v == camera; })) {
    return kNothingToDo;
  }
  // With 1.1.1 and 1.1.3 supported, 1.1.4 asks for a newer application, while 1.1.0 and the
  // unlisted 1.1.2 both ask for a camera update.
  return camera > supported.back() ? kUpdateApplication : kUpdateCamera;
}

bool SupportedVersions::AppVersionSupported() const {
  std::lock_guard lock(m_mutex);
  if (m_table.empty()) return true;
  const auto found = m_table.find(m_appVersion);
  return found != m_table.end() && found->second.current;
}

bool SupportedVersions::HasVersionInformation() const {
  std::lock_guard lock(m_mutex);
  return !m_table.empty();
}

SupportedVersions::TableType SupportedVersions::Table() const {
  std::lock_guard lock(m_mutex);
  return m_table;
}
