#include "pcapp/shell/viewer_parts.h"

#include "pcapp/library/picture_jobs.h"
#include "pcapp/player/player.h"
#include "pcapp/processing/image_controller.h"
#include "pcapp/processing/jobs/thumbnail_job_manager.h"
#include "pcapp/shell/app_controller.h"
#include "pcapp/ui/carousel.h"
#include "pcapp/ui/picture_viewer.h"
#include "pcapp/ui/viewer_host.h"

namespace {

// The player widget as the viewer drives it.
class PlayerForViewer : public ViewerPlayer {
 public:
  explicit PlayerForViewer(Player* player) : m_player(player) {}
  void SetImageController(std::shared_ptr<ViewerImageController> controller) override {
    // The application's image controller is both what the viewer drives and
    // what the player draws from.
    m_player->SetImageController(std::dynamic_pointer_cast<IPlayerImageSource>(controller));
  }
  void RedrawCurrentView() override { m_player->RedrawCurrentView(); }
  void SetStaticImage(const QImage& image, bool followsView) override { m_player->SetStaticImage(image, followsView); }
  void ShowStaticImage(bool on) override { m_player->ShowStaticImage(on); }
  void SetBusy(bool on) override { m_player->SetBusy(on); }
  void SetProgress(float progress) override { m_player->SetProgress(progress); }
  void SetTurns(int turns) override { m_player->SetTurns(turns); }
  void SetDepthMapImage(const QImage& image) override { m_player->SetDepthMapImage(image); }
  void SetShowDepthMap(bool on) override { m_player->SetShowDepthMap(on); }
  void SetScrimColor(const QColor& color) override { m_player->SetScrimColor(color); }
  void SetScrimOpacity(float opacity) override { m_player->SetScrimOpacity(opacity); }
  QObject* ReadyForFiltersSource() override { return m_player; }

  Player* m_player;
};

// The application's image controller as the viewer drives it and as the
// player draws from it. The controller itself sits below the interface, so
// this pairs the viewer's operations with it here; the player knows the pair
// by the picture both show.
class EngineViewerController final : public ViewerImageController, public IPlayerImageSource {
 public:
  explicit EngineViewerController(std::shared_ptr<ImageController> controller) : m_c(std::move(controller)) {
    ImageController* c = m_c.get();
    connect(c, &ImageController::ImageUpdated, this, &ViewerImageController::ImageUpdated);
    connect(c, &ImageController::DepthMapImageUpdated, this, &ViewerImageController::DepthMapImageUpdated);
    connect(c, &ImageController::PictureCompleted, this, &ViewerImageController::PictureCompleted);
    connect(c, &ImageController::LambdaChanged, this, &ViewerImageController::LambdaChanged);
    connect(c, &ImageController::AnimationStateChanged, this, &ViewerImageController::AnimationStateChanged);
    connect(c, &ImageController::FilterStatus, this, &ViewerImageController::FilterStatus);
    connect(c, &ImageController::LoadError, this, &ViewerImageController::LoadError);
  }

  // Both faces.
  void CancelTasks() override { m_c->CancelTasks(); }
  float GetParallaxOverscan() const override { return Source().GetParallaxOverscan(); }

  // The viewer's.
  void SetOutputSize(int width, int height) override { m_c->SetOutputSize(width, height); }
  void SetRefocusType(int type) override { m_c->SetRefocusType(type); }
  void SetHighQualityRefocus(bool on) override { m_c->SetHighQualityRefocus(on); }
  void SetLambda(float lambda) override { m_c->SetLambda(lambda); }
  void SetDisplayMode(int mode) override { m_c->SetDisplayMode(mode); }
  void RequestStackLoad() override { m_c->RequestStackLoad(); }
  bool HasFilter(const QString& name) const override { return m_c->HasFilter(name.toStdString()); }
  void ApplyFilter(bool interactive) override { m_c->ApplyFilter(interactive); }
  void UpdateFilterReadiness() override { m_c->UpdateFilterReadiness(); }

