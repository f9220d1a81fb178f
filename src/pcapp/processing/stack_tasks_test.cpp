/*
 * Runs the tasks that save and load a picture's stacks on real files, and compares the signals,
 * log lines and files that result. Synthetic stacks go through a save, which writes the full-size
 * file and then, from inside the same task, the low-quality one; the loaders and outside decoders
 * read them back. Most tests run a task directly on the test's thread and inspect the Client that
 * recorded its signals. The first goes through the manager's launch calls and the last through
 * ImageController, so these two have to wait for results. A LogWatch is set up just before the
 * work whose lines are compared.
 */
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QSignalSpy>
#include <QSize>
#include <QString>
#include <QTest>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "json/json.h"
#include "lfe/foundation/geometry.h"
#include "lfe/foundation/image.h"
#include "lfe/lfp/edof_parallax_stack.h"
#include "lfe/lfp/lfp.h"
#include "lfe/lfp/lfp_blob.h"
#include "lfe/lfp/refocus_stack.h"
#include "lfe/lfp/view_parameter.h"
#include "lfe/raw/raw_test_support.h"
#include "pcapp/processing/image_controller.h"
#include "pcapp/processing/lfe_workers.h"
#include "pcapp/processing/tasks_test_support.h"
#include "util/util_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace TasksTest;

// SLOT turns the signature into text that Qt looks up when connecting. The type names must
// therefore match Client's slots as written; a mismatch shows up at run time, not when compiling.
const char* const kPathDone = SLOT(SlotPath(QString));
const char* const kStacksDone =
    SLOT(SlotStacks(SharedQRefocusStackPtr, SharedQEdofParallaxStackPtr, SharedViewParameterPtr, QImage));
const char* const kRefocusDone = SLOT(SlotRefocusStack(SharedQRefocusStackPtr, QImage));
const char* const kParallaxDone = SLOT(SlotParallaxStack(SharedQEdofParallaxStackPtr, SharedViewParameterPtr));

// A stack image: a gradient with a block of colour whose place and colour
// tell the images apart.
QImage TestImage(int width, int height, int index) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    // Integer arithmetic keeps the channels below 255: in a 1000 wide image, x = 500 gives red 127
    // and x = 999 gives 254.
    for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgb(255 * x / width, 255 * y / height, 96));
  }
  QPainter painter(&image);
  // The place repeats after 4 images and the hue after 6, so twelve images in a row differ. At
  // width 1000, index 3 puts a block 166 wide at x = 600 with hue 180.
  painter.fillRect(width * (index % 4) / 5, height / 4, width / 6, height / 3,
                   QColor::fromHsv(60 * index % 360, 255, 230));
  return image;
}

// The values are quarters from -4.75 to 4.75, which a float holds exactly, so a depth image that
// was stored and loaded can be compared pixel for pixel. Its 20 x 20 size does not depend on the
// stack's display size.
std::shared_ptr<LFE::Image<LFE::Color1<float>>> TestDepth() {
  auto depth = std::make_shared<LFE::Image<LFE::Color1<float>>>(20, 20);
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 20; ++x) (*depth)(x, y).v = static_cast<float>(x - y) / 4.0f;
  }
  return depth;
}

// The default lambda is the first one, or 0 for an empty list; a test that needs to tell the two
// apart sets it afterwards. The vector's order becomes the stored order.
SharedQRefocusStackPtr MakeRefocusStack(int width, int height, const std::vector<float>& lambdas) {
  auto stack = std::make_shared<LFEIO::QRefocusStack>(width, height, lambdas.empty() ? 0.0f : lambdas[0], -1);
  stack->depthImage = TestDepth();
  for (std::size_t i = 0; i < lambdas.size(); ++i) {
    stack->images.emplace_back(lambdas[i], TestImage(width, height, static_cast<int>(i)));
  }
  return stack;
}

SharedQEdofParallaxStackPtr MakeParallaxStack(int width, int height, const std::vector<LFE::NormPoint2F>& points) {
  auto stack = std::make_shared<LFEIO::QEdofParallaxStack>(width, height, -1);
  stack->depthImage = TestDepth();
  for (std::size_t i = 0; i < points.size(); ++i) {
    // Indices start at 3 so that, next to a refocus stack of up to three images, the parallax
    // images still look different and a mix-up of the two stacks shows in the pixels.
    stack->images.emplace_back(points[i], TestImage(width, height, static_cast<int>(i) + 3));
  }
  return stack;
}

// The two pitch ratios differ, and so do the other values set here, so swapped fields are noticed.
// What is not set keeps its constructed value and is compared with that.
SharedViewParameterPtr MakeViewParameters() {
  auto parameters = std::make_shared<LFEIO::ViewParameter>();
  parameters->pitchRatio = LFE::Point2F(300.0f, 200.0f);
  parameters->refocusLambda = 1.5f;
  parameters->parallaxLambda = -0.5f;
  parameters->parallaxOverscan = 1.05f;
  parameters->stereoBaselineLength = 0.2f;
  return parameters;
}

// Runs an outside program and returns what it printed. The exit status is checked with EXPECT
// because ASSERT can only be used in functions that return void, so a caller gets the output even
// after a failure.
std::string RunTool(const std::vector<std::string>& arguments) {
  UtilTest::ChildProcess child(arguments, {});
  const int status = child.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << arguments[0] << ": " << child.Errors();
  return child.Output();
}

