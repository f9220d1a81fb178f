/*
 * Tests loading and committing of containers on real files in temporary folders. Input files are
 * put together by hand from FileHeader and Chunk or copied from fixtures, and results are compared
 * with bytes built the same way or with what a separate Python reader finds, so the writer is not
 * judged by its own reader alone. The commit tests turn on how the container got its state: never
 * loaded, it replaces a file of its name; loaded with blobs added, it grows at the end; loaded and
 * asked for Master, it is rewritten whole.
 */
#include "lfe/lfp/lfp.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <string>
#include <vector>

#include "json/json.h"
#include "lfe/lfp/lfp_test_support.h"
#include "util/util_test_support.h"

namespace LFEIO {
namespace {

namespace fs = std::filesystem;
using LfpTest::Chunk;
using LfpTest::ChunkHeader;
using LfpTest::DescribeWithPython;
using LfpTest::ExpectError;
using LfpTest::FileHeader;
using LfpTest::Ref;

std::shared_ptr<LfpBlob> MemoryBlob(std::string_view bytes) {
  auto blob = std::make_shared<LfpBlob>(0);
  blob->Write(bytes.data(), 1, static_cast<std::int64_t>(bytes.size()));
  return blob;
}

// Open and Close are paired because a blob of a container file goes by that file's open count,
// which RegistersChunksWithoutReadingTheirPayloads expects back at zero. The seek makes the result
// independent of where an earlier read stopped.
std::string ReadBlob(const std::shared_ptr<LfpBlob>& blob) {
  std::string bytes(static_cast<std::size_t>(blob->Size()), '\0');
  blob->Open();
  blob->Seek(0);
  EXPECT_EQ(blob->Read(bytes.data(), 1, blob->Size()), blob->Size());
  blob->Close();
  return bytes;
}

std::string Nested(int depth) { return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']'); }

// Load and, through a descriptor, the check of the layout alone, which
// reads no payload: it passes what only a master's text makes invalid.
TEST(LfpLoadTest, AcceptsAndRejectsFilesAsTheLayoutSays) {
  const std::string header = FileHeader();
  const std::string valid = header + Chunk('M', R"({"a": 1})") + Chunk('C', "payload");
  // Marks a case whose layout check must give the same outcome as Load. It is told apart by its
  // address, not its text, which leaves nullptr free to mean that the layout check passes.
  constexpr const char* kAsLoad = "as Load";
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;  // nullptr: loads
    bool loaded;        // counts as loaded afterwards
    std::size_t ids;    // content chunks registered
    const char* layoutError = kAsLoad;
  };
  // Once the 16-byte file header is accepted, a fault further on still leaves the container
  // loaded, with the content chunks before the fault registered. A chunk header is 96 bytes (8
  // magic, 8 length, 80 id), so 95 stray bytes are the longest tail reported as a truncated
  // header, and the misplaced file header gets 80 zeros to reach 96 and be judged by its magic.
  // The length 2^64 - 8 would wrap round to a small number if padding were added to it unchecked:
  // plus 15 it becomes 7.
  const Case cases[] = {
      {"empty file", "", "LfpError: Bad header.", false, 0},
      {"15 bytes", header.substr(0, 15), "LfpError: Bad header.", false, 0},
      {"wrong file magic", "\x89LFX" + header.substr(4), "LfpError: Bad header.", false, 0},
      {"header only", header, nullptr, true, 0},
      {"version 2", FileHeader(2, 0), "LfpError: Bad version.", false, 0},
      {"reserved 1", FileHeader(1, 1), "LfpError: Bad version.", false, 0},
      {"one stray byte", valid + "x", "LfpError: Truncated chunk header.", true, 1},
      {"95 stray bytes", valid + std::string(95, '\0'), "LfpError: Truncated chunk header.", true, 1},
      {"length past the end", header + Chunk('C', "abc").substr(0, 98), "LfpError: Truncated chunk.", true, 0},
      {"length near 2^64", header + ChunkHeader('C', 0xFFFFFFFFFFFFFFF8ull) + std::string(32, '\0'),
       "LfpError: Truncated chunk.", true, 0},
      {"last chunk without padding", header + Chunk('C', "abc") + Chunk('C', "seventeen bytes!!", false), nullptr,
       true, 2},
      {"file magic at a chunk", valid + header + std::string(80, '\0'), "LfpError: Bad chunk magic.", true, 1},
      {"empty content chunk", header + Chunk('C', ""), nullptr, true, 1},
      {"master not JSON, scan goes on", header + Chunk('M', "not json") + Chunk('C', "after"),
       "LfpError: Invalid master chunk.", true, 1, nullptr},
      {"master not JSON, then a structural fault", header + Chunk('M', "not json") + Chunk('X', "after"),
       "LfpError: Bad chunk magic.", true, 0},
      {"master an array", header + Chunk('M', "[1, 2]"), "LfpError: Invalid master chunk.", true, 0, nullptr},
      {"two masters", header + Chunk('M', "{}") + Chunk('C', "x") + Chunk('M', "{}"),
       "LfpError: Multiple master chunks.", true, 1},
      {"invalid master before a second one", header + Chunk('M', "{") + Chunk('M', "{}"),
       "LfpError: Invalid master chunk.", true, 0, "LfpError: Multiple master chunks."},
      {"master nested 512 deep", header + Chunk('M', R"({"a": )" + Nested(511) + "}"), nullptr, true, 0},
      {"master nested 513 deep", header + Chunk('M', R"({"a": )" + Nested(512) + "}"),
       "LfpError: Invalid master chunk.", true, 0, nullptr},
  };
  UtilTest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir.Path() / "case.lfp";
    UtilTest::WriteFile(path, c.bytes);
    Lfp lfp(path);
    // An invalid master does not stop the scan: a wrong magic behind it is reported in its place,
    // whereas a second master behind it leaves Load's report at the invalid one. The layout check
    // does not judge the text and therefore reports that second master.
    if (c.error) {
      ExpectError<LfpError>([&] { lfp.Load(); }, c.error);
    } else {
      EXPECT_NO_THROW(lfp.Load());
    }
    EXPECT_EQ(lfp.IsLoaded(), c.loaded);
    EXPECT_EQ(lfp.Ids().size(), c.ids);
    EXPECT_TRUE(lfp.Pending().empty());
    EXPECT_FALSE(lfp.IsModified());

