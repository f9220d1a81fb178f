/*
 * Shows one picture at a time: it puts up the thumbnail as a placeholder, then has the host make
 * an image controller and gives that to the host's player. A picture still being processed waits
 * with its opening until the processing ends, and a broken one gets no controller. The controller
 * reports back through signals, which update the main image, the depth and the filter state and
 * save changes to the picture. Closing first saves what is pending, then lets the picture and the
 * controller go. The host's functions are optional, so each is tested before it is called.
 */
#include "pcapp/ui/picture_viewer.h"

#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QSGNode>

#include "pcapp/jobs/thumbnail_job_worker.h"
#include "pcapp/library/picture_jobs.h"
#include "pcapp/metrics/metrics_manager.h"
#include "pcapp/processing/thumbnail_crop.h"
#include "pcapp/ui/busy_spinner.h"
#include "pcapp/ui/image_provider_url.h"
#include "pcapp/ui/viewer_host.h"
#include "util/log.h"

namespace {

// The picture's thumbnail URL in the library's picture roles.
constexpr int kThumbnailUrlRole = 38;
constexpr qreal kPlaceholderScrimOpacity = 0.7;

}  // namespace

// One empty host for the whole program; being static, it can be returned by reference.
const ViewerHost& NoViewerHost() {
  static const ViewerHost none;
  return none;
}

ViewerPlayer* PictureViewer::HostPlayer() const {
  const ViewerHost& host = Host();
  return host.player ? host.player() : nullptr;
}

void PictureViewer::CountUse(const char* name) const {
  const ViewerHost& host = Host();
  if (host.incrementCount)
    host.incrementCount(name);
  else
    MetricsManager::incrementCount(name);
}

PictureViewer::PictureViewer(QQuickItem* parent) : QQuickItem(parent) {
  // Marked as having content so the scene places it, though it draws nothing.
  setFlag(ItemHasContents, true);
  // Each new size restarts the timer, so resized() comes once, 300 ms after the last change.
  m_resizeTimer.setInterval(300);
  m_resizeTimer.setSingleShot(true);
  connect(&m_resizeTimer, &QTimer::timeout, this, &PictureViewer::SlotResized);
}

void PictureViewer::SetHost(std::shared_ptr<const ViewerHost> host) {
  // The old host's connections go first; otherwise setting a host twice would deliver each worker
  // signal and each scrim change twice.
  for (const QMetaObject::Connection& connection : m_hostConnections) disconnect(connection);
  m_hostConnections.clear();
  m_host = std::move(host);
  if (IPictureJobs* jobs = Host().thumbnailJobs ? Host().thumbnailJobs() : nullptr) {
    m_hostConnections.push_back(connect(this, &PictureViewer::reserveWorker, jobs, &IPictureJobs::ReserveWorker));
    m_hostConnections.push_back(connect(this, &PictureViewer::releaseWorker, jobs, &IPictureJobs::ReleaseWorker));
  }
  if (ViewerPlayer* player = HostPlayer()) {
    // Connected by name because the source is known only as a QObject; a misspelt signature would
    // show up only at run time.
    if (QObject* source = player->ReadyForFiltersSource())
      m_hostConnections.push_back(
          connect(source, SIGNAL(readyForFilters(bool)), this, SLOT(SlotScrimVisibilityChanged(bool))));
  }
}

PictureViewer::~PictureViewer() {
  // SetBusy unregisters only on the change back to idle, so a viewer that is destroyed while busy
  // still has to do it here.
  if (m_busy) BusySpinner::LargeShared()->Unregister(this);
}

// The scene graph hands over the old node and expects it deleted when another, or none, is
// returned.
QSGNode* PictureViewer::updatePaintNode(QSGNode* node, UpdatePaintNodeData*) {
  delete node;
  return nullptr;
}

void PictureViewer::setPictureThumbnail(const QUrl& url) {
  if (url != m_pictureThumbnail) m_pictureThumbnail = url;
}

void PictureViewer::setPictureLambda(float lambda) {
  if (lambda == m_pictureLambda) return;
  m_pictureLambda = lambda;
  if (m_proModeEnabled) emit infoText(getInfoText());
}