// The blob that `ref` names in the file, written to `out`.
void ExtractBlob(const fs::path& file, const std::string& ref, const fs::path& out) {
  LFEIO::Lfp lfp(file);
  lfp.Load();
  const std::shared_ptr<LFEIO::LfpBlob> blob = lfp.GetBlob(ref);
  // ASSERT leaves this function only. The caller goes on without the output file, and the tool it
  // runs on that file reports a second failure.
  ASSERT_TRUE(blob) << ref;
  // The buffer has to be sized before the read, which fills it in place with the blob's full
  // length.
  std::string bytes(static_cast<std::size_t>(blob->Size()), '\0');
  blob->Open();
  blob->Read(bytes.data(), 1, blob->Size());
  blob->Close();
  std::ofstream(out, std::ios::binary) << bytes;
}

// Every chunk reference ("sha1-...") inside the value.
void CollectRefs(const json::Value& value, std::multiset<std::string>& refs) {
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    // Searching backwards from position 0 can match at the very start only, so this is a prefix
    // test and text with the mark further in is not collected.
    if (text.rfind("sha1-", 0) == 0) refs.insert(text);
  } else if (value.is_object() || value.is_array()) {
    // Walking an object visits its values and not its keys, so references are found at any depth
    // but a member's name is not taken for one.
    for (const json::Value& item : value) CollectRefs(item, refs);
  }
}

// The entries the stack file adds to the picture's master, in order, after
// checking that the rest of its master is the picture's and that its chunks
// are exactly the ones the entries name.
std::vector<json::Value> StackEntries(const fs::path& stackFile, const fs::path& pictureFile) {
  const json::Value written = Describe(stackFile);
  const json::Value pictureMaster = Describe(pictureFile)["master"];
  // A copy, since the added entries and the view array are cut out of it below before it is
  // compared.
  json::Value master = written["master"];
  // A file without a usable master ends here with its description in the failure. The empty list
  // then also fails the caller's check of the entry count.
  if (!master.is_object()) {
    ADD_FAILURE() << json::Write(written);
    return {};
  }
  // A stack file starts from a copy of the picture's master, so the picture's own entries come
  // first and those beyond this count were added by the save.
  const std::size_t own = pictureMaster["picture"]["accelerationArray"].size();
  json::Value& entries = master["picture"]["accelerationArray"];
  // The added entries are copied out before they are erased. `entries` refers into `master`, so
  // the erase leaves `master` as the picture's document without the stacks.
  std::vector<json::Value> added(entries.begin() + static_cast<std::ptrdiff_t>(own), entries.end());
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(own), entries.end());
  // The view parameters are the stack's own; the rest is the picture's.
  master["picture"].erase("viewArray");
  // The view array is dropped on both sides; taking it from the stack file alone would make the
  // two differ whenever the picture has one.
  json::Value expected = pictureMaster;
  expected["picture"].erase("viewArray");
  EXPECT_EQ(master, expected);
  std::multiset<std::string> named;
  for (const json::Value& entry : added) CollectRefs(entry, named);
  std::multiset<std::string> chunks;
  for (const json::Value& chunk : written["chunks"]) {
    if (chunk["kind"] == "content") chunks.insert(chunk["id"].get<std::string>());
  }
  // Comparing in both directions catches a stored chunk that no entry names as well as a name
  // without a chunk. Sets are used because several entries may name the same chunk, which then
  // counts once.
  EXPECT_EQ(std::set<std::string>(chunks.begin(), chunks.end()), std::set<std::string>(named.begin(), named.end()));
  return added;
}