    const char* layoutError = c.layoutError == kAsLoad ? c.error : c.layoutError;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto check = [&] { CheckContainerLayout(fd, static_cast<std::int64_t>(c.bytes.size())); };
    if (layoutError) {
      ExpectError<LfpError>(check, layoutError);
    } else {
      EXPECT_NO_THROW(check());
    }
    ::close(fd);
  }
}

TEST(LfpLoadTest, RegistersChunksWithoutReadingTheirPayloads) {
  UtilTest::TempDir dir;
  const fs::path path = dir.Path() / "p.lfp";
  UtilTest::WriteFile(path, FileHeader() + Chunk('C', "one") + Chunk('M', R"({"k": "v"})") + Chunk('C', ""));
  Lfp lfp(path);
  lfp.Load();
  ASSERT_NE(lfp.ReadMaster(), nullptr);
  EXPECT_EQ(json::AsString(json::Member(*lfp.ReadMaster(), "k")), "v");
  EXPECT_FALSE(lfp.IsModified()) << "reading through ReadMaster marks nothing";
  ASSERT_EQ(lfp.Ids().size(), 2u);
  EXPECT_EQ(ChunkIdText(lfp.Ids()[0]), Ref("one"));
  EXPECT_EQ(ReadBlob(lfp.GetBlob(Ref("one"))), "one");
  EXPECT_EQ(lfp.GetBlob(Ref(""))->Size(), 0);
  EXPECT_EQ(lfp.GetBlob(Ref("absent")), nullptr);
  // The id field is 80 bytes, of which the lookup compares 79. The reference is 45 characters
  // long, so 34 more fill the 79: forty 'z' change compared characters and find nothing, while 34
  // zeros match the stored zero padding and the "zz" after them is ignored.
  EXPECT_EQ(lfp.GetBlob(Ref("one") + std::string(40, 'z')), nullptr) << "79 characters count";
  EXPECT_EQ(lfp.GetBlob(Ref("one") + std::string(34, '\0') + "zz"), lfp.GetBlob(Ref("one")));
  // The file is closed after the scan.
  EXPECT_EQ(lfp.GetBlob(Ref("one"))->File()->OpenCount(), 0);

  // A second Load does nothing, even when the file changed meanwhile.
  UtilTest::WriteFile(path, "garbage");
  EXPECT_NO_THROW(lfp.Load());
  EXPECT_EQ(lfp.Ids().size(), 2u);

  Lfp missing(dir.Path() / "missing.lfp");
  ExpectError<LfpError>([&] { missing.Load(); }, "LfpError: Unable to open container.");
  EXPECT_FALSE(missing.IsLoaded());
}

