// The application controller's settings: the export folder, the icon and
// pro-mode flags, the window's geometry, the settings QML reads and writes,
// and the table of supported versions.

#include "pcapp/shell/app_controller.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include "pcapp/shell/app_controller_internal.h"
#include "pcapp/shell/app_view.h"
#include "pcapp/shell/application_parts.h"
#include "pcapp/shell/main_window.h"
#include "pcapp/shell/program_handlers.h"
#include "pcapp/shell/qml_calls.h"
#include "pcapp/shell/viewer_parts.h"
#include "util/numbered_file_names.h"

using AppControllerInternal::ReadInt;

namespace {

// Used when no size is stored, or when the stored one is negative or no number.
constexpr int kDefaultThumbnailSize = 40;

// The stored value may come back as text, so its type is looked at before its content. The number
// 1 reads as true through its text, while 7 or "maybe" gives the fallback.
bool ReadBool(const QString& group, const QString& key, bool fallback) {
  QSettings settings;
  settings.beginGroup(group);
  const QVariant value = settings.value(key);
  if (!value.isValid()) return fallback;
  // Only what a boolean setting holds counts; anything else is the default.
  if (value.typeId() == QMetaType::Bool) return value.toBool();
  const QString text = value.toString().trimmed().toLower();
  if (text == "true" || text == "1") return true;
  if (text == "false" || text == "0") return false;
  return fallback;
}

}  // namespace

// The folder is worked out once and then kept for the controller's life, so a later change to the
// stored setting is not seen. A stored folder that is gone gives the pictures folder itself;
// nothing stored, or a value that is no string, gives its parent.
QString AppController::LastExportDirectory() {
  if (!m_lastExportDirectory.isEmpty()) return m_lastExportDirectory;
  const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  QSettings settings;
  const QVariant stored = settings.value("Export/lastDirectory");
  // SetLastExportDirectory stores the folder itself; only the default, the
  // pictures folder, is reduced to the folder that holds it.
  QString folder = stored.typeId() == QMetaType::QString ? stored.toString() : QString();
  if (folder.isEmpty()) folder = QFileInfo(pictures).absolutePath();
  if (!QFileInfo(folder).isDir()) folder = pictures;
  m_lastExportDirectory = folder;
  return m_lastExportDirectory;
}

// The path has to name a file, because its last part is cut off: exports/march/picture0.jpg stores
// exports/march, and a bare folder path would store the folder above it.
void AppController::SetLastExportDirectory(const QString& path) {
  m_lastExportDirectory = QFileInfo(path).absolutePath();
  QSettings settings;
  settings.setValue("Export/lastDirectory", m_lastExportDirectory);
}

bool AppController::ExportFilesExist(const QString& folder, const QString& prefix, const QString& suffix, int count) {
  const QDir dir(folder);
  // An empty path has its own test because QDir takes it as the current folder, which exists.
  if (folder.isEmpty() || !dir.exists()) return false;
  // The padding depends on the count, so it must be the count the export will use: 10 files are
  // looked up as 0 to 9, 11 files as 00 to 10.
  const int width = NumberedFileIndexWidth(count);
  for (int i = 0; i < count; ++i) {
    if (QFileInfo::exists(dir.filePath(NumberedFileName(prefix, i, width, suffix)))) return true;
  }
  return false;
}

bool AppController::ReadShowStarIconSetting() { return ReadBool("ShowStarIcon", "ShowStarIcon", true); }

bool AppController::ReadShowPSIconSetting() { return ReadBool("ShowPSIcon", "ShowPSIcon", true); }

// The lowest int as the minimum lets every number through, so any non-zero value, negative ones
// too, turns the mode on. Text such as "yes" is no number and counts as 0.
bool AppController::ReadProModeSetting() {
  QSettings settings;
  return ReadInt(settings, "MainWindow/psp", std::numeric_limits<int>::min()).value_or(0) != 0;
}

void AppController::SaveWindowSettings() {
  if (!m_mainWindow) return;
  QSettings settings;
  settings.beginGroup("MainWindow");
  settings.setValue("geometry", m_mainWindow->saveGeometry());
  settings.setValue("windowState", m_mainWindow->saveState(0));
  QVariant size;
  // When the root has no such function the size stored earlier stays, instead of being overwritten
  // with 0.
  if (CallQml(Root(), "getThumbnailSize", {}, &size)) settings.setValue("thumbnailSize", size.toInt());
}

// The counterpart of SaveWindowSettings, with the same group, keys and state number 0. Missing
// entries give empty byte arrays, which Qt declines, so a first start keeps the window's own
// layout.
void AppController::RestoreWindowSettings() {
  if (!m_mainWindow) return;
  QSettings settings;
  settings.beginGroup("MainWindow");
  m_mainWindow->restoreGeometry(settings.value("geometry").toByteArray());
  m_mainWindow->restoreState(settings.value("windowState").toByteArray(), 0);
  if (!m_mainView) return;
  // A missing, negative or non-numeric size is not passed on, so the QML side keeps its own.
  if (const std::optional<int> size = ReadInt(settings, "thumbnailSize", 0)) {
    CallQml(Root(), "setThumbnailSize", {*size});
  }
}

int AppController::getInitialThumbSize() {
  QSettings settings;
  return ReadInt(settings, "MainWindow/thumbnailSize", 0).value_or(kDefaultThumbnailSize);
}

QVariant AppController::getSetting(QString key, QVariant defaultValue) {
  QSettings settings;
  return settings.value(key, defaultValue);
}

void AppController::setSetting(QString key, QVariant value) {
  QSettings settings;
  settings.setValue(key, value);
}

void AppController::SetSupportedVersions(const QString& text, bool merge, bool store) {
  m_supportedVersions.SetSupportedVersions(text, merge, store);
}

void AppController::LoadSupportedVersions() { m_supportedVersions.LoadSupportedVersions(); }

int AppController::CheckCameraVersion(const QString& version) const {
  return m_supportedVersions.CheckCameraVersion(version);
}

bool AppController::appVersionSupported() const { return m_supportedVersions.AppVersionSupported(); }

bool AppController::HasVersionInformation() const { return m_supportedVersions.HasVersionInformation(); }