// Works for both kinds of stack because it looks at the images and leaves their lambda or
// coordinate to the caller.
template <class Stack>
void ExpectImagesClose(const Stack& loaded, const Stack& saved, double tolerance) {
  ASSERT_EQ(loaded.images.size(), saved.images.size());
  for (std::size_t i = 0; i < saved.images.size(); ++i) {
    // The saved image is scaled with the same options as in the low-quality save, so one helper
    // serves both sizes. The tolerance leaves room for the loss of JPEG and H.264 coding.
    const QImage expected = saved.images[i].second.scaled(loaded.displayWidth, loaded.displayHeight,
                                                          Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    EXPECT_LT(MeanDifference(loaded.images[i].second, expected), tolerance) << i;
  }
}

// One save produces both files, which are checked first with outside decoders and then with the
// loaders. The same Client serves all five operations, so WaitFor takes the running total of
// events and events[n] belongs to the operation n + 1.
TEST(StackTasksTest, SavedStacksAreStandardFilesAndLoadBackWithEachLoader) {
  Rig rig;
  const PictureHandle picture = rig.AddPicture("IMG_0010.lfp", BasicPicture().metadata, BasicPicture().raw);
  picture->SetParallaxEnabled(true);
  const SharedQRefocusStackPtr refocus = MakeRefocusStack(1000, 750, {-2.0f, 0.5f, 3.25f});
  // Moved off the first lambda, -2, so that a loader which returned the first image's lambda as
  // the default would be caught.
  refocus->defaultLambda = 0.5f;
  const SharedQEdofParallaxStackPtr parallax =
      MakeParallaxStack(1000, 750, {LFE::NormPoint2F(-0.25f, 0.125f), LFE::NormPoint2F(0.3f, -0.2f)});
  const SharedViewParameterPtr parameters = MakeViewParameters();
  const QString stackPath = QString::fromStdString(picture->GetStackPath().string());
  const QString lowPath = QString::fromStdString(picture->GetLowQualityStackPath().string());
  const std::string full = stackPath.toStdString();
  const std::string low = lowPath.toStdString();

  const LogWatch log;
  Client client;
  // This call returns before the files are complete, so the test waits for the event below before
  // it looks at any of them.
  rig.manager->LaunchSaveImageStack(refocus, parallax, parameters, stackPath, lowPath, picture, &client, kPathDone,
                                    kError, 1);
  ASSERT_TRUE(client.WaitFor(1));
  ASSERT_EQ(client.events[0], "Done");
  EXPECT_EQ(client.path, stackPath);
  // The low-quality lines sit between the two full-size ones because that save runs inside the
  // full one, after its commit and before its closing line.
  EXPECT_EQ(log.Lines(),
            (std::vector<std::string>{"INFO Saving stack to " + full, "INFO Saving stack to " + low,
                                      "INFO Done Saving stack to " + low, "INFO Done Saving stack to " + full}));

  // Full size: the parallax stack, then the refocus stack, each one H.264
  // block that the stock decoder reads frame by frame.
  UtilTest::TempDir scratch;
  // The save writes the parallax stack before the refocus stack, which fixes the order of the two
  // entries checked below.
  const std::vector<json::Value> entries = StackEntries(picture->GetStackPath(), picture->GetLfpPath());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["type"], "com.kelvo.acceleration.edofParallax");
  EXPECT_EQ(entries[1]["type"], "com.kelvo.acceleration.refocusStack");
  for (int e = 0; e < 2; ++e) {
    const json::Value& block = entries[e]["vendorContent"]["blockOfImages"];
    ASSERT_EQ(block["representation"], "h264");
    const fs::path stream = scratch.Path() / ("block" + std::to_string(e) + ".h264");
    ExtractBlob(picture->GetStackPath(), block["blockOfImagesRef"].get<std::string>(), stream);
    const std::string probe =
        RunTool({"ffprobe", "-v", "error", "-f", "h264", "-count_frames", "-select_streams", "v:0", "-show_entries",
                 "stream=width,height,nb_read_frames", "-of", "default=noprint_wrappers=1", stream.string()});
    // Entry 0 is the parallax stack with 2 images and entry 1 the refocus stack with 3. Each image
    // has to be one decodable frame at full size.
    EXPECT_EQ(probe, "width=1000\nheight=750\nnb_read_frames=" + std::to_string(e == 0 ? 2 : 3) + "\n");
  }

  // Low quality: a third of the size, one JPEG per image.
  const std::vector<json::Value> small = StackEntries(picture->GetLowQualityStackPath(), picture->GetLfpPath());
  ASSERT_EQ(small.size(), 2u);
  std::size_t jpegs = 0;
  for (const json::Value& entry : small) {
    for (const json::Value& image : entry["vendorContent"]["imageArray"]) {
      EXPECT_EQ(image["representation"], "jpeg");
      // The counter numbers the scratch files over both entries, so no image overwrites another,
      // and it ends up as the total that is checked.
      const fs::path jpeg = scratch.Path() / ("image" + std::to_string(jpegs++) + ".jpg");
      ExtractBlob(picture->GetLowQualityStackPath(), image["imageRef"].get<std::string>(), jpeg);
      const std::string pnm = RunTool({"djpeg", "-pnm", jpeg.string()});
      // The text before the maximum value is the format and size. P6 means colour, and 333 250 is
      // 1000 / 3 and 750 / 3 in integer division.
      EXPECT_EQ(pnm.substr(0, pnm.find("\n255\n")), "P6\n333 250");
    }
  }
  // Two parallax images and three refocus images make five; the count also catches an empty image
  // array, for which the inner loop would check nothing.
  EXPECT_EQ(jpegs, 5u);

  // Each loader over the full file.
  rig.manager->LaunchLoadImageStack(stackPath, "P", true, &client, kStacksDone, kError, 1);
  ASSERT_TRUE(client.WaitFor(2));
  ASSERT_EQ(client.events[1], "Done");
  ASSERT_TRUE(client.refocusStack && client.parallaxStack && client.viewParameters);
  EXPECT_TRUE(client.image.isNull());
  // Used for both files, with the size as argument. Lambdas, default lambda and depth must match
  // exactly in either one, because the low-quality save copies them unscaled; only the pictures
  // are allowed a tolerance.
  const auto expectRefocus = [&](const LFEIO::QRefocusStack& loaded, int width, int height, double tolerance) {
    EXPECT_EQ(loaded.displayWidth, width);
    EXPECT_EQ(loaded.displayHeight, height);
    EXPECT_EQ(loaded.defaultLambda, 0.5f);
    ASSERT_EQ(loaded.images.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(loaded.images[i].first, refocus->images[i].first);
    ASSERT_TRUE(loaded.depthImage);
    EXPECT_TRUE(SamePixels(*loaded.depthImage, *refocus->depthImage));
    ExpectImagesClose(loaded, *refocus, tolerance);
  };
  const auto expectParallax = [&](const LFEIO::QEdofParallaxStack& loaded, int width, int height, double tolerance) {
    EXPECT_EQ(loaded.displayWidth, width);
    EXPECT_EQ(loaded.displayHeight, height);
    ASSERT_EQ(loaded.images.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      // Coordinates are positions relative to the picture, not pixels, so they must be the same in
      // the small file.
      EXPECT_EQ(loaded.images[i].first.x, parallax->images[i].first.x);
      EXPECT_EQ(loaded.images[i].first.y, parallax->images[i].first.y);
    }
    ExpectImagesClose(loaded, *parallax, tolerance);
  };
  expectRefocus(*client.refocusStack, 1000, 750, 3.0);
  expectParallax(*client.parallaxStack, 1000, 750, 3.0);
  EXPECT_EQ(client.viewParameters->pitchRatio.x, 300.0f);
  EXPECT_EQ(client.viewParameters->pitchRatio.y, 200.0f);
  EXPECT_EQ(client.viewParameters->refocusLambda, 1.5f);

  rig.manager->LaunchLoadRefocusStack(stackPath, "P", &client, kRefocusDone, kError, 1, false);
  ASSERT_TRUE(client.WaitFor(3));
  ASSERT_EQ(client.events[2], "Done");
  expectRefocus(*client.refocusStack, 1000, 750, 3.0);
  rig.manager->LaunchLoadParallaxStack(stackPath, "P", &client, kParallaxDone, kError, 1, false);
  ASSERT_TRUE(client.WaitFor(4));
  ASSERT_EQ(client.events[3], "Done");
  expectParallax(*client.parallaxStack, 1000, 750, 3.0);

  // The low-quality file: a third of the size, the pitch ratio scaled with
  // the parallax stack, every other view parameter kept.
  rig.manager->LaunchLoadImageStack(lowPath, "P", true, &client, kStacksDone, kError, 0);
  // The reduced stacks are measured against the originals scaled down, not against the full-size
  // file, so coding losses do not add up.
  ASSERT_TRUE(client.WaitFor(5));
  ASSERT_EQ(client.events[4], "Done");
  expectRefocus(*client.refocusStack, 333, 250, 3.0);
  expectParallax(*client.parallaxStack, 333, 250, 3.0);
  const LFEIO::ViewParameter& lowParameters = *client.viewParameters;
  // With widths of 1000 and 333 the x ratio goes from 300 to 99.9; with heights of 750 and 250 the
  // y ratio goes from 200 to about 66.67. The division comes first, as in the save, and the
  // comparison allows for float rounding.
  EXPECT_FLOAT_EQ(lowParameters.pitchRatio.x, 300.0f / 1000.0f * 333.0f);
  EXPECT_FLOAT_EQ(lowParameters.pitchRatio.y, 200.0f / 750.0f * 250.0f);
  EXPECT_EQ(lowParameters.refocusLambda, parameters->refocusLambda);
  EXPECT_EQ(lowParameters.parallaxLambda, parameters->parallaxLambda);
  EXPECT_EQ(lowParameters.parallaxOverscan, parameters->parallaxOverscan);
  EXPECT_EQ(lowParameters.stereoBaselineLength, parameters->stereoBaselineLength);
  EXPECT_EQ(lowParameters.orientation, parameters->orientation);
  EXPECT_EQ(lowParameters.zuluTime, parameters->zuluTime);

  // The stacks handed to the save are unchanged.
  EXPECT_EQ(refocus->displayWidth, 1000);
  // The low-quality save fills stacks of its own with scaled copies, so the caller's images must
  // still have their full width.
  EXPECT_EQ(refocus->images[0].second.width(), 1000);
}

// Writes a stack file for the picture with the stacks given, on this thread.
void SaveHere(Rig& rig, const PictureHandle& picture, SharedQRefocusStackPtr refocus,
              SharedQEdofParallaxStackPtr parallax, SharedViewParameterPtr parameters, Client& client,
              bool canceled = false) {
  // The low-quality save inside this task is a separate object that the client is not connected
  // to. One call therefore adds one event, whatever happens to the second file.
  LFEWorkers::SaveImageStack task(rig.manager, "P", std::move(refocus), std::move(parallax), std::move(parameters),
                                  QString::fromStdString(picture->GetStackPath().string()),
                                  QString::fromStdString(picture->GetLowQualityStackPath().string()), picture);
  // Set before the run, so the task stops at its first check, without a log line or a file.
  task.canceled = canceled;
  RunHere(task, client, &Client::SlotPath);
}

// Each row runs one loader on one file and gives the signal, the results present and the complete
// log. A missing refocus stack fails the loaders that need it, while a missing parallax stack is
// logged and still ends in Done. View parameters are read only once a parallax stack was found:
// the refocus-only file contains some, yet its rows expect none.
TEST(StackTasksTest, LoadersAnswerEachKindOfFileAsTheirRowSays) {
  Rig rig;
  const PictureHandle both = rig.AddPicture("IMG_0011.lfp", BasicPicture().metadata, BasicPicture().raw);
  const PictureHandle refocusOnly = rig.AddPicture("IMG_0012.lfp", BasicPicture().metadata, BasicPicture().raw);
  Client saving;
  SaveHere(rig, both, MakeRefocusStack(96, 72, {1.0f, 2.0f}), MakeParallaxStack(96, 72, {{0.1f, 0.2f}}),
           MakeViewParameters(), saving);
  SaveHere(rig, refocusOnly, MakeRefocusStack(96, 72, {1.0f}), nullptr, MakeViewParameters(), saving);
  ASSERT_EQ(saving.events, (std::vector<std::string>{"Done", "Done"}));
  // A file without a refocus stack: the picture file itself.
  const QString bothFile = QString::fromStdString(both->GetStackPath().string());
  const QString refocusFile = QString::fromStdString(refocusOnly->GetStackPath().string());
  const QString noStacks = QString::fromStdString(both->GetLfpPath().string());
  const QString missing = QString::fromStdString((rig.dir.Path() / "missing-stk.lfp").string());
  // The stack file cut short inside its blocks.
  const fs::path cut = rig.dir.Path() / "cut-stk.lfp";
  {
    std::ifstream in(both->GetStackPath(), std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being read as the
    // declaration of a function.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Keeps the first three quarters, multiplying before dividing: 10 bytes would leave 7. The
    // stream is a temporary and closes at the end of the statement, so the loaders find the file
    // complete.
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() * 3 / 4);
  }
  const QString damaged = QString::fromStdString(cut.string());

  enum Loader { kImageStack, kRefocusStack, kParallaxStack };
  struct Row {
    const char* what;
    Loader loader;
    QString file;
    // Only the LoadImageStack rows use this switch; the other two loaders have no such argument.
    bool withParallax;
    bool canceled;
    const char* signal;
    bool refocus, parallax, parameters;  // which results are present
    // The whole log in order, so an extra line fails too. Canceled rows list none, because the
    // flag is checked before the first line is written.
    std::vector<std::string> lines;
  };
  // clang-format off
  const Row rows[] = {
      {"both stacks", kImageStack, bothFile, true, false, "Done", true, true, true,
       {"INFO Loading cached stack P.", "INFO Done loading cached stack P."}},
      {"both stacks, switch off", kImageStack, bothFile, false, false, "Done", true, false, false,
       {"INFO Loading cached stack P.", "ERROR Error loading cached parallax stack P.",
        "INFO Done loading cached stack P."}},
      {"no parallax stack", kImageStack, refocusFile, true, false, "Done", true, false, false,
       {"INFO Loading cached stack P.", "ERROR Error loading cached parallax stack P.",
        "INFO Done loading cached stack P."}},
      {"no refocus stack", kImageStack, noStacks, true, false, "Error(false)", false, false, false,
       {"INFO Loading cached stack P.", "ERROR Error loading cached stack P."}},
      {"no file", kImageStack, missing, true, false, "Error(false)", false, false, false,
       {"INFO Loading cached stack P.", "ERROR Error loading cached stack P."}},
      {"damaged file", kImageStack, damaged, true, false, "Error(false)", false, false, false,
       {"INFO Loading cached stack P.", "ERROR Error loading cached stack P."}},
      {"canceled", kImageStack, bothFile, true, true, "Error(true)", false, false, false, {}},
      {"refocus stack", kRefocusStack, refocusFile, false, false, "Done", true, false, false,
       {"INFO Loading cached refocus stack P.", "INFO Done loading cached refocus stack P."}},
      {"refocus stack missing", kRefocusStack, noStacks, false, false, "Error(false)", false, false, false,
       {"INFO Loading cached refocus stack P.", "ERROR Error loading cached refocus stack P."}},
      {"refocus load canceled", kRefocusStack, bothFile, false, true, "Error(true)", false, false, false, {}},
      {"parallax stack", kParallaxStack, bothFile, false, false, "Done", false, true, true,
       {"INFO Loading cached parallax stack P.", "INFO Done loading cached parallax stack P."}},
      {"parallax stack missing", kParallaxStack, refocusFile, false, false, "Done", false, false, false,
       {"INFO Loading cached parallax stack P.", "ERROR Error loading cached parallax stack P.",
        "INFO Done loading cached parallax stack P."}},
      {"parallax stack damaged", kParallaxStack, damaged, false, false, "Done", false, false, false,
       {"INFO Loading cached parallax stack P.", "ERROR Error loading cached parallax stack P.",
        "INFO Done loading cached parallax stack P."}},
      {"parallax load canceled", kParallaxStack, bothFile, false, true, "Error(true)", false, false, false, {}},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Log watch and client are new for each row, so results and lines of an earlier row cannot
    // satisfy this one.
    const LogWatch log;
    Client client;
    switch (row.loader) {
      // The braces give each case its own `task`; without them the three declarations would clash
      // in one scope.
      case kImageStack: {
        LFEWorkers::LoadImageStack task(rig.manager, "P", row.file, row.withParallax);
        task.canceled = row.canceled;
        RunHere(task, client, &Client::SlotStacks);
        break;
      }
      case kRefocusStack: {
        // The quality argument goes into the task's reservation; run() does not look at it, so it
        // has no effect on the results expected here.
        LFEWorkers::LoadRefocusStack task(rig.manager, "P", row.file, true);
        task.canceled = row.canceled;
        RunHere(task, client, &Client::SlotRefocusStack);
        break;
      }
      case kParallaxStack: {
        LFEWorkers::LoadParallaxStack task(rig.manager, "P", row.file, true);
        task.canceled = row.canceled;
        RunHere(task, client, &Client::SlotParallaxStack);
        break;
      }
    }
    // Exactly one event is allowed. Error(true) stands for a cancellation and Error(false) for a
    // failed load.
    EXPECT_EQ(client.events, std::vector<std::string>{row.signal});
    EXPECT_EQ(bool(client.refocusStack), row.refocus);
    EXPECT_EQ(bool(client.parallaxStack), row.parallax);
    EXPECT_EQ(bool(client.viewParameters), row.parameters);
    EXPECT_EQ(log.Lines(), row.lines);
  }
}

// A loader cancelled the moment its file has been read.
template <class Load>
class CanceledOnceRead : public Load {
 public:
  using Load::Load;

 protected:
  // The read step calls this after the file has been read and just before the second look at the
  // flag, so the cancellation lands between the two without any timing. `this->` is needed because
  // the member belongs to a base class that depends on the template argument.
  void EngineWorkReturned() override { this->canceled = true; }
};

// A load cancelled while it reads reports the cancellation, hands over none
// of what it read and does not log itself done.
TEST(StackTasksTest, ALoadCanceledWhileReadingReportsCanceled) {
  Rig rig;
  const PictureHandle picture = rig.AddPicture("IMG_0013.lfp", BasicPicture().metadata, BasicPicture().raw);
  Client saving;
  SaveHere(rig, picture, MakeRefocusStack(96, 72, {1.0f, 2.0f}), MakeParallaxStack(96, 72, {{0.1f, 0.2f}}),
           MakeViewParameters(), saving);
  ASSERT_EQ(saving.events, std::vector<std::string>{"Done"});
  const QString file = QString::fromStdString(picture->GetStackPath().string());
  // The three task types have no common signal signature, so each entry wraps its own construction
  // and slot. The text beside it is the one log line expected and also names the entry in a
  // failure.
  const std::vector<std::pair<std::function<void(Client&)>, std::string>> loads = {
      {[&](Client& client) {
         CanceledOnceRead<LFEWorkers::LoadImageStack> task(rig.manager, "P", file, true);
         RunHere(task, client, &Client::SlotStacks);
       },
       "INFO Loading cached stack P."},
      {[&](Client& client) {
         CanceledOnceRead<LFEWorkers::LoadRefocusStack> task(rig.manager, "P", file, false);
         RunHere(task, client, &Client::SlotRefocusStack);
       },
       "INFO Loading cached refocus stack P."},
      {[&](Client& client) {
         CanceledOnceRead<LFEWorkers::LoadParallaxStack> task(rig.manager, "P", file, false);
         RunHere(task, client, &Client::SlotParallaxStack);
       },
       "INFO Loading cached parallax stack P."},
  };
  for (const auto& [load, started] : loads) {
    SCOPED_TRACE(started);
    const LogWatch log;
    Client client;
    load(client);
    EXPECT_EQ(client.events, std::vector<std::string>{"Error(true)"});
    // The file holds both stacks and view parameters, so these would be set if the results were
    // delivered in spite of the flag.
    EXPECT_FALSE(client.refocusStack);
    EXPECT_FALSE(client.parallaxStack);
    EXPECT_FALSE(client.viewParameters);
    // The opening line stands alone: a cancellation at this point logs neither the closing line
    // nor an error.
    EXPECT_EQ(log.Lines(), std::vector<std::string>{started});
  }
}

// A missing parallax stack or missing view parameters do not stop a save, but a missing refocus
// stack does. The task refuses that before it writes anything, and an unreadable picture file
// stops it while the master is being copied, before the commit. In both cases neither file exists
// afterwards, and the log line tells which kind of error it was.
TEST(StackTasksTest, SavesWriteWhatThereIsAndFailAsTheirRowSays) {
  struct Row {
    const char* what;
    bool refocus, parallax, parameters, parallaxEnabled, canceled, pictureFile;
    const char* signal;
    bool fullFile, lowFile;          // written
    // The marks stand in for paths that are known only once the row's picture has been created.
    std::vector<std::string> lines;  // with F for the full file, L for the low-quality file
  };
  // clang-format off
  const Row rows[] = {
      {"everything", true, true, true, true, false, true, "Done", true, true,
       {"INFO Saving stack to F", "INFO Saving stack to L", "INFO Done Saving stack to L",
        "INFO Done Saving stack to F"}},
      {"no parallax stack, parallax enabled", true, false, true, true, false, true, "Done", true, true,
       {"INFO Saving stack to F", "ERROR MISSING Parallax Stack when saving assets for picture: F.",
        "INFO Saving stack to L", "ERROR MISSING Parallax Stack when saving assets for picture: L.",
        "INFO Done Saving stack to L", "INFO Done Saving stack to F"}},
      {"no parallax stack, parallax not enabled", true, false, true, false, false, true, "Done", true, true,
       {"INFO Saving stack to F", "INFO Saving stack to L", "INFO Done Saving stack to L",
        "INFO Done Saving stack to F"}},
      {"no view parameters", true, true, false, true, false, true, "Done", true, true,
       {"INFO Saving stack to F", "INFO Saving stack to L",
        "ERROR MISSING view parameters when saving assets for picture: L.", "INFO Done Saving stack to L",
        "INFO Done Saving stack to F"}},
      {"no refocus stack", false, true, true, true, false, true, "Error(false)", false, false,
       {"INFO Saving stack to F", "ERROR Error saving stack to F."}},
      {"no picture file", true, true, true, true, false, false, "Error(false)", false, false,
       {"INFO Saving stack to F", "ERROR Lfp exception saving refocus stack to F."}},
      {"canceled", true, true, true, true, true, true, "Error(true)", false, false, {}},
  };
  // clang-format on
  int n = 20;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A rig for each row, so the checks that a file does not exist cannot be upset by an earlier
    // save.
    Rig rig;
    const PictureHandle picture =
        rig.AddPicture("IMG_00" + std::to_string(n++) + ".lfp", BasicPicture().metadata, BasicPicture().raw);
    picture->SetParallaxEnabled(row.parallaxEnabled);
    // Removed after the picture was added: the handle stays valid, and the save first notices the
    // loss when it loads the master document.
    if (!row.pictureFile) fs::remove(picture->GetLfpPath());
    const std::string full = picture->GetStackPath().string();
    const std::string low = picture->GetLowQualityStackPath().string();
    const LogWatch log;
    Client client;
    SaveHere(rig, picture, row.refocus ? MakeRefocusStack(96, 72, {1.0f, 2.0f}) : nullptr,
             row.parallax ? MakeParallaxStack(96, 72, {{0.1f, 0.2f}}) : nullptr,
             row.parameters ? MakeViewParameters() : nullptr, client, row.canceled);
    EXPECT_EQ(client.events, std::vector<std::string>{row.signal});
    EXPECT_EQ(fs::exists(full), row.fullFile);
    EXPECT_EQ(fs::exists(low), row.lowFile);
    std::vector<std::string> lines;
    // A copy, because the marks are replaced in it while the row itself is constant.
    for (std::string line : row.lines) {
      for (const auto& [mark, path] : {std::pair<std::string, std::string>{" F", " " + full}, {" L", " " + low}}) {
        const std::size_t at = line.find(mark);
        // The mark must end the line or be followed by a full stop. In "ERROR Lfp exception
        // saving..." the search for " L" hits " Lfp", where the next character is "f", so that
        // word is left alone.
        if (at != std::string::npos && (at + 2 == line.size() || line[at + 2] == '.')) {
          line.replace(at, 2, path);
        }
      }
      lines.push_back(line);
    }
    EXPECT_EQ(log.Lines(), lines);
    // Applies to the rows without a parallax stack, and these have view parameters, so a missing
    // result is a real failure. The images shrink to a third, yet 300 and 200 are stored as given.
    if (row.lowFile && !row.parallax) {
      // Without a parallax stack the pitch ratio is not scaled.
      const SharedViewParameterPtr written = LFEIO::ViewParameter::Load(picture->GetLowQualityStackPath());
      ASSERT_TRUE(written);
      EXPECT_EQ(written->pitchRatio.x, 300.0f);
      EXPECT_EQ(written->pitchRatio.y, 200.0f);
    }
  }
}