TEST(LfpLoadTest, ReadsTheGeneratedFixtures) {
  const fs::path data = LfpTest::TestData();
  {
    Lfp lfp(data / "unpadded_last.lfp");
    lfp.Load();
    ASSERT_EQ(lfp.Ids().size(), 2u);
    EXPECT_EQ(ReadBlob(lfp.GetBlob(Ref("thirteen byte"))), "thirteen byte");
  }
  {
    Lfp lfp(data / "master_not_first.lfp");
    lfp.Load();
    ASSERT_NE(lfp.ReadMaster(), nullptr);
    EXPECT_TRUE(json::Member(*lfp.ReadMaster(), "picture").is_object());
    ASSERT_EQ(lfp.Ids().size(), 2u);
    EXPECT_EQ(ReadBlob(lfp.GetBlob(Ref("before"))), "before");
    EXPECT_EQ(ReadBlob(lfp.GetBlob(Ref("after the master"))), "after the master");
  }
  {
    // Two chunks under the id of "first": the later payload is the one held.
    Lfp lfp(data / "repeated_ids.lfp");
    lfp.Load();
    // Ids has one entry per content chunk in file order, repeats included, while ChunkCount counts
    // distinct ids: three places, two ids.
    ASSERT_EQ(lfp.Ids().size(), 3u);
    EXPECT_EQ(lfp.Ids()[0], lfp.Ids()[1]);
    EXPECT_EQ(lfp.ChunkCount(), 2u);
    EXPECT_EQ(ReadBlob(lfp.GetBlob(Ref("first"))), "second payload");
  }
  {
    Lfp lfp(data / "header_only.lfp");
    lfp.Load();
    EXPECT_EQ(lfp.ReadMaster(), nullptr);
    EXPECT_TRUE(lfp.Ids().empty());
  }
}

// Keeps the stored fixtures and lfp.py in step: a change to the generator's output or to one of
// these fixtures alone fails here. Needs python3 to run.
TEST(LfpLoadTest, FixturesAreWhatTheirGeneratorWrites) {
  UtilTest::TempDir dir;
  UtilTest::ChildProcess python(
      {"python3", (LfpTest::TestData() / "lfp.py").string(), "fixtures", dir.Path().string()}, {});
  ASSERT_EQ(python.Wait(), 0) << python.Errors();
  int count = 0;
  for (const auto& entry : fs::directory_iterator(dir.Path())) {
    SCOPED_TRACE(entry.path().filename());
    EXPECT_EQ(UtilTest::ReadFile(entry.path()), UtilTest::ReadFile(LfpTest::TestData() / entry.path().filename()));
    ++count;
  }
  EXPECT_GE(count, 6);
}

