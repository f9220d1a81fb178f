/*
 * Keeps the list of known libraries in memory and in QSettings, where it is stored as one JSON
 * text. getLibrariesList loads it, drops entries without a database and makes sure the default
 * folder is listed when there is one. The methods that choose, add or replace a library change
 * m_libraries first and then call SaveLibraries, which writes the text and sets
 * m_currentLibraryIndex again. That index has to match the entry whose current flag is set, since
 * both are used to find the current library.
 */
#include "pcapp/library/library_mgmt_helper.h"

#include <QDir>
#include <QSettings>
#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "pcapp/library/critical_message.h"
#include "util/log.h"
#include "util/user_folders.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

constexpr const char* kGroup = "LibraryPath";
constexpr const char* kKey = "path";
constexpr const char* kListMember = "kelvo_libraries";

// `present` tells a missing key from a stored empty string, which the returned text alone cannot
// do.
QString ReadStoredList(bool& present) {
  QSettings settings;
  settings.beginGroup(kGroup);
  const QVariant value = settings.value(kKey);
  present = value.isValid();
  return value.toString();
}

QString DisplayNameOf(const QString& name) {
  // AddLibrary stores the whole path as the name, so only the last part is shown: "/data/Photos"
  // becomes "Photos".
  return QString::fromStdString(ToFilesystemPath(name).filename().string());
}

bool HasDatabase(const QString& folder) { return fs::exists(ToFilesystemPath(folder) / "library.db"); }

}  // namespace

QString DefaultLibraryName() { return QStringLiteral("Kelvo Library"); }

LibMgmtHelper::LibMgmtHelper(QObject* parent, ICriticalMessage* messages) : QObject(parent), m_messages(messages) {}

LibMgmtHelper::~LibMgmtHelper() = default;

QString LibMgmtHelper::getDisplayName(int i) const {
  if (i < 0 || i >= getSize()) return QString();
  return m_libraries[static_cast<std::size_t>(i)].displayName;
}

QString LibMgmtHelper::getPath(int i) const {
  if (i < 0 || i >= getSize()) return QString();
  return m_libraries[static_cast<std::size_t>(i)].path;
}

// Loads in two stages. The stored text is parsed into m_libraries first; then the default folder
// is counted, and the list is either kept or completed with a new default entry and saved.
void LibMgmtHelper::getLibrariesList() {
  m_libraries.clear();
  bool present = false;
  const QString text = ReadStoredList(present);
  bool readable = false;
  bool changed = false;
  if (present) {
    try {
      const std::string utf8 = text.toStdString();
      const Json root = Json::parse(utf8);
      const Json& list = root.at(kListMember);
      // Another type, or an empty list, reads like a text that does not parse.
      if (!list.is_array() || list.empty()) throw std::invalid_argument("no library list");
      bool haveCurrent = false;
      bool currentMissing = false;
      int i = 0;
      for (const Json& element : list) {
        LibraryInfo info;
        info.name = QString::fromStdString(element.at("name").get<std::string>());
        info.path = QString::fromStdString(element.at("path").get<std::string>());
        const bool current = element.at("current").get<bool>();
        info.displayName = DisplayNameOf(info.name);
        // haveCurrent is set only once the database is found, so the first marked entry that has
        // one wins. With A, B and C all marked and A lacking a database, B becomes current and C
        // loses its mark.
        info.current = current && !haveCurrent;
        if (info.current) {
          info.displayName += " (default)";
          // `i` counts dropped entries too, so this position may be too high after a drop. A drop
          // also sets `changed`, and every path from there saves, which finds the position again
          // from the flag.
          m_currentLibraryIndex = i;
        }
        if (HasDatabase(info.path)) {
          haveCurrent = haveCurrent || info.current;
          m_libraries.push_back(info);
        } else {
          changed = true;
          // A later entry marked current may still become current.
          if (info.current) currentMissing = true;
        }
        ++i;
      }
      if (currentMissing && !m_libraries.empty()) m_currentLibraryIndex = 0;
      readable = true;
    } catch (const fs::filesystem_error& e) {
      KLOG_ERROR(kAppLogModule, "Filesystem exception: %s", e.what());
    } catch (const Json::exception&) {
    } catch (const std::invalid_argument&) {
    }
  }
  // An exception can come halfway through the list; the entries read before it are discarded as
  // well.
  if (!readable) m_libraries.clear();

  const QString dataFolder = GetUserDataDirectory();
  if (readable) {
    const QString defaultPath = QDir::toNativeSeparators(dataFolder);
    const auto isDefaultFolder = [&](const LibraryInfo& info) { return info.path == defaultPath; };
    const auto defaults = std::count_if(m_libraries.begin(), m_libraries.end(), isDefaultFolder);
    // With exactly one entry for the default folder the list is complete, and the settings are
    // written only if entries were dropped.
    if (defaults == 1) {
      if (changed) {
        std::stable_sort(m_libraries.begin(), m_libraries.end());
        SaveLibraries();
      }
      return;
    }
    // Duplicates are all removed, and the single entry added below takes their place.
    if (defaults > 1) std::erase_if(m_libraries, isDefaultFolder);
  }

  if (!dataFolder.isNull()) {
    LibraryInfo entry;
    entry.name = DefaultLibraryName();
    entry.displayName = entry.name;
    entry.path = dataFolder;
    // This entry is added without looking for a database, so CheckCurrentLibraryExists asks only
    // for the folder when the flag is set.
    entry.isDefault = true;
    entry.current =
        std::none_of(m_libraries.begin(), m_libraries.end(), [](const LibraryInfo& info) { return info.current; });
    if (entry.current) entry.displayName += " (default)";
    m_libraries.push_back(entry);
  }
  // A starting value only: SaveLibraries replaces it with the position after sorting if an entry
  // is current.
  m_currentLibraryIndex = 0;
  std::stable_sort(m_libraries.begin(), m_libraries.end());
  SaveLibraries();
}