// The full file is committed before the low-quality save starts, and that save handles its own
// exceptions, so the outer task still reports Done.
TEST(StackTasksTest, AFailedLowQualitySaveLeavesTheFullSave) {
  // The low-quality stack of a stack too small to divide by three cannot be
  // coded; its failure is its own.
  Rig rig;
  const PictureHandle picture = rig.AddPicture("IMG_0030.lfp", BasicPicture().metadata, BasicPicture().raw);
  const LogWatch log;
  Client client;
  // 2 / 3 is 0 in integer division, which gives the low-quality stack a display size of 0 by 0.
  SaveHere(rig, picture, MakeRefocusStack(2, 2, {1.0f}), nullptr, MakeViewParameters(), client);
  EXPECT_EQ(client.events, std::vector<std::string>{"Done"});
  EXPECT_TRUE(fs::exists(picture->GetStackPath()));
  EXPECT_FALSE(fs::exists(picture->GetLowQualityStackPath()));
  const std::vector<std::string> lines = log.Lines();
  // Looks for this single line rather than comparing the whole log. Its wording is that of the
  // general error, not the one used for an Lfp exception.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "ERROR Error saving stack to " + picture->GetLowQualityStackPath().string() + "."),
            lines.end());
}

// A stack file that cannot take its name (a folder sits there) is a failed
// save: Error, not Done, no low-quality file after it, and nothing of the
// write left beside it.
TEST(StackTasksTest, AStackThatCannotTakeItsNameFailsTheSaveAndLeavesNothing) {
  Rig rig;
  const PictureHandle picture = rig.AddPicture("IMG_0031.lfp", BasicPicture().metadata, BasicPicture().raw);
  // Creates the stack path itself as a folder, with a child in it whose survival is checked after
  // the save.
  fs::create_directories(picture->GetStackPath() / "taken");
  std::set<fs::path> before;
  // Taken after the folder was made, so the save is the only difference between the two listings.
  // Sets are used because a directory is listed in no particular order.
  for (const fs::directory_entry& entry : fs::directory_iterator(picture->GetStackPath().parent_path())) {
    before.insert(entry.path());
  }
  Client client;
  SaveHere(rig, picture, MakeRefocusStack(96, 72, {1.0f, 2.0f}), MakeParallaxStack(96, 72, {{0.1f, 0.2f}}),
           MakeViewParameters(), client);
  // The failure leaves the task's save step before the low-quality save is reached, hence the
  // single event here and the missing second file below.
  EXPECT_EQ(client.events, std::vector<std::string>{"Error(false)"});
  EXPECT_TRUE(fs::exists(picture->GetStackPath() / "taken"));
  std::set<fs::path> after;
  for (const fs::directory_entry& entry : fs::directory_iterator(picture->GetStackPath().parent_path())) {
    after.insert(entry.path());
  }
  // Any temporary file that the write left in this folder would show up as an extra entry.
  EXPECT_EQ(after, before);
  EXPECT_FALSE(fs::exists(picture->GetLowQualityStackPath()));
}