TEST(LfpCommitTest, WritesOnlyWhatChangedInTheLayoutTheReaderExpects) {
  UtilTest::TempDir dir;
  const fs::path path = dir.Path() / "pic.lfp";
  {
    Lfp untouched(path);
    untouched.Commit();
    EXPECT_FALSE(fs::exists(path)) << "an unchanged container makes no file";
  }
  // New container: header, the master chunk first, then the chunks in order
  // of addition; padding zero, ids the payloads' digests.
  const std::vector<std::string> payloads = {"", std::string(17, 'a'), std::string(32, 'b'), "c"};
  auto master = std::make_unique<json::Value>(json::Parse(R"({"zeta": 1, "alpha": {"b": [1, 2.5, "x"], "a": null}})"));
  const json::Value expectedMaster = *master;
  {
    Lfp lfp(path);
    lfp.SetMaster(std::move(master));
    for (const std::string& p : payloads) lfp.AddBlob(MemoryBlob(p));
    EXPECT_TRUE(lfp.IsModified());
    lfp.Commit();
    EXPECT_FALSE(lfp.IsModified());
  }
  json::Value described = DescribeWithPython(path);
  ASSERT_FALSE(described.contains("error")) << json::Write(described);
  EXPECT_EQ(described["master"], expectedMaster) << "same members in the same order";
  const json::Value& chunks = described["chunks"];
  ASSERT_EQ(chunks.size(), 5u);
  EXPECT_EQ(chunks[0]["kind"], "master");
  EXPECT_EQ(chunks[0]["offset"], 16);
  // The first offset is taken from the file, since it depends on the length of the written master
  // text; those after it are computed.
  std::uint64_t expectedOffset = json::AsNumber(chunks[1]["offset"]);
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    SCOPED_TRACE(i);
    const json::Value& c = chunks[i + 1];
    EXPECT_EQ(c["kind"], "content");
    EXPECT_EQ(c["length"], payloads[i].size());
    EXPECT_EQ(c["id"], Ref(payloads[i]));
    EXPECT_EQ(c["idBytesValid"], true);
    EXPECT_EQ(c["paddingPresent"], true);
    EXPECT_EQ(c["paddingZero"], true);
    EXPECT_EQ(c["offset"], expectedOffset);
    // A chunk takes its 96-byte header plus the payload rounded up to 16: the sizes 0, 17, 32 and
    // 1 give 96, 128, 128 and 112, so an empty or an aligned payload gets no padding. The sum must
    // end at the file's length.
    expectedOffset += 96 + (payloads[i].size() + 15) / 16 * 16;
  }
  EXPECT_EQ(described["length"], expectedOffset);
  EXPECT_EQ(chunks[0]["idBytesValid"], true);
  const std::string original = UtilTest::ReadFile(path);

  // Loaded, a blob added, the master untouched: the file grows by one chunk.
  {
    Lfp lfp(path);
    lfp.Load();
    lfp.AddBlob(MemoryBlob("appended"));
    lfp.Commit();
    EXPECT_FALSE(lfp.IsModified());
  }
  const std::string appended = UtilTest::ReadFile(path);
  EXPECT_EQ(appended.substr(0, original.size()), original);
  EXPECT_EQ(appended.substr(original.size()), Chunk('C', "appended"));

  // Loaded, the master only read, a blob added: the whole file is rewritten
  // with the old chunks in their order and the new one last.
  {
    Lfp lfp(path);
    lfp.Load();
    // Calling Master is what forces the rewrite, even if the caller then changes nothing;
    // ReadMaster leaves no such mark.
    EXPECT_NE(lfp.Master(), nullptr);
    lfp.AddBlob(MemoryBlob("rewritten"));
    lfp.Commit();
  }
  described = DescribeWithPython(path);
  EXPECT_EQ(described["master"], expectedMaster);
  ASSERT_EQ(described["chunks"].size(), 7u);
  EXPECT_EQ(described["chunks"][5]["id"], Ref("appended"));
  EXPECT_EQ(described["chunks"][6]["id"], Ref("rewritten"));
  EXPECT_EQ(UtilTest::ReadFile(path).substr(0, original.size()), original);

  // SetMaster on a new container: header and master chunk only.
  const fs::path masterOnly = dir.Path() / "master-only.lfp";
  {
    Lfp lfp(masterOnly);
    lfp.SetMaster(std::make_unique<json::Value>(json::Value::object()));
    lfp.Commit();
  }
  EXPECT_EQ(UtilTest::ReadFile(masterOnly), FileHeader() + Chunk('M', "{}"));
  // Nothing but the two files is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 2);
}

