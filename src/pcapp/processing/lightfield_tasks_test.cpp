/*
 * Checks the light-field load and the depth computation by their pixels, signals and log lines.
 * Two tests compare finished task results with those of RunEngineAlone, which makes the same
 * engine calls directly, and one of them also holds the depths against the planes known to be in
 * the picture. The other two are tables: each row writes a picture file, may alter it, runs the
 * load through RunLoad on the test's own thread and compares what the client and the log received.
 * The camera's calibration folder is state shared between rows, so it is linked before a load and
 * removed right after it.
 */
#include <gtest/gtest.h>

#include <QThreadPool>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "json/json.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/lfp/lfp.h"
#include "lfe/raw/hex_disk_array_model.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/raw/metadata.h"
#include "lfe/raw/raw_decode.h"
#include "lfe/raw/raw_test_support.h"
#include "lfe/raw/standardize_lightfield.h"
#include "lfe/refocus/depth_map_algorithm.h"
#include "lfe/refocus/depth_map_state.h"
#include "pcapp/processing/depth_state.h"
#include "pcapp/processing/lfe_workers.h"
#include "pcapp/processing/builtin_noise_profiles.h"
#include "pcapp/processing/tasks_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace TasksTest;

// Compares whole lines, level word and punctuation included: the "advanced calibration." line ends
// in a full stop, the "basic calibration" line does not.
bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The light field and depth that the engine makes of the picture when called
// alone, on the calling thread, with the same calibration supplier.
struct EngineAlone {
  std::shared_ptr<LFE::Metadata> metadata;
  std::unique_ptr<LFE::HexLightfield<LFE::Color4<float>>> lightfield;
  std::unique_ptr<LFE::DepthMapState> depth;
};

// Follows the order of the two tasks: initialize the calibration, decode, standardize, compute the
// depth. A null pool stands where the tasks pass their engine pool, so equal pixels also show that
// the pool does not change the result. The caller chooses the calibration, and with it advanced or
// basic processing.
EngineAlone RunEngineAlone(const CameraPicture& picture, LFE::CalibrationDataManager& calibration) {
  // Has no flag behind it, so nothing can cancel these calls.
  LFE::ThreadStatusBoolPtr never(nullptr);
  LFE::Metadata pictureMetadata(picture.metadata.c_str());
  calibration.Initialize(pictureMetadata, never);
  auto decoded = LFE::DecodeRaw<LFE::Color1<float>>(reinterpret_cast<const unsigned char*>(picture.raw.data()),
                                                    static_cast<std::int64_t>(picture.raw.size()), pictureMetadata,
                                                    nullptr, never);
  EngineAlone out;
  // The decoder's metadata is used from here on, as in the task; the picture's own served the
  // calibration and the decoding.
  out.metadata = std::shared_ptr<LFE::Metadata>(std::move(decoded.second));
  LFE::HexLightfield<LFE::Color1<float>> input(out.metadata, decoded.first.release());
  out.lightfield = std::make_unique<LFE::HexLightfield<LFE::Color4<float>>>(out.metadata);
  // Built after Initialize, so that the answer about demodulation data belongs to this picture.
  LFE::StandardizeLightfield(true, calibration.HasDemodulationData())
      .StandardizeRaw(input, *out.lightfield, &calibration, nullptr, never);
  const LFE::HexDiskArrayModel model(out.metadata->GetCameraModel(), out.metadata->GetMainLensFocalLength());
  const LFE::DepthMapAlgorithm algorithm(model, out.lightfield->Logic(), out.metadata->GetRawInfo());
  // The built-in noise profiles are used directly, where the task asks its manager for them; the
  // depths can match only if both supply the same ones.
  out.depth = algorithm.ComputeDepthMapState(*out.lightfield, NoiseProfileProvider(), nullptr, never);
  return out;
}

