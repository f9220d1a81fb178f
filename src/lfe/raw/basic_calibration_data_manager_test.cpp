/*
 * Tests the whole-file reader and the calibration supplier against real files in temporary
 * folders. Small builders produce a picture with a chosen serial, an index and 8 x 4 modulation
 * frames; each test lays these out on disk, runs Initialize and checks the lists, the decoded
 * pixels or the exact error text. Table-driven cases rewrite the same index file and construct a
 * new supplier each time, so no loaded state passes from one case to the next.
 */
#include "lfe/raw/basic_calibration_data_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lfe/foundation/exception.h"
#include "lfe/foundation/test_support.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/foundation/thread_status_test_support.h"
#include "lfe/raw/metadata.h"
#include "lfe/raw/raw_test_support.h"
#include "lfe/raw/read_whole_file.h"

namespace LFE {
namespace {

namespace fs = std::filesystem;

using test::never;

std::string Bytes(const std::vector<unsigned char>& v) { return std::string(v.begin(), v.end()); }

// A picture whose metadata names the camera by its serial.
Metadata PictureOf(const std::string& serial) {
  // The serial goes through JsonString, so serials with a backslash or an empty one still give
  // valid JSON and the supplier's own check is what fails.
  return Metadata(RawTest::ToJson({{"frame.privateMetadata.camera.serialNumber", RawTest::JsonString(serial)},
                                   {"frame.metadata.camera.make", "\"Kelvo\""},
                                   {"frame.metadata.camera.model", "\"M3Q\""},
                                   {"frame.metadata.camera.firmware", "\"1\""},
                                   {"frame.metadata.devices.sensor.iso", "100"}})
                      .c_str());
}

std::string IndexOf(const std::vector<std::string>& entries) {
  std::string list;
  // The comma goes before each entry but the first, and no entries give "[]", which is a valid
  // empty list and not a missing one.
  for (const std::string& e : entries) list += (list.empty() ? "" : ",") + RawTest::JsonString(e);
  return RawTest::ToJson({{"picture.frameArray", "[" + list + "]"}, {"removable.serial", "\"ignored\""}});
}

// A modulation frame of 8 x 4 pixels, 12 bits, every code `fill`.
void WriteFrame(const fs::path& raw, const fs::path& metadata, int zoom, int focus, int black, std::uint16_t fill) {
  RawTest::Picture p;
  p.zoom = zoom;
  p.focus = focus;
  p.black = black;
  // Exposure follows from zoom, so zooms of 100, 200 and 300 must come back as exposures of 1, 2
  // and 3; a mix-up between frames or lists shows up at once.
  p.exposure = 0.01 * zoom;
  RawTest::WriteFile(metadata, RawTest::ToJson(RawTest::PictureFields(RawTest::Layout::Frame, p)));
  // 8 x 4 pixels need 32 codes, all equal, so that any pixel can stand for the frame.
  RawTest::WriteFile(raw, Bytes(RawTest::Pack12(std::vector<std::uint16_t>(32, fill))));
}

TEST(ReadWholeFileTest, ReadsEveryByteAndAddsATerminatingZero) {
  RawTest::TempFolder folder;
  // The length is given because the text holds a zero byte; built from the bare literal it would
  // stop after "ab".
  const std::string bytes("ab\0cd", 5);
  RawTest::WriteFile(folder.Path() / "five", bytes);
  RawTest::WriteFile(folder.Path() / "empty", "");
  std::unique_ptr<char[]> data;
  int length = -1;
  ReadWholeFile((folder.Path() / "five").c_str(), data, length);
  EXPECT_EQ(length, 5);
  // Six bytes are compared for a length of 5: the sixth is the terminator, which the reader adds
  // but does not count.
  EXPECT_EQ(std::string(data.get(), 6), std::string("ab\0cd\0", 6));
  // Reuses the buffer and length of the first read, so this also checks that a later call replaces
  // both, down to a length of 0 with the terminator alone.
  ReadWholeFile((folder.Path() / "empty").c_str(), data, length);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(data[0], '\0');
}

TEST(ReadWholeFileTest, RefusesWhatIsNotAReadableFileOfIntSize) {
  RawTest::TempFolder folder;
  // Sparse: a file just past the int range costs no disk space.
  const fs::path huge = folder.Path() / "huge";
  RawTest::WriteFile(huge, "");
  // 2^31 is 2147483648, one more than the largest 32-bit int, so this is the smallest size that
  // the int length cannot hold.
  fs::resize_file(huge, std::uintmax_t{1} << 31);
  const fs::path pipe = folder.Path() / "pipe";
  // A plain blocking open of a pipe for reading waits for a writer. The reader has to refuse it,
  // or the test would hang here instead of failing.
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string path;
    const char* want;
  };
  const Case cases[] = {
      {"missing file", (folder.Path() / "missing").string(), "I/O error (0104)"},
      {"folder", folder.Path().string(), "I/O error (0104)"},
      {"pipe without a writer", pipe.string(), "I/O error (0104)"},
      {"2^31 bytes", huge.string(), "I/O error (0105)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The 'x' and the 7 are markers: after a failed read both must be unchanged, which shows that
    // the outputs are written only on success.
    std::unique_ptr<char[]> data(new char[1]{'x'});
    int length = 7;
    ExpectEngineError([&] { ReadWholeFile(c.path.c_str(), data, length); }, c.want);
    EXPECT_EQ(length, 7);
    EXPECT_EQ(data[0], 'x');
  }
  std::unique_ptr<char[]> data;
  int length = 0;
  ExpectEngineError([&] { ReadWholeFile(nullptr, data, length); }, "I/O error (0104)");
}

TEST(BasicCalibrationDataManagerTest, ServesTheFramesOfThePicturesCamera) {
  RawTest::TempFolder base;
  const fs::path camera = base.Path() / "SN77";
  // The three entries cover the naming rules: a plain lower-case name, a backslash subfolder with
  // upper-case ".RAW" that pairs with ".TXT", and a doubled extension where just the last ".raw"
  // changes.
  RawTest::WriteFile(camera / "ModulationPicture.txt", IndexOf({"mod_0001.raw", "sub\\MOD.RAW", "a.raw.raw"}));
  WriteFrame(camera / "mod_0001.raw", camera / "mod_0001.txt", 100, 1000, 168, 0x123);
  WriteFrame(camera / "sub" / "MOD.RAW", camera / "sub" / "MOD.TXT", 200, 2000, 64, 0xFFF);
  WriteFrame(camera / "a.raw.raw", camera / "a.raw.txt", 300, 3000, 0, 0);

  BasicCalibrationDataManager supplier(base.Path().string());
  Metadata picture = PictureOf("SN77");
  supplier.Initialize(picture, never);
  EXPECT_TRUE(supplier.HasDemodulationData());
  EXPECT_EQ(supplier.GetModulationZoom(), (std::vector<float>{100, 200, 300}));
  EXPECT_EQ(supplier.GetModulationFocus(), (std::vector<float>{1000, 2000, 3000}));
  EXPECT_EQ(supplier.GetModulationExposure(), (std::vector<float>{1.0f, 2.0f, 3.0f}));
  // The black levels come back scaled from 12 to 16 bits, a factor of 16: 168 * 16 = 2688 and 64 *
  // 16 = 1024.
  EXPECT_EQ(supplier.GetModulationBlackLevel(), (std::vector<float>{2688, 1024, 0}));

  // A 12-bit code widens to 16 bits by repeating its top four bits at the bottom: 0x123 becomes
  // 0x1230 + 0x1 = 0x1231, and 0xFFF becomes 0xFFFF, so full scale stays full scale.
  const std::uint16_t want[] = {0x1231, 0xFFFF, 0};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto image = supplier.GetModulationImage(i, nullptr, never);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->Size(), SizeI(8, 4));
    // (7, 3) is the last pixel of the 8 x 4 frame, so a decode that stops early or loses its row
    // stride is likely to miss it.
    EXPECT_EQ((*image)(7, 3).v, want[i]);
  }
  // Three frames have indexes 0 to 2; 3 is the first one past the end and -1 the first one below.
  EXPECT_EQ(supplier.GetModulationImage(3, nullptr, never), nullptr);
  EXPECT_EQ(supplier.GetModulationImage(-1, nullptr, never), nullptr);
  EXPECT_EQ(supplier.GetGeometryCorrectionTable(0, nullptr, never), nullptr);
  EXPECT_EQ(supplier.GetDarkFrame(never), nullptr);
  EXPECT_TRUE(supplier.GetHotPixelList(never).empty());