TEST(LfpCommitTest, EqualBlobsAreListedOncePerAdditionAndWrittenEachTime) {
  UtilTest::TempDir dir;
  const fs::path path = dir.Path() / "twice.lfp";
  Lfp lfp(path);
  lfp.AddBlob(MemoryBlob("same"));
  lfp.AddBlob(MemoryBlob("same"));
  EXPECT_EQ(lfp.ChunkCount(), 1u);
  EXPECT_EQ(lfp.Ids().size(), 2u);
  EXPECT_EQ(lfp.Pending().size(), 2u);
  lfp.Commit();
  EXPECT_EQ(UtilTest::ReadFile(path), FileHeader() + Chunk('C', "same") + Chunk('C', "same"));

  // A loaded file with a repeated id writes the held blob at each place.
  const fs::path copy = dir.Path() / "repeated.lfp";
  fs::copy_file(LfpTest::TestData() / "repeated_ids.lfp", copy);
  Lfp loaded(copy);
  loaded.Load();
  // The fixture has no master, as the expected bytes show, yet the call still makes Commit rewrite
  // the file, and no master chunk is added.
  loaded.Master();
  loaded.Commit();
  // Only one payload is kept per id, so the rewrite puts it at both places. The id is written as
  // loaded and not computed anew: these chunks keep the id of "first" although their payload is
  // "second payload".
  EXPECT_EQ(UtilTest::ReadFile(copy), FileHeader() + Chunk('C', "second payload", true, Ref("first")) +
                                          Chunk('C', "second payload", true, Ref("first")) + Chunk('C', ""));
}

TEST(LfpCommitTest, AppendingPadsALastChunkThatLacksItsPadding) {
  UtilTest::TempDir dir;
  const fs::path path = dir.Path() / "unpadded.lfp";
  fs::copy_file(LfpTest::TestData() / "unpadded_last.lfp", path);
  const std::string before = UtilTest::ReadFile(path);
  ASSERT_NE(before.size() % 16, 0u);
  {
    Lfp lfp(path);
    lfp.Load();
    lfp.AddBlob(MemoryBlob("new chunk"));
    lfp.Commit();
  }
  const std::string after = UtilTest::ReadFile(path);
  // The old bytes stay as they are, and the missing zeros go between them and the new chunk's
  // header, because a reader steps to the next multiple of 16. Behind a 13-byte payload that takes
  // 3 zeros; without them the new header would be looked for 3 bytes too late.
  EXPECT_EQ(after.substr(0, before.size()), before);
  const json::Value described = DescribeWithPython(path);
  ASSERT_FALSE(described.contains("error")) << json::Write(described);
  ASSERT_EQ(described["chunks"].size(), 4u);
  EXPECT_EQ(described["chunks"][3]["id"], Ref("new chunk"));
  Lfp reloaded(path);
  reloaded.Load();
  EXPECT_EQ(ReadBlob(reloaded.GetBlob(Ref("new chunk"))), "new chunk");
  EXPECT_EQ(ReadBlob(reloaded.GetBlob(Ref("thirteen byte"))), "thirteen byte");
}

TEST(LfpCommitTest, ANeverLoadedContainerReplacesAFileOfItsName) {
  UtilTest::TempDir dir;
  const fs::path path = dir.Path() / "package.lfp";
  UtilTest::WriteFile(path, FileHeader() + Chunk('C', "old content"));
  Lfp lfp(path);
  lfp.AddBlob(MemoryBlob("first"));
  lfp.Commit();
  EXPECT_EQ(UtilTest::ReadFile(path), FileHeader() + Chunk('C', "first"));
  // Committed again with in-memory blobs only, as a package writer does.
  lfp.AddBlob(MemoryBlob("second"));
  lfp.Commit();
  EXPECT_EQ(UtilTest::ReadFile(path), FileHeader() + Chunk('C', "first") + Chunk('C', "second"));
}

TEST(LfpCommitTest, BlobsOfTheOwnFileFollowItsRewrite) {
  UtilTest::TempDir dir;
  const fs::path path = dir.Path() / "own.lfp";
  UtilTest::WriteFile(path, FileHeader() + Chunk('C', "first") + Chunk('C', "second one"));
  Lfp lfp(path);
  lfp.Load();
  const auto second = lfp.GetBlob(Ref("second one"));
  lfp.SetMaster(std::make_unique<json::Value>(json::Parse(R"({"picture": {"note": "a master moves the chunks"}})")));
  lfp.Commit();
  // The payload used to begin at 16 (file header) + 96 + 16 ("first" padded) + 96 = 224. The
  // master chunk now precedes both chunks, so the blob obtained before the commit must have been
  // given its new place; with the old one it would read other bytes.
  EXPECT_NE(second->Offset(), 16 + 96 + 16 + 96);
  EXPECT_EQ(ReadBlob(second), "second one");
  EXPECT_EQ(ReadBlob(lfp.GetBlob(Ref("first"))), "first");
  // Rewritten again from the rewritten file, the payloads are still right.
  lfp.Master();
  lfp.AddBlob(MemoryBlob("third"));
  lfp.Commit();
  Lfp reloaded(path);
  reloaded.Load();
  EXPECT_EQ(reloaded.Ids().size(), 3u);
  EXPECT_EQ(ReadBlob(reloaded.GetBlob(Ref("second one"))), "second one");
}

