/*
 * Checks where the per-user data folder lies, when it is created and with what permissions, how
 * text becomes a path, and which account name is reported. The folder tests run in a fixture that
 * points HOME and XDG_DATA_HOME into a temporary folder, so the calls under test create their
 * folders there and not in the real profile. Both variables belong to the whole process, so the
 * fixture saves them before each test and restores them after it. Within a test, the cases of a
 * table share one temporary folder, and what one case leaves behind is seen by the next.
 */
#include "util/user_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "util/util_test_support.h"

namespace {

namespace fs = std::filesystem;

// Points HOME and XDG_DATA_HOME into a temporary folder and puts them back afterwards.
class UserFoldersTest : public testing::Test {
 protected:
  void SetUp() override {
    Save("HOME", m_home);
    Save("XDG_DATA_HOME", m_dataHome);
    setenv("HOME", Home().c_str(), 1);
    setenv("XDG_DATA_HOME", DataHome().c_str(), 1);
  }
  void TearDown() override {
    Restore("HOME", m_home);
    Restore("XDG_DATA_HOME", m_dataHome);
  }

  fs::path Home() const { return m_dir.Path() / "home"; }
  fs::path DataHome() const { return m_dir.Path() / "data"; }

  UtilTest::TempDir m_dir;

 private:
  static void Save(const char* name, std::optional<std::string>& into) {
    // An unset variable leaves `into` without a value, so Restore unsets it again; one set to ""
    // is saved as an empty string and comes back as such.
    if (const char* value = std::getenv(name)) into = value;
  }
  static void Restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }

  std::optional<std::string> m_home;
  std::optional<std::string> m_dataHome;
};

TEST_F(UserFoldersTest, FindsTheFolderInTheXdgDataFolderOrBelowHome) {
  struct Case {
    std::optional<std::string> dataHome;
    fs::path want;
  };
  // The first two cases name the same folder, as joining adds no second slash after "data/". The
  // last three all fall back to HOME, so only the first of them creates the folder and the others
  // find it there.
  const Case cases[] = {
      {DataHome().string(), DataHome() / "Kelvo"},      {DataHome().string() + "/", DataHome() / "Kelvo"},
      {std::nullopt, Home() / ".local/share/Kelvo"},    {"", Home() / ".local/share/Kelvo"},
      {"relative/data", Home() / ".local/share/Kelvo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dataHome.value_or("(unset)"));
    if (c.dataHome) {
      setenv("XDG_DATA_HOME", c.dataHome->c_str(), 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
    EXPECT_EQ(GetUserDataPath(), c.want);
    EXPECT_EQ(GetUserDataDirectory(), QString::fromStdString(c.want.string()));
    EXPECT_TRUE(fs::is_directory(c.want / "thumbs"));
  }
}

TEST_F(UserFoldersTest, CreatesTheFolderWithThumbsAndImagesInAFreshProfileOnly) {
  const fs::path folder = DataHome() / "Kelvo";
  const QString first = GetUserDataDirectory();
  EXPECT_EQ(first, QString::fromStdString(folder.string()));
  EXPECT_TRUE(fs::is_directory(folder / "thumbs"));
  EXPECT_TRUE(fs::is_directory(folder / "images"));
  // Private to the user, the missing parent as well: the folder holds the log,
  // the library and the crash dumps.
  for (const fs::path& made : {DataHome(), folder, folder / "thumbs", folder / "images"}) {
    // The comparison is exact: any permission bit for group or others fails it.
    EXPECT_EQ(fs::status(made).permissions(), fs::perms::owner_all) << made;
  }

  // Removing one subfolder shows that an existing data folder is returned as it is, without its
  // subfolders being made again.
  fs::remove(folder / "thumbs");
  EXPECT_EQ(GetUserDataDirectory(), first);
  EXPECT_FALSE(fs::exists(folder / "thumbs"));
  EXPECT_TRUE(fs::is_directory(folder / "images"));
}

TEST_F(UserFoldersTest, IsNullWhenTheFolderCannotBeMade) {
  struct Case {
    const char* obstacle;
    fs::path file;
  };
  const Case cases[] = {
      {"a file in place of a parent folder", DataHome()},
      {"a file in place of the folder", DataHome() / "Kelvo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.obstacle);
    fs::create_directories(c.file.parent_path());
    UtilTest::WriteFile(c.file, "not a folder");
    EXPECT_TRUE(GetUserDataDirectory().isNull());
    // The file must go before the next case, whose create_directories needs a folder at
    // DataHome(), where the first case put a file.
    fs::remove(c.file);
  }
}

TEST(ToFilesystemPathTest, KeepsTheTextAsItIs) {
  struct Case {
    QString text;
    std::string want;
  };
  const Case cases[] = {
      {QString(), ""},
      {"C:\\Users\\me/AppData\\x", "C:\\Users\\me/AppData\\x"},
      {"//double//slashes/", "//double//slashes/"},
      {QString::fromUtf8("caf\xc3\xa9/\xe6\x97\xa5"), "caf\xc3\xa9/\xe6\x97\xa5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // Compares the native strings, because path equality works by element and would take "a//b"
    // and "a/b" as equal.
    EXPECT_EQ(ToFilesystemPath(c.text).native(), c.want);
  }
}

TEST(GetUserNameTest, NamesTheAccountTheProcessRunsAs) {
  UtilTest::ChildProcess id({"id", "-un"}, {});
  std::string want;
  // `id -un` fails for a user id without a name; the expected name then comes from USER, or stays
  // empty when that is unset.
  if (id.Wait() == 0) {
    want = id.Output().substr(0, id.Output().find('\n'));
  } else if (const char* user = std::getenv("USER")) {
    want = user;  // an account without a password database entry
  }
  EXPECT_EQ(GetUserName(), want);
}

}  // namespace
