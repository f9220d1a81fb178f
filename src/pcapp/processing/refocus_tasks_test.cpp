/*
 * Runs the refocus tasks on prepared pictures and holds the results against the engine called
 * alone, against references computed here, or against each other's sharpness. Tests of the normal
 * path launch through a rig's manager and wait until the client's slots have recorded the events.
 * Tests of exact log lines and early ends build the task on the stack, connect it directly and
 * call run() on their own thread. Either way the outcome is read from a Client, which keeps the
 * event names and the last result.
 */
#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <algorithm>
#include <array>
#include <cmath>
#include <atomic>
#include <latch>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "lfe/foundation/aperture.h"
#include "lfe/foundation/configuration.h"
#include "lfe/foundation/lambda_cluster.h"
#include "lfe/foundation/subsampling.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/lfp/refocus_stack.h"
#include "lfe/lfp/stack_image_traits.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/refocus/depth_map_algorithm.h"
#include "lfe/refocus/depth_map_state.h"
#include "lfe/refocus/refocus_blended.h"
#include "lfe/refocus/refocus_simple.h"
#include "pcapp/processing/builtin_noise_profiles.h"
#include "pcapp/processing/depth_state.h"
#include "pcapp/processing/lfe_workers.h"
#include "pcapp/processing/refocus_tile.h"
#include "pcapp/processing/tasks_test_support.h"