void PictureViewer::setPicturePtr(const QVariant& value) {
  // The library view's delegate writes its picture again whenever the
  // picture's row changes (a saved depth, a new thumbnail, progress), and
  // opening writes such changes: reopening on each write would reload the
  // picture without end. The picture already shown stays as it is.
  if (m_picture && !value.isNull() && value.canConvert<Picture*>() && value.value<Picture*>() == m_picture.get())
    return;
  // Closing comes before the new picture is looked at, since the pending depth and thumbnail
  // belong to the old one. A null or foreign value therefore just closes the viewer.
  if (m_picture) closePicture();
  if (value.isNull() || !value.canConvert<Picture*>()) return;
  Picture* raw = value.value<Picture*>();
  if (!raw) return;
  PictureHandle picture(raw);
  if (picture != m_picture) ShowPicture(picture);
}

void PictureViewer::ShowPicture(const PictureHandle& picture) {
  m_picture = picture;
  SetFilterInProgress(false);
  m_mainImage = QImage();
  m_imageAnimating = false;

  ViewerPlayer* player = HostPlayer();
  if (player) player->SetProgress(picture->IsProcessing() ? picture->GetProgress() : 0.0f);

  CountUse(MetricsManager::kPicsViewedInCarousel);
  // Set anew for each picture shown, so that applyFilterToPicture counts a visit once, however
  // many filters are tried.
  m_firstFilterOfVisit = true;

  QString id;
  if (QQuickImageProvider* provider =
          ImageProviderForUrl(qmlEngine(this), picture->GetThumbnailUrl().toString(), &id)) {
    // Asked of the provider directly, so the image is at hand when the call returns and the player
    // has something to show while the controller is still to come.
    m_mainImage = provider->requestImage(id, nullptr, QSize());
    if (player) {
      player->SetImageController(nullptr);
      player->SetStaticImage(m_mainImage, false);
      player->SetBusy(true);
      setScrimOpacity(kPlaceholderScrimOpacity);
    }
  }

  if (picture->IsProcessing()) {
    // No controller is made yet. setProcessing or OnPictureProcessed completes the opening, and
    // whichever comes first clears the flag, so that the other does not open the picture again.
    m_pendingOpen = true;
    if (player) {
      player->SetTurns(picture->GetTurns());
      player->ShowStaticImage(true);
    }
    return;
  }
  Open();
}

// Needs m_picture to be set: the callers that finish a delayed opening check it, as the picture
// may have been closed in the meantime.
void PictureViewer::Open() {
  if (m_picture->IsBroken())
    ShowBroken();
  else
    OpenController();
}

void PictureViewer::ShowBroken() {
  // Nothing more will come of this picture: it gets no controller, and
  // nothing turns for it.
  if (m_controller) {
    // Disconnected before the tasks are cancelled, so that nothing reported during the cancelling
    // reaches this viewer.
    disconnect(&m_controller->Signals(), nullptr, this, nullptr);
    m_controller->CancelTasks();
    m_controller.reset();
  }
  // With the flag cleared, closing the picture does not write a new thumbnail for it.
  m_thumbnailDirty = false;
  if (ViewerPlayer* player = HostPlayer()) {
    // Given none, the player lets a controller go and its lent worker with it.
    player->SetImageController(nullptr);
    player->ShowStaticImage(true);
    player->SetBusy(false);
  }
  // The view's mark and text lie under the player's widget.
  const ViewerHost& host = Host();
  if (host.hidePlayer) host.hidePlayer();
}

void PictureViewer::SlotLoadError() {
  if (!m_picture) return;
  // Marked as a failed processing marks it, and stored, so that neither the
  // library nor the next start tries the picture again.
  m_picture->SetBroken(true);
  m_picture->Save();
  ShowBroken();
}

