/*
 * Checks the folder layout with tables of inputs and expected results for group numbers, folder
 * names and camera serials, and the paths that a Library builds below its root. The group rows sit
 * on both sides of each change in depth, where an error of one would show. SCOPED_TRACE in the
 * loops makes a failure name its row.
 */
#include "pcapp/library/library_folder.h"

#include <gtest/gtest.h>

#include <QString>
#include <filesystem>
#include <optional>
#include <string>

#include "pcapp/library/library.h"
#include "pcapp/library/library_test_support.h"
#include "util/user_folders.h"
#include "util/util_test_support.h"

namespace {

namespace fs = std::filesystem;

TEST(LibraryFolderTest, GroupFoldersNestWithTheGroupNumber) {
  struct Case {
    int gid;
    const char* folder;
  };
  // 0x607F is the last number with two levels: e is 0x5FFF, so the top folder is 0x80 + 0x5F =
  // 0xDF. 0x20607F is the last whose top folder has two digits; the next gives "100", a name that
  // ReadGroupFolderNumber turns down.
  const Case cases[] = {
      {0, "00"},
      {1, "01"},
      {0x7F, "7f"},
      {0x80, "80/00"},
      {0x17F, "80/ff"},
      {0x180, "81/00"},
      {0x607F, "df/ff"},
      {0x6080, "e0/00/00"},
      {0x617F, "e0/00/ff"},
      {0x6180, "e0/01/00"},
      {0x1607F, "e0/ff/ff"},
      {0x16080, "e1/00/00"},
      {0x20607F, "ff/ff/ff"},
      {0x206080, "100/00/00"},
      {-1, "ffffffff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gid);
    EXPECT_EQ(GetImportGroupFolder(c.gid), fs::path(c.folder));
  }
}

TEST(LibraryFolderTest, FolderNamesReadAsGroupLevels) {
  struct Case {
    const char* name;
    std::optional<int> number;
  };
  // Reading stops at the first character that is not a hex digit, so "0x10" yields the 0 before
  // the "x".
  const Case cases[] = {
      {"00", 0},          {"7f", 0x7F},         {"E0", 0xE0},          {"ff", 0xFF},          {"000ff", 0xFF},
      {"1x", 1},          {"0x10", 0},          {"100", std::nullopt}, {"fff", std::nullopt}, {"x1", std::nullopt},
      {"", std::nullopt}, {"-1", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadGroupFolderNumber(c.name), c.number);
  }
}

TEST(LibraryFolderTest, LibraryPathsLieBelowTheRoot) {
  UtilTest::TempDir dir;
  Library library(dir.Path(), LibraryTest::FakeMetadataReader);
  LibraryTest::Drain(library);
  EXPECT_EQ(library.GetPath(), dir.Path());
  EXPECT_EQ(library.GetImagesPath(), dir.Path() / "images");
  // The number is padded to five digits but not cut, as the six-digit row below shows.
  EXPECT_EQ(library.GetThumbnailPath(7), dir.Path() / "thumbs" / "pic_00007.jpg");
  EXPECT_EQ(library.GetThumbnailPath(123456), dir.Path() / "thumbs" / "pic_123456.jpg");
  EXPECT_EQ(library.GetLowResThumbnailPath(7), dir.Path() / "thumbs" / "pic_00007_lo.jpg");
  EXPECT_EQ(library.GetImportGroupPath(0x6080), dir.Path() / "images" / "e0" / "00" / "00");
}

TEST(LibraryFolderTest, OnlyPlainSerialsNameACameraFolder) {
  const fs::path cameras = GetUserDataPath() / "cameras";
  EXPECT_EQ(GetCamerasDirectory(), cameras);
  struct Case {
    QString serial;
    fs::path folder;
  };
  // Only the exact names "." and ".." are refused, so "..." passes. The explicit length 3 keeps
  // the NUL inside the string instead of ending it there.
  const Case cases[] = {
      {"A1B2C3", cameras / "sn-A1B2C3"},
      {"...", cameras / "sn-..."},
      {"ser ial", cameras / "sn-ser ial"},
      {QString::fromUtf8("s\xc3\xa9rie"), cameras / "sn-s\xc3\xa9rie"},
      {"", {}},
      {".", {}},
      {"..", {}},
      {"/", {}},
      {"../../etc", {}},
      {"a/b", {}},
      {QString::fromLatin1("a\0b", 3), {}},
      {"a\nb", {}},
      {"a\x7f", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial.toStdString());
    EXPECT_EQ(GetCameraDirectory(c.serial), c.folder);
  }
}

}  // namespace
