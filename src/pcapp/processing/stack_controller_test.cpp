/*
 * Checks the stack rewrite by writing real stack files, running it and loading the result back.
 * The fixtures are lopsided on purpose: a marker in one corner of each image and of the depth
 * image, and viewpoints with unlike coordinates, so where they land shows which rotation was
 * applied. WriteStackFile builds the input from a picture the rig has already added, since it
 * copies that picture's master document. Two tests call run() on their own thread and read the
 * events straight afterwards; another goes through StackController and the global pool and has to
 * wait in the event loop. The last one checks the size and orientation helpers on plain numbers.
 */
#include "pcapp/processing/stack_controller.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QString>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "json/json.h"
#include "lfe/foundation/geometry.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/orientation.h"
#include "lfe/lfp/edof_parallax_stack.h"
#include "lfe/lfp/lfp.h"
#include "lfe/lfp/refocus_stack.h"
#include "lfe/lfp/view_parameter.h"
#include "pcapp/processing/lfe_manager.h"
#include "pcapp/processing/tasks_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace TasksTest;

// Unequal sides, so that a quarter turn shows as 48 x 64.
constexpr int kWidth = 64;
constexpr int kHeight = 48;
// Like the other numbers compared exactly below, these are exact binary fractions, so a round trip
// through the file need not lose anything.
const std::vector<float> kLambdas = {-1.0f, 2.0f};
// The coordinates differ in size within each view, so a turn that forgets to swap x and y, or
// negates the wrong one, gives a different point.
const std::vector<LFE::NormPoint2F> kViews = {{0.25f, 0.125f}, {-0.125f, 0.375f}};

// A dark image with a red marker in its top-left corner.
QImage MarkedImage(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(qRgb(20, 40, 90));
  // The marker takes a quarter of each side, 16 x 12 pixels at 64 x 48, which leaves
  // MarkerCorner's sampling point at (4, 3) well inside it.
  for (int y = 0; y < height / 4; ++y) {
    for (int x = 0; x < width / 4; ++x) image.setPixel(x, y, qRgb(240, 30, 30));
  }
  return image;
}

// Which corner of the image holds the marker: "tl", "tr", "bl" or "br";
// empty when none or several look red.
std::string MarkerCorner(const QImage& image) {
  std::string found;
  const int w = image.width();
  const int h = image.height();
  // Sampled a sixteenth in from the edges: at 64 x 48 the points are (4, 3), (59, 3), (4, 44) and
  // (59, 44).
  const struct {
    const char* name;
    int x, y;
  } corners[] = {{"tl", w / 16, h / 16},
                 {"tr", w - 1 - w / 16, h / 16},
                 {"bl", w / 16, h - 1 - h / 16},
                 {"br", w - 1 - w / 16, h - 1 - h / 16}};
  for (const auto& c : corners) {
    const QColor colour = image.pixelColor(c.x, c.y);
    // Red decides, 240 in the marker against 20 around it; the background's blue of 90 passes the
    // second test as well. The wide margins tolerate colours that shift a little in storage.
    if (colour.red() > 150 && colour.blue() < 100) {
      if (!found.empty()) return "";
      found = c.name;
    }
  }
  return found;
}

// A depth image 8 x 6 with a high corner at the top left.
std::shared_ptr<LFE::Image<LFE::Color1<float>>> MarkedDepth() {
  auto depth = std::make_shared<LFE::Image<LFE::Color1<float>>>(8, 6);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 8; ++x) (*depth)(x, y).v = (x < 3 && y < 2) ? 5.0f : -1.0f;
  }
  return depth;
}

// Names of all high corners are joined, so two of them give a text such as "tltr" that matches no
// expected corner. The threshold 2 lies midway between the -1 and 5 of MarkedDepth, which leaves
// room for resampling.
std::string DepthCorner(const LFE::Image<LFE::Color1<float>>& depth) {
  const int w = depth.Width() - 1;
  const int h = depth.Height() - 1;
  std::string found;
  const struct {
    const char* name;
    int x, y;
  } corners[] = {{"tl", 0, 0}, {"tr", w, 0}, {"bl", 0, h}, {"br", w, h}};
  for (const auto& c : corners) {
    if (depth(c.x, c.y).v > 2.0f) found += c.name;
  }
  return found;
}

