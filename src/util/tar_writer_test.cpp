/*
 * Builds archives with TarFile and TarBall and checks them in two ways: byte by byte against the
 * header layout, and by letting GNU tar and Python's tarfile read them back. Raw bytes are
 * compared as std::string, with Field cutting out header fields by offset. Failures are provoked
 * with a missing folder, a missing file, a full device and a small mounted disk. The programs tar
 * and python3 must be installed, and the last test reads from /proc and, where present, /sys.
 */
#include "util/tar_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "util/util_test_support.h"

namespace {

namespace fs = std::filesystem;
using UtilTest::ChildProcess;
using UtilTest::ReadFile;
using UtilTest::TempDir;

// The explicit length keeps zero bytes; without it the copy would end at the first one, often
// inside the name field.
std::string Bytes(const QByteArray& bytes) { return std::string(bytes.constData(), bytes.size()); }

std::string Field(const std::string& header, std::size_t offset, std::size_t length) {
  return header.substr(offset, length);
}

// Data in which every byte differs from its neighbours, so shifted or cut
// copies show.
std::string Pattern(std::size_t size) {
  std::string data(size, '\0');
  // The i / 256 term keeps the sequence from repeating after 251 bytes. A copy one 512-byte block
  // off differs in each byte, by 512 * 7 + 2, which is 72 modulo 251.
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + i / 256) % 251);
  return data;
}

// Recomputes the checksum from the stored bytes, with its own eight bytes counted as blanks, since
// the sum cannot include itself. The header must hold at least 512 bytes.
void ExpectValidChecksum(const std::string& header) {
  long sum = 0;
  for (std::size_t i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(header[i]);
  // Six octal digits, a zero byte and a blank. The literal starts with a zero byte and would be an
  // empty string without the length 2.
  EXPECT_EQ(Field(header, 148, 8), Bytes(TarFile::ToOctal(sum, 6)) + std::string("\0 ", 2));
}

TEST(TarFileTest, WritesTheVersion7HeaderOfAnEntry) {
  const std::string data = Pattern(1000);
  const long long before = std::time(nullptr);
  const TarFile entry("cam1/FSCK.LOG", data.data(), static_cast<std::int64_t>(data.size()));
  const long long after = std::time(nullptr);
  const std::string bytes = Bytes(entry.GetBytes());
  ASSERT_EQ(bytes.size(), 512u + 1024u);
  const std::string header = bytes.substr(0, 512);

  EXPECT_EQ(Field(header, 0, 100), "cam1/FSCK.LOG" + std::string(87, '\0'));
  // The six digits and the blank are written by SetMode; the eighth byte is still the zero of the
  // record's initial fill.
  EXPECT_EQ(Field(header, 100, 8), std::string("000644 \0", 8));
  EXPECT_EQ(Field(header, 108, 16), std::string(16, '\0'));
  EXPECT_EQ(Field(header, 124, 12), "00000001750 ");
  const std::string time = Field(header, 136, 12);
  EXPECT_EQ(time.substr(11), " ");
  const long long stamp = std::stoll(time.substr(0, 11), nullptr, 8);
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  ExpectValidChecksum(header);
  EXPECT_EQ(header[156], '0');
  EXPECT_EQ(Field(header, 157, 355), std::string(355, '\0'));
  EXPECT_EQ(bytes.substr(512, 1000), data);
  EXPECT_EQ(bytes.substr(1512), std::string(24, '\0'));
}

TEST(TarFileTest, PadsDataToWholeBlocks) {
  // No data gives a header alone, 512 bytes fill one block without padding, and 513 need a second
  // block with 511 zero bytes.
  for (const std::size_t size : {0u, 1u, 511u, 512u, 513u}) {
    SCOPED_TRACE(size);
    const std::string data = Pattern(size);
    const std::string bytes = Bytes(TarFile("x", data.data(), static_cast<std::int64_t>(size)).GetBytes());
    const std::size_t blocks = (size + 511) / 512;
    ASSERT_EQ(bytes.size(), 512 + 512 * blocks);
    EXPECT_EQ(bytes.substr(512, size), data);
    EXPECT_EQ(bytes.substr(512 + size), std::string(512 * blocks - size, '\0'));
  }
}

TEST(TarFileTest, CleansAndCutsTheName) {
  struct Case {
    std::string name;
    std::string field;
  };
  // Replacement works on UTF-8 bytes, not characters: the two bytes of the accented letter become
  // two underscores. A name of 100 bytes fills the field with no zero after it; one of 150 is cut
  // there.
  const Case cases[] = {
      {"caf\xc3\xa9.txt", "caf__.txt"},
      {"\xe6\x97\xa5/\xf0\x9f\x98\x80", "___/____"},
      {std::string(100, 'n'), std::string(100, 'n')},
      {std::string(150, 'l'), std::string(100, 'l')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    const std::string header = Bytes(TarFile(c.name, "", 0).GetBytes());
    ASSERT_EQ(header.size(), 512u);
    EXPECT_EQ(Field(header, 0, 100), c.field + std::string(100 - c.field.size(), '\0'));
    EXPECT_EQ(Field(header, 100, 8), std::string("000644 \0", 8));
    ExpectValidChecksum(header);
  }
}

TEST(TarFileTest, FormatsOctalDigitsZeroFilled) {
  EXPECT_EQ(TarFile::ToOctal(0, 11), "00000000000");
  EXPECT_EQ(TarFile::ToOctal(1000, 11), "00000001750");
  EXPECT_EQ(TarFile::ToOctal(2147483647, 11), "17777777777");
  EXPECT_EQ(TarFile::ToOctal(077777777777, 11), "77777777777");
  EXPECT_EQ(TarFile::ToOctal(4103, 6), "010007");
  EXPECT_EQ(TarFile::ToOctal(0100, 1), "100");
}

TEST(TarBallTest, AnArchiveWithoutEntriesIsTwoZeroBlocks) {
  TempDir dir;
  TarBall().Write(dir.Path() / "empty.tar");
  EXPECT_EQ(ReadFile(dir.Path() / "empty.tar"), std::string(1024, '\0'));
}

TEST(TarBallTest, RaisesWithThePathWhenTheArchiveCannotBeWritten) {
  TempDir dir;
  struct Case {
    fs::path path;
    std::string message;
  };
  // The first path fails in open, which creates the file but no folders. The second opens normally
  // and fails on the first write, as /dev/full reports a full disk; being a device, not a regular
  // file, it is not removed by Write.
  const Case cases[] = {
      {dir.Path() / "missing" / "out.tar",
       "Failed to open tarball for writing: " + (dir.Path() / "missing/out.tar").string()},
      {"/dev/full", "Failed to write to: /dev/full"},
  };
  TarBall archive;
  const std::string data = Pattern(100);
  archive.AddRecord(TarFile("a", data.data(), 100));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      archive.Write(c.path);
      ADD_FAILURE() << "nothing raised";
    } catch (const TarException& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
      const TarException copy(error);
      EXPECT_STREQ(copy.what(), error.what());
    }
  }
}

