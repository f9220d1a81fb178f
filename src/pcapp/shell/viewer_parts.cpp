/*
 * Binds the QML picture items to the application in two directions. MakeViewerHost packs the calls
 * going up into a struct of callbacks, and ConnectViewerItems hands that struct to the items.
 * ViewerParts carries the calls going down: each takes a plain QObject or QWidget pointer and
 * casts it, so the caller needs no knowledge of the item classes.
 */
#include "pcapp/shell/viewer_parts.h"

#include <QPointer>

#include "pcapp/jobs/thumbnail_job_manager.h"
#include "pcapp/library/picture_jobs.h"
#include "pcapp/player/player.h"
#include "pcapp/processing/image_controller.h"
#include "pcapp/shell/app_controller.h"
#include "pcapp/ui/carousel.h"
#include "pcapp/ui/picture_viewer.h"
#include "pcapp/ui/viewer_host.h"

std::shared_ptr<const ViewerHost> MakeViewerHost(AppController& app, QWidget* player,
                                                 std::weak_ptr<ThumbnailJobManager> jobs,
                                                 std::shared_ptr<LFEManager> manager,
                                                 std::shared_ptr<IApplicationHook> application) {
  auto host = std::make_shared<ViewerHost>();
  AppController* const a = &app;
  // The cast gives null for a widget that is no Player, and QPointer turns null when the player is
  // destroyed, so the callbacks below can test it at the time of each call.
  const QPointer<Player> shown = qobject_cast<Player*>(player);
  host->player = [shown]() -> ViewerPlayer* { return shown.data(); };
  // The callback holds shared ownership of the manager and the application hook, so both live at
  // least as long as the host does.
  host->makeController = [jobs, manager = std::move(manager),
                          application](const PictureHandle& picture) -> std::shared_ptr<ViewerImageController> {
    if (!manager || !picture) return nullptr;
    // Priority class 1: the picture on screen goes before the background jobs.
    // A changed picture asks the jobs for its thumbnail itself.
    return std::make_shared<ImageController>(manager, picture, 1, application, jobs.lock().get());
  };
  host->thumbnailJobs = [jobs]() -> IPictureJobs* { return jobs.lock().get(); };
  host->playerVisible = [shown] { return shown && shown->isVisible(); };
  host->showPlayer = [a] { a->ShowPlayer(); };
  host->hidePlayer = [a] { a->HidePlayer(); };
  host->showStarIcons = [a] { return a->ShowStarIcons(); };
  host->showParallaxIcons = [a] { return a->ShowPSIcons(); };
  return host;
}

QObject* MainPictureOf(QObject* pictureView) {
  if (!pictureView || !pictureView->findChild<QObject*>("carouselArea")) return nullptr;
  return pictureView->findChild<QObject*>("mainPicture");
}

void ConnectViewerItems(QObject* root, const std::shared_ptr<const ViewerHost>& host) {
  if (!root) return;
  // findChildren looks at descendants and not at root itself, so a viewer or carousel passed as
  // root gets no host. Items created later need another call.
  for (PictureViewer* viewer : root->findChildren<PictureViewer*>()) viewer->SetHost(host);
  for (Carousel* carousel : root->findChildren<Carousel*>()) carousel->SetHost(host);
}

// qobject_cast gives null for a null item, so null answers false here and in the methods below.
bool ViewerParts::IsPictureViewer(QObject* item) { return qobject_cast<PictureViewer*>(item) != nullptr; }

void ViewerParts::ConnectPlayer(QObject* viewer) {
  if (auto* pictureViewer = qobject_cast<PictureViewer*>(viewer)) pictureViewer->ConnectPlayer();
}

bool ViewerParts::ShowsPicture(QObject* viewer, const Picture& picture) {
  auto* pictureViewer = qobject_cast<PictureViewer*>(viewer);
  // Pictures are matched by id, not by pointer: two Picture objects with the same id count as the
  // same picture. A viewer without a picture answers false.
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