void PictureViewer::OpenController() {
  if (m_controller) m_controller->CancelTasks();
  const ViewerHost& host = Host();
  std::shared_ptr<ViewerImageController> controller =
      host.makeController ? host.makeController(m_picture) : nullptr;
  if (!controller) return;
  // Only after the factory has delivered a controller: when it gives none, no worker is reserved.
  emit reserveWorker();
  m_controller = controller;

  if (ViewerPlayer* player = HostPlayer()) {
    // The player lends its worker back only when it is given none: without
    // that step a controller it still held (no placeholder was shown) would
    // keep its worker for ever.
    player->SetImageController(nullptr);
    player->SetImageController(m_controller);
    player->ShowStaticImage(true);
  }

  // Connected before the settings below are applied, so that whatever these make the controller
  // report arrives here.
  ImageControllerSignals* source = &m_controller->Signals();
  connect(source, &ImageControllerSignals::ImageUpdated, this, &PictureViewer::SlotImageUpdated);
  connect(source, &ImageControllerSignals::DepthMapImageUpdated, this, &PictureViewer::SlotDepthMapImageUpdated);
  connect(source, &ImageControllerSignals::PictureCompleted, this, &PictureViewer::SlotPictureCompleted);
  connect(source, &ImageControllerSignals::LambdaChanged, this, &PictureViewer::SlotLambdaChanged);
  connect(source, &ImageControllerSignals::AnimationStateChanged, this,
          &PictureViewer::SlotImageAnimationStateChanged);
  connect(source, &ImageControllerSignals::FilterStatus, this, &PictureViewer::SlotFilterStatus);
  connect(source, &ImageControllerSignals::LoadError, this, &PictureViewer::SlotLoadError);

  ViewerImageController* c = m_controller.get();
  c->SetOutputSize(kOutputSize, kOutputSize);
  c->SetRefocusType(m_refocusType);
  c->SetHighQualityRefocus(m_highQualityRefocus);
  c->SetLambda(m_pictureLambda);
  c->SetDisplayMode(m_displayMode);
  emit picturePathChanged();
}

// The order matters: saving the depth needs m_picture, and writing the thumbnail needs m_picture,
// m_mainImage and the controller's overscan, so all three are let go only afterwards. Returns the
// thumbnail's URL, or an empty string when no picture was shown.
QString PictureViewer::closePicture() {
  // A size change still waiting is dropped, and no resized() follows for it.
  if (m_resizePending) {
    m_resizePending = false;
    m_resizeTimer.stop();
  }
  // A depth reported during the last animation is kept even if no second
  // report came to save it.
  SavePendingLambda();
  const QString result = updateThumbnail();
  if (m_controller) disconnect(&m_controller->Signals(), nullptr, this, nullptr);
  m_picture.reset();
  SetFilterInProgress(false);
  m_controller.reset();
  m_mainImage = QImage();
  return result;
}

bool PictureViewer::WriteThumbnail() {
  const std::filesystem::path path = m_picture->GetThumbnailPath();
  // The controller may be gone or never have been made; the default overscan then stands in for
  // its value.
  const float parallaxOverscan = m_controller ? m_controller->GetParallaxOverscan() : kDefaultParallaxOverscan;
  const float overscan =
      ThumbnailOverscan(m_picture->IsParallaxEnabled(), parallaxOverscan, m_picture->GetCameraOverscan());
  return WriteThumbnailFile(CroppedThumbnail(m_mainImage, overscan), path);
}

QString PictureViewer::updateThumbnail() {
  if (!m_picture) return {};
  // The file is written only when the depth or filter has changed and display mode 1 is on;
  // otherwise the stored URL is returned. The flag is cleared before the attempt, so a failed
  // write is logged and not tried again until the next change.
  if (m_thumbnailDirty && m_displayMode == 1) {
    m_thumbnailDirty = false;
    if (!WriteThumbnail())
      KLOG_WARN(kAppLogModule, "Could not write the thumbnail of picture %d to %s", m_picture->GetPid(),
                m_picture->GetThumbnailPath().string().c_str());
    return m_picture->RefreshThumbnail();
  }
  return m_picture->GetData(kThumbnailUrlRole).toString();
}

