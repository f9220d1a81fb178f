/*
 * Checks that CameraCalibrationDataManager delivers the same tables and frames under concurrency
 * as a direct computation or decode does. Two tests race threads, over one shared folder or one
 * shared manager, and count mismatches in atomics that the main thread checks after joining. The
 * other two write a calibration part holding one synthetic frame and compare the manager's image,
 * row by row, with DecodeRaw run on the same bytes in memory.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "lfe/foundation/std_thread_pool.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/raw/geometry_error_table.h"
#include "lfe/raw/metadata.h"
#include "lfe/raw/raw_decode.h"
#include "lfe/raw/raw_test_support.h"
#include "pcapp/camera/camera_calibration_data_manager.h"
#include "pcapp/camera/camera_calibration_test_support.h"
#include "pcapp/camera/camera_test_support.h"
#include "util/util_test_support.h"

namespace {

namespace fs = std::filesystem;
using Image16 = LFE::Image<LFE::Color1<unsigned short>>;

// The pool given here belongs to the manager; the frame tests pass null and hand a pool to the
// single call instead.
std::unique_ptr<CameraCalibrationDataManager> Initialized(const fs::path& folder, LFE::ThreadPool* pool) {
  auto manager = std::make_unique<CameraCalibrationDataManager>(folder.string(), pool);
  LFE::Metadata picture("{}");
  const LFE::ThreadStatusBoolPtr never(nullptr);
  manager->Initialize(picture, never);
  return manager;
}

// A null table becomes an empty string, so a manager that delivers nothing shows up as a failed
// comparison in the main thread instead of a null dereference in a worker.
std::string Serialized(const std::shared_ptr<LFE::GeometryErrorTable>& table) {
  if (table == nullptr) return {};
  const LFE::ThreadStatusBoolPtr never(nullptr);
  const std::unique_ptr<std::vector<char>> bytes = table->Serialize(never);
  return std::string(bytes->begin(), bytes->end());
}

TEST(CameraCalibrationConcurrentTest, ManagersComputingOneTableAtOnceLeaveAWholeFileThatReadersAlwaysLoad) {
  UtilTest::TempDir dir;
  const fs::path folder = CalibrationTest::BackedUpTree(dir.Path());
  const fs::path file = folder / "Calibration" / "MOD_0000.GCT";
  const std::string direct = CalibrationTest::DirectTable("T1/MOD_0000");
  LFE::StdThreadPool pool(2);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Each round starts without a table on disk, so the managers cannot simply load the one left
    // by the round before.
    fs::remove_all(folder / "Calibration");
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<int> broken{0};
    // Whenever the file is there it must load: never a table half-written.
    std::thread reader([&] {
      const LFE::ThreadStatusBoolPtr never(nullptr);
      while (!done) {
        std::error_code missing;
        // With the error_code overload a file system error counts as "not there"; an exception
        // leaving the thread would end the process.
        if (!fs::exists(file, missing)) continue;
        const std::string bytes = UtilTest::ReadFile(file);
        try {
          LFE::GeometryErrorTable::Deserialize(std::vector<char>(bytes.begin(), bytes.end()), never);
          ++reads;
        } catch (const std::exception&) {
          // Counted rather than asserted here; the main thread checks the count once the reader
          // has stopped.
          ++broken;
        }
      }
    });
    std::string tables[3];
    std::thread computers[3];
    for (int i = 0; i < 3; ++i) {
      computers[i] = std::thread([&, i] {
        const LFE::ThreadStatusBoolPtr never(nullptr);
        // One manager has a pool and two have none, so the equality below also shows that the
        // table's bytes do not depend on how it was computed.
        const auto manager = Initialized(folder, i == 0 ? &pool : nullptr);
        // Each thread writes its own slot, and the main thread reads the slots after the joins, so
        // no lock is needed.
        tables[i] = Serialized(manager->GetGeometryCorrectionTable(0, nullptr, never));
      });
    }
    for (std::thread& computer : computers) computer.join();
    // Set only after all the computers have ended, so the reader watches the file through the
    // whole time it may be written.
    done = true;
    reader.join();
    for (const std::string& table : tables) EXPECT_EQ(table, direct);
    EXPECT_EQ(UtilTest::ReadFile(file), direct);
    EXPECT_EQ(broken, 0);
    // The table must be the only file left; a temporary file remaining beside it would fail here.
    EXPECT_EQ(CameraTest::FileNames(folder / "Calibration"), std::vector<std::string>{"MOD_0000.GCT"});
  }
}

TEST(CameraCalibrationConcurrentTest, OneManagerServesFramesToSeveralThreadsAtOnce) {
  UtilTest::TempDir dir;
  const auto manager = Initialized(CalibrationTest::BackedUpTree(dir.Path()), nullptr);
  std::shared_ptr<Image16> want[3];
  // The expected frames are decoded before the threads start and only read afterwards.
  for (int i = 0; i < 3; ++i) want[i] = CalibrationTest::DecodeTreeFrame("T1/MOD_000" + std::to_string(i));
  std::atomic<int> wrong{0};
  std::thread threads[4];
  for (int t = 0; t < 4; ++t) {
    threads[t] = std::thread([&, t] {
      const LFE::ThreadStatusBoolPtr never(nullptr);
      for (int round = 0; round < 6; ++round) {
        // The start is shifted by thread: in round 0 the threads ask for frames 0, 1, 2 and 0, so
        // different frames and the same frame are requested at once. Over six rounds each thread
        // gets every frame twice.
        const int i = (t + round) % 3;
        const std::shared_ptr<Image16> got = manager->GetModulationImage(i, nullptr, never);
        bool same = got != nullptr && got->Size() == want[i]->Size();
        // `same` is tested first, so a null image is not dereferenced and images of unequal size
        // are not compared past their rows.
        for (int y = 0; same && y < got->Height(); ++y) {
          same = std::memcmp(got->Row(y), want[i]->Row(y), sizeof(std::uint16_t) * got->Width()) == 0;
        }
        if (!same) ++wrong;
        // Thread 0 also asks for the dark frame, mixing that request with the modulation frames of
        // the other threads.
        if (t == 0 && manager->GetDarkFrame(never) == nullptr) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

TEST(CameraCalibrationConcurrentTest, AFrameOfSeveralMegabytesIsReadInPiecesOnThePool) {
  UtilTest::TempDir dir;
  const fs::path folder = dir.Path() / "sn-1";
  fs::create_directories(folder);
  LFE::RawTest::Picture picture;
  picture.width = 1600;
  picture.height = 1200;
  LFE::RawTest::Fields fields = LFE::RawTest::PictureFields(LFE::RawTest::Layout::Flat, picture);
  fields.push_back({"parameters/vendorContent/com.kelvo.tags/modulationFrame", "true"});
  const std::string text = LFE::RawTest::ToJson(fields);
  // 1,920,000 codes at 12 bits each pack into 2,880,000 bytes.
  std::vector<std::uint16_t> codes(1600 * 1200);
  for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = static_cast<std::uint16_t>(i * 2654435761u >> 20);
  const std::vector<unsigned char> raw = LFE::RawTest::Pack12(codes);
  // The metadata first in the file, so that cutting the file cuts the frame.
  CameraTest::WritePart(folder / "data.C.0", {{"C:\\T1\\M.TXT", text},
                                              {"C:\\T1\\M.RAW", std::string(raw.begin(), raw.end())}});
  const LFE::ThreadStatusBoolPtr never(nullptr);
  LFE::Metadata metadata(text.c_str());
  // The reference is decoded straight from memory, without the manager or the part file.
  const auto want = LFE::DecodeRaw<LFE::Color1<unsigned short>>(raw.data(), static_cast<std::int64_t>(raw.size()),
                                                                metadata, nullptr, never);
  LFE::StdThreadPool pool(4);
  const auto manager = Initialized(folder, nullptr);
  // The manager was made without a pool, so the pool for this read comes from the call.
  const std::shared_ptr<Image16> got = manager->GetModulationImage(0, &pool, never);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->Size(), want.first->Size());
  for (int y = 0; y < got->Height(); ++y) {
    ASSERT_EQ(std::memcmp(got->Row(y), want.first->Row(y), sizeof(std::uint16_t) * got->Width()), 0) << y;
  }
  // Pieces that read short make the frame unavailable, as a whole read does.
  fs::resize_file(folder / "data.C.0", raw.size() / 2);
  // The file is now 1,440,000 bytes long, so the frame's end is gone. The same manager served this
  // frame a moment ago and must still answer null, not the earlier image and not an exception.
  EXPECT_EQ(manager->GetModulationImage(0, &pool, never), nullptr);
}

TEST(CameraCalibrationConcurrentTest, FramesUnpackedInPiecesEqualTheWholeItemDecoded) {
  // Width and bpp set the bytes per row: 2000 codes at 12 bits take 3000, 180002 take 270003, and
  // 140000 at 16 bits take 280000.
  struct Case {
    const char* name;
    int width;
    int height;
    int bpp;
    const char* endian;
  };
  // Bands of whole pieces with a shorter last one, and rows longer than a
  // piece (one row a band).
  const Case cases[] = {
      {"12-bit, a short last band", 2000, 301, 12, "big"},
      {"16-bit little-endian", 1000, 263, 16, "little"},
      {"16-bit big-endian", 1000, 263, 16, "big"},
      {"12-bit rows longer than a piece", 180002, 3, 12, "big"},
      {"16-bit rows longer than a piece", 140000, 3, 16, "little"},
  };
  UtilTest::TempDir dir;
  const fs::path folder = dir.Path() / "sn-1";
  LFE::StdThreadPool pool(3);
  const LFE::ThreadStatusBoolPtr never(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LFE::RawTest::Picture picture;
    picture.width = c.width;
    picture.height = c.height;
    picture.bpp = c.bpp;
    picture.endian = c.endian;
    LFE::RawTest::Fields fields = LFE::RawTest::PictureFields(LFE::RawTest::Layout::Flat, picture);
    fields.push_back({"parameters/vendorContent/com.kelvo.tags/modulationFrame", "true"});
    const std::string text = LFE::RawTest::ToJson(fields);
    std::vector<std::uint16_t> codes(static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height));
    const int shift = c.bpp == 12 ? 20 : 16;
    for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = static_cast<std::uint16_t>(i * 2654435761u >> shift);
    // The packing must agree with the bpp and endian already written into the metadata text, since
    // both decoders go by that text.
    const std::vector<unsigned char> raw =
        c.bpp == 12 ? LFE::RawTest::Pack12(codes) : LFE::RawTest::Pack16(codes, std::string(c.endian) == "big");
    // Removes the part of the case before; on the first pass the folder does not exist yet, which
    // remove_all accepts.
    fs::remove_all(folder);
    fs::create_directories(folder);
    CameraTest::WritePart(folder / "data.C.0", {{"C:\\T1\\M.TXT", text},
                                                {"C:\\T1\\M.RAW", std::string(raw.begin(), raw.end())}});
    LFE::Metadata metadata(text.c_str());
    const auto want = LFE::DecodeRaw<LFE::Color1<unsigned short>>(raw.data(), static_cast<std::int64_t>(raw.size()),
                                                                  metadata, nullptr, never);
    // A new manager for each case, made once that case's part is on disk.
    const auto manager = Initialized(folder, nullptr);
    // The casts give both list elements one type, which the range-for needs to deduce. One manager
    // serves the frame first without a pool and then with one, and both images must equal the same
    // reference.
    for (LFE::ThreadPool* taskPool : {static_cast<LFE::ThreadPool*>(nullptr), static_cast<LFE::ThreadPool*>(&pool)}) {
      SCOPED_TRACE(taskPool != nullptr ? "on the pool" : "inline");
      const std::shared_ptr<Image16> got = manager->GetModulationImage(0, taskPool, never);
      ASSERT_TRUE(got);
      ASSERT_EQ(got->Size(), want.first->Size());
      for (int y = 0; y < got->Height(); ++y) {
        ASSERT_EQ(std::memcmp(got->Row(y), want.first->Row(y), sizeof(std::uint16_t) * got->Width()), 0) << y;
      }
    }
  }
}

}  // namespace