TEST(TarBallTest, AnArchiveThatDoesNotFitLeavesNoCutFileUnderItsName) {
  TempDir dir;
  UtilTest::SmallFilesystem disk(dir.Path() / "disk", 64 << 10);
  if (!disk.Mounted()) GTEST_SKIP() << "no right to mount a small file system";
  const fs::path target = dir.Path() / "disk" / "bundle.tar";
  UtilTest::WriteFile(target, "an older bundle");
  TarBall archive;
  // 256 KiB, four times the size given for the disk, so the write runs out of space.
  const std::string data = Pattern(256 << 10);
  archive.AddRecord(TarFile("big", data.data(), static_cast<std::int64_t>(data.size())));
  try {
    archive.Write(target);
    ADD_FAILURE() << "nothing raised";
  } catch (const TarException& error) {
    EXPECT_EQ(std::string(error.what()), "Failed to write to: " + target.string());
  }
  EXPECT_FALSE(fs::exists(target));
  // One that fits is written whole under the same name.
  TarBall small;
  small.AddRecord(TarFile("a", "abc", 3));
  small.Write(target);
  EXPECT_EQ(fs::file_size(target), 4u * 512u);  // header, data, two closing blocks
}

TEST(TarBallTest, AMissingFileRaisesAFilesystemErrorAndAddsNothing) {
  TempDir dir;
  TarBall archive;
  // AddFile builds the whole TarFile before it appends anything, so the exception from the failed
  // stat leaves the archive's bytes untouched, and only the two closing blocks are written below.
  EXPECT_THROW(archive.AddFile(dir.Path() / "absent.txt"), fs::filesystem_error);
  archive.Write(dir.Path() / "out.tar");
  EXPECT_EQ(ReadFile(dir.Path() / "out.tar"), std::string(1024, '\0'));
}

struct Member {
  std::string name;
  std::string data;
};

// Lists the archive with Python's tarfile: name, size, mtime, type and the
// data in hexadecimal, one member a line.
std::string ReadWithPython(const fs::path& archive) {
  // The mode 'r:' accepts only an uncompressed archive. A member read as a folder makes the script
  // fail, since extractfile returns None for it. File modes are printed in decimal, 0644 as 420.
  const char* script =
      "import sys, tarfile\n"
      "with tarfile.open(sys.argv[1], 'r:') as archive:\n"
      "    for m in archive.getmembers():\n"
      "        data = archive.extractfile(m).read()\n"
      "        print(m.name, m.size, m.mtime, m.type.decode(), m.mode, data.hex())\n";
  ChildProcess python({"python3", "-c", script, archive.string()}, {});
  EXPECT_EQ(python.Wait(), 0) << python.Errors();
  return python.Output();
}

