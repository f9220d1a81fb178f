/*
 * Runs the perspective and creative-filter tasks on a processed sample picture and checks their
 * signals, log lines and images. Most tests launch work through the manager of a Rig and wait on a
 * Client, which records each signal as a text and keeps the latest results. The stages build on
 * each other: refocus slices and viewpoints come first, the viewpoints and the lambda map feed the
 * view chunks, and the finished stacks go on to saving, loading or filtering. Failure cases are
 * tables of rows, and the direct ones build the task by hand so that it can be canceled before it
 * starts. Because one client often serves several launches, the event counts in the waits add up
 * over a test.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "lfe/foundation/geometry.h"
#include "lfe/foundation/image.h"
#include "lfe/lfp/edof_parallax_stack.h"
#include "lfe/lfp/refocus_stack.h"
#include "lfe/lfp/view_parameter.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/refocus/depth_map_state.h"
#include "pcapp/processing/depth_state.h"
#include "pcapp/processing/lfe_workers.h"
#include "pcapp/processing/refocus_tile.h"
#include "pcapp/processing/task_table.h"
#include "pcapp/processing/tasks_test_support.h"

namespace {

using namespace TasksTest;

// SLOT turns the signature into a string that Qt matches at run time. A spelling that differs from
// the client's slot compiles and then fails to connect.
const char* const kPreview = SLOT(SlotPreview(QImage));
// Divisible by three, so the low-quality stack has a side of exactly 32 pixels.
constexpr int kSide = 96;

// A picture's refocus stack as the picture view renders it: one blended
// whole-picture tile (a stack slice) per lambda.
SharedQRefocusStackPtr RenderRefocusStack(Rig& rig, const Processed& picture, const std::vector<float>& lambdas) {
  // Reads the first lambda without a check, so the list must not be empty.
  auto stack = std::make_shared<LFEIO::QRefocusStack>(kSide, kSide, lambdas[0], -1);
  // The stack gets its own clone of the depth map, because reset() takes ownership and the
  // processed picture keeps using the original.
  stack->depthImage.reset(picture.depth->depthMap->Clone());
  Client client;
  for (float lambda : lambdas) {
    auto tile = std::make_shared<RefocusTile>();
    tile->priority = TaskTable::kStackSliceTilePriority;
    tile->lambda = lambda;
    tile->outputSize = LFE::SizeI(kSide, kSide);
    // The region equals the whole output, which makes the single tile a complete slice with
    // nothing to assemble.
    tile->region = LFE::RectangleI(0, 0, kSide, kSide);
    tile->quality = 3;
    tile->lightfield = picture.lightfield;
    tile->metadata = picture.metadata;
    tile->depth = picture.depth;
    // Slices are launched one at a time, each after the previous one has finished, so that
    // client.image below can belong to no other lambda.
    rig.manager->LaunchRefocus(tile, 2, "P", &client, SLOT(SlotTile(QImage, SharedRefocusTilePtr)),
                               SLOT(SlotTileCanceled(SharedRefocusTilePtr)), 1);
    if (!client.WaitFor(client.events.size() + 1) || client.events.back() != "Done") {
      // ASSERT macros need a function that returns void. The helper therefore records the failure
      // itself and returns null, which the caller must check.
      ADD_FAILURE() << "slice at " << lambda;
      return nullptr;
    }
    stack->images.emplace_back(lambda, client.image);
  }
  return stack;
}

// The picture's viewpoints and lambda map into the client, as the
// perspective processing computes them first; false, with a failure, when
// the task fails.
bool ComputeViewpoints(Rig& rig, const Processed& picture, const std::vector<float>& lambdas, Client& client) {
  // The client is passed in because the results stay in it: callers read its viewpoints and lambda
  // map afterwards, and this launch accounts for the first entry in its events.
  rig.manager->LaunchComputeUVSamplesAndLambdaMap(
      picture.lightfield, picture.depth, "P", lambdas, kSide, kSide, &client,
      SLOT(SlotViewpoints(std::vector<LFE::NormPoint2F>, SharedLambdaMapPtr)), kError, 1);
  // The map is checked as well as the signal, since the chunk tasks launched next depend on it.
  if (!client.WaitFor(client.events.size() + 1) || client.events.back() != "Done" || !client.lambdaMap) {
    ADD_FAILURE() << "viewpoints";
    return false;
  }
  return true;
}

TEST(PerspectiveTasksTest, APicturesStacksAreComputedSavedAndLoadedBack) {
  // The processed picture supplies the task inputs, while the handle added to the rig below
  // supplies the file paths and the target of the save.
  const Processed& basic = ProcessedBasic();
  Rig rig;
  const PictureHandle picture = rig.AddPicture("IMG_0040.lfp", BasicPicture().metadata, BasicPicture().raw);
  picture->SetParallaxEnabled(true);
  const std::vector<float> lambdas = {-3.0f, 0.0f, 2.5f};
  const SharedQRefocusStackPtr refocus = RenderRefocusStack(rig, basic, lambdas);
  ASSERT_TRUE(refocus);

  Client client;
  ASSERT_TRUE(ComputeViewpoints(rig, basic, lambdas, client));
  // A copy of its own, so the chunks, the saved stack and the comparison after loading all refer
  // to one unchanging list.
  const std::vector<LFE::NormPoint2F> viewpoints = client.viewpoints;
  // Two chunks of two views need four viewpoints. With fewer, the second chunk would be refused as
  // out of range.
  ASSERT_GE(viewpoints.size(), 4u);

  // Two chunks of two views; they may finish in either order.
  const char* const chunkDone = SLOT(SlotChunk(std::vector<QImage>, int));
  // Sized in advance so that each chunk can write to its place whichever arrives first.
  std::vector<QImage> views(4);
  // Gives the ranges [0, 2) and [2, 4), which meet without a gap or an overlap.
  for (int first : {0, 2}) {
    rig.manager->LaunchProcessEdofMultiViewChunk(basic.lightfield, basic.depth, "P", viewpoints, client.lambdaMap,
                                                 basic.metadata, kSide, kSide, first, first + 2, &client, chunkDone,
                                                 kError, 1);
  }
  // Three events in total: the viewpoints from before and one for each chunk.
  ASSERT_TRUE(client.WaitFor(3));
  EXPECT_EQ(client.events, (std::vector<std::string>{"Done", "Done", "Done"}));
  ASSERT_EQ(client.chunks.size(), 2u);
  for (const auto& [first, images] : client.chunks) {
    ASSERT_EQ(images.size(), 2u);
    // The chunk's first index is the offset into the whole list: for first = 2 its images 0 and 1
    // become views 2 and 3.
    for (int i = 0; i < 2; ++i) views[static_cast<std::size_t>(first + i)] = images[static_cast<std::size_t>(i)];
  }
  for (const QImage& view : views) EXPECT_EQ(view.size(), QSize(kSide, kSide));
  // Views from different viewpoints differ; each is a picture, not a blank.
  EXPECT_GT(MeanDifference(views[0], views[3]), 0.1);
  // valueF() runs from 0 to 1, so this asks the centre pixel of one view to be just above black.
  EXPECT_GT(views[1].pixelColor(kSide / 2, kSide / 2).valueF(), 0.02);

  // 1.25 is none of the stack's lambdas, so finding it in the result shows that the given value
  // was passed through.
  rig.manager->LaunchComputeViewParameters(basic.lightfield, basic.depth, "P", kSide, kSide, 1.25f, &client,
                                           SLOT(SlotViewParameters(SharedViewParameterPtr)), kError, 1);
  ASSERT_TRUE(client.WaitFor(4));
  ASSERT_EQ(client.events[3], "Done");
  const SharedViewParameterPtr parameters = client.viewParameters;
  const LFE::Vector2F ratios = basic.lightfield->Geom().SensorAlignedRefocusingEquationRatios();
  // The task scales the ratios by the output size, here 96 in both directions.
  EXPECT_FLOAT_EQ(parameters->pitchRatio.x, ratios.x * kSide);
  EXPECT_FLOAT_EQ(parameters->pitchRatio.y, ratios.y * kSide);
  EXPECT_EQ(parameters->refocusLambda, 1.25f);
  EXPECT_EQ(parameters->edof, 0);
  EXPECT_EQ(parameters->parallaxCoord.x, 0.0f);
  EXPECT_EQ(parameters->parallaxCoord.y, 0.0f);
  EXPECT_EQ(parameters->stereoBaselineAngle, 0.0f);
  EXPECT_EQ(parameters->orientation, 1);
  EXPECT_TRUE(parameters->filterEffect.empty());
  // Whole seconds matter further down, where the time read from the file is compared for equality
  // with this one.
  EXPECT_EQ(parameters->zuluTime.time_of_day().fractional_seconds(), 0);
  // Compared with the current UTC time, so a local time some hours behind UTC would exceed the
  // minute.
  EXPECT_LT((boost::posix_time::microsec_clock::universal_time() - parameters->zuluTime).total_seconds(), 60);

  auto parallax = std::make_shared<LFEIO::QEdofParallaxStack>(kSide, kSide, -1);
  // Takes the first four viewpoints, the ones the chunks rendered, even if the task found more.
  for (std::size_t i = 0; i < 4; ++i) parallax->images.emplace_back(viewpoints[i], views[i]);
  const QString stackPath = QString::fromStdString(picture->GetStackPath().string());
  const QString lowPath = QString::fromStdString(picture->GetLowQualityStackPath().string());
  // One launch writes both files from the same two stacks, and a single Done covers them.
  rig.manager->LaunchSaveImageStack(refocus, parallax, parameters, stackPath, lowPath, picture, &client,
                                    SLOT(SlotPath(QString)), kError, 1);
  // The fifth event: viewpoints, two chunks, view parameters, and now the save.
  ASSERT_TRUE(client.WaitFor(5));
  ASSERT_EQ(client.events[4], "Done");

  // Both files come back as they were computed, the low-quality one at a
  // third of the size (32 pixels of a detailed picture as JPEG: a looser
  // tolerance than the full file's H.264).
  const char* const stacksDone =
      SLOT(SlotStacks(SharedQRefocusStackPtr, SharedQEdofParallaxStackPtr, SharedViewParameterPtr, QImage));
  for (const auto& [path, side, tolerance] :
       {std::tuple{stackPath, kSide, 6.0}, std::tuple{lowPath, kSide / 3, 14.0}}) {
    SCOPED_TRACE(path.toStdString());
    // A new client for each file, so the event count starts at zero and no result of the previous
    // file can be mistaken for this one.
    Client loading;
    rig.manager->LaunchLoadImageStack(path, "P", true, &loading, stacksDone, kError, 1);
    ASSERT_TRUE(loading.WaitFor(1));
    ASSERT_EQ(loading.events[0], "Done");
    ASSERT_TRUE(loading.refocusStack && loading.parallaxStack && loading.viewParameters);
    ASSERT_EQ(loading.refocusStack->images.size(), lambdas.size());
    for (std::size_t i = 0; i < lambdas.size(); ++i) {
      // Lambdas must come back exactly, and so must the viewpoints below. Just the pixels, which
      // went through lossy coding, have a tolerance.
      EXPECT_EQ(loading.refocusStack->images[i].first, lambdas[i]);
      // The expected image is the computed slice brought to the file's size: 96 for the full file,
      // which leaves the size as it is, and 32 for the small one.
      const QImage expected =
          refocus->images[i].second.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
      EXPECT_LT(MeanDifference(loading.refocusStack->images[i].second, expected), tolerance) << i;
    }
    ASSERT_EQ(loading.parallaxStack->images.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(loading.parallaxStack->images[i].first, viewpoints[i]);
      const QImage expected = views[i].scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
      EXPECT_LT(MeanDifference(loading.parallaxStack->images[i].second, expected), tolerance) << i;
    }
    // The pitch ratio follows the image side. Going from 96 to 32 pixels makes it a third of the
    // computed value, while the lambda and the time below do not change with size.
    EXPECT_FLOAT_EQ(loading.viewParameters->pitchRatio.x, ratios.x * kSide / kSide * side);
    EXPECT_EQ(loading.viewParameters->parallaxLambda, parameters->parallaxLambda);
    EXPECT_EQ(loading.viewParameters->zuluTime, parameters->zuluTime);
    // Reads the lambdas from the file by path, independently of the load above, and expects them
    // in stack order.
    EXPECT_EQ(LFEManager::ReadStackLambdas(path), lambdas);
  }
}

// A depth whose state holds no depth map.
SharedDepthStatePtr DepthWithoutMap() {
  // The state itself exists and just its maps are removed. The tasks therefore get past the check
  // for a missing state and fail with "Depth map is not initialized", the text the rows expect.
  auto state = std::make_shared<LFE::DepthMapState>(8, 8, -1.0f, 1.0f);
  state->depthMap.reset();
  state->confidenceMap.reset();
  return std::make_shared<DepthState>(state, nullptr, QImage());
}

TEST(PerspectiveTasksTest, PerspectiveTasksFailAsTheirRowSays) {
  const Processed& basic = ProcessedBasic();
  Rig rig;
  // Written by hand so that the count is known: the messages for bad ranges name 3 viewpoints.
  const std::vector<LFE::NormPoint2F> viewpoints = {{0, 0}, {0.1f, 0}, {0, 0.1f}};
  // No chunk row gets as far as rendering, so a map of the right size with nothing computed into
  // it is enough.
  const SharedLambdaMapPtr lambdaMap = std::make_shared<LFE::LightfieldLambdaMap>(basic.lightfield->Img().Size());
  enum Kind { kUV, kChunk, kViewParameters };
  struct Row {
    const char* what;
    Kind kind;
    // False swaps the picture's depth for one without a map.
    bool depthMap;
    // Read by the chunk rows alone; the others leave them at 0.
    int first, end;
    bool canceled;
    const char* signal;
    // The complete log of the run in order, including the opening line, which is written even when
    // the task was canceled beforehand.
    std::vector<std::string> lines;
  };
  // clang-format off
  const Row rows[] = {
      {"viewpoints without depth map", kUV, false, 0, 0, false, "Error(false)",
       {"INFO Computing UV Norms and Lambda map for P",
        "ERROR Error Computing UV Norms and Lambda map for P: Depth map is not initialized"}},
      {"viewpoints canceled", kUV, true, 0, 0, true, "Error(true)",
       {"INFO Computing UV Norms and Lambda map for P", "INFO Canceled Computing UV Norms and Lambda map for P"}},
      {"chunk without depth map", kChunk, false, 0, 1, false, "Error(false)",
       {"INFO Computing EDOF Multiview chunk for P",
        "ERROR Error Computing EDOF Multiview chunk for P: Depth map is not initialized"}},
      {"chunk past the viewpoints", kChunk, true, 2, 4, false, "Error(false)",
       {"INFO Computing EDOF Multiview chunk for P",
        "ERROR Error Computing EDOF Multiview chunk for P: The chunk [2, 4) lies outside the 3 viewpoints"}},
      {"chunk before the viewpoints", kChunk, true, -1, 1, false, "Error(false)",
       {"INFO Computing EDOF Multiview chunk for P",
        "ERROR Error Computing EDOF Multiview chunk for P: The chunk [-1, 1) lies outside the 3 viewpoints"}},
      {"chunk ending before it starts", kChunk, true, 2, 1, false, "Error(false)",
       {"INFO Computing EDOF Multiview chunk for P",
        "ERROR Error Computing EDOF Multiview chunk for P: The chunk [2, 1) lies outside the 3 viewpoints"}},
      {"chunk canceled", kChunk, true, 0, 1, true, "Error(true)",
       {"INFO Computing EDOF Multiview chunk for P", "INFO Canceled Computing EDOF Multiview chunk for P"}},
      {"view parameters without depth map", kViewParameters, false, 0, 0, false, "Error(false)",
       {"INFO Computing View Parameters for P",
        "ERROR Error Computing View Parameters for P: Depth map is not initialized"}},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const SharedDepthStatePtr depth = row.depthMap ? basic.depth : DepthWithoutMap();
    // Created anew for each row and before the task runs, so it holds that row's lines alone.
    const LogWatch log;
    Client client;
    switch (row.kind) {
      case kUV: {
        LFEWorkers::ComputeUVSamplesAndLambdaMap task(rig.manager, "P", basic.lightfield, depth, {1.0f}, kSide, kSide);
        // Set before the run, so the first check inside the task finds it. Canceling a launched
        // task would depend on timing.
        task.canceled = row.canceled;
        RunHere(task, client, &Client::SlotViewpoints);
        break;
      }
      case kChunk: {
        // The range goes in as the row gives it, since run() checks it and not the constructor.
        // This task also needs the rig's pool, which the other two do without.
        LFEWorkers::ProcessEdofMultiViewChunk task(rig.manager, "P", basic.lightfield, depth, viewpoints, lambdaMap,
                                                   basic.metadata, rig.pool, kSide, kSide, row.first, row.end);
        task.canceled = row.canceled;
        RunHere(task, client, &Client::SlotChunk);
        break;
      }
      case kViewParameters: {
        LFEWorkers::ComputeViewParameters task(rig.manager, "P", basic.lightfield, depth, kSide, kSide, 0.0f);
        task.canceled = row.canceled;
        RunHere(task, client, &Client::SlotViewParameters);
        break;
      }
    }
    // Exactly one signal is expected, so an additional Done or a second Error would fail the row.
    EXPECT_EQ(client.events, std::vector<std::string>{row.signal});
    EXPECT_EQ(log.Lines(), row.lines);
  }
}

// A small stack of distinct images: a coloured square moving across.
std::vector<QImage> FilterImages() {
  std::vector<QImage> images;
  for (int i = 0; i < 3; ++i) {
    QImage image(64, 48, QImage::Format_RGB32);
    // The backgrounds are (40, 120, 200), (100, 120, 150) and (160, 120, 100), different enough
    // that mixed-up entries would be noticed.
    image.fill(qRgb(40 + 60 * i, 120, 200 - 50 * i));
    for (int y = 10; y < 30; ++y) {
      // The square is 20 pixels wide and starts at x = 8, 20 and 32. The last one ends before 52,
      // inside the 64 pixel width.
      for (int x = 8 + 12 * i; x < 28 + 12 * i; ++x) image.setPixel(x, y, qRgb(250, 30 * i, 90));
    }
    images.push_back(image);
  }
  return images;
}

TEST(PerspectiveTasksTest, FilterTasksPreviewOnlyWhenAskedAndLeaveTheirStacks) {
  const Processed& basic = ProcessedBasic();
  Rig rig;
  const std::vector<QImage> images = FilterImages();
  std::vector<QImage> before;
  // QImage shares its pixels between plain copies. copy() makes separate ones, so the comparison
  // at the end can reveal a filter that wrote into the shared data.
  for (const QImage& image : images) before.push_back(image.copy());
  std::vector<std::pair<float, QImage>> refocusEntries;
  std::vector<std::pair<LFE::NormPoint2F, QImage>> parallaxEntries;
  for (int i = 0; i < 3; ++i) {
    // The lambdas become -2, 0 and 2.
    refocusEntries.emplace_back(-2.0f + 2.0f * i, images[static_cast<std::size_t>(i)]);
    // The viewpoints become (0, 0), (0.1, -0.05) and (0.2, -0.1).
    parallaxEntries.emplace_back(LFE::NormPoint2F(0.1f * i, -0.05f * i), images[static_cast<std::size_t>(i)]);
  }
  const char* const refocusDone = SLOT(SlotFilteredRefocus(std::vector<QImage>, std::vector<float>));
  const char* const parallaxDone = SLOT(SlotFilteredParallax(std::vector<QImage>, std::vector<LFE::NormPoint2F>));
  struct Row {
    bool parallax;
    bool preview;
    bool depthMap;
    // All signals in the order they must arrive. A row that asks for a preview but has no depth
    // map expects the error alone.
    std::vector<std::string> events;
    const char* lastLine;
  };
  // clang-format off
  const Row rows[] = {
      {false, true, true, {"Preview", "Done"}, "INFO Done Applying Post filter to Refocus Stack for P"},
      {false, false, true, {"Done"}, "INFO Done Applying Post filter to Refocus Stack for P"},
      {true, true, true, {"Preview", "Done"}, "INFO Done Applying Post filter to Parallax Stack for P"},
      {true, false, true, {"Done"}, "INFO Done Applying Post filter to Parallax Stack for P"},
      {false, true, false, {"Error(false)"},
       "ERROR Error Applying Post filter to Refocus Stack for P: Depth map is not initialized"},
      {true, false, false, {"Error(false)"},
       "ERROR Error Applying Post filter to Parallax Stack for P: Depth map is not initialized"},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.parallax ? "parallax" : "refocus") + (row.preview ? ", preview" : "") +
                 (row.depthMap ? "" : ", no depth map"));
    const SharedDepthStatePtr depth = row.depthMap ? basic.depth : DepthWithoutMap();
    const LogWatch log;
    Client client;
    if (row.parallax) {
      // The preview viewpoint is that of the second entry. This launch writes the filter's name in
      // small letters and the other one in capitals, and both must find the filter.
      rig.manager->LaunchApplyParallaxPostFilter(depth, "P", parallaxEntries, row.preview, 0.1f, -0.05f, "crayon",
                                                 &client, kPreview, parallaxDone, kError, 1);
    } else {
      // Lambda 0 is the second refocus entry, so both kinds of stack can be compared with
      // images[1] below.
      rig.manager->LaunchApplyRefocusPostFilter(depth, "P", refocusEntries, row.preview, 0.0f, "CRAYON", &client,
                                                kPreview, refocusDone, kError, 1);
    }
    ASSERT_TRUE(client.WaitFor(row.events.size()));
    EXPECT_EQ(client.events, row.events);
    const std::vector<std::string> lines = log.Lines();
    ASSERT_FALSE(lines.empty());
    // Just the closing line is compared here, as the opening one is the same for success and
    // failure.
    EXPECT_EQ(lines.back(), row.lastLine);
    if (row.events.back() == "Done") {
      ASSERT_EQ(client.images.size(), 3u);
      double changed = 0;
      for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(client.images[i].size(), images[i].size());
        // Added up over the three images, so the check below asks for a visible effect on the
        // stack as a whole and not on each image.
        changed += MeanDifference(client.images[i], images[i]);
      }
      EXPECT_GT(changed, 1.0);
      if (row.parallax) {
        ASSERT_EQ(client.viewpoints.size(), 3u);
        // The filtered images return with their keys, and the last key shows that the order was
        // kept.
        EXPECT_EQ(client.viewpoints[2], parallaxEntries[2].first);
      } else {
        EXPECT_EQ(client.lambdas, (std::vector<float>{-2.0f, 0.0f, 2.0f}));
      }
      if (row.preview) {
        // The preview at the second entry is that entry filtered.
        EXPECT_LT(MeanDifference(client.image, client.images[1]), 1.0);
      }
    }
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(images[i], before[i]) << "the given stack changed";
  }
  // Checked after all rows, so the count of filter clients has to drop back after failures as well
  // as after successes.
  EXPECT_EQ(rig.manager->State().filterClients, 0u);
}

// The largest channel difference of the two images inside and outside the
// circle of normalised radius `radius` around the view centre the creative
// filters give a perspective view at `position`.
struct SplitDifference {
  // Starts at 0, so a region in which no pixel differs, or which has no pixels, reads as
  // unchanged.
  int inside = 0;
  int outside = 0;
};
// Each pixel goes into one of two maxima, according to its distance from the view's centre. Both
// images must have the same size, as the loops take their bounds from `a` and read `b` at the same
// coordinates.
SplitDifference DifferenceAroundTheViewCentre(const QImage& a, const QImage& b, LFE::NormPoint2F position,
                                              double radius) {
  SplitDifference d;
  // The centre moves against the viewpoint by a tenth of its position: position.x = 0.2 gives 0.5
  // - 0.02 = 0.48.
  const double cx = 0.5 - 0.1 * position.x;
  const double cy = 0.5 - 0.1 * position.y;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y);
      const QRgb q = b.pixel(x, y);
      // Takes the worst of red, green and blue and leaves alpha out.
      const int worst = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                  std::abs(qBlue(p) - qBlue(q))});
      // Measured from the middle of the pixel in units of the image's width: x = 48 of 96 gives
      // 48.5 / 96, about 0.505.
      const double dx = (x + 0.5) / a.width() - cx;
      const double dy = (y + 0.5) / a.height() - cy;
      // The reference selects which maximum the next line raises. A pixel exactly on the circle
      // counts as outside.
      int& side = std::sqrt(dx * dx + dy * dy) < radius ? d.inside : d.outside;
      side = std::max(side, worst);
    }
  }
  return d;
}

// A perspective view has no focal plane: the creative filters weigh their
// steps by a distance that is 0 within 0.35 of the view's centre and grows
// beyond it, divided by the preset's scale. "Blur+" has scale 0, so its
// distances are 0 or infinite, both read as in focus: it leaves the views
// as they are. "Crayon" and "Mosaic" keep the centre (Crayon up to the Lab
// round trip's rounding, Mosaic's tiles there are single pixels) and change
// only the rim; "Pop" also lifts the contrast in focus. On the refocus stack
// of the same picture, with its real depth, each of them shows.
TEST(PerspectiveTasksTest, CreativeFiltersOnPerspectiveViewsWorkOnTheRimOnly) {
  const Processed& basic = ProcessedBasic();
  Rig rig;
  const std::vector<float> lambdas = {-3.0f, 0.0f, 2.5f};
  const SharedQRefocusStackPtr refocus = RenderRefocusStack(rig, basic, lambdas);
  ASSERT_TRUE(refocus);
  Client client;
  ASSERT_TRUE(ComputeViewpoints(rig, basic, lambdas, client));
  ASSERT_GE(client.viewpoints.size(), 2u);
  // Two views are enough here. The list is cut to match them, because the entries below pair
  // viewpoints and views by index.
  const std::vector<LFE::NormPoint2F> viewpoints(client.viewpoints.begin(), client.viewpoints.begin() + 2);
  // The task gets the complete viewpoint list and the range [0, 2), as the indexes refer to the
  // whole list.
  rig.manager->LaunchProcessEdofMultiViewChunk(basic.lightfield, basic.depth, "P", client.viewpoints,
                                               client.lambdaMap, basic.metadata, kSide, kSide, 0, 2, &client,
                                               SLOT(SlotChunk(std::vector<QImage>, int)), kError, 1);
  ASSERT_TRUE(client.WaitFor(2));
  ASSERT_EQ(client.events[1], "Done");
  // The client files chunks under their first index, so 0 is the key of this chunk.
  const std::vector<QImage> views = client.chunks.at(0);
  ASSERT_EQ(views.size(), 2u);
  std::vector<std::pair<LFE::NormPoint2F, QImage>> parallaxEntries;
  for (std::size_t i = 0; i < 2; ++i) parallaxEntries.emplace_back(viewpoints[i], views[i]);
  // Copies the lambda and image pairs of the rendered stack, so both filter launches work on the
  // same scene.
  std::vector<std::pair<float, QImage>> refocusEntries(refocus->images.begin(), refocus->images.end());

  struct Row {
    const char* filter;
    int centre;  // the largest change allowed within 0.3 of a view's centre; -1: any
    // False demands more than a small difference: the filtered view must equal the given one
    // exactly.
    bool rim;    // whether the rest of a view changes
  };
  // The limits are the largest channel difference in 8-bit steps: 0 asks for identical pixels in
  // the centre, and 2 leaves Crayon room for rounding.
  const Row rows[] = {{"Blur+", 0, false}, {"Crayon", 2, true}, {"Mosaic", 0, true}, {"Pop", -1, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.filter);
    Client parallax;
    // No preview is requested, so the two zeros for its viewpoint have no effect and Done is the
    // one event expected.
    rig.manager->LaunchApplyParallaxPostFilter(basic.depth, "P", parallaxEntries, false, 0.0f, 0.0f, row.filter,
                                               &parallax, kPreview,
                                               SLOT(SlotFilteredParallax(std::vector<QImage>, std::vector<LFE::NormPoint2F>)),
                                               kError, 1);
    ASSERT_TRUE(parallax.WaitFor(1));
    ASSERT_EQ(parallax.events, std::vector<std::string>{"Done"});
    ASSERT_EQ(parallax.images.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      // The radius of 0.3 stays inside the 0.35 within which the distance is 0, so pixels near the
      // border of that zone are kept out of the strict check.
      const SplitDifference d = DifferenceAroundTheViewCentre(parallax.images[i], views[i], viewpoints[i], 0.3);
      if (row.centre >= 0) {
        EXPECT_LE(d.inside, row.centre) << "view " << i;
      }
      if (row.rim) {
        // Well above the 2 steps allowed in the centre, so rounding alone cannot pass for an
        // effect on the rim.
        EXPECT_GT(d.outside, 8) << "view " << i;
      } else {
        EXPECT_EQ(parallax.images[i], views[i]) << "view " << i;
      }
    }

    // A separate client, so its single Done is not mixed up with the one for the views.
    Client refocused;
    rig.manager->LaunchApplyRefocusPostFilter(basic.depth, "P", refocusEntries, false, 0.0f, row.filter, &refocused,
                                              kPreview,
                                              SLOT(SlotFilteredRefocus(std::vector<QImage>, std::vector<float>)),
                                              kError, 1);
    ASSERT_TRUE(refocused.WaitFor(1));
    ASSERT_EQ(refocused.events, std::vector<std::string>{"Done"});
    ASSERT_EQ(refocused.images.size(), lambdas.size());
    double changed = 0;
    for (std::size_t i = 0; i < lambdas.size(); ++i) changed += MeanDifference(refocused.images[i], refocus->images[i].second);
    // The mean over the three slices must change for each filter, Blur+ included. That shows its
    // unchanged views come from the missing focal plane and not from a filter that does nothing.
    EXPECT_GT(changed / lambdas.size(), 1.0);
  }
}

}  // namespace