namespace {

using namespace TasksTest;

// SLOT turns these into text, so the compiler does not notice when a slot of Client is renamed or
// its parameters change; the strings have to be kept in step by hand.
const char* const kTileDone = SLOT(SlotTile(QImage, SharedRefocusTilePtr));
const char* const kTileCanceled = SLOT(SlotTileCanceled(SharedRefocusTilePtr));

// A tile over `region` of an output of `size` at `lambda`, of the picture.
SharedRefocusTilePtr Tile(const Processed& picture, LFE::SizeI size, LFE::RectangleI region, float lambda,
                          int quality = 3) {
  auto tile = std::make_shared<RefocusTile>();
  tile->priority = 200;
  tile->lambda = lambda;
  tile->outputSize = size;
  tile->region = region;
  tile->quality = quality;
  // Shared with the picture, not copied. A test that resets one of these in the tile drops only
  // the tile's hold, and the picture stays whole for the tests after it.
  tile->lightfield = picture.lightfield;
  tile->metadata = picture.metadata;
  tile->depth = picture.depth;
  return tile;
}

// The renderers' aperture, as the tile tasks build it.
LFE::HexAperture Aperture(const LFE::HexLightfield<LFE::Color4<float>>& lf) {
  // Has to stay the same expression as TileAperture in the tasks, because the images made with it
  // are compared for exact equality.
  return LFE::HexAperture(lf.Logic().NominalApertureFraction(), lf.Model().Rotation(), false);
}

// Renders one tile through the rig's manager.
QImage RenderThroughManager(Rig& rig, const SharedRefocusTilePtr& tile, int kind) {
  // Kind 1 is the fast renderer, 2 the blended one and 3 the extended depth of field.
  Client client;
  rig.manager->LaunchRefocus(tile, kind, "P", &client, kTileDone, kTileCanceled, 0);
  // Without an answer the caller gets a null image, and the comparison it makes with that fails.
  if (!client.WaitFor(1)) return {};
  EXPECT_EQ(client.events[0], "Done");
  // Compares pointers: the signal must bring back the very tile that was launched, not an equal
  // one.
  EXPECT_EQ(client.tile, tile);
  EXPECT_EQ(client.image.size(), QSize(tile->region.width, tile->region.height));
  return client.image;
}

// The mean squared difference of neighbouring luminances over the
// normalised box: high where the picture is in focus.
double Sharpness(const QImage& image, double x0, double y0, double x1, double y1) {
  const auto luma = [&](int x, int y) { return qGray(image.pixel(x, y)); };
  double sum = 0;
  int n = 0;
  // The bound applies to the neighbour, so no pixel outside the box is read. For a box from 0 to
  // 0.5 of an image 144 high, y runs from 0 to 70 and the last neighbour is row 71.
  for (int y = static_cast<int>(y0 * image.height()); y + 1 < static_cast<int>(y1 * image.height()); ++y) {
    for (int x = static_cast<int>(x0 * image.width()); x + 1 < static_cast<int>(x1 * image.width()); ++x) {
      const double dx = luma(x + 1, y) - luma(x, y);
      const double dy = luma(x, y + 1) - luma(x, y);
      sum += dx * dx + dy * dy;
      ++n;
    }
  }
  // A box too small to hold a pair of neighbours leaves n at 0. The quotient is then not a number,
  // and any EXPECT_GT made with it fails.
  return sum / n;
}

const std::array<PlaneBox, 3> kPlaneBoxes = TwoPlaneBoxes();

// Checks two things: each tile equals what the engine renders when called directly with the same
// arguments, and each plane is sharper in the picture refocused at its own lambda than in the
// other two.
TEST(RefocusTasksTest, ABlendedTileAtAPlanesLambdaIsSharpestOnThatPlaneAndIsTheEngineAlonesImage) {
  const Processed& planes = ProcessedTwoPlanes();
  Rig rig;
  const LFE::SizeI size(144, 144);
  const NoiseProfileProvider profiles;
  // Holds no flag, so the direct engine calls cannot be cancelled.
  LFE::ThreadStatusBoolPtr never(nullptr);
  std::vector<QImage> images;
  for (const PlaneBox& plane : kPlaneBoxes) {
    SCOPED_TRACE(testing::Message() << "refocused at " << plane.lambda);
    // The whole picture, and its right half as a tile of its own.
    for (const LFE::RectangleI region : {LFE::RectangleI(0, 0, 144, 144), LFE::RectangleI(72, 0, 72, 144)}) {
      const QImage image = RenderThroughManager(rig, Tile(planes, size, region, plane.lambda), 2);
      const LFE::ImageAperture aperture(Aperture(*planes.lightfield), LFE::SizeI(128, 128));
      LFE::Image<LFE::Color4<float>> alone(region.width, region.height);
      LFE::RefocusBlended(size, aperture, plane.lambda)(*planes.lightfield, *planes.depth->state, region.x, region.y,
                                                        alone, profiles, never);
      // Exact equality, for the right half as well: a tile rendered without its region's offset
      // would show the picture's left half and fail here.
      EXPECT_EQ(image, LFEIO::ToQImage(alone)) << "region at " << region.x;
      // Keeps the whole pictures only, one for each plane in the order of kPlaneBoxes, so that
      // images[p] is the one refocused on plane p.
      if (region.x == 0) images.push_back(image);
    }
  }
  ASSERT_EQ(images.size(), 3u);
  for (std::size_t p = 0; p < 3; ++p) {
    const PlaneBox& box = kPlaneBoxes[p];
    SCOPED_TRACE(testing::Message() << "plane at " << box.lambda);
    // The same box is measured in all three pictures. For p = 0, box 0 must score higher in
    // images[0] than in images[1] and images[2].
    const double inFocus = Sharpness(images[p], box.x0, box.y0, box.x1, box.y1);
    for (std::size_t q = 0; q < 3; ++q) {
      if (q != p) {
        EXPECT_GT(inFocus, Sharpness(images[q], box.x0, box.y0, box.x1, box.y1))
            << "against the tile at " << kPlaneBoxes[q].lambda;
      }
    }
  }
}

TEST(RefocusTasksTest, TheFastTilesQualityChoosesItsSamplingPattern) {
  const Processed& planes = ProcessedTwoPlanes();
  Rig rig;
  const LFE::SizeI size(96, 96);
  const NoiseProfileProvider profiles;
  LFE::ThreadStatusBoolPtr never(nullptr);
  const LFE::ImageAperture aperture(Aperture(*planes.lightfield), LFE::SizeI(128, 128));
  // Renders without the manager. The constant arguments have to match those in
  // ComputeRefocusedImageFast::run, so that the sampling pattern is the one thing that varies.
  const auto alone = [&](LFE::SubsamplingPattern pattern) {
    LFE::Image<LFE::Color4<float>> out(size);
    LFE::RefocusSimple(size, aperture, 1.0f, 1.0f, pattern, 0.0f, 0.0f, 0.0f, 0.0f)(*planes.lightfield, 0, 0, out,
                                                                                    profiles, never);
    return LFEIO::ToQImage(out);
  };
  const QImage checkerboard = alone(LFE::SubsamplingCheckerboard);
  const QImage every = alone(LFE::SubsamplingNone);
  const QImage evenRowsColumns = alone(LFE::SubsamplingEvenRowsColumns);
  // The patterns show: each renders another image.
  ASSERT_NE(checkerboard, every);
  // If two patterns gave the same image, the rows below could not tell which one the task had
  // chosen.
  ASSERT_NE(checkerboard, evenRowsColumns);
  ASSERT_NE(every, evenRowsColumns);
  struct Row {
    int quality;
    // A reference, so the three images above must outlive the rows.
    const QImage& want;
  };
  // Only 2 and 3 have a pattern of their own. The other rows take values below, between and above
  // them to show that they all fall back to even rows and columns.
  for (const Row& row : {Row{2, checkerboard}, Row{3, every}, Row{1, evenRowsColumns}, Row{4, evenRowsColumns},
                         Row{0, evenRowsColumns}, Row{-2, evenRowsColumns}}) {
    SCOPED_TRACE(testing::Message() << "quality " << row.quality);
    EXPECT_EQ(RenderThroughManager(rig, Tile(planes, size, LFE::RectangleI(0, 0, 96, 96), 1.0f, row.quality), 1),
              row.want);
  }
}

TEST(RefocusTasksTest, TheExtendedDepthOfFieldTileIsSharpOnEveryPlane) {
  const Processed& planes = ProcessedTwoPlanes();
  Rig rig;
  const LFE::SizeI size(144, 144);
  const LFE::RectangleI whole(0, 0, 144, 144);
  // The lambda of 0 is a filler, as the extended depth of field task does not read it.
  const QImage edof = RenderThroughManager(rig, Tile(planes, size, whole, 0.0f), 3);
  for (const PlaneBox& box : kPlaneBoxes) {
    SCOPED_TRACE(testing::Message() << "plane at " << box.lambda);
    const double focused =
        Sharpness(RenderThroughManager(rig, Tile(planes, size, whole, box.lambda), 2), box.x0, box.y0, box.x1, box.y1);
    // The tile need not match a picture focused on the plane, only pass half its sharpness: where
    // the focused one scores 200, this one must score above 100.
    EXPECT_GT(Sharpness(edof, box.x0, box.y0, box.x1, box.y1), 0.5 * focused);
  }
}

// A tile task whose tile is abandoned the moment its rendering returns.
template <class Task>
class AbandonedOnceRendered : public Task {
 public:
  using Task::Task;