  // The player's.
  QObject* AsQObject() override { return m_c.get(); }
  const Picture* GetPicture() const override { return Source().GetPicture(); }
  float GetCurrentLambda() const override { return Source().GetCurrentLambda(); }
  void GetRefocusBlend(float lambda, RefocusBlendList& blend) override { Source().GetRefocusBlend(lambda, blend); }
  void ComposeBlendedImage(const RefocusBlendList& blend) override { Source().ComposeBlendedImage(blend); }
  void GetParallaxViewParameters(double x, double y, ParallaxViewRecord& record) override {
    Source().GetParallaxViewParameters(x, y, record);
  }
  float GetLambdaAt(float x, float y) override { return Source().GetLambdaAt(x, y); }
  void setLambda(float lambda) override { Source().setLambda(lambda); }
  bool HasRefocusStack() const override { return Source().HasRefocusStack(); }
  bool HasParallaxStack() const override { return Source().HasParallaxStack(); }
  bool IsParallaxEnabled() const override { return Source().IsParallaxEnabled(); }
  float GetCameraOverscan() const override { return Source().GetCameraOverscan(); }
  int GetTurns() const override { return Source().GetTurns(); }
  void RequestThumbnailUpdate() override { Source().RequestThumbnailUpdate(); }
  void ReleaseLentWorker() override { Source().ReleaseLentWorker(); }

 private:
  IPlayerImageSource& Source() const { return *m_c; }

  const std::shared_ptr<ImageController> m_c;
};

}  // namespace

std::shared_ptr<const ViewerHost> MakeViewerHost(AppController& app, IApplicationHook* application) {
  auto host = std::make_shared<ViewerHost>();
  AppController* const a = &app;
  const auto player = [a] { return qobject_cast<Player*>(a->GetPlayer()); };
  host->player = [player, adapter = std::make_shared<std::unique_ptr<PlayerForViewer>>()]() -> ViewerPlayer* {
    Player* current = player();
    if (!current) return nullptr;
    if (!*adapter || (*adapter)->m_player != current) *adapter = std::make_unique<PlayerForViewer>(current);
    return adapter->get();
  };
  host->makeController = [a, application](const PictureHandle& picture) -> std::shared_ptr<ViewerImageController> {
    std::shared_ptr<LFEManager> manager = a->GetLfeManager();
    if (!manager || !picture) return nullptr;
    // Priority class 1: the picture on screen goes before the background jobs.
    return std::make_shared<EngineViewerController>(
        std::make_shared<ImageController>(std::move(manager), picture, 1, application));
  };
  host->thumbnailJobs = [a]() -> IPictureJobs* { return a->GetThumbnailJobManager().get(); };
  host->playerVisible = [player] {
    Player* current = player();
    return current && current->isVisible();
  };
  host->showPlayer = [a] { a->ShowPlayer(); };
  host->hidePlayer = [a] { a->HidePlayer(); };
  host->showStarIcons = [a] { return a->ShowStarIcons(); };
  host->showParallaxIcons = [a] { return a->ShowPSIcons(); };
  return host;
}

void ConnectViewerItems(QObject* root, const std::shared_ptr<const ViewerHost>& host) {
  if (!root) return;
  for (PictureViewer* viewer : root->findChildren<PictureViewer*>()) viewer->SetHost(host);
  for (Carousel* carousel : root->findChildren<Carousel*>()) carousel->SetHost(host);
}

bool ViewerParts::IsPictureViewer(QObject* item) { return qobject_cast<PictureViewer*>(item) != nullptr; }

void ViewerParts::ConnectPlayer(QObject* viewer) {
  if (auto* pictureViewer = qobject_cast<PictureViewer*>(viewer)) pictureViewer->ConnectPlayer();
}

bool ViewerParts::ShowsPicture(QObject* viewer, const Picture& picture) {
  auto* pictureViewer = qobject_cast<PictureViewer*>(viewer);
  return pictureViewer && pictureViewer->GetPicture() && pictureViewer->GetPicture()->GetPid() == picture.GetPid();
}

bool ViewerParts::ShowsBrokenPicture(QObject* viewer) {
  auto* pictureViewer = qobject_cast<PictureViewer*>(viewer);
  return pictureViewer && pictureViewer->ShowsBrokenPicture();
}

void ViewerParts::PictureProcessed(QObject* viewer) {
  if (auto* pictureViewer = qobject_cast<PictureViewer*>(viewer)) pictureViewer->OnPictureProcessed();
}

void ViewerParts::ClearPlayerImageController(QWidget* player) {
  if (auto* shown = qobject_cast<Player*>(player)) shown->SetImageController(nullptr);
}

void ViewerParts::SuppressPerspective(QWidget* player) {
  if (auto* shown = qobject_cast<Player*>(player)) shown->SuppressPerspective();
}