// The stack file of a picture, written as the stack save writes one.
void WriteStackFile(const PictureHandle& picture, bool withParallax) {
  LFEIO::QRefocusStack refocus(kWidth, kHeight, 0.0f, -1);
  refocus.depthImage = MarkedDepth();
  for (float lambda : kLambdas) refocus.images.emplace_back(lambda, MarkedImage(kWidth, kHeight));
  LFEIO::Lfp source(picture->GetLfpPath());
  source.Load();
  LFEIO::Lfp file(picture->GetStackPath());
  // The master starts as a copy of the picture file's, so that file must exist and have one; the
  // saves below then add their entries to it.
  file.SetMaster(std::make_unique<json::Value>(*source.ReadMaster()));
  if (withParallax) {
    LFEIO::QEdofParallaxStack parallax(kWidth, kHeight, -1);
    for (const LFE::NormPoint2F& view : kViews) parallax.images.emplace_back(view, MarkedImage(kWidth, kHeight));
    parallax.Save(file, true);
    LFEIO::ViewParameter parameters;
    // A recognisable value: the tests look for 10 to tell whether these parameters reached the
    // target.
    parameters.pitchRatio = LFE::Point2F(10.0f, 20.0f);
    parameters.Save(file);
  }
  refocus.Save(file, true);
  file.Commit();
}

// Runs the worker here; its signals reach the client directly.
void RunWorker(UpdateStackWorker& worker, Client& client) {
  // The callers pass no error slot to the worker, so Error is recorded here instead. Worker and
  // client live on the same thread, so Done arrives directly too and the events are complete when
  // run() returns.
  QObject::connect(
      &worker, &UpdateStackWorker::Error, &client, [&client] { client.events.push_back("Error"); },
      Qt::DirectConnection);
  // The worker belongs to the caller, as a local or in a unique_ptr, and must not be deleted as a
  // finished runnable.
  worker.setAutoDelete(false);
  worker.run();
}