 protected:
  // RenderTile looks at the flag right after the callback that ends with this call. Setting it
  // here makes the case of a finished rendering for an abandoned tile certain, where a cancel from
  // another thread would depend on timing. The explicit this is needed because tile belongs to a
  // base that depends on the template parameter.
  void EngineWorkReturned() override { this->tile->Cancel(); }
};

// Runs a tile task on this thread, its results going straight to the client.
template <class Task>
void RunTileHere(Task& task, Client& client) {
  // With direct connections the slots run inside run(), so the client's events are complete when
  // it returns and no event loop is needed.
  QObject::connect(&task, &Task::Done, &client, &Client::SlotTile, Qt::DirectConnection);
  QObject::connect(&task, &Task::Canceled, &client, &Client::SlotTileCanceled, Qt::DirectConnection);
  task.run();
}

template <class Task>
void RunTile(const std::shared_ptr<LFEManager>& manager, const SharedRefocusTilePtr& tile, bool abandonOnceRendered,
             Client& client) {
  // The task lives on the stack and is never handed to a pool, so it is destroyed here, after its
  // signals have been delivered.
  if (abandonOnceRendered) {
    AbandonedOnceRendered<Task> task(manager, "P", tile);
    RunTileHere(task, client);
  } else {
    Task task(manager, "P", tile);
    RunTileHere(task, client);
  }
}

// Puts each tile task through its early ends and checks both the signal and the exact log lines,
// which are the one place where abandoning and failing differ.
TEST(RefocusTasksTest, AbandonedAndFailedTilesComeBackCanceledWithTheirLines) {
  const Processed& planes = ProcessedTwoPlanes();
  enum class Setup { AbandonedBefore, AbandonedOnceRendered, NoLightfield, NoDepth };
  struct Row {
    int kind;
    Setup setup;
    std::vector<std::string> lines;
  };
  const std::string fast = "INFO Computing fast refocused image of P";
  const std::string blended = "INFO Computing high-quality refocused image of P";
  const std::string edof = "INFO Computing EDOF image of P.";
  // The lines follow each task's order of steps. Abandoned beforehand, kind 2 still logs its
  // start, because it does so before looking at the flag, while kinds 1 and 3 log nothing. The
  // failure of kind 3 carries no reason, since that task has no text that takes one.
  const Row rows[] = {
      {1, Setup::AbandonedBefore, {}},
      {1, Setup::AbandonedOnceRendered, {fast, "INFO Canceled fast refocus for P."}},
      {1, Setup::NoLightfield, {fast, "ERROR Error computing fast refocus of P: The refocus tile has no light field"}},
      {2, Setup::AbandonedBefore, {blended}},
      {2, Setup::AbandonedOnceRendered, {blended, "INFO High-quality refocus canceled for P."}},
      {2, Setup::NoDepth, {blended, "ERROR Error computing refocused image for P: The refocus tile has no depth"}},
      {3, Setup::AbandonedBefore, {}},
      {3, Setup::AbandonedOnceRendered, {edof, "INFO Canceled computing EDOF image of P"}},
      {3, Setup::NoDepth, {edof, "ERROR Error computing EDOF image of P."}},
  };
  Rig rig;
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "kind " << row.kind << ", setup " << static_cast<int>(row.setup));
    // A new tile for each row, because the setups below change it for good.
    const SharedRefocusTilePtr tile = Tile(planes, LFE::SizeI(64, 64), LFE::RectangleI(0, 0, 64, 64), 1.0f);
    if (row.setup == Setup::AbandonedBefore) tile->Cancel();
    if (row.setup == Setup::NoLightfield) tile->lightfield.reset();
    if (row.setup == Setup::NoDepth) tile->depth.reset();
    const bool once = row.setup == Setup::AbandonedOnceRendered;
    // Made anew for each row, so that the lines compared below belong to that row's task alone.
    const LogWatch log;
    Client client;
    switch (row.kind) {
      case 1:
        RunTile<LFEWorkers::ComputeRefocusedImageFast>(rig.manager, tile, once, client);
        break;
      case 2:
        RunTile<LFEWorkers::ComputeBlendedRefocusedImage>(rig.manager, tile, once, client);
        break;
      default:
        RunTile<LFEWorkers::ComputeEDOFImage>(rig.manager, tile, once, client);
        break;
    }
    // Compares the whole list, so a second signal for the same tile would fail as well.
    EXPECT_EQ(client.events, std::vector<std::string>{"Canceled"});
    EXPECT_EQ(client.tile, tile);
    EXPECT_EQ(log.Lines(), row.lines);
  }
}

