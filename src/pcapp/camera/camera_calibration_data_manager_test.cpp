/*
 * Checks the camera calibration manager on files in temporary folders: which package items become
 * modulation frames, the dark frame or hot pixels, how geometry tables are kept on disk, and what
 * a failure or a cancellation turns into. Small cases write one package part from generated items,
 * while the table tests work on a copy of a whole calibration tree. Expected values for that tree
 * come by a second route, from a plain calibration manager or from test-support helpers. A package
 * has to be on disk before Initialize, and Initialize has to run before lists, images or tables
 * are asked for.
 */
#include "pcapp/camera/camera_calibration_data_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>

#include "json/json.h"
#include "lfe/foundation/configuration.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/raw_info.h"
#include "lfe/foundation/test_support.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/raw/basic_calibration_data_manager.h"
#include "lfe/raw/geometry_error_table.h"
#include "lfe/raw/metadata.h"
#include "lfe/raw/raw_decode.h"
#include "lfe/raw/raw_pipeline_test_support.h"
#include "lfe/raw/raw_test_support.h"
#include "lfe/raw/standardize_lightfield.h"
#include "pcapp/camera/camera_calibration_test_support.h"
#include "pcapp/camera/camera_test_support.h"
#include "util/log.h"
#include "util/file_operation_log.h"
#include "util/util_test_support.h"

namespace {

namespace fs = std::filesystem;
using CameraTest::PartFile;
using Image16 = LFE::Image<LFE::Color1<unsigned short>>;
using CalibrationTest::kSerial;

// A status built on a null flag, for calls that must run to their end. Tests of cancellation pass
// a counting status instead.
const LFE::ThreadStatusBoolPtr kNever(nullptr);

// Compares row by row over the visible width, since rows may be a stride apart and bytes between
// them are not pixels. The sizes are compared first because the height and width of `a` bound the
// reads from `b`.
template <class T>
bool SamePixels(const LFE::Image<T>& a, const LFE::Image<T>& b) {
  if (a.Size() != b.Size()) return false;
  for (int y = 0; y < a.Height(); ++y) {
    if (std::memcmp(a.Row(y), b.Row(y), sizeof(T) * static_cast<std::size_t>(a.Width())) != 0) return false;
  }
  return true;
}

// The messages the manager logged, at ERROR.
std::vector<std::string> Errors(const CameraTest::LogCapture& log) {
  std::vector<std::string> messages;
  // The level is checked with EXPECT, not ASSERT: ASSERT needs a function returning void, and a
  // wrong level should not hide the remaining messages.
  for (const UtilTest::LogLine& line : log.Lines("ostrevin")) {
    EXPECT_EQ(line.level, "ERROR");
    messages.push_back(line.message);
  }
  return messages;
}

// The manager reads the frames from package items and the plain manager reads them from the tree,
// so equal lists and pixels show that packaging changes neither the values nor the order of the
// frames.
TEST(CameraCalibrationTreeTest, FramesListsAndHotPixelsAreThoseOfTheCamerasTree) {
  UtilTest::TempDir dir;
  const fs::path folder = CalibrationTest::BackedUpTree(dir.Path());
  CameraCalibrationDataManager manager(folder.string(), nullptr);
  LFE::Metadata picture(CalibrationTest::PictureMetadata().c_str());
  manager.Initialize(picture, kNever);
  ASSERT_TRUE(manager.IsInitialized());
  EXPECT_TRUE(manager.HasDemodulationData());

  BasicCalibrationDataManager basic(CalibrationTest::TreeBase().string());
  basic.Initialize(picture, kNever);
  // Pins the number of frames first: two empty lists would compare equal, and the image loop below
  // relies on indices 0 to 2.
  ASSERT_EQ(manager.GetModulationZoom().size(), 3u);
  EXPECT_EQ(manager.GetModulationZoom(), basic.GetModulationZoom());
  EXPECT_EQ(manager.GetModulationFocus(), basic.GetModulationFocus());
  EXPECT_EQ(manager.GetModulationExposure(), basic.GetModulationExposure());
  EXPECT_EQ(manager.GetModulationBlackLevel(), basic.GetModulationBlackLevel());
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::shared_ptr<Image16> ours = manager.GetModulationImage(i, nullptr, kNever);
    const std::shared_ptr<Image16> theirs = basic.GetModulationImage(i, nullptr, kNever);
    ASSERT_TRUE(ours && theirs);
    EXPECT_TRUE(SamePixels(*ours, *theirs));
  }
  for (int outside : {-1, 3}) EXPECT_EQ(manager.GetModulationImage(outside, nullptr, kNever), nullptr) << outside;