// Takes the shared result of the tasks for the basic picture and requires it to equal the direct
// engine run pixel for pixel, for the light field, the depth map and the confidence map.
TEST(LightfieldTasksTest, TheBasicPictureLoadsWithItsCalibrationAsTheEngineAloneMakesIt) {
  const Processed& tasks = ProcessedBasic();
  EXPECT_TRUE(HasLine(tasks.log, "INFO Processing raw lightfield " + tasks.file + " using advanced calibration."))
      << testing::PrintToString(tasks.log);

  FolderCalibration calibration((fs::path(KELVO_TESTCAMERA_DIR) / "calibration").string());
  const EngineAlone alone = RunEngineAlone(BasicPicture(), calibration);
  // Makes sure the reference run really had demodulation data; otherwise it would not stand for
  // the advanced path that the log line claims.
  ASSERT_TRUE(calibration.HasDemodulationData());
  EXPECT_EQ(tasks.lightfield->Img().Size(), LFE::SizeI(480, 480));
  EXPECT_TRUE(SamePixels(tasks.lightfield->Img(), alone.lightfield->Img()));
  // The metadata handed out is the one the light field refers to.
  EXPECT_EQ(&tasks.lightfield->GetMetadata(), tasks.metadata.get());

  const LFE::DepthMapState& state = *tasks.depth->state;
  EXPECT_TRUE(SamePixels(*state.depthMap, *alone.depth->depthMap));
  EXPECT_TRUE(SamePixels(*state.confidenceMap, *alone.depth->confidenceMap));
  // The depth's own copy of the map: equal values, pixels of its own.
  EXPECT_TRUE(SamePixels(*tasks.depth->depthMap, *state.depthMap));
  // Compares the addresses of the first rows, not their values: the clone must have storage of its
  // own.
  EXPECT_NE(tasks.depth->depthMap->Row(0), state.depthMap->Row(0));
  // The depth task leaves the image null.
  EXPECT_TRUE(tasks.depth->image.isNull());
}

// The depths of the depth-map pixels whose whole neighbourhood (their own
// block of sensor pixels and one block around it) sees the plane at `lambda`
// in the generator's centre-view lambda map, pixels on a cell edge left out.
std::vector<float> DepthsInsidePlane(const LFE::Image<LFE::Color1<float>>& depth, const std::string& stem,
                                     float lambda) {
  // The truth rasters are 480 x 480 sensor pixels, while the depth map is smaller, so each map
  // pixel stands for a block of them.
  const std::vector<float> truth = LFE::RawTest::ReadRaster<float>(stem + ".lambda.f32");
  const std::vector<unsigned char> edges = LFE::RawTest::ReadRaster<unsigned char>(stem + ".edges.u8");
  constexpr int kSide = 480;
  EXPECT_EQ(truth.size(), std::size_t{kSide} * kSide);
  std::vector<float> inside;
  // The outermost map pixels are skipped because their neighbourhood would reach outside the
  // raster.
  for (int y = 1; y + 1 < depth.Height(); ++y) {
    for (int x = 1; x + 1 < depth.Width(); ++x) {
      bool all = true;
      // Runs over the sensor rows of blocks y - 1 to y + 1. With a map 120 pixels high, y = 5
      // starts at 4 * 480 / 120 = 16 and stops before 7 * 480 / 120 = 28. Multiplying before
      // dividing keeps the fraction when 480 is no multiple of the height. `all` in the condition
      // ends the scan at the first mismatch.
      for (int sy = (y - 1) * kSide / depth.Height(); all && sy < (y + 2) * kSide / depth.Height(); ++sy) {
        for (int sx = (x - 1) * kSide / depth.Width(); all && sx < (x + 2) * kSide / depth.Width(); ++sx) {
          const std::size_t at = static_cast<std::size_t>(sy) * kSide + sx;
          // An edge pixel counts as a match, so it neither confirms nor rules out the plane. The
          // lambdas are compared exactly, so the caller must pass the very value the generator
          // stored.
          all = edges[at] != 0 || truth[at] == lambda;
        }
      }
      if (all) inside.push_back(depth(x, y).v);
    }
  }
  return inside;
}

