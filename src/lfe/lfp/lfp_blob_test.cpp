/*
 * Exercises blobs and container files at their limits: clipped reads, padded growth, refused
 * sizes, committed blobs and counted opens. The in-memory cases drive LfpBlob directly. The
 * file-backed ones put a container into a temporary folder, load it through Lfp and fetch the blob
 * by the text of its content id. The last test leaves Lfp out and opens LfpInternalFile on paths
 * that are refused or just within the limit.
 */
#include "lfe/lfp/lfp_blob.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#include "lfe/lfp/lfp.h"
#include "lfe/lfp/lfp_test_support.h"
#include "util/util_test_support.h"

namespace LFEIO {
namespace {

using LfpTest::ExpectError;

TEST(LfpBlobTest, ReadsClipToTheSizeAndSeeksClamp) {
  LfpBlob blob(0);
  blob.Write("0123456789", 1, 10);
  blob.Seek(5);
  char out[12] = {};
  // 4 x 3 = 12 bytes are wanted and 10 - 5 = 5 are left, so the read ends inside the second item.
  EXPECT_EQ(blob.Read(out, 4, 3), 5);  // bytes, not items
  EXPECT_EQ(std::string(out, 5), "56789");
  EXPECT_EQ(blob.Position(), 10);
  EXPECT_EQ(blob.Read(out, 1, 1), 0);
  blob.Seek(-5);
  EXPECT_EQ(blob.Position(), 0);
  blob.Seek(blob.Size() + 10);
  EXPECT_EQ(blob.Position(), 10);
  // Counts that are negative or overflow read nothing.
  blob.Seek(0);
  EXPECT_EQ(blob.Read(out, -1, 4), 0);
  // The product does not fit 64 bits, so it counts as 0 bytes rather than being clipped to the 10
  // available.
  EXPECT_EQ(blob.Read(out, std::numeric_limits<std::int64_t>::max(), 2), 0);
  EXPECT_EQ(blob.Position(), 0);
}

TEST(LfpBlobTest, WritesGrowTheBufferInSixteenByteStepsWithZeros) {
  LfpBlob blob(0);
  const std::vector<unsigned char> twenty(20, 0xAB);
  blob.Write(twenty.data(), 1, 20);
  EXPECT_EQ(blob.Size(), 20);
  EXPECT_EQ(blob.Position(), 20);
  ASSERT_EQ(blob.Buffer().size(), 32u);
  for (std::size_t i = 20; i < 32; ++i) EXPECT_EQ(blob.Buffer()[i], 0) << i;
  // The clamp stops at the size, 20, not at the 32 padded bytes, so the next write joins directly
  // onto the data.
  blob.Seek(30);
  EXPECT_EQ(blob.Position(), 20);
  blob.Write("abcd", 2, 2);
  // Two items of two bytes end at 24, still inside the 32-byte buffer.
  EXPECT_EQ(blob.Size(), 24);
  // Writing inside the blob overwrites without growing it.
  blob.Seek(2);
  blob.Write("zz", 1, 2);
  EXPECT_EQ(blob.Size(), 24);
  EXPECT_EQ(blob.Buffer()[2], 'z');
  EXPECT_EQ(blob.Buffer()[20], 'a');
  // A blob made with a size holds that many zeros, padded.
  LfpBlob sized(17);
  EXPECT_EQ(sized.Size(), 17);
  EXPECT_EQ(sized.Buffer(), std::vector<unsigned char>(32, 0));
  ExpectError<LfpError>([] { LfpBlob negative(-1); }, "LfpError");
}

TEST(LfpBlobTest, BlobsTakingBytesOverMatchBlobsWrittenWithThem) {
  // Sizes around the 16-byte step: 0 and 16 need no padding, the others do, such as 100, which
  // grows to 112.
  for (const std::size_t size : {0u, 1u, 15u, 16u, 17u, 100u}) {
    for (const bool room : {false, true}) {
      std::vector<unsigned char> bytes(size);
      // Seven is odd, so the values of up to 100 bytes all differ and a shifted or swapped byte
      // would show.
      for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 1);
      LfpBlob written(0);
      written.Write(bytes.data(), 1, static_cast<std::int64_t>(size));
      // As a read from the camera leaves them: room for the padding.
      if (room) bytes.reserve(size + 16);
      const unsigned char* const kept = bytes.data();
      LfpBlob taken(std::move(bytes));
      SCOPED_TRACE(testing::Message() << size << (room ? " with room" : ""));
      EXPECT_EQ(taken.Size(), written.Size());
      EXPECT_EQ(taken.Position(), 0);
      EXPECT_EQ(taken.Buffer(), written.Buffer());
      EXPECT_EQ(ChunkIdText(taken.ComputeId()), ChunkIdText(written.ComputeId()));
      // With room the padding fits the capacity, so an unchanged address proves that nothing was
      // copied. Without it the resize may reallocate.
      if (room && size > 0) {
        EXPECT_EQ(taken.Buffer().data(), kept);
      }
    }
  }
}

TEST(LfpBlobTest, SizesOfFourGibibytesAreRefusedBeforeAnythingIsWritten) {
  LfpBlob blob(0);
  // With 3 bytes in place, at most 2^32 - 4 more fit below 4 GiB; the second case asks for one
  // byte beyond that.
  blob.Write("abc", 1, 3);
  const struct {
    std::int64_t itemSize, itemCount;
  } cases[] = {
      {std::int64_t{1} << 32, 1},                    // 4 GiB
      {(std::int64_t{1} << 32) - 3, 1},              // ends exactly at 4 GiB after the 3 bytes
      {std::numeric_limits<std::int64_t>::max(), 2},  // overflows
      {-1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.itemSize);
    // The source is a tiny literal, so the test itself depends on Write throwing before it copies.
    EXPECT_THROW(blob.Write("x", c.itemSize, c.itemCount), std::bad_alloc);
    EXPECT_EQ(blob.Size(), 3);
    EXPECT_EQ(blob.Position(), 3);
  }
}

TEST(LfpBlobTest, CommittedBlobsRefuseWrites) {
  UtilTest::TempDir dir;
  const auto path = dir.Path() / "a.lfp";
  auto added = std::make_shared<LfpBlob>(0);
  added->Write("payload", 1, 7);
  {
    Lfp lfp(path);
    lfp.AddBlob(added);
    // The refusal is expected as soon as the blob is added, before Commit has written the
    // container.
    ExpectError<LfpError>([&] { added->Write("x", 1, 1); }, "LfpError: Writing to a committed blob.");
    EXPECT_EQ(added->Size(), 7);
    lfp.Commit();
  }
  // A second Lfp reads the path back once the first is gone, so the blob found below comes from
  // the file and not from memory.
  Lfp loaded(path);
  loaded.Load();
  const auto stored = loaded.GetBlob(ChunkIdText(added->ComputeId()));
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->IsFileBacked());
  ExpectError<LfpError>([&] { stored->Write("x", 1, 1); }, "LfpError: Writing to a committed blob.");
  EXPECT_EQ(stored->Size(), 7);
}