bool LibMgmtHelper::HasValidLibrary(QWidget* parent) {
  if (!m_libraries.empty()) return true;
  const QString title = tr("Library Directory");
  const QString text =
      tr("There is no valid library.\n\nPlease select the Kelvo library using the \"Other Library...\" button.");
  // Without a message object the text goes to the log, so the return value is the caller's only
  // direct sign.
  if (m_messages) {
    m_messages->ShowCriticalMessage(parent, title, text);
  } else {
    KLOG_ERROR(kAppLogModule, "%s: %s", qUtf8Printable(title), qUtf8Printable(text));
  }
  return false;
}

void LibMgmtHelper::SetCurrentLibrary(int i) {
  if (i < 0 || i >= getSize()) return;
  if (m_currentLibraryIndex >= 0 && m_currentLibraryIndex < getSize()) {
    // Cleared before the new flag is set, so choosing the library that is already current leaves
    // it current.
    m_libraries[static_cast<std::size_t>(m_currentLibraryIndex)].current = false;
  }
  m_libraries[static_cast<std::size_t>(i)].current = true;
  m_currentLibraryIndex = i;
  SaveLibraries();
}

void LibMgmtHelper::AddLibrary(const QString& path) {
  bool found = false;
  for (LibraryInfo& info : m_libraries) {
    // One pass both moves the mark to the matching entry and clears it on the others, so a known
    // path is selected again rather than listed twice.
    info.current = info.path == path;
    found = found || info.current;
  }
  if (!found) {
    LibraryInfo entry;
    entry.name = path;
    entry.path = path;
    entry.current = true;
    m_libraries.push_back(entry);
  }
  std::stable_sort(m_libraries.begin(), m_libraries.end());
  SaveLibraries();
}

void LibMgmtHelper::ReplaceLibraries(const LibraryInfo& entry) {
  m_libraries.clear();
  m_libraries.push_back(entry);
  SaveLibraries();
}

// Changes memory as well as the settings: separators are converted in place and the index follows
// the current flag. Call it after sorting, which moves entries. If no entry is current, the index
// keeps its old value.
void LibMgmtHelper::SaveLibraries() {
  Json list = Json::array();
  for (std::size_t i = 0; i < m_libraries.size(); ++i) {
    LibraryInfo& info = m_libraries[i];
    // Native separators: the list is written in the platform's own form, and
    // the default folder is compared in that form when the list is read.
    info.name = QDir::toNativeSeparators(info.name);
    info.path = QDir::toNativeSeparators(info.path);
    Json entry;
    entry["name"] = info.name.toStdString();
    entry["path"] = info.path.toStdString();
    entry["current"] = info.current;
    if (info.current) m_currentLibraryIndex = static_cast<int>(i);
    list.push_back(std::move(entry));
  }
  Json root;
  root[kListMember] = std::move(list);
  QSettings settings;
  settings.beginGroup(kGroup);
  settings.setValue(kKey, QString::fromStdString(root.dump()));
}

bool LibMgmtHelper::CheckCurrentLibraryExists() {
  if (m_currentLibraryIndex < 0 || m_currentLibraryIndex >= getSize()) {
    m_currentLibraryIndex = 0;
    return false;
  }
  const LibraryInfo& entry = m_libraries[static_cast<std::size_t>(m_currentLibraryIndex)];
  fs::path target = ToFilesystemPath(entry.path);
  if (!entry.isDefault) target /= "library.db";
  try {
    if (fs::exists(target)) return true;
    const auto current =
        std::find_if(m_libraries.begin(), m_libraries.end(), [](const LibraryInfo& info) { return info.current; });
    // Only the list in memory shrinks; the stored text keeps the entry until the next save. No
    // other entry is marked current here. `entry` refers into the vector and must not be used
    // after this.
    if (current != m_libraries.end()) m_libraries.erase(current);
    m_currentLibraryIndex = 0;
    return false;
  } catch (const fs::filesystem_error& e) {
    m_currentLibraryIndex = 0;
    KLOG_ERROR(kAppLogModule, "Filesystem exception: %s", e.what());
    return false;
  }
}

// Works from the stored text, not from m_libraries, and does not look at the disk, so `count`
// includes libraries whose folders are gone. `name` and `path` are left alone unless it returns
// true, but `count` may be set even when it returns false, for example when no entry is marked
// current.
bool LibMgmtHelper::GetCurrentLibrary(QString& name, QString& path, int& count) {
  count = 0;
  bool present = false;
  const QString text = ReadStoredList(present);
  if (!present) return false;
  try {
    const Json root = Json::parse(text.toStdString());
    const Json& list = root.at(kListMember);
    if (!list.is_array()) return false;
    count = static_cast<int>(list.size());
    for (const Json& element : list) {
      const std::string entryName = element.at("name").get<std::string>();
      const std::string entryPath = element.at("path").get<std::string>();
      if (element.at("current").get<bool>()) {
        name = QString::fromStdString(entryName);
        path = QString::fromStdString(entryPath);
        return true;
      }
    }
  } catch (const Json::exception&) {
  }
  return false;
}