std::string HexOf(const std::string& data) {
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  // The unsigned byte matters: a negative char would give a negative index into kHex. The byte
  // 0xe9 becomes the digits e9.
  for (unsigned char byte : data) hex += {kHex[byte >> 4], kHex[byte & 15]};
  return hex;
}

TEST(TarBallTest, GnuTarAndPythonReadTheArchiveBack) {
  TempDir dir;
  const auto stamp = std::chrono::sys_seconds(std::chrono::seconds(1358560258));
  const std::vector<Member> files = {
      {"text.txt", Pattern(1000)}, {"empty.txt", ""}, {"block.bin", Pattern(512)}, {"odd.bin", Pattern(513)}};
  TarBall archive;
  for (const Member& file : files) {
    const fs::path path = dir.Path() / file.name;
    UtilTest::WriteFile(path, file.data);
    fs::last_write_time(path, std::chrono::file_clock::from_sys(stamp));
    archive.AddFile(path);
  }
  const std::string camera = "FSCK log of the camera\n";
  archive.AddRecord(TarFile("cam1/FSCK.LOG", camera.data(), static_cast<std::int64_t>(camera.size())));
  const fs::path tar = dir.Path() / "logs.tar";
  archive.Write(tar);

  // GNU tar: names and sizes in order, and each member's data byte for byte.
  ChildProcess list({"tar", "-P", "-tvf", tar.string()}, {});
  // With -P tar keeps the leading slash of the full paths, so names can be compared as stored and
  // used to pick a member.
  ASSERT_EQ(list.Wait(), 0) << list.Errors();
  const std::vector<std::string> listed = UtilTest::SplitLines(list.Output());
  ASSERT_EQ(listed.size(), files.size() + 1) << list.Output();
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string name = (dir.Path() / files[i].name).string();
    SCOPED_TRACE(name);
    // rfind with position 0 tests for a prefix. The archive holds no owner names, so tar shows the
    // numbers 0/0.
    EXPECT_EQ(listed[i].rfind("-rw-r--r-- 0/0", 0), 0u) << listed[i];
    // tar prints local time, and the stamp is 01:50:58 on 19 January 2013 in UTC: zones further
    // west show the 18th, so the day's last digit is left open. The blank before the size keeps 13
    // from matching 513.
    EXPECT_NE(listed[i].find(" " + std::to_string(files[i].data.size()) + " 2013-01-1"), std::string::npos)
        << listed[i];
    EXPECT_TRUE(listed[i].ends_with(" " + name)) << listed[i];
    ChildProcess extract({"tar", "-P", "-xOf", tar.string(), name}, {});
    ASSERT_EQ(extract.Wait(), 0) << extract.Errors();
    EXPECT_EQ(extract.Output(), files[i].data);
  }
  EXPECT_TRUE(listed.back().ends_with(" cam1/FSCK.LOG")) << listed.back();

  // Python's tarfile: the same members, with their times and modes.
  std::string want;
  for (const Member& file : files) {
    want += (dir.Path() / file.name).string() + " " + std::to_string(file.data.size()) + " 1358560258 0 420 " +
            HexOf(file.data) + "\n";
  }
  const std::string python = ReadWithPython(tar);
  // Only the start is compared whole: the last member was made from memory and is dated now, so
  // its time is left out of the checks below.
  EXPECT_EQ(python.substr(0, want.size()), want);
  EXPECT_EQ(python.substr(want.size()).rfind("cam1/FSCK.LOG 23 ", 0), 0u) << python;
  EXPECT_TRUE(python.ends_with(" 0 420 " + HexOf(camera) + "\n")) << python;
}