TEST(LfpBlobTest, FileBackedBlobsReadBetweenOpenAndClose) {
  UtilTest::TempDir dir;
  const auto path = dir.Path() / "b.lfp";
  UtilTest::WriteFile(path, LfpTest::FileHeader() + LfpTest::Chunk('C', "0123456789abcdefXYZ"));
  Lfp lfp(path);
  lfp.Load();
  const auto blob = lfp.GetBlob(ChunkIdText(ComputeSha1Id("0123456789abcdefXYZ", 19)));
  ASSERT_TRUE(blob);
  // The payload starts at 112, behind the file header and its own chunk header.
  EXPECT_EQ(blob->Offset(), 16 + 96);
  char out[32] = {};
  EXPECT_EQ(blob->Read(out, 1, 4), 0) << "the file is closed";
  blob->Open();
  blob->Seek(15);
  // From position 15, only 19 - 15 = 4 of the 32 bytes asked for remain.
  EXPECT_EQ(blob->Read(out, 1, 32), 4);
  EXPECT_EQ(std::string(out, 4), "fXYZ");
  blob->Close();
  // With no reference left, ComputeId below has to open the file itself.
  EXPECT_EQ(blob->File()->OpenCount(), 0);
  // ComputeId reads the payload itself and leaves the position alone.
  EXPECT_EQ(blob->ComputeId(), ComputeSha1Id("0123456789abcdefXYZ", 19));
  EXPECT_EQ(blob->Position(), 19);
  // A file cut short after loading: the id cannot be computed.
  ASSERT_EQ(::truncate(path.c_str(), 16 + 96 + 10), 0);
  ExpectError<LfpChunkError>([&] { blob->ComputeId(); }, "LfpError: Chunk read error.");
  // The reference taken by ComputeId is given back although it threw.
  EXPECT_EQ(blob->File()->OpenCount(), 0);
}

TEST(LfpInternalFileTest, OnlyRegularFilesBelowFourGibibytesOpen) {
  UtilTest::TempDir dir;
  const auto fifo = dir.Path() / "fifo.lfp";
  // Nothing ever writes to this FIFO, so an open that waited for a writer would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto large = dir.Path() / "large.lfp";
  UtilTest::WriteFile(large, LfpTest::FileHeader());
  ASSERT_EQ(::truncate(large.c_str(), std::int64_t{1} << 32), 0);  // sparse
  const auto largest = dir.Path() / "largest.lfp";
  UtilTest::WriteFile(largest, LfpTest::FileHeader());
  // One byte less than the refused file, exactly kMaxContainerBytes, which must still open.
  ASSERT_EQ(::truncate(largest.c_str(), (std::int64_t{1} << 32) - 1), 0);

  // The missing path fails at the open call itself; the others can be opened and are turned away
  // by the type or size check.
  for (const std::filesystem::path& path : {dir.Path(), fifo, std::filesystem::path("/dev/zero"),
                                            dir.Path() / "missing.lfp", large}) {
    SCOPED_TRACE(path);
    LfpInternalFile file(path);
    ExpectError<LfpError>([&] { file.Open(); }, "LfpError: Unable to open container.");
    EXPECT_EQ(file.OpenCount(), 0);
  }
  LfpInternalFile file(largest);
  file.Open();
  EXPECT_EQ(file.FileSize(), (std::int64_t{1} << 32) - 1);
  // The second Open only adds a reference, so a single Close leaves the file open with a count of
  // 1.
  file.Open();
  file.Close();
  EXPECT_EQ(file.OpenCount(), 1);
  file.Close();
  file.Close();  // one too many is ignored
  EXPECT_EQ(file.OpenCount(), 0);
}

}  // namespace
}  // namespace LFEIO