void PictureViewer::setSize(int width, int height) {
  if (width <= 0 || height <= 0) return;
  // The viewer is square, with the shorter side as its size: 800 x 600 gives 600, and a change to
  // 900 x 600 gives 600 again and does not start the timer.
  const int s = std::min(width, height);
  if (m_sizeWidth == s && m_sizeHeight == s) return;
  m_sizeWidth = m_sizeHeight = s;
  m_resizePending = true;
  m_resizeTimer.start();
}

void PictureViewer::SlotResized() {
  m_resizePending = false;
  emit resized();
}

void PictureViewer::toggleDepth() {
  // Mode 2 is the depth map. Leaving it goes to 3 in EDOF mode and to 1 otherwise, so two calls
  // lead 1, 2, 1 or, in EDOF mode, 3, 2, 3.
  m_displayMode = m_displayMode != 2 ? 2 : (inEdofMode() ? 3 : 1);
  if (m_controller) m_controller->SetDisplayMode(m_displayMode);
  if (ViewerPlayer* player = HostPlayer()) player->SetShowDepthMap(m_displayMode == 2);
}

void PictureViewer::toggleHighQualityRefocus() {
  m_highQualityRefocus = !m_highQualityRefocus;
  if (m_controller) m_controller->SetHighQualityRefocus(m_highQualityRefocus);
}

void PictureViewer::toggleRefocusType() {
  m_refocusType = m_refocusType == 2 ? 1 : 2;
  if (m_controller) {
    m_controller->SetRefocusType(m_refocusType);
    // The depth is given again after the new type, in the same order as in OpenController.
    m_controller->SetLambda(m_pictureLambda);
  }
}

void PictureViewer::SetTurns(int turns) {
  // Brings any count into 0 to 3. The remainder of a negative number is negative in C++, hence the
  // added 4: -1 gives -1, then 3; 5 gives 1, then 5, then 1.
  const int t = ((turns % 4) + 4) % 4;
  if (t == m_pictureTurns) return;
  if (ViewerPlayer* player = HostPlayer()) player->SetTurns(t);
  m_pictureTurns = t;
  if (m_picture) {
    m_picture->SetTurns(t);
    m_picture->Save();
    emit mainPicImageUpdated();
  }
}

QPointF PictureViewer::getScenePos() const {
  if (!parentItem()) return {};
  // An item's position is given in its parent's coordinates, so the parent has to map it.
  return parentItem()->mapToScene(position());
}

// Leaves m_pictureLambda as it is: that follows in SlotLambdaChanged, when the controller reports
// the depth.
void PictureViewer::setLambda(float lambda) {
  if (!m_proModeEnabled) return;
  if (m_controller) m_controller->SetLambda(lambda);
  if (m_picture) {
    m_picture->SetLambda(lambda);
    m_picture->Save();
  }
}

QString PictureViewer::getInfoText() const { return QString::number(m_pictureLambda, 'f', 2); }

bool PictureViewer::fullSizeImageExists() const {
  return m_picture && !m_picture->GetFileName().filename().empty();
}

void PictureViewer::applyFilterToPicture(const QString& filterName) {
  if (m_firstFilterOfVisit) {
    CountUse(MetricsManager::kPicsFilterAppliedTo);
    m_firstFilterOfVisit = false;
  }
  if (!m_controller) return;
  if (!filterName.isEmpty() && !m_controller->HasFilter(filterName.toStdString())) return;
  if (!m_picture) return;
  const std::string name = filterName.toStdString();
  if (name == m_picture->GetPostFilter()) return;
  // ApplyFilter is handed no name, so the picture carries the new filter, already saved, before it
  // runs.
  m_picture->SetPostFilter(name);
  m_picture->Save();
  m_controller->ApplyFilter(true);
  m_thumbnailDirty = true;
}

void PictureViewer::setBusyProgress(bool busy, float progress) {
  if (ViewerPlayer* player = HostPlayer()) player->SetProgress(busy ? progress : 0.0f);
}

void PictureViewer::setProcessing(bool processing) {
  if (processing != m_processing) {
    m_processing = processing;
    SetBusy(m_processing || edofBusy());
  }
  // Outside the test for a change: a waiting picture must open even if the viewer was never told
  // that processing had begun and the flag was false all along.
  if (!m_processing && m_pendingOpen) {
    m_pendingOpen = false;
    // Its processing may have ended in failure.
    if (m_picture) Open();
  }
}