TEST(StackControllerTest, TurnsRotateImagesDepthAndViewpointsTogether) {
  Rig rig;
  const PictureHandle picture = rig.AddPicture("IMG_0050.lfp", BasicPicture().metadata, BasicPicture().raw);
  WriteStackFile(picture, true);
  const QString lfp = QString::fromStdString(picture->GetLfpPath().string());
  const QString stack = QString::fromStdString(picture->GetStackPath().string());
  const struct {
    int turns;
    const char* corner;  // of the image marker
    bool swapped;
    // (x, y) turned by the same rotation: -90 degrees a turn, y downwards.
    LFE::NormPoint2F (*turn)(LFE::NormPoint2F);
  } rows[] = {
      {0, "tl", false, [](LFE::NormPoint2F p) { return p; }},
      {1, "bl", true, [](LFE::NormPoint2F p) { return LFE::NormPoint2F(p.y, -p.x); }},
      {2, "br", false, [](LFE::NormPoint2F p) { return LFE::NormPoint2F(-p.x, -p.y); }},
      {3, "tr", true, [](LFE::NormPoint2F p) { return LFE::NormPoint2F(-p.y, p.x); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.turns);
    // Each turn has its own target, so a file left by an earlier row cannot satisfy a later one.
    const fs::path target = rig.dir.Path() / ("upload" + std::to_string(row.turns) + ".lfp");
    const QString targetText = QString::fromStdString(target.string());
    Client client;
    UpdateStackWorker worker(lfp, stack, 1.75f, row.turns, targetText, true, &client, SLOT(SlotPath(QString)), nullptr);
    RunWorker(worker, client);
    ASSERT_EQ(client.events, std::vector<std::string>{"Done"});
    EXPECT_EQ(client.path, targetText);

    const SharedQRefocusStackPtr refocus = LFEIO::QRefocusStack::Load(target.wstring(), -1, nullptr);
    ASSERT_TRUE(refocus);
    EXPECT_EQ(refocus->defaultLambda, 1.75f);
    const QSize size = row.swapped ? QSize(kHeight, kWidth) : QSize(kWidth, kHeight);
    EXPECT_EQ(QSize(refocus->displayWidth, refocus->displayHeight), size);
    ASSERT_EQ(refocus->images.size(), 2u);
    for (const auto& [lambda, image] : refocus->images) {
      EXPECT_EQ(image.size(), size);
      EXPECT_EQ(MarkerCorner(image), row.corner);
    }
    ASSERT_TRUE(refocus->depthImage);
    // Without a turn the depth image must keep its 8 x 6 pixels exactly. A turned one is expected
    // back at 20 x 20, where only the high corner can still be compared.
    if (row.turns == 0) {
      EXPECT_TRUE(SamePixels(*refocus->depthImage, *MarkedDepth()));
    } else {
      EXPECT_EQ(refocus->depthImage->Size(), LFE::SizeI(20, 20));
      EXPECT_EQ(DepthCorner(*refocus->depthImage), row.corner);
    }
    // The lambdas still read back without the images.
    EXPECT_EQ(LFEManager::ReadStackLambdas(targetText), kLambdas);

    const SharedQEdofParallaxStackPtr parallax = LFEIO::QEdofParallaxStack::Load(target.wstring(), -1, nullptr);
    ASSERT_TRUE(parallax);
    EXPECT_EQ(QSize(parallax->displayWidth, parallax->displayHeight), size);
    ASSERT_EQ(parallax->images.size(), 2u);
    // Compared by index, so the views must also keep their stored order.
    for (std::size_t i = 0; i < 2; ++i) {
      const LFE::NormPoint2F expected = row.turn(kViews[i]);
      EXPECT_FLOAT_EQ(parallax->images[i].first.x, expected.x);
      EXPECT_FLOAT_EQ(parallax->images[i].first.y, expected.y);
      EXPECT_EQ(MarkerCorner(parallax->images[i].second), row.corner);
    }
    const SharedViewParameterPtr parameters = LFEIO::ViewParameter::Load(target);
    ASSERT_TRUE(parameters);
    // The pitch ratio is carried over unturned: x stays 10 even when the image sides are swapped.
    EXPECT_EQ(parameters->pitchRatio.x, 10.0f);
  }
}

// A rewrite that fails once the stack is turned, with something that is no
// picture-file error.
class FailingWorker : public UpdateStackWorker {
 public:
  using UpdateStackWorker::UpdateStackWorker;

 protected:
  void StackTurned() override { throw std::bad_alloc(); }
};

// Each row spoils one thing and keeps the rest valid, so the error can be traced to it. An empty
// target stands for the usual upload.lfp in the rig's folder.
TEST(StackControllerTest, EveryFailureIsAnError) {
  Rig rig;
  const PictureHandle picture = rig.AddPicture("IMG_0051.lfp", BasicPicture().metadata, BasicPicture().raw);
  WriteStackFile(picture, true);
  const QString lfp = QString::fromStdString(picture->GetLfpPath().string());
  const QString stack = QString::fromStdString(picture->GetStackPath().string());
  const fs::path damaged = rig.dir.Path() / "damaged-stk.lfp";
  {
    // The stack file cut short inside its blocks.
    std::ifstream in(picture->GetStackPath(), std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The temporary stream closes at the end of the statement, so the shortened file is complete
    // before a worker opens it.
    std::ofstream(damaged, std::ios::binary) << bytes.substr(0, bytes.size() * 2 / 3);
  }
  const QString damagedText = QString::fromStdString(damaged.string());
  const QString missing = QString::fromStdString((rig.dir.Path() / "missing-stk.lfp").string());
  const QString noFolder = QString::fromStdString((rig.dir.Path() / "no" / "such" / "upload.lfp").string());
  const struct {
    const char* what;
    bool failingStep;
    QString lfp, stack, target;
  } rows[] = {
      {"a step raising std::bad_alloc", true, lfp, stack, ""},
      {"a damaged stack file", false, lfp, damagedText, ""},
      {"no stack file", false, lfp, missing, ""},
      {"no picture file", false, missing, stack, ""},
      {"a target that cannot be written", false, lfp, stack, noFolder},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const QString target =
        row.target.isEmpty() ? QString::fromStdString((rig.dir.Path() / "upload.lfp").string()) : row.target;
    Client client;
    std::unique_ptr<UpdateStackWorker> worker =
        row.failingStep ? std::make_unique<FailingWorker>(row.lfp, row.stack, 0.0f, 1, target, true, &client,
                                                          SLOT(SlotPath(QString)), nullptr)
                        : std::make_unique<UpdateStackWorker>(row.lfp, row.stack, 0.0f, 1, target, true, &client,
                                                              SLOT(SlotPath(QString)), nullptr);
    RunWorker(*worker, client);
    // Comparing the whole list also rules out a second Error or a Done beside it.
    EXPECT_EQ(client.events, std::vector<std::string>{"Error"});
    // A failure must leave no target behind; rows sharing upload.lfp depend on that as well.
    EXPECT_FALSE(fs::exists(target.toStdString()));
  }
}

// Receives the controller's results through the global pool.
class UploadClient : public QObject {
  Q_OBJECT

 public:
  std::vector<std::string> events;
  QString path;

 public slots:
  // Found at run time by its text, so the name and argument type must match the SLOT() text given
  // to UpdateStack.
  void UploadPicture(QString p) {
    path = p;
    events.push_back("Done");
  }
  void ImageControllerError() { events.push_back("Error"); }
};

// The file holds perspective views in every row, so their absence from the target can only come
// from the picture's two flags.
TEST(StackControllerTest, OnlyAFinishedPerspectiveIsRewritten) {
  Rig rig;
  const struct {
    bool enabled, ready, parallaxInFile;
  } rows[] = {{true, true, true}, {true, false, true}, {false, true, true}};
  int n = 52;
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string("enabled ") + (row.enabled ? "yes" : "no") + ", ready " + (row.ready ? "yes" : "no"));
    const PictureHandle picture =
        rig.AddPicture("IMG_00" + std::to_string(n++) + ".lfp", BasicPicture().metadata, BasicPicture().raw);
    WriteStackFile(picture, row.parallaxInFile);
    // Both flags must be set before UpdateStack, which reads them during the call rather than
    // later on the pool.
    picture->SetParallaxEnabled(row.enabled);
    picture->SetParallaxReady(row.ready);
    const QString target = QString::fromStdString((rig.dir.Path() / ("up" + std::to_string(n) + ".lfp")).string());
    UploadClient client;
    StackController controller(picture);
    controller.UpdateStack(target, 0.5f, 0, &client, SLOT(UploadPicture(QString)), SLOT(ImageControllerError()));
    // The result is queued to this thread and arrives only while its event loop runs, which qWait
    // does. The wait gives up after about ten seconds (2000 x 5 ms).
    for (int i = 0; i < 2000 && client.events.empty(); ++i) QTest::qWait(5);
    ASSERT_EQ(client.events, std::vector<std::string>{"Done"});
    EXPECT_EQ(client.path, target);
    const bool rewritten = row.enabled && row.ready;
    EXPECT_EQ(bool(LFEIO::QEdofParallaxStack::Load(target.toStdWString(), -1, nullptr)), rewritten);
    // The stack's own view parameters come only with its perspective views.
    const SharedViewParameterPtr parameters = LFEIO::ViewParameter::Load(target.toStdString());
    // The value is tested, not mere presence, so view parameters with another pitch ratio do not
    // count as the stack's own.
    EXPECT_EQ(parameters && parameters->pitchRatio.x == 10.0f, rewritten);
    const SharedQRefocusStackPtr refocus = LFEIO::QRefocusStack::Load(target.toStdWString(), -1, nullptr);
    ASSERT_TRUE(refocus);
    EXPECT_EQ(refocus->defaultLambda, 0.5f);
  }
}