// Three points of failure: the temporary file cannot be created, the rename is refused, and the
// file to append to is gone. After each, what was to be written must still be pending or marked as
// modified, so that the caller can commit again.
TEST(LfpCommitTest, FailuresLeaveTheTargetThePendingChunksAndTheFlags) {
  UtilTest::TempDir dir;
  {
    Lfp lfp(dir.Path() / "no-such-folder" / "x.lfp");
    lfp.AddBlob(MemoryBlob("x"));
    ExpectError<LfpCommitError>([&] { lfp.Commit(); }, "LfpError: Cannot open output file.");
    EXPECT_EQ(lfp.Pending().size(), 1u);
  }
  {
    // The path is a folder: the rename fails with the file system's error.
    const fs::path folder = dir.Path() / "folder.lfp";
    fs::create_directory(folder);
    Lfp lfp(folder);
    lfp.SetMaster(std::make_unique<json::Value>(json::Value::object()));
    // Here the file system's own exception comes through instead of LfpCommitError, so callers of
    // Commit have to expect both types.
    EXPECT_THROW(lfp.Commit(), fs::filesystem_error);
    EXPECT_TRUE(lfp.IsModified());
    EXPECT_TRUE(fs::is_directory(folder));
  }
  {
    // A loaded file removed before the append: nothing to append to.
    const fs::path path = dir.Path() / "gone.lfp";
    UtilTest::WriteFile(path, FileHeader());
    Lfp lfp(path);
    lfp.Load();
    fs::remove(path);
    lfp.AddBlob(MemoryBlob("x"));
    ExpectError<LfpCommitError>([&] { lfp.Commit(); }, "LfpError: Cannot open output file.");
    EXPECT_EQ(lfp.Pending().size(), 1u);
  }
  // No temporary file stays behind.
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(dir.Path())) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<fs::path>{"folder.lfp"});
}

// `struct` is needed in front because stat names both the type and the function. If the call
// fails, the test is marked as failed and a zeroed struct comes back.
struct stat StatOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
}