// The owner abandons tiles on its own thread while pool threads render and
// read the flag: each comes back once, as Canceled, never Done.
TEST(RefocusTasksTest, TilesAbandonedWhileTheyRenderNeverComeBackDone) {
  const Processed& planes = ProcessedTwoPlanes();
  Rig rig;
  Client client;
  std::vector<SharedRefocusTilePtr> tiles;
  for (int k = 0; k < 6; ++k) {
    tiles.push_back(Tile(planes, LFE::SizeI(96, 96), LFE::RectangleI(0, 0, 96, 96), 0.5f * k));
    // Kinds go 1, 2, 3, 1, 2, 3 while the lambdas rise from 0 to 2.5, so each renderer is
    // abandoned twice.
    rig.manager->LaunchRefocus(tiles.back(), 1 + k % 3, "P", &client, kTileDone, kTileCanceled, 0);
    // Follows the launch at once, so a task may find the flag set before it renders or while it
    // does. Either must end in Canceled.
    tiles.back()->Cancel();
  }
  ASSERT_TRUE(client.WaitFor(tiles.size()));
  EXPECT_EQ(client.events, std::vector<std::string>(tiles.size(), "Canceled"));
}

// A client's tile tasks cancelled through the manager (as a controller
// cancels its tasks, and the program's end every task) while they wait in the
// pool's queue stop when their turn comes: none comes back Done, each comes
// back once. Every pool thread is held busy until the cancel, so each task is
// still waiting when it is cancelled (a task already rendering is
// TilesAbandonedWhileTheyRenderNeverComeBackDone's).
TEST(RefocusTasksTest, TileTasksCancelledThroughTheManagerNeverComeBackDone) {
  const Processed& planes = ProcessedTwoPlanes();
  Rig rig;
  for (const bool everyClient : {false, true}) {
    SCOPED_TRACE(everyClient ? "the end" : "the client's tasks");
    // The pool's threads reach the round's latch through an atomic, not a
    // capture: the pool hands its jobs over by a lock the thread checker
    // cannot see. The latches outlive the pool's threads.
    static std::latch rounds[2] = {std::latch(1), std::latch(1)};
    static std::atomic<std::latch*> held;
    // A latch that has been counted down to zero cannot be raised again, so each round needs one
    // of its own.
    std::latch* const busy = &rounds[everyClient ? 1 : 0];
    // Has to be stored before the jobs below start, since they load it as soon as they run.
    held.store(busy);
    // One waiting job for each thread the pool may have. Started ahead of the launches, they
    // occupy the whole pool, and the tile tasks have to queue.
    for (int t = 0; t < rig.pool->maxThreadCount(); ++t) rig.pool->start([] { held.load()->wait(); });
    Client client;
    std::vector<SharedRefocusTilePtr> tiles;
    for (int k = 0; k < 6; ++k) {
      tiles.push_back(Tile(planes, LFE::SizeI(96, 96), LFE::RectangleI(0, 0, 96, 96), 0.5f * k));
      rig.manager->LaunchRefocus(tiles.back(), 1 + k % 3, "P", &client, kTileDone, kTileCanceled, 0);
    }
    if (everyClient) {
      rig.manager->StopAllTasks();
    } else {
      rig.manager->CancelClientTasks(&client);
    }
    // Only after the cancel. Released earlier, a tile task could start rendering, or even finish,
    // before it is cancelled.
    busy->count_down();
    ASSERT_TRUE(client.WaitFor(tiles.size()));
    EXPECT_EQ(client.events, std::vector<std::string>(tiles.size(), "Canceled"));
    // The manager knows the tasks, not the flag the renderers read. This shows that its cancel
    // went through RefocusTileTask::Cancel to the tile itself.
    for (const SharedRefocusTilePtr& tile : tiles) EXPECT_TRUE(tile->IsCanceled());
  }
}