TEST(StackControllerTest, FitSizeAndTurnsToOrientation) {
  // The shorter side is truncated, not rounded: 1001 x 1000 in 1000 gives 999.0009, hence 999, and
  // 1 x 1000 in 10 gives 0.01, hence a width of 0.
  const struct {
    int width, height, side, outWidth, outHeight;
  } fits[] = {
      {3000, 2000, 1080, 1080, 720}, {2000, 3000, 300, 200, 300}, {500, 500, 300, 300, 300},
      {1000, 333, 100, 100, 33},     {1, 1000, 10, 0, 10},        {1001, 1000, 1000, 1000, 999},
  };
  for (const auto& f : fits) {
    // Starting at -1 shows that both results are really written, even where 0 is expected.
    int w = -1;
    int h = -1;
    FitSize(f.width, f.height, f.side, &w, &h);
    EXPECT_EQ(w, f.outWidth) << f.width << "x" << f.height << " in " << f.side;
    EXPECT_EQ(h, f.outHeight) << f.width << "x" << f.height << " in " << f.side;
  }
  // Turns outside 1 to 3 are not reduced modulo 4: -3 gives upright, not the orientation of 1.
  const struct {
    int turns;
    LFE::ImageOrientation orientation;
  } orientations[] = {{0, LFE::OrientationUpright},  {1, LFE::OrientationRotate270}, {2, LFE::OrientationRotate180},
                      {3, LFE::OrientationRotate90}, {4, LFE::OrientationUpright},   {-1, LFE::OrientationUpright},
                      {-3, LFE::OrientationUpright}};
  for (const auto& o : orientations) EXPECT_EQ(TurnsToOrientation(o.turns), o.orientation) << o.turns;
}

}  // namespace

#include "stack_controller_test.moc"
