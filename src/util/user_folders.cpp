#include "util/user_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Account {
  std::string name;
  std::string home;
};

// The password database entry of the effective user; empty fields when the
// user has none (containers often run a uid without an entry).
Account LookUpAccount() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return {};
  return {found->pw_name ? found->pw_name : "", found->pw_dir ? found->pw_dir : ""};
}

std::string NonEmptyEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Creates one folder with mode 0700; one that exists already (made just now
// by another thread or process, perhaps) is no failure. Returns the error.
int MakePrivateFolder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) == 0) return 0;
  const int error = errno;
  std::error_code ignored;
  return error == EEXIST && fs::is_directory(fs::status(folder, ignored)) ? 0 : error;
}

}  // namespace

fs::path GetUserDataPath() {
  // Relative XDG folders are ignored, as the XDG convention asks: they would
  // move with the working folder.
  fs::path base = NonEmptyEnvironment("XDG_DATA_HOME");
  if (!base.is_absolute()) {
    std::string home = NonEmptyEnvironment("HOME");
    if (home.empty()) home = LookUpAccount().home;
    base = fs::path(home.empty() ? "/" : home) / ".local/share";
  }
  return base / "Kelvo";
}

void CreatePrivateFolders(const fs::path& folder) {
  std::error_code ignored;
  if (folder.empty() || fs::is_directory(fs::status(folder, ignored))) return;
  const fs::path parent = folder.parent_path();
  if (parent != folder) CreatePrivateFolders(parent);
  if (const int error = MakePrivateFolder(folder)) {
    throw fs::filesystem_error("cannot create the folder", folder, std::error_code(error, std::generic_category()));
  }
}

QString GetUserDataDirectory() {
  const fs::path folder = GetUserDataPath();
  std::error_code error;
  const fs::file_status status = fs::status(folder, error);
  if (fs::is_directory(status)) return QString::fromStdString(folder.string());
  // Anything else in its place (a file, a dangling link) is no usable folder,
  // and creating over it fails below.
  try {
    CreatePrivateFolders(folder);
  } catch (const fs::filesystem_error&) {
    return QString();
  }
  if (MakePrivateFolder(folder / "thumbs") != 0 || MakePrivateFolder(folder / "images") != 0) return QString();
  return QString::fromStdString(folder.string());
}

fs::path ToFilesystemPath(QString text) {
  // Paths are UTF-8 here; unpaired surrogates become U+FFFD rather than failing.
  const QByteArray bytes = text.toUtf8();
  return fs::path(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

std::string GetUserName() {
  std::string name = LookUpAccount().name;
  return name.empty() ? NonEmptyEnvironment("USER") : name;
}