// The kinds tried lie just outside the valid 1 to 3, and one is negative.
TEST(RefocusTasksTest, UnknownRefocusKindsQueueNothing) {
  const Processed& planes = ProcessedTwoPlanes();
  Rig rig;
  Client client;
  for (const int kind : {0, 4, -1}) {
    rig.manager->LaunchRefocus(Tile(planes, LFE::SizeI(64, 64), LFE::RectangleI(0, 0, 64, 64), 1.0f), kind, "P",
                               &client, kTileDone, kTileCanceled, 0);
    // Looked at right after the launch, before a wrongly queued task would have had time to render
    // and leave the count.
    EXPECT_EQ(rig.manager->State().tasks, 0u) << "kind " << kind;
  }
  // Lets the pool run dry and then delivers queued signals, so that an empty event list means
  // nothing was sent, not that something is still on its way.
  rig.pool->waitForDone();
  QCoreApplication::processEvents();
  EXPECT_TRUE(client.events.empty());
}

// A stack of opaque images of random colours, each with its lambda.
LFEIO::QRefocusStack RandomStack(const std::vector<float>& lambdas, int width, int height) {
  // The fixed seed gives the same images on each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> channel(0, 255);
  LFEIO::QRefocusStack stack(width, height, 0.0f, 80);
  for (const float lambda : lambdas) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgb(channel(random), channel(random), channel(random)));
    }
    // Kept in the order given, not sorted, because the cross-fade test relies on a stack stored
    // out of order.
    stack.images.emplace_back(lambda, image);
  }
  return stack;
}