void PictureViewer::SetBusy(bool busy) {
  // Only a change registers or unregisters, which keeps the two calls in pairs.
  if (busy != m_busy) {
    m_busy = busy;
    if (busy)
      BusySpinner::LargeShared()->Register(this);
    else
      BusySpinner::LargeShared()->Unregister(this);
  }
  if (m_controller) m_controller->UpdateFilterReadiness();
}

void PictureViewer::setScrimColor(const QColor& color) {
  m_scrimColor = color;
  if (ViewerPlayer* player = HostPlayer()) player->SetScrimColor(color);
}

void PictureViewer::setScrimOpacity(qreal opacity) {
  if (opacity == m_scrimOpacity) return;
  m_scrimOpacity = opacity;
  emit scrimOpacityChanged();
  if (ViewerPlayer* player = HostPlayer()) player->SetScrimOpacity(static_cast<float>(opacity));
}

bool PictureViewer::IsShowingPicture(const PictureHandle& picture) const {
  // Compares the ids and not the handles, so another object for the same picture counts as the one
  // shown.
  return m_picture && picture && m_picture->GetPid() == picture->GetPid();
}

void PictureViewer::OnPictureProcessed() {
  // A picture already open keeps its controller and only has its stack loaded.
  if (m_controller) {
    m_controller->RequestStackLoad();
    return;
  }
  if (!m_processing && m_pendingOpen) {
    m_pendingOpen = false;
    // Its processing may have ended in failure.
    if (m_picture) Open();
  }
}

void PictureViewer::ConnectPlayer() {
  if (ViewerPlayer* player = HostPlayer()) {
    player->SetImageController(m_controller);
    player->RedrawCurrentView();
  }
}

void PictureViewer::SlotImageUpdated(const QImage& image) {
  m_mainImage = image;
  // A null image replaces the old one too, but is not announced.
  if (!image.isNull()) emit mainPicImageUpdated();
}

void PictureViewer::SlotDepthMapImageUpdated(const QImage& image) {
  if (ViewerPlayer* player = HostPlayer()) player->SetDepthMapImage(image);
}

void PictureViewer::SlotImageAnimationStateChanged(bool animating) {
  m_imageAnimating = animating;
  // The depth the animation settled on is saved now, not only when it is
  // reported a second time.
  if (!animating) SavePendingLambda();
}

void PictureViewer::SavePendingLambda() {
  if (!m_pendingSave) return;
  m_pendingSave = false;
  if (m_picture) m_picture->Save();
}

void PictureViewer::SlotFilterStatus(PictureHandle picture, bool running) {
  // The report names its picture, so a late one for a picture shown earlier changes nothing.
  if (m_picture && picture == m_picture && running != m_filterInProgress) {
    m_filterInProgress = running;
    emit filterInProgressChanged();
  }
}

void PictureViewer::SetFilterInProgress(bool running) {
  if (m_filterInProgress == running) return;
  m_filterInProgress = running;
  emit filterInProgressChanged();
}

// During an animation each new depth is set on the picture but not saved, which spares a write per
// step. With reports of 0.5, 0.75 and 0.75 again, the first two only mark a save as pending and
// the repeated one carries it out. The end of the animation or closing the picture does the same
// if no repeat comes.
void PictureViewer::SlotLambdaChanged(float lambda) {
  if (lambda != m_pictureLambda) {
    m_pictureLambda = lambda;
    m_thumbnailDirty = true;
    if (m_picture) {
      m_picture->SetLambda(lambda);
      if (m_imageAnimating)
        m_pendingSave = true;
      else
        m_picture->Save();
    }
    if (m_proModeEnabled) emit infoText(getInfoText());
  } else if (m_pendingSave) {
    SavePendingLambda();
  }
}

void PictureViewer::SlotScrimVisibilityChanged(bool readyForFilters) {
  m_scrimVisible = !readyForFilters;
  emit scrimVisibilityChanged();
}