// The refocus stack the picture view shows, through the program's own path:
// the two-plane picture processed by a controller (its slices stored in the
// order their tiles finished), the stack file loaded and decoded by a new
// controller, as the picture view opens it. The slices are coded in the
// order they arrive, and a slice must keep its detail wherever it comes:
// the four other runs store the same slices in shuffled orders through the
// stack save, one processing serving all five. In every run, the stored
// slice with the most of a plane's detail is the one nearest its lambda.
TEST(StackTasksTest, TheSharpestStoredSliceOnEachPlaneIsThePlanesOwnInEveryArrivalOrder) {
#if defined(KELVO_TSAN)
  // Its threads are the controller's and the stack tasks', which the other
  // tests here show the checker; a full-size stack coded five times would
  // only make the run long.
  GTEST_SKIP() << "the stored stacks' detail, not their threads";
#endif
  // Planes at -3 and 4 before a back plane at 7: both outside the lambdas
  // within 2 of 0, where the engine's reconstruction blurs on purpose (there
  // a slice a step away from a plane can hold more of its detail than the
  // plane's own), each with a slice of the stack within a quarter of a
  // lambda of it and the slices beside that one a lambda away. Farther out,
  // as at -5, the lenslets' dots grow and leave the plane's own slice only a
  // little ahead of the next.
  const TwoPlaneDepths depths{-3.0f, 4.0f, 7.0f};
  const CameraPicture& source = TwoPlanePicture(depths);
  Rig rig;
  const PictureHandle picture = rig.AddPicture("IMG_0080.lfp", source.metadata, source.raw);
  SharedQRefocusStackPtr computed;
  {
    ImageController processing(rig.manager, picture, 0);
    // The spies exist before the work is requested, so a signal that comes early is not missed.
    QSignalSpy saved(&processing, &ImageController::StackCacheCompleted);
    QSignalSpy errors(&processing, &ImageController::Error);
    processing.Reprocess();
    // Waiting for either signal ends the wait as soon as processing fails, instead of after the
    // full ten minutes. The wait also keeps the event loop running, which signals queued from
    // other threads depend on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !saved.isEmpty() || !errors.isEmpty(); }, 600000));
    ASSERT_TRUE(errors.isEmpty());
    // The shared pointer keeps the computed stack alive after the controller is gone; later runs
    // compare with it and shuffle copies of it.
    computed = processing.refocusStack;
    processing.CancelTasks();
  }
  ASSERT_TRUE(computed);
  // A single width is passed on below to measure detail, so the display must be square.
  ASSERT_EQ(computed->displayWidth, computed->displayHeight);
  const std::array<PlaneBox, 3> all = TwoPlaneBoxes(depths);
  // Only the first two of the three boxes are measured.
  const std::vector<PlaneBox> planes(all.begin(), all.begin() + 2);
  std::vector<SceneDetail> details;
  // Built once for both planes, because the reference detail is the same in all five runs.
  for (const PlaneBox& box : planes) details.emplace_back(source, computed->displayWidth, box);
  Client saving;
  for (unsigned run = 0; run < 5; ++run) {
    SCOPED_TRACE(testing::Message() << "run " << run);
    // No task of the last controller still reads the file.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.manager->State().tasks == 0; }, 60000));
    // The slices the file is expected to hold: in run 0 the order the controller stored, later the
    // shuffled one.
    auto stored = computed;
    if (run > 0) {
      // A copy, so `computed` keeps its order and each run shuffles from the same start. Lambda
      // and image form one pair and move together.
      auto shuffled = std::make_shared<LFEIO::QRefocusStack>(*computed);
      // Seeded with the run number: the four orders come from different seeds, and a failing run
      // can be repeated.
      std::mt19937 random(run);
      std::shuffle(shuffled->images.begin(), shuffled->images.end(), random);
      // Overwrites the stack file of the run before at the same path. No parallax stack or view
      // parameters are given, since only the refocus slices are measured.
      SaveHere(rig, picture, shuffled, nullptr, nullptr, saving);
      // The client collects the events of all runs, so the last one belongs to this save.
      ASSERT_EQ(saving.events.back(), "Done");
      stored = shuffled;
    }
    // A new controller holds no stack yet, so what it shows must come from the file just written.
    ImageController viewer(rig.manager, picture, 1);
    QSignalSpy loaded(&viewer, &ImageController::HighQualityStackLoadCompleted);
    viewer.RequestStackLoad();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !loaded.isEmpty(); }, 60000));
    ASSERT_TRUE(viewer.refocusStack);
    const auto& slices = viewer.refocusStack->images;
    std::vector<float> order;
    std::vector<float> arrived;
    for (const auto& slice : slices) {
      ASSERT_EQ(slice.second.size(), QSize(computed->displayWidth, computed->displayHeight));
      order.push_back(slice.first);
    }
    for (const auto& slice : stored->images) arrived.push_back(slice.first);
    // Stored as they arrived, each image with its own lambda.
    ASSERT_EQ(order, arrived);
    for (std::size_t p = 0; p < planes.size(); ++p) {
      SCOPED_TRACE(testing::Message() << "plane at " << planes[p].lambda);
      std::vector<double> detail;
      for (const auto& slice : slices) detail.push_back(details[p].Of(slice.second));
      // Finds the lambda with the smallest distance to the plane. For a plane at 4, slices at 3.9
      // and 4.9 would be 0.1 and 0.9 away, so 3.9 would be chosen.
      const auto nearest = std::min_element(order.begin(), order.end(), [&](float a, float b) {
        return std::abs(a - planes[p].lambda) < std::abs(b - planes[p].lambda);
      });
      // `detail` was filled in the order of the slices, so a position in it is also a position in
      // `order`.
      const std::size_t sharpest = std::size_t(std::max_element(detail.begin(), detail.end()) - detail.begin());
      // Compares lambdas rather than positions, so the check means the same in every shuffled
      // order. A failure prints all values to show how close the runner-up was.
      EXPECT_EQ(order[sharpest], *nearest)
          << "detail " << testing::PrintToString(detail) << " of the slices at " << testing::PrintToString(order);
    }
    // Ends the viewer's tasks before it goes out of scope; the wait at the top of the next run
    // then makes sure that none is left before the file is overwritten.
    viewer.CancelTasks();
  }
}

}  // namespace