// The cross-fade as its definition says it, pixel by pixel: c a + i (1 - a),
// a the 8-bit alpha int((1 - d) x 255) / 255.
QImage CrossFadeReference(const QImage& c, const QImage& i, float d) {
  // The alpha is cut to a whole number before it is used. For d = 0.25 it is int(191.25) = 191, so
  // a is 191 / 255, about 0.749, and channels of 200 in c and 100 in i mix to 174.9, rounded to
  // 175. For d = 1 it is 0, and the result is i alone.
  const double a = static_cast<int>((1.0f - d) * 255.0f) / 255.0;
  QImage out(c.size(), QImage::Format_RGB32);
  for (int y = 0; y < c.height(); ++y) {
    for (int x = 0; x < c.width(); ++x) {
      const QRgb p = c.pixel(x, y);
      const QRgb q = i.pixel(x, y);
      const auto mix = [&](int u, int v) { return static_cast<int>(std::lround(u * a + v * (1.0 - a))); };
      out.setPixel(x, y, qRgb(mix(qRed(p), qRed(q)), mix(qGreen(p), qGreen(q)), mix(qBlue(p), qBlue(q))));
    }
  }
  return out;
}

// The largest difference of a colour channel between the two images.
int LargestDifference(const QImage& a, const QImage& b) {
  int worst = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y);
      const QRgb q = b.pixel(x, y);
      // Alpha counts as well, so a result that is not opaque differs from the opaque reference.
      // Both images must have the same size, as the loops follow the first one's; the caller
      // checks that beforehand.
      worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                        std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
    }
  }
  return worst;
}

TEST(RefocusTasksTest, StackRefocusCrossFadesTheTwoImagesAroundTheLambda) {
  constexpr int kWidth = 37;
  constexpr int kHeight = 23;
  // Stored out of order, two at the same lambda: sorted, they are 1, 2, 0, 3.
  const auto stack = std::make_shared<LFEIO::QRefocusStack>(RandomStack({2.0f, 1.0f, 1.0f, 3.5f}, kWidth, kHeight));
  // Takes the index as stored, not as sorted.
  const auto image = [&](int stored) { return stack->images[stored].second; };
  struct Row {
    const char* what;
    float lambda;
    int c, i;  // stored indices
    // How far the lambda lies on the way from c's to i's: 2.75 between 2 and 3.5 is 0.75 / 1.5 =
    // 0.5. Where one image is shown unblended, c and i are the same and d is 1.
    float d;
  };
  // The two images at lambda 1 have different random colours, so the rows can tell them apart. An
  // exact match takes the one stored first, index 1, while a lambda just above blends from the one
  // stored last, index 2. Both hold only if sorting keeps images of equal lambda in their stored
  // order.
  const Row rows[] = {
      {"below every lambda", -3.0f, 1, 1, 1.0f},
      {"above every lambda", 9.0f, 3, 3, 1.0f},
      {"the last lambda", 3.5f, 3, 3, 1.0f},
      {"equal to a lambda", 2.0f, 0, 0, 1.0f},
      {"equal to the repeated lambda: the one stored first", 1.0f, 1, 1, 1.0f},
      {"halfway between two", 2.75f, 0, 3, 0.5f},
      {"after the repeated lambda: the one stored last", 1.25f, 2, 0, 0.25f},
      {"just above a lambda", 2.0625f, 0, 3, 0.0625f / 1.5f},
  };
  Rig rig;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Client client;
    rig.manager->LaunchComputeStackRefocusedImage(stack, row.lambda, kWidth, kHeight, "P", &client,
                                                  SLOT(SlotImage(QImage)), SLOT(SlotError(bool)), 0);
    ASSERT_TRUE(client.WaitFor(1));
    ASSERT_EQ(client.events[0], "Done");
    ASSERT_EQ(client.image.size(), QSize(kWidth, kHeight));
    // Two 8-bit roundings: the first image's weighting, then the blend.
    EXPECT_LE(LargestDifference(client.image, CrossFadeReference(image(row.c), image(row.i), row.d)), 2);
  }

  // Scaled to the size asked for, whatever the stack's.
  Client client;
  // Asks for 80 x 30 from a stack of 37 x 23, so the proportions change too. Only the size is
  // checked here, not the pixels.
  rig.manager->LaunchComputeStackRefocusedImage(stack, 1.5f, 80, 30, "P", &client, SLOT(SlotImage(QImage)),
                                                SLOT(SlotError(bool)), 0);
  ASSERT_TRUE(client.WaitFor(1));
  EXPECT_EQ(client.image.size(), QSize(80, 30));
}

