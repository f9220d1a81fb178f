#include "pcapp/shell/viewer_parts.h"

#include "pcapp/library/picture_jobs.h"
#include "pcapp/player/player.h"
#include "pcapp/processing/image_controller.h"
#include "pcapp/processing/jobs/thumbnail_job_manager.h"
#include "pcapp/shell/app_controller.h"
#include "pcapp/shell/application_parts.h"
#include "pcapp/shell/shell_hooks.h"
#include "pcapp/ui/carousel.h"
#include "pcapp/ui/picture_viewer.h"
#include "pcapp/ui/viewer_host.h"

namespace {

Player* ThePlayer() {
  AppController* app = AppController::Instance();
  return app ? qobject_cast<Player*>(app->GetPlayer()) : nullptr;
}

}  // namespace

std::shared_ptr<const ViewerHost> MakeViewerHost(AppController& app) {
  auto host = std::make_shared<ViewerHost>();
  AppController* const a = &app;
  const auto player = [a] { return qobject_cast<Player*>(a->GetPlayer()); };
  host->player = [player]() -> ViewerPlayer* { return player(); };
  host->makeController = [a](const PictureHandle& picture) -> std::shared_ptr<ViewerImageController> {
    std::shared_ptr<LFEManager> manager = a->GetLfeManager();
    if (!manager || !picture) return nullptr;
    // Priority class 1: the picture on screen goes before the background jobs.
    return std::make_shared<ImageController>(std::move(manager), picture, 1, &ApplicationLinks::OfProcess());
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

void InstallViewerParts() {
  ShellHooks& hooks = GetShellHooks();
  hooks.IsPictureViewer = [](QObject* item) { return qobject_cast<PictureViewer*>(item) != nullptr; };
  hooks.ConnectPlayer = [](QObject* item) {
    if (auto* viewer = qobject_cast<PictureViewer*>(item)) viewer->ConnectPlayer();
  };
  hooks.ViewerShowsPicture = [](QObject* item, const Picture& picture) {
    auto* viewer = qobject_cast<PictureViewer*>(item);
    return viewer && viewer->GetPicture() && viewer->GetPicture()->GetPid() == picture.GetPid();
  };
  hooks.ViewerShowsBrokenPicture = [](QObject* item) {
    auto* viewer = qobject_cast<PictureViewer*>(item);
    return viewer && viewer->ShowsBrokenPicture();
  };
  hooks.ViewerPictureProcessed = [](QObject* item) {
    if (auto* viewer = qobject_cast<PictureViewer*>(item)) viewer->OnPictureProcessed();
  };
  hooks.ClearPlayerImageController = [] {
    if (Player* player = ThePlayer()) player->SetImageController(nullptr);
  };
  hooks.SuppressPerspective = [] {
    if (Player* player = ThePlayer()) player->SuppressPerspective();
  };
}
