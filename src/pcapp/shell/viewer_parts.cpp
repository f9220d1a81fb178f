#include "pcapp/shell/viewer_parts.h"

#include "pcapp/player/player.h"
#include "pcapp/shell/app_controller.h"
#include "pcapp/shell/shell_hooks.h"
#include "pcapp/ui/picture_viewer.h"
#include "pcapp/ui/viewer_host.h"

namespace {

Player* ThePlayer() {
  AppController* app = AppController::Instance();
  return app ? qobject_cast<Player*>(app->GetPlayer()) : nullptr;
}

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

}  // namespace

void InstallViewerParts() {
  ViewerHost& host = GetViewerHost();
  host.player = []() -> ViewerPlayer* {
    static std::unique_ptr<PlayerForViewer> adapter;
    Player* player = ThePlayer();
    if (!player) return nullptr;
    if (!adapter || adapter->m_player != player) adapter = std::make_unique<PlayerForViewer>(player);
    return adapter.get();
  };
  host.thumbnailJobManager = []() -> ThumbnailJobManager* {
    AppController* app = AppController::Instance();
    return app ? app->GetThumbnailJobManager().get() : nullptr;
  };
  host.playerVisible = [] {
    Player* player = ThePlayer();
    return player && player->isVisible();
  };
  host.showPlayer = [] {
    if (AppController* app = AppController::Instance()) app->ShowPlayer();
  };
  host.hidePlayer = [] {
    if (AppController* app = AppController::Instance()) app->HidePlayer();
  };
  host.showStarIcons = [] {
    AppController* app = AppController::Instance();
    return app ? app->ShowStarIcons() : true;
  };
  host.showParallaxIcons = [] {
    AppController* app = AppController::Instance();
    return app ? app->ShowPSIcons() : true;
  };

  ShellHooks& hooks = GetShellHooks();
  hooks.IsPictureViewer = [](QObject* item) { return qobject_cast<PictureViewer*>(item) != nullptr; };
  hooks.ConnectPlayer = [](QObject* item) {
    if (auto* viewer = qobject_cast<PictureViewer*>(item)) viewer->ConnectPlayer();
  };
  hooks.ViewerShowsPicture = [](QObject* item, const Picture& picture) {
    auto* viewer = qobject_cast<PictureViewer*>(item);
    return viewer && viewer->GetPicture() && viewer->GetPicture()->GetPid() == picture.GetPid();
  };
  hooks.ViewerPictureProcessed = [](QObject* item) {
    if (auto* viewer = qobject_cast<PictureViewer*>(item)) viewer->OnPictureProcessed();
  };
}