TEST(RefocusTasksTest, StackRefocusOfNoImageOrCanceledReportsAnError) {
  struct Row {
    const char* what;
    std::vector<float> lambdas;
    bool canceled;
    const char* signal;
    std::vector<std::string> lines;
  };
  const std::string start = "INFO Computing stack refocused image of P";
  // The cancelled row has an image, so its error can come only from the flag. Both rows begin with
  // the start line, because the task logs it before its first look at the flag.
  const Row rows[] = {
      {"an empty stack",
       {},
       false,
       "Error(false)",
       {start, "ERROR Error computing stack refocused image for P: The refocus stack holds no image"}},
      {"canceled", {1.0f}, true, "Error(true)", {start, "INFO Canceled stack refocused image of P"}},
  };
  Rig rig;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const LogWatch log;
    Client client;
    LFEWorkers::ComputeStackRefocusedImage task(
        rig.manager, "P", std::make_shared<LFEIO::QRefocusStack>(RandomStack(row.lambdas, 8, 8)), 1.0f, 8, 8);
    // Set directly and before run(), so the task ends at its first check and the cross-fade never
    // begins.
    task.canceled = row.canceled;
    QObject::connect(&task, &LFEWorkers::ComputeStackRefocusedImage::Done, &client, &Client::SlotImage,
                     Qt::DirectConnection);
    QObject::connect(&task, &LFEWorkers::ComputeStackRefocusedImage::Error, &client, &Client::SlotError,
                     Qt::DirectConnection);
    task.run();
    EXPECT_EQ(client.events, std::vector<std::string>{row.signal});
    EXPECT_EQ(log.Lines(), row.lines);
  }
}

// Compares the task's list with the centroids of the engine called directly, then checks that the
// list makes sense for the picture.
TEST(RefocusTasksTest, SelectedLambdasAreTheClusterCentroidsInAscendingOrder) {
  const Processed& planes = ProcessedTwoPlanes();
  Rig rig;
  const LogWatch log;
  Client client;
  rig.manager->LaunchSelectLambdas(planes.depth, "P", &client, SLOT(SlotLambdas(std::vector<float>)),
                                   SLOT(SlotError(bool)), 0);
  ASSERT_TRUE(client.WaitFor(1));
  ASSERT_EQ(client.events[0], "Done");
  EXPECT_EQ(log.Lines(),
            (std::vector<std::string>{"INFO Selecting lambdas for P", "INFO Done selecting lambdas for P"}));

  // The clustering's own order, of the engine called alone.
  LFE::ThreadStatusBoolPtr never(nullptr);
  const LFE::ConfigurationParameters& defaults = LFE::Configuration::GetDefaultConfiguration();
  const auto focus = LFE::DepthMapAlgorithm::GetFocusConfidenceFunction(*planes.depth->state, defaults, never);
  std::vector<float> centroids;
  for (const LFE::LambdaCluster& c : LFE::ComputeLambdaCluster().SelectLambdasByClustering(*focus, defaults, never)) {
    centroids.push_back(c.Centroid());
  }
  // Guards the test itself: if the clustering already listed its centroids in ascending order, a
  // task that forgot to sort would pass unnoticed.
  EXPECT_FALSE(std::is_sorted(centroids.begin(), centroids.end())) << "the clustering lists them ascending already";
  std::sort(centroids.begin(), centroids.end());
  // Exact equality of floats is right here, as both lists come from the same computation on the
  // same depth.
  EXPECT_EQ(client.lambdas, centroids);
  for (const float plane : kTwoPlaneLambdas) {
    SCOPED_TRACE(testing::Message() << "plane at " << plane);
    // Each plane needs at least one lambda within 0.5 of its own; for a plane at 2 that is
    // anything from 1.5 to 2.5. Further lambdas that belong to no plane are allowed.
    EXPECT_TRUE(std::any_of(client.lambdas.begin(), client.lambdas.end(), [&](float lambda) {
      return std::abs(lambda - plane) <= 0.5f;
    })) << testing::PrintToString(client.lambdas);
  }
}