std::vector<fs::path> Names(const fs::path& folder) {
  std::vector<fs::path> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(LfpCommitTest, ACommitKeepsTheModeAndOwnerOfTheFileItReplaces) {
  UtilTest::TempDir dir;
  const fs::path path = dir.Path() / "private.lfp";
  // Another owner can be given only by a privileged process.
  const bool privileged = geteuid() == 0;
  for (const bool rewrite : {false, true}) {
    // An unprivileged process cannot open a file of mode 0444 for writing, yet the commit must
    // succeed. 02640 carries the set-group-ID bit, which is why the comparison below masks with
    // 07777 and not 0777.
    for (const mode_t mode : {0600u, 0640u, 0604u, 0444u, 02640u}) {
      SCOPED_TRACE(testing::Message() << (rewrite ? "rewrite" : "append") << ", mode 0" << std::oct << mode);
      // The round before may have left a file of mode 0444, which an unprivileged process cannot
      // write over; removing it needs only the right to change the folder.
      fs::remove(path);
      UtilTest::WriteFile(path, FileHeader() + Chunk('C', "old"));
      if (privileged) {
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
      }
      // Comes after chown, since a change of owner can clear the set-ID bits.
      ASSERT_EQ(chmod(path.c_str(), mode), 0);
      Lfp lfp(path);
      lfp.Load();
      if (rewrite) lfp.Master();
      lfp.AddBlob(MemoryBlob("new"));
      lfp.Commit();
      ASSERT_NE(UtilTest::ReadFile(path).find("new"), std::string::npos);
      const struct stat st = StatOf(path);
      EXPECT_EQ(st.st_mode & 07777, mode);
      if (privileged) {
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
      }
    }
  }
  // A new picture gets what any new file of this process gets.
  const mode_t mask = umask(0);
  umask(mask);
  Lfp fresh(dir.Path() / "fresh.lfp");
  fresh.AddBlob(MemoryBlob("x"));
  fresh.Commit();
  EXPECT_EQ(StatOf(dir.Path() / "fresh.lfp").st_mode & 07777, 0666u & ~mask);
}

TEST(LfpCommitTest, StaleTemporariesGoButNotOneThatACommitHolds) {
  UtilTest::TempDir dir;
  const fs::path folder = dir.Path();
  UtilTest::WriteFile(folder / "pic.lfp", FileHeader());
  const char* stale = "pic.0123456789abcdef.lf_";
  const char* held = "pic.fedcba9876543210.lf_";
  // Shares the letters "pic" with the committed container but not the whole stem, so it must
  // survive the commit of pic.lfp and go only with the sweep of the folder.
  const char* otherStale = "pic2.00112233445566ff.lf_";
  // Not names a commit makes: they stay whatever happens.
  const std::vector<fs::path> foreign = {"pic.lf_", "pic.0123456789ABCDEF.lf_", "pic.0123456789abcde.lf_",
                                         "pic.0123456789abcdef.lfp", "notes.txt"};
  // A temporary's name is the stem, 16 lower-case hex digits and .lf_. The foreign names each miss
  // this: no digits, upper case, 15 digits, another extension, or another name altogether.
  for (const char* name : {stale, held, otherStale}) UtilTest::WriteFile(folder / name, "partial");
  for (const fs::path& name : foreign) UtilTest::WriteFile(folder / name, "keep");
  // A commit in progress elsewhere holds its temporary locked.
  const int holder = open((folder / held).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  // A flock lock belongs to the open file description, so a commit that opens the file anew meets
  // it even within the same process.
  ASSERT_EQ(flock(holder, LOCK_EX), 0);

  const auto expectNames = [&](std::vector<fs::path> temporaries) {
    std::vector<fs::path> want = foreign;
    want.push_back("pic.lfp");
    want.insert(want.end(), temporaries.begin(), temporaries.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(Names(folder), want);
  };
  // A commit of pic.lfp takes its own container's stale file only.
  {
    Lfp lfp(folder / "pic.lfp");
    lfp.AddBlob(MemoryBlob("x"));
    lfp.Commit();
  }
  expectNames({held, otherStale});
  // The sweep of the folder takes every stale one, still not the held one.
  RemoveStaleCommitFiles(folder);
  expectNames({held});
  close(holder);
  RemoveStaleCommitFiles(folder);
  expectNames({});
  RemoveStaleCommitFiles(folder / "no-such-folder");
}

// Under the C locale, conversions that follow the locale cannot be relied on for characters beyond
// ASCII, so wide names must reach the file system without depending on it. The locale stays set
// for tests that run later in the process.
TEST(LfpCommitTest, NamesOutsideAsciiWorkUnderTheCLocale) {
  std::setlocale(LC_ALL, "C");
  UtilTest::TempDir dir;
  const std::wstring wide = dir.Path().wstring() + L"/Bild-\u00e4\u00f6\u00fc-\u5199\u771f-\U0001F4F7.lfp";
  {
    Lfp lfp(wide);
    lfp.AddBlob(MemoryBlob("picture"));
    lfp.Commit();
  }
  // The same name spelled in UTF-8 has to find the file, which shows that the name on disk is
  // UTF-8. U+1F4F7 lies beyond 16 bits and covers the four-byte form.
  const fs::path utf8 = dir.Path() / fs::path(u8"Bild-\u00e4\u00f6\u00fc-\u5199\u771f-\U0001F4F7.lfp");
  ASSERT_TRUE(fs::exists(utf8));
  EXPECT_EQ(utf8, WidePath(wide));
  Lfp lfp(utf8);
  lfp.Load();
  EXPECT_EQ(ReadBlob(lfp.GetBlob(Ref("picture"))), "picture");
  // A lone surrogate is no character: it becomes U+FFFD.
  EXPECT_EQ(WidePath(std::wstring(L"a") + static_cast<wchar_t>(0xD800)).string(), "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace LFEIO