  EXPECT_EQ(manager.GetHotPixelList(kNever), CalibrationTest::TruthHotPixels());
  EXPECT_TRUE(manager.DarkFrameIsHot());
  const std::shared_ptr<Image16> dark = manager.GetDarkFrame(kNever);
  ASSERT_TRUE(dark);
  EXPECT_TRUE(SamePixels(*dark, *CalibrationTest::DecodeTreeFrame("T1/DARK_0000")));
}

// A calibration frame of 8 x 4 pixels, every code `fill`, as a TXT and a
// RAW item named `stem` + ".TXT" / ".RAW" (or the extensions given).
enum class Kind { Modulation, HotDark, PlainDark, ModulationAndHot, NoRawInformation, Picture };

// The zoom goes into the metadata and the fill into the pixels, so a test can tell from either one
// which frame it got back. The TXT item comes first in the result; a caller that wants the
// metadata alone takes element 0.
std::vector<PartFile> Frame(const std::string& stem, Kind kind, int zoom, std::uint16_t fill,
                            const std::string& txt = ".TXT", const std::string& raw = ".RAW") {
  LFE::RawTest::Picture p;
  p.zoom = zoom;
  LFE::RawTest::Fields fields = LFE::RawTest::PictureFields(LFE::RawTest::Layout::Flat, p);
  const std::string tags = "parameters/vendorContent/com.kelvo.tags/";
  switch (kind) {
    case Kind::Modulation:
      fields.push_back({tags + "modulationFrame", "true"});
      break;
    case Kind::HotDark:
      // The dark tag alone makes a hot dark frame. It is the modulation tag beside it that makes
      // the PlainDark kind below an ordinary one.
      fields.push_back({tags + "darkFrame", "true"});
      break;
    case Kind::PlainDark:
      // With both tags the frame is dark but not hot. It also puts the `!dark` condition to the
      // test: without it, the frame would join the modulation lists.
      fields.push_back({tags + "darkFrame", "true"});
      fields.push_back({tags + "modulationFrame", "true"});
      break;
    case Kind::ModulationAndHot:
      // The custom tag makes this frame hot although it is tagged as modulation.
      // AddCalibrationFrame asks for hot first, so it has to end up as the dark frame and stay out
      // of the modulation lists.
      fields.push_back({tags + "modulationFrame", "true"});
      fields.push_back({"custom.customTag", "\"T2DarkFrameSingleGrab\""});
      break;
    case Kind::NoRawInformation:
      fields.push_back({tags + "modulationFrame", "true"});
      // Zoom, focus and exposure can still be read, but the raw information cannot.
      // AddModulationFrame therefore fails after some values are in hand and before any list has
      // grown.
      LFE::RawTest::Drop(fields, "image.raw.pixelFormat.bpp");
      break;
    case Kind::Picture:
      break;
  }
  // 32 codes of 12 bits pack into 48 bytes, which is exactly what the 8 x 4 picture needs.
  const std::vector<unsigned char> packed = LFE::RawTest::Pack12(std::vector<std::uint16_t>(32, fill));
  return {{stem + txt, LFE::RawTest::ToJson(fields)}, {stem + raw, std::string(packed.begin(), packed.end())}};
}

// The count is written as given, whatever the number of coordinates, so a case can announce more
// points than it stores. All x come before all y: count 3 with 10, 11, 12, 20, 21, 22 stands for
// (10,20), (11,21) and (12,22).
PartFile HotPixels(const std::string& name, std::uint32_t count, const std::vector<std::uint16_t>& coordinates) {
  std::string bytes(4, '\0');
  // Lowest byte first: 0x40000000 leaves three zero bytes and then 0x40 at k = 3.
  for (int k = 0; k < 4; ++k) bytes[static_cast<std::size_t>(k)] = static_cast<char>(count >> (8 * k));
  for (const std::uint16_t c : coordinates) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return {name, bytes};
}

// The order of the groups does not decide how frames are classified, as Initialize walks the
// package in name order. Cases that depend on order therefore set it through the item names.
std::vector<PartFile> Join(std::initializer_list<std::vector<PartFile>> groups) {
  std::vector<PartFile> all;
  for (const auto& group : groups) all.insert(all.end(), group.begin(), group.end());
  return all;
}

// A camera folder holding package "C" with these items in one part.
class SmallPackageTest : public ::testing::Test {
 protected:
  UtilTest::TempDir dir;
  fs::path folder = dir.Path() / "sn-1";

  // Builds the package and initializes a manager on it; an exception from Initialize reaches the
  // caller. The folder is emptied first, so a manager from an earlier call loses the part file its
  // frames are read from. Use one manager at a time.
  std::unique_ptr<CameraCalibrationDataManager> Load(const std::vector<PartFile>& items,
                                                     const LFE::IThreadStatus& status = kNever) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    CameraTest::WritePart(folder / "data.C.0", items);
    auto manager = std::make_unique<CameraCalibrationDataManager>(folder.string(), nullptr);
    LFE::Metadata picture("{}");
    manager->Initialize(picture, status);
    return manager;
  }
};