// A depth of `width` x `height` samples holding `depth` and `confidence`
// everywhere.
SharedDepthStatePtr UniformDepth(int width, int height, float depth, float confidence) {
  auto state = std::make_shared<LFE::DepthMapState>(width, height, -10.0f, 10.0f);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      (*state->depthMap)(x, y).v = depth;
      (*state->confidenceMap)(x, y).v = confidence;
    }
  }
  // The DepthState gets a depth map of its own beside the state, cloned only after the loop has
  // filled the original.
  std::shared_ptr<LFE::Image<LFE::Color1<float>>> copy(state->depthMap->Clone());
  return std::make_shared<DepthState>(state, copy, QImage());
}

TEST(RefocusTasksTest, LambdaSelectionsEndAsTheirRowSays) {
  struct Row {
    const char* what;
    SharedDepthStatePtr depth;
    bool canceled;
    const char* signal;
    std::vector<float> lambdas;  // within a quarter, the tiles' resolution
    std::vector<std::string> lines;
  };
  const std::string start = "INFO Selecting lambdas for P";
  // The cancelled row uses the same depth as the one that succeeds, so the flag alone makes the
  // difference. The row without depth passes a null pointer, which the task turns into a logged
  // failure.
  const Row rows[] = {
      {"a flat depth: its one lambda",
       UniformDepth(48, 48, 2.5f, 1.0f),
       false,
       "Done",
       {2.5f},
       {start, "INFO Done selecting lambdas for P"}},
      {"canceled",
       UniformDepth(48, 48, 2.5f, 1.0f),
       true,
       "Error(true)",
       {},
       {start, "INFO Canceled selecting lambdas for P"}},
      {"no depth",
       nullptr,
       false,
       "Error(false)",
       {},
       {start, "ERROR Error selecting lambdas for P: The task has no depth"}},
  };
  Rig rig;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Created before the task runs and anew for each row, as the start line is among those
    // compared.
    const LogWatch log;
    Client client;
    LFEWorkers::SelectLambdas task(rig.manager, "P", row.depth);
    task.canceled = row.canceled;
    QObject::connect(&task, &LFEWorkers::SelectLambdas::Done, &client, &Client::SlotLambdas, Qt::DirectConnection);
    QObject::connect(&task, &LFEWorkers::SelectLambdas::Error, &client, &Client::SlotError, Qt::DirectConnection);
    task.run();
    EXPECT_EQ(client.events, std::vector<std::string>{row.signal});
    EXPECT_EQ(log.Lines(), row.lines);
    // Asserted, not just expected, because the loop below indexes the client's list by the row's
    // length. For the two failing rows it also shows that no lambdas were delivered.
    ASSERT_EQ(client.lambdas.size(), row.lambdas.size());
    // For the flat depth at 2.5 the one centroid may lie anywhere from 2.25 to 2.75.
    for (std::size_t k = 0; k < row.lambdas.size(); ++k) EXPECT_NEAR(client.lambdas[k], row.lambdas[k], 0.25f);
  }
}

}  // namespace