// Names and times that readers would take amiss: a name whose cut at 100 bytes
// ends in "/" reads as a folder (its data lost on extraction), a name with ".."
// components is refused on extraction, and a time after 2262 is past the
// library's file clock.
TEST(TarBallTest, NamesAndTimesThatReadersWouldMisreadAreStoredSoThatTheyReadBack) {
  TempDir dir;
  struct Case {
    std::string name;
    std::string stored;
  };
  const std::string folder(99, 'd');
  // The cut at 100 bytes leaves one slash at the end of the first name and two at the end of the
  // second, so 99 and 98 letters remain; the different lengths keep the two from unpacking to the
  // same file. In logs/../../cam2.log everything up to the second ".." goes.
  const Case cases[] = {
      {folder + "/file.txt", folder},
      {folder.substr(1) + "//file.txt", folder.substr(1)},
      {"../../outside/cam1.log", "outside/cam1.log"},
      {"logs/../../cam2.log", "cam2.log"},
      {"/var/../log.txt", "/log.txt"},
  };
  TarBall archive;
  for (const Case& c : cases) {
    const std::string data = "data of " + c.name;
    archive.AddRecord(TarFile(c.name, data.data(), static_cast<std::int64_t>(data.size())));
  }
  // Written after 2262; the header's field holds times up to 2242.
  const fs::path late = dir.Path() / "late.txt";
  UtilTest::WriteFile(late, "late");
  const timespec times[2] = {{0, UTIME_OMIT}, {10413792000, 0}};  // 2300-01-01
  ASSERT_EQ(utimensat(AT_FDCWD, late.c_str(), times, 0), 0);
  archive.AddFile(late);
  const fs::path tar = dir.Path() / "odd.tar";
  archive.Write(tar);

  const std::string bytes = ReadFile(tar);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    // Each of these entries takes 1024 bytes, a header and one block, because its data is shorter
    // than 512 bytes; entry i therefore starts at 1024 * i.
    EXPECT_EQ(Field(bytes, 1024 * i, 100), cases[i].stored + std::string(100 - cases[i].stored.size(), '\0'));
  }

  // GNU tar unpacks every member as a file with its data (the leading "/" it
  // removes itself).
  const fs::path out = dir.Path() / "out";
  fs::create_directories(out);
  ChildProcess extract({"tar", "-xf", tar.string(), "-C", out.string()}, {});
  EXPECT_EQ(extract.Wait(), 0) << extract.Errors();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = out / fs::path(c.stored).relative_path();
    ASSERT_TRUE(fs::is_regular_file(file)) << file;
    EXPECT_EQ(ReadFile(file), "data of " + c.name);
  }
  EXPECT_EQ(ReadFile(out / late.relative_path()), "late");

  // Python's tarfile: the same names, and the last second the field holds.
  const std::vector<std::string> listed = UtilTest::SplitLines(ReadWithPython(tar));
  ASSERT_EQ(listed.size(), std::size(cases) + 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(listed[i].substr(0, listed[i].find(' ')), cases[i].stored);
  }
  // The field's largest value is 8^11 - 1 = 8589934591, and the later time is clamped to it. The
  // comparison needs the full path of the file to fit the 100-byte name field.
  EXPECT_EQ(listed.back(), late.string() + " 4 8589934591 0 420 " + HexOf("late"));
}

// Files whose size on disk is not what reading them gives: /proc files report
// 0 bytes and have more (a file grown after its size was taken), sysfs files
// report 4096 bytes and have fewer (a file that shrank).
TEST(TarBallTest, AFileThatChangesSizeWhileReadKeepsTheArchiveReadable) {
  TempDir dir;
  const fs::path grown = "/proc/self/status";
  const fs::path shrunk = "/sys/kernel/profiling";
  const bool haveShrunk = fs::exists(shrunk) && fs::file_size(shrunk) == 4096;
  const std::string after = Pattern(700);
  UtilTest::WriteFile(dir.Path() / "after.bin", after);

  TarBall archive;
  // The size taken from stat is 0, so nothing is read and the entry is a header alone, though the
  // file has text.
  archive.AddFile(grown);
  if (haveShrunk) archive.AddFile(shrunk);
  // Added last on purpose: a reader finds this entry only if the ones before it are as long as
  // their headers say.
  archive.AddFile(dir.Path() / "after.bin");
  const fs::path tar = dir.Path() / "changing.tar";
  archive.Write(tar);

  ChildProcess list({"tar", "-P", "-tvf", tar.string()}, {});
  ASSERT_EQ(list.Wait(), 0) << list.Errors();
  const std::vector<std::string> listed = UtilTest::SplitLines(list.Output());
  ASSERT_EQ(listed.size(), haveShrunk ? 3u : 2u) << list.Output();
  EXPECT_NE(listed[0].find(" 0 "), std::string::npos) << listed[0];
  ChildProcess extract({"tar", "-P", "-xOf", tar.string(), (dir.Path() / "after.bin").string()}, {});
  ASSERT_EQ(extract.Wait(), 0) << extract.Errors();
  EXPECT_EQ(extract.Output(), after);
  if (haveShrunk) {
    ChildProcess small({"tar", "-P", "-xOf", tar.string(), shrunk.string()}, {});
    ASSERT_EQ(small.Wait(), 0) << small.Errors();
    const std::string content = ReadFile(shrunk);
    ASSERT_EQ(small.Output().size(), 4096u);
    EXPECT_EQ(small.Output(), content + std::string(4096 - content.size(), '\0'));
  }
  EXPECT_TRUE(ReadWithPython(tar).ends_with(" " + HexOf(after) + "\n"));
}

}  // namespace