// The first code of a decoded frame: 12-bit codes are widened by repeating
// their top bits.
int FillOf(const std::shared_ptr<Image16>& image) {
  // No real code can be mistaken for this: a 16-bit value shifted right by 4 lies between 0 and
  // 4095.
  if (image == nullptr) return -1;
  const int code = (*image)(0, 0).v;
  // The shift drops the repeated bits: code 5 is widened to 80, and 80 >> 4 is 5 again.
  return code >> 4;
}

// Each case states the whole outcome, including the lists that must stay empty, so an item that
// lands in the wrong place fails even when the right place is filled as well.
TEST_F(SmallPackageTest, ItemsAreClassifiedByNameAndMetadata) {
  struct Case {
    const char* name;
    std::vector<PartFile> items;
    std::vector<float> zoom;                  // the modulation frames, in order
    std::vector<int> fills;                   // and their codes
    int darkFill;                             // -1: no dark frame
    bool darkIsHot;
    std::vector<LFE::Point2I> hotPixels;
  };
  // The name cases vary the stem and the extension apart, because the partner is looked up as the
  // TXT name's own stem plus a capital ".RAW". For hot pixels the size decides: 3 points need 4 +
  // 4 * 3 = 16 bytes. With N = 0x40000000, 4 + 4 N would be 4 in 32 bits and seem to fit; the
  // check computes (8 - 4) / 4 = 1 point of room and refuses. A refused list leaves an earlier
  // good one in place, which is why (3,4) survives the T3 item.
  const Case cases[] = {
      {"a TXT with its RAW", Frame("C:\\T1\\MOD01", Kind::Modulation, 100, 1), {100}, {1}, -1, false, {}},
      {"the RAW partner in another case", Frame("C:\\T1\\MOD01", Kind::Modulation, 100, 1, ".TXT", ".raw"), {}, {},
       -1, false, {}},
      {"a lower-case name and its RAW in capitals", Frame("c:\\t1\\mod01", Kind::Modulation, 100, 1, ".txt", ".RAW"),
       {100}, {1}, -1, false, {}},
      {"a lower-case name and its raw in lower case",
       Frame("c:\\t1\\mod01", Kind::Modulation, 100, 1, ".txt", ".raw"), {}, {}, -1, false, {}},
      {"outside the T folders", Join({Frame("C:\\X1\\MOD01", Kind::Modulation, 100, 1),
                                      Frame("B:\\T1\\MOD01", Kind::Modulation, 100, 1)}),
       {}, {}, -1, false, {}},
      {"a frame that is neither", Frame("C:\\T1\\PIC01", Kind::Picture, 100, 1), {}, {}, -1, false, {}},
      {"modulation and hot dark is the dark frame", Frame("C:\\T1\\MOD01", Kind::ModulationAndHot, 100, 5), {}, {},
       5, true, {}},
      {"a plain dark frame", Join({Frame("C:\\T1\\A", Kind::PlainDark, 1, 7), Frame("C:\\T1\\B", Kind::Modulation, 2, 8)}),
       {2}, {8}, 7, false, {}},
      {"hot, then ordinary: the hot one stays",
       Join({Frame("C:\\T1\\DARK_A", Kind::HotDark, 1, 6), Frame("C:\\T1\\DARK_B", Kind::PlainDark, 1, 7)}), {}, {}, 6,
       true, {}},
      {"ordinary, then hot: the hot one replaces it",
       Join({Frame("C:\\T1\\DARK_A", Kind::PlainDark, 1, 7), Frame("C:\\T1\\DARK_B", Kind::HotDark, 1, 6)}), {}, {}, 6,
       true, {}},
      {"two ordinary: the later", Join({Frame("C:\\T1\\DARK_A", Kind::PlainDark, 1, 7),
                                        Frame("C:\\T1\\DARK_B", Kind::PlainDark, 1, 8)}),
       {}, {}, 8, false, {}},
      {"a frame without raw information keeps the lists aligned",
       Join({Frame("C:\\T1\\MOD01", Kind::Modulation, 100, 1), Frame("C:\\T1\\MOD02", Kind::NoRawInformation, 200, 2),
             Frame("C:\\T1\\MOD03", Kind::Modulation, 300, 3)}),
       {100, 300}, {1, 3}, -1, false, {}},
      {"unreadable metadata", Join({{{"C:\\T1\\MOD01.TXT", "{"}, {"C:\\T1\\MOD01.RAW", "r"}},
                                    Frame("C:\\T1\\MOD02", Kind::Modulation, 200, 2)}),
       {200}, {2}, -1, false, {}},
      {"HOTPIXEL.BIN of 3 points in 16 bytes", {HotPixels("C:\\T1\\HOTPIXEL.BIN", 3, {10, 11, 12, 20, 21, 22})}, {}, {},
       -1, false, {{10, 20}, {11, 21}, {12, 22}}},
      {"HOTPIXEL.BIN of 3 points in 15 bytes", {HotPixels("C:\\T1\\HOTPIXEL.BIN", 3, {10, 11, 12, 20, 21}),}, {}, {}, -1,
       false, {}},
      {"HOTPIXEL.BIN whose count wraps 4 + 4 N", {HotPixels("C:\\T1\\HOTPIXEL.BIN", 0x40000000u, {1, 2})}, {}, {}, -1,
       false, {}},
      {"HOTPIXEL.BIN shorter than its count", {{"C:\\T1\\HOTPIXEL.BIN", "\x01"}}, {}, {}, -1, false, {}},
      {"lower-case hotpixel.bin, the last valid one wins",
       {HotPixels("C:\\T1\\hotpixel.bin", 1, {1, 2}), HotPixels("C:\\T2\\HOTPIXEL.BIN", 1, {3, 4}),
        HotPixels("C:\\T3\\HOTPIXEL.BIN", 2, {5})},
       {}, {}, -1, false, {{3, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto manager = Load(c.items);
    ASSERT_TRUE(manager->IsInitialized());
    EXPECT_EQ(manager->GetModulationZoom(), c.zoom);
    EXPECT_EQ(manager->HasDemodulationData(), !c.zoom.empty());
    const std::size_t n = c.zoom.size();
    EXPECT_EQ(manager->GetModulationFocus().size(), n);
    EXPECT_EQ(manager->GetModulationExposure().size(), n);
    // Frame varies the tags, zoom and fill but not the black level, so one value serves for all
    // modulation frames. Comparing whole vectors checks the length too.
    EXPECT_EQ(manager->GetModulationBlackLevel(), std::vector<float>(n, 2688.0f));
    std::vector<int> fills;
    // Runs one index past the last frame on purpose. That request must give null, which FillOf
    // turns into the -1 appended to the expected codes below.
    for (std::size_t i = 0; i <= n; ++i) fills.push_back(FillOf(manager->GetModulationImage(static_cast<int>(i), nullptr, kNever)));
    std::vector<int> want = c.fills;
    want.push_back(-1);
    EXPECT_EQ(fills, want);
    EXPECT_EQ(FillOf(manager->GetDarkFrame(kNever)), c.darkFill);
    EXPECT_EQ(manager->DarkFrameIsHot(), c.darkIsHot);
    EXPECT_EQ(manager->GetHotPixelList(kNever), c.hotPixels);
  }
}

// Initialize does not throw in these cases; it leaves the manager uninitialized, and every query
// has to answer with an empty list or null.
TEST_F(SmallPackageTest, WithoutAUsablePackageThereIsNoCalibration) {
  struct Case {
    const char* name;
    // A function rather than a string, because the folder is wiped at the start of each pass and
    // has to be set up after that.
    std::function<std::string()> folder;  // prepares it and answers its name
  };
  const Case cases[] = {
      {"no folder", [] { return std::string(); }},
      {"no package", [&] {
         fs::create_directories(folder);
         return folder.string();
       }},
      {"a damaged part 0", [&] {
         fs::create_directories(folder);
         UtilTest::WriteFile(folder / "data.C.0", "damaged");
         return folder.string();
       }},
      {"a chain ending at a missing part", [&] {
         fs::create_directories(folder);
         CameraTest::WritePart(folder / "data.C.0", Frame("C:\\T1\\MOD01", Kind::Modulation, 100, 1), "data.C.1");
         return folder.string();
       }},
  };
  const fs::path working = fs::current_path();
  // With an empty camera folder, a path such as "Calibration" would be relative. Working inside
  // the temporary folder makes anything created that way show up in the listing at the end. The
  // checks in the loop are EXPECTs, so a failed one still reaches the line that restores the
  // working folder.
  fs::current_path(dir.Path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    CameraCalibrationDataManager manager(c.folder(), nullptr);
    LFE::Metadata picture("{}");
    manager.Initialize(picture, kNever);
    EXPECT_FALSE(manager.IsInitialized());
    EXPECT_FALSE(manager.HasDemodulationData());
    EXPECT_TRUE(manager.GetModulationZoom().empty());
    EXPECT_EQ(manager.GetDarkFrame(kNever), nullptr);
    // The uninitialized manager has to stop here before it looks for a table or creates the
    // Calibration folder.
    EXPECT_EQ(manager.GetGeometryCorrectionTable(0, nullptr, kNever), nullptr);
    EXPECT_TRUE(manager.GetHotPixelList(kNever).empty());
  }
  fs::current_path(working);
  // Nothing was made in the working folder or the camera's.
  EXPECT_EQ(CameraTest::FileNames(dir.Path()), std::vector<std::string>{"sn-1"});
}

// Initialize polls once per package item, before it looks at the name, so RAW items count as well.
// Two frames of two items and one hot-pixel list make 5 polls.
TEST_F(SmallPackageTest, ACancelledStatusStopsInitializeBeforeTheNextItem) {
  const std::vector<PartFile> items = Join({Frame("C:\\T1\\DARK", Kind::HotDark, 1, 6),
                                            Frame("C:\\T1\\MOD01", Kind::Modulation, 100, 1),
                                            {HotPixels("C:\\T1\\HOTPIXEL.BIN", 1, {1, 2})}});
  // Cancelling at each poll from 1 to 5 shows that the exception leaves Initialize from any item.
  // It must not be swallowed by the handlers that skip unreadable frames.
  for (long k = 1; k <= 5; ++k) {
    SCOPED_TRACE(k);
    LFE::RawTest::CancelAfter status(k);
    EXPECT_THROW(Load(items, status), LFE::CancelException);
  }
  // Set to cancel at a sixth poll that never comes. The load has to finish, and the counter then
  // proves there were exactly 5 polls.
  LFE::RawTest::CancelAfter late(6);
  const auto manager = Load(items, late);
  EXPECT_TRUE(manager->IsInitialized());
  EXPECT_EQ(late.polls, 5);
}

// Draws the line between two kinds of failure: an item whose bytes cannot be fetched gives null,
// while errors found in the bytes, and cancellation, reach the caller. MOD02 pairs good metadata
// with a RAW item of 5 bytes where 48 are needed.
TEST_F(SmallPackageTest, FramesThatCanNoLongerBeReadAreNullWhileOtherErrorsPassThrough) {
  const std::vector<PartFile> items = Join({Frame("C:\\T1\\DARK", Kind::HotDark, 1, 6),
                                            Frame("C:\\T1\\MOD01", Kind::Modulation, 100, 1),
                                            {{"C:\\T1\\MOD02.TXT", Frame("C:\\T1\\MOD02", Kind::Modulation, 2, 2)[0].bytes},
                                             {"C:\\T1\\MOD02.RAW", "short"}}});
  {
    const auto manager = Load(items);
    // A raw item too short for its description, and a cancelled status.
    LFE::ExpectEngineError([&] { manager->GetModulationImage(1, nullptr, kNever); }, "Invalid file format (0025)");
    // Cancels at the first poll, which DecodeCalibrationFrame makes before it reads anything.
    LFE::RawTest::CancelAfter cancelled(1);
    EXPECT_THROW(manager->GetModulationImage(0, nullptr, cancelled), LFE::CancelException);
    LFE::RawTest::CancelAfter cancelledToo(1);
    EXPECT_THROW(manager->GetDarkFrame(cancelledToo), LFE::CancelException);
  }
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
  };
  const Case cases[] = {
      {"part file gone", [](const fs::path& part) { fs::remove(part); }},
      {"part file cut short", [](const fs::path& part) { fs::resize_file(part, 200); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Loads anew for each case, because the damage destroys the part. Initialize must succeed on
    // the whole file first, since the frames are read only when asked for and the damage has to
    // fall between the two.
    const auto manager = Load(items);
    ASSERT_EQ(manager->GetModulationZoom().size(), 2u);
    c.damage(folder / "data.C.0");
    EXPECT_EQ(manager->GetModulationImage(0, nullptr, kNever), nullptr);
    EXPECT_EQ(manager->GetDarkFrame(kNever), nullptr);
  }
}

// A manager over a copy of the backed-up tree, with its own Calibration
// folder.
class GeometryTableTest : public ::testing::Test {
 protected:
  // Leaves a manager that is already initialized. Tests change only the Calibration folder
  // underneath it, which is looked at anew on each request.
  void SetUp() override {
    folder = CalibrationTest::BackedUpTree(dir.Path());
    manager = NewManager();
  }
  std::unique_ptr<CameraCalibrationDataManager> NewManager() {
    auto made = std::make_unique<CameraCalibrationDataManager>(folder.string(), nullptr);
    LFE::Metadata picture("{}");
    made->Initialize(picture, kNever);
    EXPECT_TRUE(made->IsInitialized());
    return made;
  }
  // The table of frame 0. Its name comes from the item's file name with the extension replaced,
  // without the T folder that the item sits in.
  fs::path TableFile() const { return folder / "Calibration" / "MOD_0000.GCT"; }
  // Tables are compared through their serialized bytes, the same form the file holds. The string
  // is built from a range, so zero bytes inside the data do not end it early.
  static std::string Serialized(const LFE::GeometryErrorTable& table) {
    const std::unique_ptr<std::vector<char>> bytes = table.Serialize(kNever);
    return std::string(bytes->begin(), bytes->end());
  }

  // Declared first so that it is destroyed last, after the manager that works on files below it.
  UtilTest::TempDir dir;
  fs::path folder;
  std::unique_ptr<CameraCalibrationDataManager> manager;
  CameraTest::LogCapture log;
};

// Proves both halves of the cache: the computed table is returned and stored byte for byte, and
// afterwards the file decides the answer.
TEST_F(GeometryTableTest, TheFirstRequestWritesTheComputedTableAndLaterOnesReadTheFile) {
  const std::string direct = CalibrationTest::DirectTable("T1/MOD_0000");
  const std::shared_ptr<LFE::GeometryErrorTable> first = manager->GetGeometryCorrectionTable(0, nullptr, kNever);
  ASSERT_TRUE(first);
  EXPECT_EQ(Serialized(*first), direct);
  EXPECT_EQ(UtilTest::ReadFile(TableFile()), direct);
  // Only the file: no temporary left beside it.
  EXPECT_EQ(CameraTest::FileNames(folder / "Calibration"), std::vector<std::string>{"MOD_0000.GCT"});

  // A different valid table in the file is what the next requests get.
  LFE::GeometryErrorTable planted(LFE::SizeI(2, 2));
  for (int y = 0; y < 2; ++y) {
    // A valid table that no computation on this frame would be expected to give, with (0.25, -0.5)
    // at (1,1). Getting it back shows that the file was read and not computed over.
    for (int x = 0; x < 2; ++x) planted(x, y) = LFE::Color2<float>(0.25f * x, -0.5f * y);
  }
  UtilTest::WriteFile(TableFile(), Serialized(planted));
  const std::unique_ptr<CameraCalibrationDataManager> another = NewManager();
  // The manager that computed the table is asked again as well: it holds no copy in memory, so it
  // must see the changed file just as a new one does.
  for (CameraCalibrationDataManager* reader : {manager.get(), another.get()}) {
    const std::shared_ptr<LFE::GeometryErrorTable> read = reader->GetGeometryCorrectionTable(0, nullptr, kNever);
    ASSERT_TRUE(read);
    EXPECT_EQ(Serialized(*read), Serialized(planted));
  }
  // A table file that does not exist yet is the normal first request and is computed without a
  // message; only a file that fails to deserialize is logged.
  EXPECT_TRUE(Errors(log).empty());
}

// Whatever is found under the table's name, the caller gets the right table. The cases differ in
// what is logged and in whether the result can be stored.
TEST_F(GeometryTableTest, ADamagedOrUnwritableTableIsComputedAgain) {
  const std::string direct = CalibrationTest::DirectTable("T1/MOD_0000");
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::vector<std::string> logged;
    std::optional<std::string> fileAfter;  // nothing: not a regular file
  };
  // Garbage and a cut file are read in full and fail in Deserialize, which logs. A folder is
  // turned down earlier, as it is not a regular file, and that path is silent. Renaming a file
  // over a folder fails, so the new table is returned but not kept.
  const Case cases[] = {
      {"garbage", [&] { UtilTest::WriteFile(TableFile(), std::string(64, 'g')); },
       {"LightField Deserialize error Geometry table mismatch (0171)"}, direct},
      {"cut short", [&] { UtilTest::WriteFile(TableFile(), direct.substr(0, 40)); },
       {"LightField Deserialize error Compression error (0175)"}, direct},
      {"a folder in its place", [&] { fs::create_directories(TableFile()); }, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder / "Calibration");
    fs::create_directories(folder / "Calibration");
    c.prepare();
    CameraTest::LogCapture caseLog;
    const std::shared_ptr<LFE::GeometryErrorTable> table = manager->GetGeometryCorrectionTable(0, nullptr, kNever);
    ASSERT_TRUE(table);
    EXPECT_EQ(Serialized(*table), direct);
    EXPECT_EQ(Errors(caseLog), c.logged);
    if (c.fileAfter) {
      EXPECT_EQ(UtilTest::ReadFile(TableFile()), *c.fileAfter);
    } else {
      EXPECT_TRUE(fs::is_directory(TableFile()));
      // The temporary file had to be removed after the failed rename, so the folder is the only
      // entry left.
      EXPECT_EQ(CameraTest::FileNames(folder / "Calibration"), std::vector<std::string>{"MOD_0000.GCT"});
    }
  }
}

// A table takes its name only once its bytes are flushed: after a power cut
// the name holds the old table or the new one, never a file whose bytes
// never reached the disk.
TEST_F(GeometryTableTest, TheTableIsFlushedBeforeItIsRenamedIntoPlace) {
  // Both passes matter: the first has no file under the name, the second goes through the failed
  // read before it writes the new table.
  for (const bool replacing : {false, true}) {
    SCOPED_TRACE(replacing ? "over a damaged table" : "a first table");
    fs::remove_all(folder / "Calibration");
    fs::create_directories(folder / "Calibration");
    if (replacing) UtilTest::WriteFile(TableFile(), std::string(64, 'g'));
    std::vector<std::string> log;
    {
      // Records only while this block runs. The entries are copied out before the recorder goes,
      // and the checks compare positions in that list.
      const UtilTest::FileOperationLog operations(folder);
      ASSERT_TRUE(manager->GetGeometryCorrectionTable(0, nullptr, kNever));
      log = operations.Entries();
    }
    std::string temporary;
    // The temporary name ends in random characters, so it has to be learned from the rename entry.
    // The sync on that same name is looked up afterwards.
    const int renamed = UtilTest::FileOperationLog::FindRenameTo(log, "Calibration/MOD_0000.GCT", &temporary);
    ASSERT_GE(renamed, 0) << testing::PrintToString(log);
    const int flushed = UtilTest::FileOperationLog::Find(log, "sync " + temporary);
    // Needed beside the order check: a negative position for a missing sync would also be less
    // than `renamed`.
    EXPECT_GE(flushed, 0) << testing::PrintToString(log);
    EXPECT_LT(flushed, renamed) << testing::PrintToString(log);
    EXPECT_EQ(UtilTest::ReadFile(TableFile()), CalibrationTest::DirectTable("T1/MOD_0000"));
  }
}

// On a full disk the table still serves; what was under its name stays as
// it was, and nothing half written is left beside it.
TEST_F(GeometryTableTest, ATableThatCannotBeWrittenWholeLeavesTheOldFileAndNoTemporary) {
  const std::string direct = CalibrationTest::DirectTable("T1/MOD_0000");
  for (const bool replacing : {false, true}) {
    SCOPED_TRACE(replacing ? "over a damaged table" : "a first table");
    fs::remove_all(folder / "Calibration");
    UtilTest::SmallFilesystem disk(folder / "Calibration", 256 << 10);
    if (!disk.Mounted()) GTEST_SKIP() << "no right to mount a file system";
    const std::string old(64, 'g');
    // Written while there is still room. After the disk is filled, the old table itself could not
    // be stored.
    if (replacing) UtilTest::WriteFile(TableFile(), old);
    // No room for a page of it: its file can be made, its bytes not written.
    disk.FillLeaving(0);
    const std::shared_ptr<LFE::GeometryErrorTable> table = manager->GetGeometryCorrectionTable(0, nullptr, kNever);
    ASSERT_TRUE(table);
    EXPECT_EQ(Serialized(*table), direct);
    std::vector<std::string> left = CameraTest::FileNames(folder / "Calibration");
    // The file that takes up the space is part of the test setup, so it is dropped before the
    // listing is compared.
    left.erase(std::remove(left.begin(), left.end(), "filler"), left.end());
    EXPECT_EQ(left, replacing ? std::vector<std::string>{"MOD_0000.GCT"} : std::vector<std::string>{});
    if (replacing) {
      EXPECT_EQ(UtilTest::ReadFile(TableFile()), old);
    }
  }
}

// The table computation configured as the engine may be: without geometry
// correction.
class NoGeometryCorrection : public CameraCalibrationDataManager {
 public:
  using CameraCalibrationDataManager::CameraCalibrationDataManager;
  // Changes one flag in a copy of the current configuration, so the other parameters keep their
  // values. It acts on tables computed afterwards; a table already on disk would still be read.
  void SwitchOff() {
    LFE::ConfigurationParameters parameters = geometryComputation.GetConfiguration();
    parameters.UseGeometryCorrection = false;
    geometryComputation.Configure(parameters);
  }
};

// A null answer has several causes, and the log tells them apart: a correction switched off, a bad
// index and a missing Initialize are ordinary answers, while a cancelled computation is logged as
// a failure.
TEST_F(GeometryTableTest, WhenNoTableCanBeMadeTheAnswerIsNullAndNothingIsWritten) {
  struct Case {
    const char* name;
    std::function<std::shared_ptr<LFE::GeometryErrorTable>()> request;
    std::vector<std::string> logged;
  };
  // Cancellation ends as null here, unlike for images, because ComputeGeometryTableGuarded catches
  // every exception. Index 3 is the first one past the three frames of the tree.
  const Case cases[] = {
      {"geometry correction off",
       [&] {
         NoGeometryCorrection off(folder.string(), nullptr);
         LFE::Metadata picture("{}");
         off.Initialize(picture, kNever);
         off.SwitchOff();
         return off.GetGeometryCorrectionTable(0, nullptr, kNever);
       },
       {}},
      {"cancelled",
       [&] {
         LFE::RawTest::CancelAfter cancelled(1);
         return manager->GetGeometryCorrectionTable(0, nullptr, cancelled);
       },
       {"Could not build the GC Table"}},
      {"an index outside the frames", [&] { return manager->GetGeometryCorrectionTable(3, nullptr, kNever); }, {}},
      {"not initialized",
       [&] { return CameraCalibrationDataManager(folder.string(), nullptr).GetGeometryCorrectionTable(0, nullptr, kNever); },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, a stored table would be read and the computation never reached. The symbolic
    // link made after the loop also needs the name to be free, so the last case must be one that
    // returns before the Calibration folder is created.
    fs::remove_all(folder / "Calibration");
    CameraTest::LogCapture caseLog;
    EXPECT_EQ(c.request(), nullptr);
    EXPECT_EQ(Errors(caseLog), c.logged);
    // Looks for the table, not the folder: the Calibration folder is created before the
    // computation starts and may remain.
    EXPECT_FALSE(fs::exists(TableFile()));
  }
  // A Calibration folder that cannot be made.
  fs::create_symlink(dir.Path() / "nowhere" / "deeper", folder / "Calibration");
  // The link points to a path that does not exist, so the folder seems to be missing and creating
  // it fails. The manager has to give up before computing, since it logs and returns null at that
  // point.
  CameraTest::LogCapture caseLog;
  EXPECT_EQ(manager->GetGeometryCorrectionTable(0, nullptr, kNever), nullptr);
  const std::vector<std::string> logged = Errors(caseLog);
  ASSERT_EQ(logged.size(), 1u);
  // Tests the beginning only: rfind with position 0 can match nowhere else. The rest of the
  // message is the system's own text.
  EXPECT_EQ(logged[0].rfind("Filesystem exception when creating the Calibration folder: ", 0), 0u) << logged[0];
}

// Runs a picture through the engine's standardization twice, once with the manager and once with
// data put together without it. Equal pixels show that the manager's answers are interchangeable
// with that data where the engine uses them.
TEST(CameraCalibrationPipelineTest, StandardizingWithTheManagerEqualsStandardizingWithTheSameDataPlanted) {
  UtilTest::TempDir dir;
  const fs::path folder = CalibrationTest::BackedUpTree(dir.Path());
  LFE::Metadata picture(CalibrationTest::PictureMetadata().c_str());
  CameraCalibrationDataManager manager(folder.string(), nullptr);
  manager.Initialize(picture, kNever);
  ASSERT_TRUE(manager.HasDemodulationData());

  BasicCalibrationDataManager basic(CalibrationTest::TreeBase().string());
  basic.Initialize(picture, kNever);
  LFE::RawTest::PlantedCalibration planted;
  planted.zoom = basic.GetModulationZoom();
  planted.focus = basic.GetModulationFocus();
  planted.exposure = basic.GetModulationExposure();
  planted.blackLevel = basic.GetModulationBlackLevel();
  // The lists are matched by index, so images and tables are added in the same frame order as the
  // zoom, focus, exposure and black level values copied above.
  for (int i = 0; i < 3; ++i) {
    const std::string stem = "T1/MOD_000" + std::to_string(i);
    planted.modulationImages.push_back(CalibrationTest::DecodeTreeFrame(stem));
    const std::string table = CalibrationTest::DirectTable(stem);
    planted.geometryTables.push_back(
        LFE::GeometryErrorTable::Deserialize(std::vector<char>(table.begin(), table.end()), kNever));
  }
  planted.darkFrame = CalibrationTest::DecodeTreeFrame("T1/DARK_0000");
  planted.hotPixels = CalibrationTest::TruthHotPixels();

  const std::string raw = UtilTest::ReadFile(CalibrationTest::PictureStem() + ".raw");
  const std::vector<unsigned char> buffer(raw.begin(), raw.end());
  // Decodes the picture afresh on each call, so the second run starts from the same pixels
  // whatever the first one did to its images.
  const auto standardize = [&](LFE::CalibrationDataManager& calibration) {
    LFE::Metadata metadata(CalibrationTest::PictureMetadata().c_str());
    LFE::RawTest::PipelineFields f = LFE::RawTest::Decode(buffer, metadata);
    LFE::ThreadStatusBoolPtr never(nullptr);
    LFE::StandardizeLightfield(true, true).StandardizeRaw(*f.raw, *f.output, &calibration, nullptr, never);
    return f;
  };
  const LFE::RawTest::PipelineFields ours = standardize(manager);
  const LFE::RawTest::PipelineFields theirs = standardize(planted);
  EXPECT_TRUE(SamePixels(ours.output->Img(), theirs.output->Img()));
  EXPECT_TRUE(SamePixels(ours.raw->Img(), theirs.raw->Img()));
  // The table of the frame nearest the picture's zoom was asked for, and
  // kept.
  EXPECT_TRUE(fs::exists(folder / "Calibration" / "MOD_0000.GCT"));
}

}  // namespace