  // A copy serves the same frames; a frame whose raw file went missing is
  // null while the others still decode.
  const BasicCalibrationDataManager copy = supplier;
  // Removed after Initialize and after frame 2 has been decoded once, so a null result proves that
  // the file is read again on each call and no image is kept.
  fs::remove(camera / "a.raw.raw");
  EXPECT_EQ(copy.GetModulationImage(2, nullptr, never), nullptr);
  EXPECT_NE(copy.GetModulationImage(0, nullptr, never), nullptr);
  EXPECT_NE(copy.GetModulationImage(1, nullptr, never), nullptr);
  // The raw file of frame 0 is still there; losing its metadata alone must be enough for null,
  // since decoding needs both files.
  fs::remove(camera / "mod_0001.txt");
  EXPECT_EQ(copy.GetModulationImage(0, nullptr, never), nullptr);

  // Decoding errors of a frame propagate.
  RawTest::WriteFile(camera / "sub" / "MOD.RAW", "short");
  // Both files can be read here, so the null path does not apply and the decoder's complaint about
  // five bytes of raw data must reach the caller.
  ExpectEngineError([&] { copy.GetModulationImage(1, nullptr, never); }, "Invalid file format (0025)");
}

TEST(BasicCalibrationDataManagerTest, WithoutFramesThereIsNoDemodulationData) {
  RawTest::TempFolder base;
  RawTest::WriteFile(base.Path() / "SN1" / "ModulationPicture.txt", IndexOf({}));
  // A picture without a serial looks in the folder "Not found".
  RawTest::WriteFile(base.Path() / "Not found" / "ModulationPicture.txt", IndexOf({}));
  struct Case {
    const char* name;
    std::string base;
    Metadata picture;
  };
  // Not const, because Initialize takes the picture by non-const reference.
  Case cases[] = {
      {"no base folder", "", PictureOf("SN1")},
      {"empty frame list", base.Path().string(), PictureOf("SN1")},
      {"no serial", base.Path().string(),
       Metadata(RawTest::ToJson({{"camera.make", "\"K\""},
                                 {"camera.model", "\"M\""},
                                 {"camera.firmware", "\"F\""},
                                 {"devices.sensor.iso", "1"}})
                    .c_str())},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    BasicCalibrationDataManager supplier(c.base);
    supplier.Initialize(c.picture, never);
    // Two different routes lead here: with no base folder nothing is loaded, while the other two
    // cases load an empty list without error. Callers see the same answers for both.
    EXPECT_FALSE(supplier.HasDemodulationData());
    EXPECT_TRUE(supplier.GetModulationZoom().empty());
    EXPECT_TRUE(supplier.GetModulationFocus().empty());
    EXPECT_TRUE(supplier.GetModulationExposure().empty());
    EXPECT_TRUE(supplier.GetModulationBlackLevel().empty());
    EXPECT_EQ(supplier.GetModulationImage(0, nullptr, never), nullptr);
  }
  // The default constructor leaves the base folder empty, so it must act like the first case
  // above.
  BasicCalibrationDataManager none;
  Metadata picture = PictureOf("SN1");
  none.Initialize(picture, never);
  EXPECT_FALSE(none.HasDemodulationData());
}