// Takes its values by copy because nth_element reorders them. For an even count it gives the upper
// of the two middle values: {1, 2, 3, 4} has index 2 and yields 3. The vector must not be empty.
float Median(std::vector<float> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// Processes a picture that has no calibration data, so it covers the basic path, and then checks
// the depths against the scene itself and not just against the engine.
TEST(LightfieldTasksTest, TheTwoPlanePictureGetsTheDepthsOfItsPlanes) {
  const Processed& tasks = ProcessedTwoPlanes();
  EXPECT_TRUE(HasLine(tasks.log, "INFO Processing raw lightfield " + tasks.file + " using basic calibration"))
      << testing::PrintToString(tasks.log);
  // Built without a folder, so the reference run uses basic calibration like the task.
  FolderCalibration none;
  const EngineAlone alone = RunEngineAlone(TwoPlanePicture(), none);
  EXPECT_TRUE(SamePixels(tasks.lightfield->Img(), alone.lightfield->Img()));
  const LFE::DepthMapState& state = *tasks.depth->state;
  EXPECT_TRUE(SamePixels(*state.depthMap, *alone.depth->depthMap));
  EXPECT_TRUE(SamePixels(*state.confidenceMap, *alone.depth->confidenceMap));

  for (const float lambda : kTwoPlaneLambdas) {
    SCOPED_TRACE(testing::Message() << "plane at " << lambda);
    const std::vector<float> inside = DepthsInsidePlane(*tasks.depth->depthMap, TwoPlanePicture().stem, lambda);
    // Has to be an ASSERT: it stops the test before Median is given an empty or meaninglessly
    // small set.
    ASSERT_GT(inside.size(), 20u);
    // Half of the map's step of 1, so a median that lies one whole step off its plane fails.
    EXPECT_NEAR(Median(inside), lambda, 0.5f);
  }
  // A click at each plane's centre (the full plane's seen above the others).
  // The map holds lambdas in steps of 1, and through the raw pipeline a
  // single sample may lie one step off its plane, where the medians above
  // do not.
  struct Click {
    float x, y, lambda;
  };
  LFE::ThreadStatusBoolPtr never(nullptr);
  for (const Click& c : {Click{-0.25f, 0.02f, -5.0f}, Click{0.25f, 0.02f, 1.0f}, Click{0.0f, -0.45f, 4.0f}}) {
    SCOPED_TRACE(testing::Message() << "click at " << c.x << ", " << c.y);
    // One step of tolerance: for the plane at -5, a depth from -6 to -4 is accepted.
    EXPECT_NEAR(LFE::DepthMapAlgorithm::FocusDepthAtBasic(c.x, c.y, state, never), c.lambda, 1.0f);
  }
}

// A change to a picture file after it was written.
using FileEdit = std::function<void(const fs::path&)>;

// Changes the file's master document in place.
FileEdit EditMaster(std::function<void(json::Value&)> edit) {
  // Captures `edit` by value, since the returned function runs later, when the argument is gone.
  return [edit](const fs::path& file) {
    LFEIO::Lfp lfp(file);
    lfp.Load();
    // Edits the loaded document itself; Commit then writes the file back under the same path.
    edit(*lfp.Master());
    lfp.Commit();
  };
}

// The element that ReadPictureFile looks in for "frame". On a non-const value operator[] creates
// missing members instead of failing, so a misspelled key here would quietly add a new one.
json::Value& FirstFrame(json::Value& master) { return master["picture"]["frameArray"][0]; }

// Replaces the serial number, from which the load derives the camera folder, and leaves the other
// metadata values as they are.
std::string WithSerial(const std::string& metadata, const std::string& serial) {
  json::Value m = json::Parse(metadata);
  m["frame"]["privateMetadata"]["camera"]["serialNumber"] = serial;
  return json::Write(m);
}

// The lines with every "{F}" replaced by the file's name.
std::vector<std::string> Named(std::vector<std::string> lines, const std::string& file) {
  for (std::string& line : lines) {
    // Each search starts again at the beginning of the line, so the loop ends only if `file` does
    // not itself contain "{F}". The 3 is the length of that mark.
    for (std::size_t at; (at = line.find("{F}")) != std::string::npos;) line.replace(at, 3, file);
  }
  return lines;
}

// A load whose result is given to `client` on this thread.
void RunLoad(Rig& rig, const PictureHandle& picture, bool canceled, Client& client) {
  // The file's path serves as the task's name, so it is what the log lines show in place of "{F}".
  LFEWorkers::LoadLightfield task(rig.manager, picture->GetLfpPath().string(), picture, rig.pool);
  // Direct connections run the client's slots inside run(), so the client holds the result as soon
  // as this function returns and no event loop is needed.
  QObject::connect(&task, &LFEWorkers::LoadLightfield::Done, &client, &Client::SlotLightfield, Qt::DirectConnection);
  QObject::connect(&task, &LFEWorkers::LoadLightfield::Error, &client, &Client::SlotLightfieldError,
                   Qt::DirectConnection);
  // Set before run(), so the task meets the cancel at its very first check.
  task.canceled = canceled;
  task.run();
}

// Covers successful loads, damaged files and a cancel in one table. Each row states the signal,
// the full log and the calibration folders asked for, which together show how far the load got
// before it ended.
TEST(LightfieldTasksTest, EachPictureFileLoadsOrFailsAsItsRowSays) {
  const CameraPicture& basic = BasicPicture();
  const std::string serial = "TC0000000001";
  // 480 x 480 at 12 bits.
  constexpr std::size_t kRawBytes = 345600;
  // An empty `edit` leaves the file as written. Empty `folders` means that the load ended before
  // it asked for a calibration, and empty `lines` that it logged nothing.
  struct Row {
    const char* what;
    std::string metadata;
    std::string raw;
    FileEdit edit;
    bool calibrationTree;
    bool canceled;
    const char* signal;
    // The log lines of the load, "{F}" standing for the picture file.
    std::vector<std::string> lines;
    // The camera folder the calibration factory was asked for.
    std::vector<std::string> folders;
  };
  const std::string folder = CameraFolder(serial).string();
  // A failed read logs three lines; the empty middle one is a slot that failedReading fills with
  // the row's cause.
  const std::vector<std::string> readFailed = {"INFO Loading lightfield {F}", "",
                                               "ERROR Error loading lfp file for {F}"};
  const auto failedReading = [&](const std::string& line) {
    std::vector<std::string> lines = readFailed;
    lines[1] = line;
    return lines;
  };
  const std::vector<std::string> loadedBasic = {"INFO Loading lightfield {F}",
                                                "INFO Processing raw lightfield {F} using basic calibration",
                                                "INFO Done loading lightfield {F}"};
  const Row rows[] = {
      {"the picture with its calibration tree",
       basic.metadata,
       basic.raw,
       {},
       true,
       false,
       "Done",
       {"INFO Loading lightfield {F}", "INFO Processing raw lightfield {F} using advanced calibration.",
        "INFO Done loading lightfield {F}"},
       {folder}},
      {"no calibration folder for its camera",
       basic.metadata,
       basic.raw,
       {},
       false,
       false,
       "Done",
       loadedBasic,
       {folder}},
      {"a serial that names no folder",
       WithSerial(basic.metadata, "../x"),
       basic.raw,
       {},
       true,
       false,
       "Done",
       loadedBasic,
       {""}},
      {"a raw image longer than 12 bits a pixel",
       basic.metadata,
       basic.raw + std::string(1000, '\x5a'),
       {},
       false,
       false,
       "Done",
       {"INFO Loading lightfield {F}", "ERROR Image data in {F} has wrong size (346600 bytes, expected 345600 bytes)",
        "INFO Processing raw lightfield {F} using basic calibration", "INFO Done loading lightfield {F}"},
       {folder}},
      {"a raw image too short to decode",
       basic.metadata,
       basic.raw.substr(0, kRawBytes / 2),
       {},
       false,
       false,
       "Error(false)",
       {"INFO Loading lightfield {F}", "ERROR Image data in {F} has wrong size (172800 bytes, expected 345600 bytes)",
        "ERROR Error loading lightfield {F}: Invalid file format (0025)"},
       {folder}},
      {"a raw image larger than the sensor's 16-bit size",
       basic.metadata,
       std::string(2 * 480 * 480 + 1, '\1'),
       {},
       false,
       false,
       "Error(false)",
       failedReading("ERROR Failed to read raw image from {F}"),
       {}},
      {"an image blob of 0 bytes",
       basic.metadata,
       "",
       {},
       false,
       false,
       "Error(false)",
       failedReading("ERROR Empty image blob in {F}"),
       {}},
      {"an image reference to no chunk",
       basic.metadata,
       basic.raw,
       EditMaster([](json::Value& m) {
         // The reference is present but names no chunk in the file, so the load fails at its null
         // blob check and not in the JSON handler, unlike the next row, where the member is gone.
         FirstFrame(m)["frame"]["imageRef"] = "sha1-0000000000000000000000000000000000000000";
       }),
       false,
       false,
       "Error(false)",
       failedReading("ERROR Failed to get raw blob from {F}"),
       {}},
      {"a master without \"imageRef\"",
       basic.metadata,
       basic.raw,
       EditMaster([](json::Value& m) { json::RemoveMember(FirstFrame(m)["frame"], "imageRef"); }),
       false,
       false,
       "Error(false)",
       failedReading("ERROR JSON exception reading {F}"),
       {}},
      {"a master without \"frame\"",
       basic.metadata,
       basic.raw,
       EditMaster([](json::Value& m) { json::RemoveMember(FirstFrame(m), "frame"); }),
       false,
       false,
       "Error(false)",
       failedReading("ERROR JSON exception reading {F}"),
       {}},
      {"a master without \"frameArray\"",
       basic.metadata,
       basic.raw,
       EditMaster([](json::Value& m) { json::RemoveMember(m["picture"], "frameArray"); }),
       false,
       false,
       "Error(false)",
       failedReading("ERROR JSON exception reading {F}"),
       {}},
      {"a master without \"picture\"",
       basic.metadata,
       basic.raw,
       EditMaster([](json::Value& m) { json::RemoveMember(m, "picture"); }),
       false,
       false,
       "Error(false)",
       failedReading("ERROR JSON exception reading {F}"),
       {}},
      {"metadata that is not JSON",
       "not a metadata text",
       basic.raw,
       {},
       false,
       false,
       "Error(false)",
       failedReading("ERROR LFE exception reading {F}: Parsing error (0035)"),
       {}},
      {"no picture file",
       basic.metadata,
       basic.raw,
       [](const fs::path& file) { fs::remove(file); },
       false,
       false,
       "Error(false)",
       failedReading("ERROR LFP exception reading {F}"),
       {}},
      {"a file that is no picture file",
       basic.metadata,
       basic.raw,
       [](const fs::path& file) { UtilTest::WriteFile(file, "LFP? no, just text"); },
       false,
       false,
       "Error(false)",
       failedReading("ERROR LFP exception reading {F}"),
       {}},
      {"canceled before the start", basic.metadata, basic.raw, {}, true, true, "Error(true)", {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The tree has to be in place before the load, which looks for the calibration folder while it
    // runs.
    if (row.calibrationTree) LinkCalibrationTree(serial);
    Rig rig;
    const PictureHandle picture = rig.AddPicture("IMG_0002.lfp", row.metadata, row.raw);
    const std::string file = picture->GetLfpPath().string();
    // An empty std::function tests false; calling it would throw.
    if (row.edit) row.edit(picture->GetLfpPath());
    // Started after the file has been written and edited, so that the lines compared below are
    // those of the load.
    const LogWatch log;
    Client client;
    RunLoad(rig, picture, row.canceled, client);
    // Comes before the first ASSERT, which would leave the test at once and let the linked folder
    // stay behind for later tests.
    RemoveCameraFolder(serial);

    // Compares the whole list of events, so a second signal, or Done together with Error, fails
    // the row. It is an ASSERT because the checks below depend on the client having been called.
    ASSERT_EQ(client.events, std::vector<std::string>{row.signal});
    ASSERT_NE(client.demodStatus, nullptr);
    EXPECT_EQ(*client.demodStatus, "");
    // The order and the number of lines count as well as their text.
    EXPECT_EQ(log.Lines(), Named(row.lines, file));
    // Rows that fail while reading the file expect no request at all; the serial "../x" expects
    // one request with an empty folder name.
    EXPECT_EQ(*rig.calibrationFolders, row.folders);
    // Set in the rows that end in Done; the others have no light field to inspect.
    if (client.lightfield) {
      EXPECT_EQ(client.lightfield->Img().Size(), LFE::SizeI(480, 480));
      EXPECT_EQ(&client.lightfield->GetMetadata(), client.metadata.get());
    }
  }
}

// The expected size follows the packing the metadata names: the standard
// set's 16-bit pictures, of either byte order, load without a word about their
// size, and one cut short is judged against its own 16-bit size.
TEST(LightfieldTasksTest, SixteenBitPicturesAreJudgedByTheirOwnPacking) {
  // Takes the sensor size from the pictures themselves: 480 x 320 at 2 bytes a pixel is 307200
  // bytes. Judged as 12 bits packed it would be 230400, and the intact file would be reported as
  // wrong, which the expected log rules out.
  const auto read = [](const std::string& name) {
    const std::string stem = std::string(KELVO_TESTCAMERA_DIR) + "/pictures/" + name;
    return CameraPicture{stem, LFE::RawTest::ReadFile(stem + ".json"), LFE::RawTest::ReadFile(stem + ".raw")};
  };
  const CameraPicture wide = read("wide16le");
  const CameraPicture tall = read("tall16be");
  const std::vector<std::string> loaded = {"INFO Loading lightfield {F}",
                                           "INFO Processing raw lightfield {F} using basic calibration",
                                           "INFO Done loading lightfield {F}"};
  // `picture` is a reference, so `wide` and `tall` must outlive the rows. `raw` is kept apart from
  // it so that a shortened image can be paired with the untouched metadata.
  struct Row {
    const char* what;
    const CameraPicture& picture;
    std::string raw;
    const char* signal;
    std::vector<std::string> lines;
  };
  const Row rows[] = {
      {"little-endian, 480 x 320", wide, wide.raw, "Done", loaded},
      {"big-endian, 240 x 360", tall, tall.raw, "Done", loaded},
      {"little-endian cut to half",
       wide,
       wide.raw.substr(0, wide.raw.size() / 2),
       "Error(false)",
       {"INFO Loading lightfield {F}", "ERROR Image data in {F} has wrong size (153600 bytes, expected 307200 bytes)",
        "ERROR Error loading lightfield {F}: Invalid file format (0025)"}},
  };
  // No calibration tree is linked here, so the loads that succeed log basic calibration.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Rig rig;
    const PictureHandle picture = rig.AddPicture("IMG_0003.lfp", row.picture.metadata, row.raw);
    const LogWatch log;
    Client client;
    RunLoad(rig, picture, false, client);
    // The half-length picture logs its size first and then fails in the decoder, so its one event
    // is Error(false).
    ASSERT_EQ(client.events, std::vector<std::string>{row.signal});
    EXPECT_EQ(log.Lines(), Named(row.lines, picture->GetLfpPath().string()));
  }
}

}  // namespace
