#pragma once

// The per-picture object that brings one library picture from its picture
// file to everything the interface shows of it: refocus stack, depth map,
// perspective (parallax) stack, thumbnail and filtered stacks.
//
// Each processing step has a small state. Requests raise steps from None to
// Requested; the pump (UpdateTasks), run after every request and every task
// result, launches through the engine manager every requested step whose
// inputs are present, always in one fixed order. Results come back as queued
// signals into the slots below, which store them, save what must persist,
// update the picture's progress and pump again.
//
// Lives on the GUI thread and is used only there; it has no lock. Owners
// call CancelTasks before letting it go: destruction cancels nothing.

#include <QImage>
#include <QPointer>
#include <QPropertyAnimation>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lfe/foundation/geometry.h"
#include "pcapp/library/picture.h"
#include "pcapp/library/picture_jobs.h"
#include "pcapp/processing/image_controller_interfaces.h"
#include "pcapp/processing/lfe_types.h"
#include "pcapp/processing/player_interface.h"
#include "pcapp/processing/stack_cross_fade.h"
#include "pcapp/processing/thumbnail_crop.h"

class IApplicationHook;

// The thumbnail jobs drive it as a ThumbnailController, the picture viewer as
// a ViewerImageController and the player reads it as an IPlayerImageSource;
// its signals and its property "lambda" are declared in ImageControllerSignals.
class ImageController : public ImageControllerSignals,
                        public ThumbnailController,
                        public ViewerImageController,
                        public IPlayerImageSource {
  Q_OBJECT

 public:
  enum class StepState : std::int32_t { None = 0, Requested = 1, Running = 2, Done = 3 };

  // Bytes reserved against the manager's budget for what the controller
  // holds: a loaded light field, the view positions with their lambda map,
  // and one 1080 x 1080 stack image of 4 bytes a pixel.
  static constexpr std::int64_t kLightfieldReservation = 172134400;
  static constexpr std::int64_t kViewPositionsReservation = 86067200;
  static constexpr std::int64_t kStackImageReservation = 4665600;

  // `priorityClass` 1 for the interactive views, 0 for background work.
  // `application`: the application's operations the controller uses, and the
  // player it tells when what it shows has changed; with none it does
  // neither. `jobs`: where a changed library picture asks for its thumbnail
  // anew; without them (or once they are gone) it asks nobody. Starts no
  // task.
  ImageController(std::shared_ptr<LFEManager> manager, PictureHandle picture, std::int32_t priorityClass,
                  std::shared_ptr<IApplicationHook> application = nullptr, IPictureJobs* jobs = nullptr);
  ~ImageController() override;

  // The engine version the stored files of a picture must match to be reused.
  static int GetEngineVersionMajor();
  static int GetEngineVersionMinor();
  int EngineVersionMajor() const override { return GetEngineVersionMajor(); }
  int EngineVersionMinor() const override { return GetEngineVersionMinor(); }
  ImageControllerSignals& Signals() override { return *this; }

  IApplicationHook* Application() const { return application.get(); }

  // Requests; each but CancelTasks ends with a pump.
  void RequestStackLoad() override;
  void Reprocess() override;
  void RequestParallax() override;
  void RequestThumbnail(float lambda) override;
  void RequestThumbnailFromStack(float lambda) override;
  // Cancels every task of this controller at the manager and hands on the
  // perspective turn; changes no state and does not pump.
  void CancelTasks() override;
  void StartParallax() override;

  // One pass of the pump.
  void UpdateTasks();
  // Stores the picture's progress from the step states.
  void UpdateProgress();

  // Stored stacks and the stacks' life cycle.
  void CreateRefocusStack();
  void CreateParallaxStack();
  void StartStackLoad();
  void UseLoadedStacks();
  void LoadUnfilteredStacks();
  // Saves the current stacks to the plain stack files or to the current ones.
  void SaveStacks(bool toPlainPaths);

  // The output size of refocused images, at most 1080 on a side; the stacks
  // are sized from it. Sizes below 1 are ignored.
  void SetOutputSize(std::int32_t width, std::int32_t height) override;

  // --- display and interaction ---
  float GetLambda() const override { return lambda; }
  // Makes `value` the refocus depth: the image follows from the stack at once
  // and then, unless an animation runs, from the light field.
  void SetLambda(float value) override;
  void setLambda(float value) override { SetLambda(value); }
  // 0 none, 1 refocused image, 2 depth map, 3 all-in-focus image.
  void SetDisplayMode(std::int32_t mode) override;
  // Focuses on (x, y), centred normalised coordinates, once the depth is known.
  void FocusAt(float x, float y);
  void AnimateLambdaTo(float target);
  // A quick refocus of a window around (x, y) at `lambda`, framed in black.
  void RefocusWindow(float x, float y, std::int32_t width, std::int32_t height, float lambda);
  void RequestEdof();
  void SetRefocusType(std::int32_t type) override { refocusType = type; }
  // Off for an owner that shows none of the controller's images while its
  // stacks load (an export): the low-quality preview would be read and drawn
  // for no one, and the full load would wait for it. On by default.
  void SetPreviewLowQualityStacks(bool on) { previewLowQualityStacks = on; }
  void SetHighQualityRefocus(bool on) override { highQualityRefocus = on; }
  // Draws the stack's picture at `lambda` over the display image.
  void RenderFromStack();
  void LaunchRefocusTile();
  // Marks every kept tile canceled; their late results are dropped.
  void CancelAllTiles();
  // Applies the picture's creative filter to both stacks, or restores the
  // unfiltered stacks when its name is empty. `interactive` for the user's
  // choice in the picture view (with live previews).
  void ApplyFilter(bool interactive) override;
  // Whether the manager knows a filter of that name.
  bool HasFilter(const std::string& name) const override;

  // What the player reads.
  QMetaObject::Connection ConnectReadyForFilters(QObject* context, std::function<void(bool)> relay) override {
    return connect(this, &ImageControllerSignals::readyForFilters, context, std::move(relay));
  }
  const Picture* GetPicture() const override { return picture.get(); }
  float GetCurrentLambda() const override { return lambda; }
  float GetLambdaAt(float x, float y) override;
  void GetRefocusBlend(float lambda, RefocusBlendList& blend) override;
  void ComposeBlendedImage(const RefocusBlendList& blend) override;
  void GetParallaxViewParameters(double x, double y, ParallaxViewRecord& record) override;
  bool HasRefocusStack() const override;
  bool HasParallaxStack() const override;
  bool IsParallaxEnabled() const override;
  float GetParallaxOverscan() const override;
  float GetCameraOverscan() const override;
  static float GetDefaultParallaxOverscan() { return kDefaultParallaxOverscan; }
  int GetTurns() const override;
  void RequestThumbnailUpdate() override;
  void ReleaseLentWorker() override;

 public slots:
  void SlotLoaded(SharedRgbHexLightfieldPtr lightfield, SharedMetadataPtr metadata, SharedDemodStatusPtr status);
  void SlotDepthMap(SharedDepthStatePtr depth);
  void SlotDepthMapSaved(QString path);
  void SlotDepthMapLoaded(SharedDepthStatePtr depth);
  void SlotDepthMapLoadError(bool canceled);
  void SlotRefocused(QImage image, SharedRefocusTilePtr tile);
  void SlotEDOFDone(QImage image, SharedRefocusTilePtr tile);
  void SlotRefocusedWindow(QImage image, SharedRefocusTilePtr tile);
  void SlotRefocusedSlice(QImage image, SharedRefocusTilePtr tile);
  void SlotCanceled(SharedRefocusTilePtr tile);
  void SlotStackCanceled(SharedRefocusTilePtr tile);
  void SlotThumbnail(QImage image);
  void SlotStackLoaded(SharedQRefocusStackPtr stack, QImage depthImage);
  void SlotParallaxStackLoaded(SharedQEdofParallaxStackPtr stack, SharedViewParameterPtr view);
  void SlotStackLoadFailed(bool canceled);
  void SlotParallaxStackLoadFailed(bool canceled);
  void SlotLowQualityRefocusStackLoaded(SharedQRefocusStackPtr stack, QImage depthImage);
  void SlotLowQualityParallaxStackLoaded(SharedQEdofParallaxStackPtr stack, SharedViewParameterPtr view);
  void SlotLowQualityRefocusStackLoadFailed(bool canceled);
  void SlotLowQualityParallaxStackLoadFailed(bool canceled);
  void SlotLazyLowQualityStackSaveCompleted(QString path);
  void SlotLazyLowQualityStackSaveError(bool canceled);
  void SlotOriginalStackLoaded(SharedQRefocusStackPtr refocus, SharedQEdofParallaxStackPtr parallax,
                               SharedViewParameterPtr view, QImage depthImage);
  void SlotStackError(SharedRefocusTilePtr tile);
  void SlotError(bool canceled);
  void SlotLoadError(bool canceled, SharedDemodStatusPtr status);
  void SlotStackSaveCompleted(QString path);
  void SlotStackSaveError(bool canceled);
  void SlotLambdasCompleted(std::vector<float> lambdas);
  void SlotUVSamplesLambdaMapCompleted(std::vector<LFE::NormPoint2F> uvSamples, SharedLambdaMapPtr lambdaMap);
  void SlotParallaxChunkFinished(std::vector<QImage> images, int firstIndex);
  void SlotParallaxStackError(bool canceled);
  void SlotViewParamsCompleted(SharedViewParameterPtr view);
  void SlotAnimationFinished();
  void SlotRefocusFilterDone(std::vector<QImage> images, std::vector<float> lambdas);
  void SlotParallaxFilterDone(std::vector<QImage> images, std::vector<LFE::NormPoint2F> uvCoords);
  void SlotFilterPreview(QImage previewImage);

 public:
  // Display operations the pump calls (steps 7, 8, 9 and 12).
  void FocusOnPoint();
  void RenderRefocusedImage();
  void LaunchEdofTile();
  void LaunchFilterRefocusStackTasks(const std::string& filterName);
  void LaunchFilterParallaxStackTasks(const std::string& filterName);
  void UpdateFilterReadiness() override;

  // What the player knows this controller as.
  virtual const IPlayerImageSource* PlayerSource() const { return this; }

  // Processing operations the pump and the slots share.
  void GenerateThumbnail();
  void LaunchStackSlices();

  // The members other classes reach, as the design gives them: the current
  // refocus depth (the player reads it back), the refocus kind (the picture
  // viewer sets it) and the refocus stack (the export renders from it).
  float lambda = 0;
  std::int32_t refocusType = 2;
  SharedQRefocusStackPtr refocusStack;

  // What heldMemory is made of, by what holds it, so that data replaced or
  // dropped gives its share back: heldMemory is always their sum.
  enum Holding {
    kLightfield,
    kViewPositions,
    kRefocusStack,
    kParallaxStack,
    kUnfilteredRefocus,
    kUnfilteredParallax,
    kHoldingCount
  };

 private:
  // Tests and benchmarks set a course up and read where it stands through
  // ImageControllerPeer (image_controller_test_peer.h).
  friend class ImageControllerPeer;

  // The controller's state: the steps, their inputs and results.
  PictureHandle picture;
  std::int32_t priorityClass;
  LFE::Point2F focusPoint{0.5f, 0.5f};
  bool edofReady = false;

  StepState lightfieldState = StepState::None;
  StepState refocusStackState = StepState::None;
  StepState storedStackState = StepState::None;
  StepState depthComputeState = StepState::None;
  StepState depthLoadState = StepState::None;
  StepState stackSaveState = StepState::None;
  StepState parallaxState = StepState::None;
  StepState unfilteredStacksState = StepState::None;
  StepState refocusFilterState = StepState::None;
  StepState parallaxFilterState = StepState::None;
  StepState selectLambdasState = StepState::None;
  StepState thumbnailState = StepState::None;

  LFE::SizeI outputSize{1080, 1080};
  SharedRgbHexLightfieldPtr lightfield;
  SharedMetadataPtr metadata;
  SharedDemodStatusPtr demodStatus;
  SharedDepthStatePtr depth;
  QImage displayImage;
  std::int32_t expectedSlices = 0;
  std::vector<SharedRefocusTilePtr> tiles;
  std::shared_ptr<QPropertyAnimation> lambdaAnimation;
  SharedQEdofParallaxStackPtr parallaxStack;
  SharedViewParameterPtr viewParam;
  // Minimum x, maximum x, minimum y, maximum y, centre x, centre y, radius.
  std::array<float, 7> parallaxRange{-0.3f, 0.3f, -0.3f, 0.3f, 0.0f, 0.0f, 0.0f};
  SharedQRefocusStackPtr unfilteredRefocusStack;
  std::int32_t displayMode = 0;
  float thumbnailLambda = -2.0f;
  std::vector<float> lambdas;
  std::vector<LFE::NormPoint2F> uvSamples;
  SharedLambdaMapPtr lambdaMap;
  std::int32_t chunkSize = 8;
  float minStackLambda = 0;
  bool stacksUnfiltered = false;
  bool filterInteractive = false;
  bool filterInPerspective = false;
  bool thumbnailUpdatePending = false;
  bool cropThumbnail = false;
  bool lowQualityStackMissing = false;
  bool lowQualityShown = false;
  bool previewLowQualityStacks = true;

  // Reserves `bytes` (forced) for `holding`, adding to what it holds.
  void Reserve(Holding holding, std::int64_t bytes);
  // Gives back everything `holding` holds.
  void Release(Holding holding);
  // Replaces or drops a stack, giving back the share of the one it replaces.
  void SetRefocusStack(SharedQRefocusStackPtr stack);
  void SetParallaxStack(SharedQEdofParallaxStackPtr stack);

  std::string LfpName() const;
  bool HasFilter() const;
  bool ParallaxEnabled() const;
  bool DepthMapFileExists() const;
  void ComputeParallaxRange();
  void UpdateMinStackLambda();
  bool ParallaxAvailable() const;
  // Tells the player to show the stacks again when it shows this picture.
  void RefreshPlayer();
  // Stores a depth, computed or loaded, and shows it in the depth-map mode.
  void TakeDepth(SharedDepthStatePtr depth);
  // Takes a loaded refocus stack unless it is empty, and its depth picture.
  void TakeRefocusStack(SharedQRefocusStackPtr stack, QImage depthImage);
  // Takes a loaded perspective stack and its view parameters, if wanted.
  void TakeParallaxStack(SharedQEdofParallaxStackPtr stack, SharedViewParameterPtr view);
  // Cancels this controller's tasks and hands on a held perspective turn,
  // leaving it able to work on (CancelTasks also marks it canceled for good).
  void CancelOwnTasks();
  // The unfiltered copies become the shown stacks again, with no loading.
  void RestoreUnfilteredStacks();
  // The filtered stacks are in: saved to the current paths, the filter's
  // status ended and the player redrawn.
  void FinishFilter();
  // Asks for the depth: from its file when there is one, else computed.
  void RequestDepth();
  // The refocus stack's depth image at (x, y); the stack must have one.
  float StackDepthAt(float x, float y) const;
  void RemoveTile(const SharedRefocusTilePtr& tile);
  // A tile of the whole output at the current lambda, quality 3, with the
  // light field and depth, kept in `tiles`.
  SharedRefocusTilePtr KeptFullOutputTile(std::int32_t priority);
  // The application's player now, when there is one.
  IPlayer* Player() const;
  // The player shows this controller's picture.
  bool PlayerShowsThis() const;
  void EndOfLowQualityPhase();
  void EndOfFullPhase();
  void LaunchFullStackLoads();
  void LaunchViewPositions();
  void LaunchLambdaSelection();

  // Step flags and images that only the controller's own steps read.
  bool focusPending = false;
  bool refocusPending = false;
  bool edofPending = false;
  StepState uvSamplesState = StepState::None;
  StepState viewParamsState = StepState::None;
  QImage stackDepthImage;
  QImage edofImage;
  SharedQEdofParallaxStackPtr unfilteredParallaxStack;
  bool highQualityRefocus = true;
  bool hqRefocusLoaded = false;
  bool hqParallaxLoaded = false;
  bool lqRefocusLoaded = false;
  bool lqParallaxLoaded = false;
  // The stack's blend the display composed last, until a blend is asked for
  // or the stack is replaced.
  ComposedStackBlend lastStackBlend;
  std::array<std::int64_t, kHoldingCount> held{};
  const std::shared_ptr<IApplicationHook> application;
  // The thumbnail jobs go at quit, before the views' controllers.
  const QPointer<IPictureJobs> jobs;
};