TEST(BasicCalibrationDataManagerTest, RefusesSerialsAndEntriesThatLeaveTheCameraFolder) {
  RawTest::TempFolder base;
  const fs::path camera = base.Path() / "SN9";
  // A valid frame sits in the camera's folder, so a case that lists "ok.raw" first fails for the
  // serial or entry it is about and not for a missing file.
  WriteFrame(camera / "ok.raw", camera / "ok.txt", 1, 2, 3, 4);
  // Files outside the camera's folder that a crafted index could reach.
  WriteFrame(base.Path() / "other.raw", base.Path() / "other.txt", 1, 2, 3, 4);
  struct Case {
    const char* name;
    std::string serial;
    std::vector<std::string> entries;
    const char* want;
  };
  const Case cases[] = {
      {"empty serial", "", {"ok.raw"}, "Invalid calibration data (0001)"},
      {"serial .", ".", {"ok.raw"}, "Invalid calibration data (0001)"},
      {"serial ..", "..", {"ok.raw"}, "Invalid calibration data (0001)"},
      {"serial with /", "SN9/..", {"ok.raw"}, "Invalid calibration data (0001)"},
      {"serial with \\", "x\\SN9", {"ok.raw"}, "Invalid calibration data (0001)"},
      {"entry climbing out", "SN9", {"ok.raw", "../other.raw"}, "Invalid calibration data (0002)"},
      {"entry climbing out with \\", "SN9", {"..\\other.raw"}, "Invalid calibration data (0002)"},
      {"entry climbing deeper", "SN9", {"a/../../other.raw"}, "Invalid calibration data (0002)"},
      {"absolute entry", "SN9", {(base.Path() / "other.raw").string()}, "Invalid calibration data (0002)"},
      {"absolute entry with \\", "SN9", {"\\other.raw"}, "Invalid calibration data (0002)"},
      {"entry without .raw", "SN9", {"ok.raw", "mod.bin"}, "Invalid calibration data (0002)"},
      {"empty entry", "SN9", {""}, "Invalid calibration data (0002)"},
      {"missing metadata file", "SN9", {"ok.raw", "absent.raw"}, "I/O error (0104)"},
      {"missing camera folder", "SN10", {}, "I/O error (0104)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The index is always written to SN9, whatever serial the case uses. That is why SN10 ends in
    // a file error: its folder does not exist.
    RawTest::WriteFile(camera / "ModulationPicture.txt", IndexOf(c.entries));
    BasicCalibrationDataManager supplier(base.Path().string());
    Metadata picture = PictureOf(c.serial);
    ExpectEngineError([&] { supplier.Initialize(picture, never); }, c.want);
    EXPECT_FALSE(supplier.HasDemodulationData());
    // The frames read before the failure stay listed, all lists alike.
    const std::size_t listed = supplier.GetModulationZoom().size();
    EXPECT_EQ(supplier.GetModulationBlackLevel().size(), listed);
    // In the "entry climbing out" case "ok.raw" is already listed when the second entry fails.
    // Frame 0 must still be null, because the supplier never became loaded.
    EXPECT_EQ(supplier.GetModulationImage(0, nullptr, never), nullptr);
  }
}

TEST(BasicCalibrationDataManagerTest, BadIndexesAndFramesRaiseTheirOwnErrors) {
  RawTest::TempFolder base;
  const fs::path camera = base.Path() / "SN5";
  WriteFrame(camera / "ok.raw", camera / "ok.txt", 1, 2, 3, 4);
  RawTest::Fields broken = RawTest::PictureFields(RawTest::Layout::Frame, {});
  // Removes one of the black level values, so the frame fails while its values are being
  // collected. No "broken.raw" is written, since Initialize does not open raw files.
  RawTest::Drop(broken, "frame.metadata.image.rawDetails.pixelFormat.black.gb");
  RawTest::WriteFile(camera / "broken.txt", RawTest::ToJson(broken));
  struct Case {
    const char* name;
    // Holds the complete index text instead of a list of entries, because most cases damage the
    // index itself, which IndexOf cannot do.
    std::string index;
    const char* want;
  };
  // Each kind of damage has its own error number, so comparing the full message shows which check
  // fired.
  const Case cases[] = {
      {"index not JSON", "frames", "Parsing error (0035)"},
      {"no frame list", RawTest::ToJson({{"removable.serial", "\"x\""}}), "Parsing error (0047)"},
      {"frame list of numbers", RawTest::ToJson({{"picture.frameArray", "[1]"}, {"removable.serial", "\"x\""}}),
       "Parsing error (0048)"},
      {"no serial in the index", RawTest::ToJson({{"picture.frameArray", "[\"ok.raw\"]"}}), "Parsing error (0040)"},
      {"frame without its black level", IndexOf({"ok.raw", "broken.raw"}), "Parsing error (0038)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawTest::WriteFile(camera / "ModulationPicture.txt", c.index);
    BasicCalibrationDataManager supplier(base.Path().string());
    Metadata picture = PictureOf("SN5");
    ExpectEngineError([&] { supplier.Initialize(picture, never); }, c.want);
    EXPECT_FALSE(supplier.HasDemodulationData());
  }

  RawTest::WriteFile(camera / "ModulationPicture.txt", IndexOf({"ok.raw", "ok.raw"}));
  BasicCalibrationDataManager supplier(base.Path().string());
  Metadata picture = PictureOf("SN5");
  // The flag is set before the call, yet the index is read first and must therefore be valid; the
  // cancellation is raised at the first poll in the frame loop, before any frame is read.
  bool cancelled = true;
  EXPECT_THROW(supplier.Initialize(picture, ThreadStatusBoolPtr(&cancelled)), CancelException);
  EXPECT_FALSE(supplier.HasDemodulationData());
}

}  // namespace
}  // namespace LFE
