#include "pcapp/ui/thumbnail_item.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHoverEvent>
#include <QImageReader>
#include <QPainter>
#include <QPointer>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlFile>
#include <QQuickImageProvider>
#include <QQuickPaintedItem>
#include <QSGNode>
#include <QRunnable>
#include <deque>
#include <QThreadPool>
#include <QVariantAnimation>
#include <algorithm>
#include <array>
#include <optional>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "pcapp/ui/busy_spinner.h"
#include "pcapp/ui/custom_item.h"

namespace {

constexpr int kCanvasMargin = 2;
constexpr int kBrokenSide = 40;
constexpr int kSpriteFrames = 20;

// What every thumbnail draws with: the frame pictures, the broken mark, the
// placeholder logo, and the two frame composites of the one size they were
// last built for. Painting may run on a render thread, hence the lock.
struct SharedArt {
  SharedArt()
      : frameNormal(QStringLiteral(":/images/thumb_frame_normal.png")),
        frameSelected(QStringLiteral(":/images/thumb_frame_selected.png")),
        logo(QStringLiteral(":/images/thumb_logo.png")),
        starIcon(QStringLiteral(":/images/thumbnail_starred_icon.png")),
        parallaxIcon(QStringLiteral(":/images/thumbnail_parallax_icon.png")),
        progressSprite(QStringLiteral(":/images/progress_spinner_small.png")),
        completeIcon(QStringLiteral(":/images/progress_spinner_full.png")) {
    const QImage mark(QStringLiteral(":/images/exclamation_mark_icon.png"));
    if (!mark.isNull())
      brokenMark = mark.scaled(kBrokenSide, kBrokenSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  std::mutex mutex;
  const QImage frameNormal;
  const QImage frameSelected;
  const QImage logo;
  // Decoded once: each item's badges share these pixels.
  const QImage starIcon;
  const QImage parallaxIcon;
  const QImage progressSprite;
  const QImage completeIcon;
  QImage brokenMark;
  QImage compositeNormal;
  QImage compositeSelected;
  int frameCacheSize = -1;
};

SharedArt& Art() {
  static SharedArt* art = new SharedArt;  // lives as long as the process
  return *art;
}

// The depth indicator of a depth class (1 to 3; none for another), decoded
// the first time a thumbnail paints it and shared from then on.
QImage DepthIcon(int type) {
  if (type < 1 || type > 3) return {};
  static std::mutex mutex;
  static std::array<std::optional<QImage>, 3> icons;
  std::lock_guard lock(mutex);
  std::optional<QImage>& icon = icons[static_cast<std::size_t>(type - 1)];
  if (!icon) icon = QImage(QStringLiteral(":/images/thumbnail_depthIndicator_%1.png").arg(type));
  return *icon;
}

// A nine-patch of 15-pixel corners for side S, on (S + 10) x (S + 10).
QImage Compose(const QImage& frame, int s, const QColor& fill) {
  QImage out(s + 10, s + 10, QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  if (frame.isNull()) return out;
  const int w = frame.width();
  const int h = frame.height();
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  struct Piece {
    QRect target;
    QRect source;
  };
  const Piece pieces[] = {
      {{0, 0, 15, 15}, {0, 0, 15, 15}},
      {{s - 5, 0, 15, 15}, {w - 15, 0, 15, 15}},
      {{0, s - 5, 15, 15}, {0, h - 15, 15, 15}},
      {{s - 5, s - 5, 15, 15}, {w - 15, h - 15, 15, 15}},
      {{15, 0, s - 20, 15}, {15, 0, w - 30, 15}},
      {{15, s - 5, s - 20, 15}, {15, h - 15, w - 30, 15}},
      {{0, 15, 15, s - 20}, {0, 15, 15, h - 30}},
      {{s - 5, 15, 15, s - 20}, {w - 15, 15, 15, h - 30}},
  };
  for (const Piece& piece : pieces)
    if (piece.target.width() > 0 && piece.target.height() > 0) p.drawImage(piece.target, frame, piece.source);
  // (15, 15) to (S - 6, S - 6) inclusive.
  if (s - 20 > 0) p.fillRect(QRect(15, 15, s - 20, s - 20), fill);
  return out;
}

QThreadPool& LoadPool() {
  static QThreadPool* pool = [] {
    auto* made = new QThreadPool;
    made->setMaxThreadCount(std::max(2, QThread::idealThreadCount() / 2));
    return made;
  }();
  return *pool;
}

}  // namespace

int ThumbnailItem::LoadThreadCount() { return LoadPool().maxThreadCount(); }

// Draws everything but the busy layer, 2 pixels past the item on each side.
class ThumbnailCanvas : public QQuickPaintedItem {
 public:
  explicit ThumbnailCanvas(ThumbnailItem* owner) : QQuickPaintedItem(owner), m_owner(owner) {}
  void paint(QPainter* painter) override {
    painter->translate(kCanvasMargin, kCanvasMargin);
    m_owner->Paint(painter);
  }
  // A released item's node goes, and with it its texture and the painter
  // state that comes with it.
  QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override {
    if (!m_owner->TextureHeld()) {
      delete old;
      return nullptr;
    }
    return QQuickPaintedItem::updatePaintNode(old, data);
  }

 private:
  ThumbnailItem* const m_owner;
};

// The progress frame or the busy spinner, in a square of its own.
class ThumbnailBusyLayer : public QQuickPaintedItem {
 public:
  explicit ThumbnailBusyLayer(ThumbnailItem* owner) : QQuickPaintedItem(owner), m_owner(owner) {}
  void paint(QPainter* painter) override {
    painter->translate(-x(), -y());
    m_owner->PaintBusy(painter);
  }

 private:
  ThumbnailItem* const m_owner;
};

// One load. Everything but `item` is guarded by the load queue's mutex;
// `item` is touched only on the GUI thread.
struct ThumbnailItem::Ticket {
  std::function<QImage()> job;
  bool started = false;
  bool finished = false;
  bool cancelled = false;
  QImage result;
  QPointer<ThumbnailItem> item;
};

namespace {

// The loads waiting for a thread, boosted ones first, the latest boost ahead
// of the earlier ones (the view manager asks for the rows on screen last, so
// that they load first) and the others in the order of their requests, and
// the loads done and not yet handed to their items. The pool runs a stateless
// pump once per load, which takes the first waiting load when it runs: so the
// order is this queue's, and every hand-over between threads goes through its
// mutex. A load given up or moved stays where it was and is passed over when
// its turn comes: a library holds tens of thousands of waiting loads, which a
// search on every change of size would walk again and again.
struct LoadQueue {
  std::mutex mutex;
  std::condition_variable finished;
  std::deque<std::shared_ptr<ThumbnailItem::Ticket>> boosted;
  std::deque<std::shared_ptr<ThumbnailItem::Ticket>> plain;
  std::vector<std::shared_ptr<ThumbnailItem::Ticket>> done;
  bool deliveryPosted = false;
  // Lives on the GUI thread; made by the first item.
  QObject* receiver = nullptr;
};

LoadQueue& Loads() {
  static LoadQueue* queue = new LoadQueue;  // lives as long as the process
  return *queue;
}

// The first waiting load that is still wanted, taken off its list; null
// when none waits.
std::shared_ptr<ThumbnailItem::Ticket> TakeWaitingLocked(LoadQueue& queue) {
  for (auto* list : {&queue.boosted, &queue.plain}) {
    while (!list->empty()) {
      std::shared_ptr<ThumbnailItem::Ticket> ticket = std::move(list->front());
      list->pop_front();
      if (!ticket->started && !ticket->cancelled) return ticket;
    }
  }
  return nullptr;
}

// The most results handed over in one turn of the event loop, in
// milliseconds: tens of thousands of thumbnails load at start-up, and the
// input and the frames between the turns must not wait for all of them.
constexpr qint64 kDeliverySliceMs = 8;

}  // namespace

// Hands finished loads to their items (GUI thread).
void ThumbnailItem::DeliverLoads() {
  LoadQueue& queue = Loads();
  std::vector<std::shared_ptr<Ticket>> results;
  {
    std::lock_guard lock(queue.mutex);
    queue.deliveryPosted = false;
    results.swap(queue.done);
  }
  QElapsedTimer slice;
  slice.start();
  std::size_t handed = 0;
  for (; handed < results.size() && slice.elapsed() < kDeliverySliceMs; ++handed) {
    const std::shared_ptr<Ticket>& ticket = results[handed];
    QImage image;
    {
      std::lock_guard lock(queue.mutex);
      if (ticket->cancelled) continue;
      image = std::move(ticket->result);
    }
    if (ThumbnailItem* item = ticket->item.data()) item->Finished(ticket, image);
  }
  if (handed == results.size()) return;
  // The rest in a later turn, ahead of what finished meanwhile.
  std::lock_guard lock(queue.mutex);
  queue.done.insert(queue.done.begin(), results.begin() + static_cast<std::ptrdiff_t>(handed), results.end());
  if (!queue.deliveryPosted) {
    queue.deliveryPosted = true;
    QMetaObject::invokeMethod(queue.receiver, [] { ThumbnailItem::DeliverLoads(); }, Qt::QueuedConnection);
  }
}

// Runs the first waiting load; touches nothing of its own.
class ThumbnailLoadPump : public QRunnable {
 public:
  void run() override {
    LoadQueue& queue = Loads();
    std::shared_ptr<ThumbnailItem::Ticket> ticket;
    std::function<QImage()> job;
    {
      std::lock_guard lock(queue.mutex);
      ticket = TakeWaitingLocked(queue);
      if (!ticket) return;
      ticket->started = true;
      job = std::move(ticket->job);
    }
    QImage image = job();
    std::lock_guard lock(queue.mutex);
    ticket->finished = true;
    queue.finished.notify_all();
    if (ticket->cancelled) return;
    ticket->result = std::move(image);
    queue.done.push_back(ticket);
    if (!queue.deliveryPosted) {
      queue.deliveryPosted = true;
      QMetaObject::invokeMethod(queue.receiver, [] { ThumbnailItem::DeliverLoads(); }, Qt::QueuedConnection);
    }
  }
};

ThumbnailItem::ThumbnailItem(QQuickItem* parent)
    : QQuickItem(parent),
      m_starIcon(Art().starIcon),
      m_parallaxIcon(Art().parallaxIcon),
      m_progressSprite(Art().progressSprite),
      m_completeIcon(Art().completeIcon) {
  {
    LoadQueue& queue = Loads();
    std::lock_guard lock(queue.mutex);
    if (!queue.receiver) queue.receiver = new QObject;  // on the GUI thread, for the process
  }
  m_canvas = new ThumbnailCanvas(this);
  connect(this, &QQuickItem::widthChanged, this, &ThumbnailItem::SlotOnResize);
  connect(this, &QQuickItem::heightChanged, this, &ThumbnailItem::SlotOnResize);
  connect(this, &ThumbnailItem::progressChanged, this, &ThumbnailItem::SlotProgressChanged);
  PlaceChildren();
}

ThumbnailItem::~ThumbnailItem() {
  if (m_busy) BusySpinner::SmallShared()->Unregister(m_busyLayer);
  // The provider belongs to the engine, which outlives its items: a load
  // under way ends before the item goes.
  CancelLoad(true);
}

// ---- the image element -----------------------------------------------------

QSize ThumbnailItem::sourceSize() const { return m_sourceSize.isValid() ? m_sourceSize : m_image.size(); }

void ThumbnailItem::setSource(const QUrl& url) {
  if (url == m_source) return;
  m_source = url;
  emit sourceChanged(m_source);
  Load();
}

void ThumbnailItem::setSourceSize(const QSize& size) {
  if (size == m_sourceSize) return;
  m_sourceSize = size;
  emit sourceSizeChanged();
  Load();
}

void ThumbnailItem::setAsynchronous(bool value) {
  if (value == m_asynchronous) return;
  m_asynchronous = value;
  emit asynchronousChanged();
}

void ThumbnailItem::setCache(bool value) {
  if (value == m_cache) return;
  m_cache = value;
  emit cacheChanged();
}

void ThumbnailItem::componentComplete() {
  QQuickItem::componentComplete();
  if (!m_asynchronous || m_source.isEmpty()) return Load();
  // The QML that made the item gives it its source size in its completion
  // handler, which runs after this: the first load waits for the end of the
  // turn, so that the picture is asked for once, at that size.
  m_loadDue = true;
  SetStatus(Loading);
  QMetaObject::invokeMethod(
      this, [this] {
        if (m_loadDue) Load();
      },
      Qt::QueuedConnection);
}

void ThumbnailItem::SetStatus(Status status) {
  if (status == m_status) return;
  m_status = status;
  emit statusChanged(m_status);
}

void ThumbnailItem::Load() {
  if (!isComponentComplete()) return;
  // A thumbnail outside the cache window that has no picture yet gets none
  // until it comes near: a large library would decode and hold every one.
  m_loadDue = !m_textureHeld && m_image.isNull() && !m_buffering && !m_source.isEmpty();
  if (m_loadDue) {
    CancelLoad(false);
    SetStatus(Null);
    return;
  }
  if (m_bufferSrcSizeChanges && !m_source.isEmpty() && m_status == Ready && !m_bufferedImage) {
    m_bufferedImage = std::make_unique<QImage>(m_image);
    connect(this, &ThumbnailItem::statusChanged, this, &ThumbnailItem::SlotStatusChanged, Qt::UniqueConnection);
    m_buffering = true;
  }
  StartLoad(m_loadBoost);
  if (m_buffering && m_status != Loading) DropBuffer();
}

void ThumbnailItem::SlotStatusChanged(ThumbnailItem::Status status) {
  if (m_buffering && status != Loading) DropBuffer();
}

void ThumbnailItem::DropBuffer() {
  m_buffering = false;
  disconnect(this, &ThumbnailItem::statusChanged, this, &ThumbnailItem::SlotStatusChanged);
  m_bufferedImage.reset();
  Repaint();
}

void ThumbnailItem::CancelLoad(bool wait) {
  if (!m_ticket) return;
  const std::shared_ptr<Ticket> ticket = std::move(m_ticket);
  LoadQueue& queue = Loads();
  std::unique_lock lock(queue.mutex);
  ticket->cancelled = true;
  if (!ticket->started) {
    // Passed over when its turn comes; what it would have run goes now.
    ticket->job = nullptr;
    ticket->finished = true;
  }
  if (wait) queue.finished.wait(lock, [&] { return ticket->finished; });
}

void ThumbnailItem::StartLoad(bool boost) {
  CancelLoad(false);
  if (m_source.isEmpty()) {
    m_image = QImage();
    SetStatus(Null);
    Repaint();
    return;
  }
  const QSize requested = m_sourceSize.isValid() ? m_sourceSize : QSize();
  std::function<QImage()> job;
  const QQmlContext* context = qmlContext(this);
  const QUrl url = context ? context->resolvedUrl(m_source) : m_source;
  if (url.scheme() == QLatin1String("image")) {
    QQmlEngine* engine = qmlEngine(this);
    auto* provider = engine ? qobject_cast<QQuickImageProvider*>(engine->imageProvider(url.host())) : nullptr;
    if (provider && provider->imageType() == QQmlImageProviderBase::Image) {
      const QString id = url.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).mid(1);
      job = [provider, id, requested] {
        QSize size;
        return provider->requestImage(id, &size, requested);
      };
    }
  } else {
    const QString file = QQmlFile::urlToLocalFileOrQrc(url);
    if (!file.isEmpty()) {
      job = [file, requested] {
        QImageReader reader(file);
        if (requested.width() > 0 && requested.height() > 0)
          reader.setScaledSize(reader.size().scaled(requested, Qt::KeepAspectRatio));
        return reader.read();
      };
    }
  }
  if (!job) {
    qWarning("ThumbnailItem: cannot load %s", qPrintable(url.toString()));
    m_image = QImage();
    SetStatus(Error);
    Repaint();
    return;
  }
  auto ticket = std::make_shared<Ticket>();
  ticket->item = this;
  m_ticket = ticket;
  if (!m_asynchronous) {
    Finished(ticket, job());
    return;
  }
  {
    LoadQueue& queue = Loads();
    std::lock_guard lock(queue.mutex);
    ticket->job = std::move(job);
    if (boost)
      queue.boosted.push_front(ticket);
    else
      queue.plain.push_back(ticket);
  }
  // The old image goes; a buffered one stays on screen until the load ends.
  m_image = QImage();
  SetStatus(Loading);
  Repaint();
  // One pump serves every load: it holds nothing, so the pool may run it on
  // several threads at once, and it is never deleted.
  static ThumbnailLoadPump* const pump = [] {
    auto* made = new ThumbnailLoadPump;
    made->setAutoDelete(false);
    return made;
  }();
  LoadPool().start(pump);
}

void ThumbnailItem::Finished(const std::shared_ptr<Ticket>& ticket, const QImage& image) {
  if (m_ticket != ticket) return;  // a load given up
  m_ticket.reset();
  const bool sizeMoved = !m_sourceSize.isValid() && image.size() != m_image.size();
  m_image = image;
  if (sizeMoved) emit sourceSizeChanged();
  SetStatus(image.isNull() ? Error : Ready);
  Repaint();
}

void ThumbnailItem::RequestSourceSize(int side, bool boost) {
  m_loadBoost = boost;
  setSourceSize(QSize(side, side));
}

void ThumbnailItem::Boost() {
  if (!m_ticket) return;
  LoadQueue& queue = Loads();
  std::lock_guard lock(queue.mutex);
  // Ahead of the boosts before it; an earlier place in either list is passed
  // over once it started.
  if (!m_ticket->started && (queue.boosted.empty() || queue.boosted.front() != m_ticket))
    queue.boosted.push_front(m_ticket);
}

// ---- properties ------------------------------------------------------------

void ThumbnailItem::Repaint() {
  // A released canvas is hidden and draws nothing: it paints when it is held
  // again, and until then asks the window for no frame.
  if (m_textureHeld) {
    UpdateTextureSize();
    m_canvas->update();
  }
  if (m_busy && m_busyLayer) m_busyLayer->update();
}

void ThumbnailItem::RebuildFrameIfNeeded() {
  if (!m_showBorder || m_size <= 0) return;
  SharedArt& art = Art();
  std::lock_guard lock(art.mutex);
  if (m_size == art.frameCacheSize) return;
  art.compositeNormal = Compose(art.frameNormal, m_size, m_frameFillColor);
  art.compositeSelected = Compose(art.frameSelected, m_size, m_frameFillColor);
  art.frameCacheSize = m_size;
}

void ThumbnailItem::setSize(int value) {
  m_size = value;
  // The frame's border on every side: the grid lays the item out by this.
  setImplicitSize(value + 2 * kBorderWidth, value + 2 * kBorderWidth);
  emit sizeChanged();
  RebuildFrameIfNeeded();
  Repaint();
}

void ThumbnailItem::SlotOnResize() {
  RebuildFrameIfNeeded();
  Repaint();
}

void ThumbnailItem::setDefaultTurns(int value) {
  m_defaultTurns = value;
  emit defaultTurnsChanged();
  Repaint();
}

void ThumbnailItem::setSelected(bool value) {
  m_selected = value;
  emit selectedChanged();
  Repaint();
}

void ThumbnailItem::setShowBorder(bool value) {
  m_showBorder = value;
  emit showBorderChanged();
  Repaint();
}

void ThumbnailItem::setStar(bool value) {
  if (value == m_star) return;
  m_star = value;
  emit starChanged();
  Repaint();
  emit layoutVisibilityChanged(isVisible());
}

void ThumbnailItem::setPictureDepthType(int value) {
  m_pictureDepthType = value;
  emit depthChanged();
}

void ThumbnailItem::setShowParallaxIcon(bool value) {
  if (value == m_showParallaxIcon) return;
  m_showParallaxIcon = value;
  emit showParallaxIconChanged();
  Repaint();
  emit layoutVisibilityChanged(isVisible());
}

void ThumbnailItem::setShowDepthIcon(bool value) {
  m_showDepthIcon = value;
  Repaint();
}

void ThumbnailItem::setShowStarIcon(bool value) {
  if (value == m_showStarIcon) return;
  m_showStarIcon = value;
  emit showStarIconChanged();
  Repaint();
  emit layoutVisibilityChanged(isVisible());
}

void ThumbnailItem::setShowPSIcon(bool value) {
  if (value == m_showPSIcon) return;
  m_showPSIcon = value;
  emit showPSIconChanged();
  Repaint();
  emit layoutVisibilityChanged(isVisible());
}

void ThumbnailItem::setThumbnailEnabled(bool value) {
  if (value == m_enabled) return;
  m_enabled = value;
  emit enabledChanged();
}

void ThumbnailItem::setBusy(bool value) {
  const bool was = m_busy;
  m_busy = value;
  if (value != was) {
    // Made the first time the item is busy: most never are, and a layer
    // holds a texture and scene nodes of its own.
    if (!m_busyLayer) {
      m_busyLayer = new ThumbnailBusyLayer(this);
      PlaceBusyLayer();
    }
    m_busyLayer->setVisible(value);
    if (value)
      BusySpinner::SmallShared()->Register(m_busyLayer);
    else
      BusySpinner::SmallShared()->Unregister(m_busyLayer);
  }
  emit busyChanged();
  Repaint();
}

void ThumbnailItem::setOverlayScale(qreal value) {
  m_overlayScale = value;
  emit overlayScaleChanged();
  Repaint();
}

void ThumbnailItem::setScrimColor(const QColor& value) {
  m_scrimColor = value;
  Repaint();
}

void ThumbnailItem::setScrimOpacity(qreal value) { FadeTo(kScrimFade, value); }

void ThumbnailItem::setProgressCompleteOpacity(qreal value) { FadeTo(kProgressCompleteFade, value); }

void ThumbnailItem::setHoverZoom(qreal value) { FadeTo(kHoverZoomFade, value); }

void ThumbnailItem::setBroken(bool value) {
  m_broken = value;
  emit brokenChanged();
  Repaint();
}

void ThumbnailItem::setBufferSrcSizeChanges(bool value) { m_bufferSrcSizeChanges = value; }

void ThumbnailItem::setIntegerPositioning(bool value) {
  m_integerPositioning = value;
  if (value) SnapToWholePixels(*this);
}

void ThumbnailItem::setProgress(qreal value) {
  if (value == m_progress) return;
  m_progress = value;
  emit progressChanged();
  Repaint();
}

void ThumbnailItem::SlotProgressChanged() {
  if (m_progressSprite.isNull()) return;
  if (m_busy && m_progress == 1.0)
    m_progressComplete = true;
  else if (m_progress < 1.0)
    m_progressComplete = false;
  const int frame = static_cast<int>(std::floor(m_progress * kSpriteFrames));
  m_progressFrameOffset = static_cast<int>(m_progressSprite.width() * frame);
}

void ThumbnailItem::setHorizontalPan(qreal value) {
  m_horizontalPan = value;
  Repaint();
}

void ThumbnailItem::setVerticalPan(qreal value) {
  m_verticalPan = value;
  Repaint();
}

void ThumbnailItem::setDepthOpacity(qreal value) { FadeTo(kDepthFade, value); }

void ThumbnailItem::setHovering(bool value) {
  if (value == m_hovering) return;
  m_hovering = value;
  emit hoveringChanged();
}

void ThumbnailItem::hoverEnterEvent(QHoverEvent* event) {
  setHovering(false);
  event->ignore();
}

void ThumbnailItem::hoverMoveEvent(QHoverEvent* event) {
  setHorizontalPan(event->position().x() - m_size / 2.0);
  setVerticalPan(event->position().y() - m_size / 2.0);
  event->ignore();
}

void ThumbnailItem::hoverLeaveEvent(QHoverEvent* event) {
  setHovering(false);
  event->ignore();
}

// ---- fades -----------------------------------------------------------------

// One running fade of a thumbnail's value; it goes when it stops.
class ThumbnailItem::FadeAnimation : public QVariantAnimation {
 public:
  FadeAnimation(ThumbnailItem* owner, Fade fade) : QVariantAnimation(owner), m_owner(owner), m_fade(fade) {}

 protected:
  void updateCurrentValue(const QVariant& value) override {
    if (state() == Running) m_owner->SetFaded(m_fade, value.toReal());
  }
  void updateState(State newState, State oldState) override {
    QVariantAnimation::updateState(newState, oldState);
    if (newState != Stopped) return;
    if (m_owner->m_fades[m_fade] == this) m_owner->m_fades[m_fade] = nullptr;
    deleteLater();
  }

 private:
  ThumbnailItem* const m_owner;
  const Fade m_fade;
};

qreal& ThumbnailItem::FadedValue(Fade fade) {
  switch (fade) {
    case kScrimFade:
      return m_scrimOpacity;
    case kDepthFade:
      return m_depthOpacity;
    case kProgressCompleteFade:
      return m_progressCompleteOpacity;
    default:
      return m_hoverZoom;
  }
}

void ThumbnailItem::SetFaded(Fade fade, qreal value) {
  FadedValue(fade) = value;
  Repaint();
}

void ThumbnailItem::FadeTo(Fade fade, qreal value) {
  FadeAnimation* running = m_fades[fade];
  // Not while the item is being made: its first values are no change.
  const bool animate = m_animateChanges && isComponentComplete() && (fade != kScrimFade || m_animateScrim);
  if (running && animate && running->endValue().toReal() == value) return;
  if (running) running->stop();
  if (!animate || FadedValue(fade) == value) {
    SetFaded(fade, value);
    return;
  }
  auto* animation = new FadeAnimation(this, fade);
  const qreal from = FadedValue(fade);
  animation->setStartValue(from);
  animation->setEndValue(value);
  switch (fade) {
    case kScrimFade:
      animation->setDuration(200);
      break;
    case kDepthFade:
      animation->setDuration(150);
      break;
    case kProgressCompleteFade:
      // Held for 250 ms, then changed over 250.
      animation->setDuration(500);
      animation->setKeyValueAt(0.5, from);
      break;
    default:
      animation->setDuration(200);
      animation->setEasingCurve(QEasingCurve::OutCubic);
      break;
  }
  m_fades[fade] = animation;
  animation->start();
}

void ThumbnailItem::setAnimateScrim(bool value) {
  if (value == m_animateScrim) return;
  m_animateScrim = value;
  emit animateScrimChanged();
}

// ---- geometry --------------------------------------------------------------

// A picture loaded smaller than its square (the off-screen size) is drawn
// into a texture of its own resolution, scaled up by the scene graph: the
// thumbnails outside the cache window hold small textures. Until a picture
// has come, the size asked for stands in for it, so that an item made
// outside the window never holds a texture of the full size.
void ThumbnailItem::UpdateTextureSize() {
  const QSizeF full = m_canvas->size();
  const QImage& shown = m_buffering && m_bufferedImage ? *m_bufferedImage : m_image;
  int resolution = 0;
  if (!shown.isNull())
    resolution = std::max(shown.width(), shown.height());
  else if (m_status == Loading && m_sourceSize.isValid())
    resolution = std::max(m_sourceSize.width(), m_sourceSize.height());
  qreal factor = 1.0;
  if (resolution > 0 && m_size > 0) factor = std::min(1.0, resolution / qreal(m_size));
  const QSize texture(std::max(1, static_cast<int>(std::ceil(full.width() * factor))),
                      std::max(1, static_cast<int>(std::ceil(full.height() * factor))));
  if (m_canvas->textureSize() != texture) m_canvas->setTextureSize(texture);
}

QSize ThumbnailItem::CanvasTextureSize() const { return m_canvas->textureSize(); }

void ThumbnailItem::SetTextureHeld(bool held) {
  if (held == m_textureHeld) return;
  m_textureHeld = held;
  m_canvas->setVisible(held);
  if (held && m_loadDue) {
    Load();
  } else if (!held && m_status == Loading && m_image.isNull() && !m_buffering && LoadWaiting()) {
    // Not begun yet: it waits until the item is held again.
    Load();
  }
  if (held) {
    UpdateTextureSize();
    m_canvas->update();
  }
}

bool ThumbnailItem::LoadWaiting() const {
  if (!m_ticket) return false;
  std::lock_guard lock(Loads().mutex);
  return !m_ticket->started;
}

void ThumbnailItem::PlaceChildren() {
  m_canvas->setPosition(QPointF(-kCanvasMargin, -kCanvasMargin));
  m_canvas->setSize(QSizeF(width() + 2 * kCanvasMargin, height() + 2 * kCanvasMargin));
  UpdateTextureSize();
  PlaceBusyLayer();
}

void ThumbnailItem::PlaceBusyLayer() {
  if (!m_busyLayer) return;
  const QRectF spinner = BusySpinner::SmallShared()->GetFrameRect();
  const int side = std::max({m_progressSprite.width(), static_cast<int>(spinner.width()),
                             static_cast<int>(spinner.height())});
  m_busyLayer->setPosition(QPointF(static_cast<int>((width() - side) * 0.5), static_cast<int>((height() - side) * 0.5)));
  m_busyLayer->setSize(QSizeF(side, side));
}

void ThumbnailItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
  QQuickItem::geometryChange(newGeometry, oldGeometry);
  if (newGeometry.size() != oldGeometry.size()) PlaceChildren();
  if (m_integerPositioning) SnapToWholePixels(*this);
}

QPointF ThumbnailItem::getScenePos() const {
  const QQuickItem* parent = parentItem();
  return parent ? parent->mapToScene(position()) : QPointF(0, 0);
}

QPointF ThumbnailItem::mapFromSceneToParent(const QPointF& scenePos) const {
  const QQuickItem* parent = parentItem();
  return parent ? parent->mapFromScene(scenePos) : QPointF(0, 0);
}

void ThumbnailItem::setScenePos(const QPointF& scenePos) {
  if (const QQuickItem* parent = parentItem()) setPosition(parent->mapFromScene(scenePos));
}

// ---- painting --------------------------------------------------------------

void ThumbnailItem::Paint(QPainter* painter) {
  const bool antialiasing = painter->testRenderHint(QPainter::Antialiasing);
  const bool smoothPixmaps = painter->testRenderHint(QPainter::SmoothPixmapTransform);
  const int w = static_cast<int>(width());
  const int h = static_cast<int>(height());
  SharedArt& art = Art();

  if (m_showBorder) {
    std::lock_guard lock(art.mutex);
    if (art.frameCacheSize == m_size && !art.compositeNormal.isNull())
      painter->drawImage(QPoint(-2, -2), m_selected ? art.compositeSelected : art.compositeNormal);
  }
  const bool smooth = this->smooth();
  const auto smoothHints = [&] {
    if (!smooth) return;
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
  };
  smoothHints();

  {
    const QImage* picture = m_buffering && m_bufferedImage ? m_bufferedImage.get() : &m_image;
    const bool logo = picture->isNull();
    if (logo) picture = &art.logo;
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, logo);
    const bool replace = painter->opacity() == 1.0;
    if (replace) painter->setCompositionMode(QPainter::CompositionMode_Source);
    const QTransform saved = painter->transform();
    const int half = m_size / 2 + kBorderWidth;
    painter->translate(half, half);
    painter->rotate(-90.0 * m_defaultTurns);
    const QRect square(-m_size / 2, -m_size / 2, m_size, m_size);
    painter->drawImage(square, *picture);
    if (replace) painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (m_scrimOpacity > 0) {
      const qreal opacity = painter->opacity();
      painter->setOpacity(opacity * m_scrimOpacity);
      painter->fillRect(square, m_scrimColor);
      painter->setOpacity(opacity);
    }
    smoothHints();
    painter->setTransform(saved);
  }

  if (m_depthOpacity > 0 && !m_broken && !m_busy) {
    m_depthIcon = DepthIcon(m_pictureDepthType);
    if (!m_depthIcon.isNull()) {
      painter->setOpacity(std::min(m_depthOpacity, 0.7));
      painter->fillRect(QRect(2, 2, w - 4, h - 4), m_scrimColor);
      painter->setOpacity(m_depthOpacity);
      painter->drawImage(QPoint(static_cast<int>((width() - m_depthIcon.width()) * 0.5),
                                static_cast<int>((height() - m_depthIcon.height()) * 0.5)),
                         m_depthIcon);
      painter->setOpacity(1);
    }
  }

  const qreal s = std::clamp(m_overlayScale, 0.55, 1.0);
  const int m = static_cast<int>(m_overlayScale * 5 + 3);
  if (m_star && !m_starIcon.isNull() && m_showStarIcon) {
    painter->drawImage(QRect(m, m, static_cast<int>(m_starIcon.width() * s), static_cast<int>(m_starIcon.height() * s)),
                       m_starIcon);
  }
  if (m_showParallaxIcon && (m_showPSIcon || m_depthOpacity > 0) && !m_parallaxIcon.isNull()) {
    const int x = static_cast<int>(width() - (m_parallaxIcon.width() * s + m_overlayScale * 5 + 3));
    painter->drawImage(
        QRect(x, m, static_cast<int>(m_parallaxIcon.width() * s), static_cast<int>(m_parallaxIcon.height() * s)),
        m_parallaxIcon);
  }

  if (m_progressComplete) {
    if (m_progressCompleteOpacity == 0) m_progressComplete = false;
    int grow = static_cast<int>(m_overlayScale * 25 * (1 - m_progressCompleteOpacity));
    grow -= grow % 2;
    const int iw = m_completeIcon.width() + grow;
    const int ih = m_completeIcon.height() + grow;
    painter->setOpacity(m_progressCompleteOpacity);
    painter->drawImage(QRect(static_cast<int>((width() - iw) * 0.5), static_cast<int>((height() - ih) * 0.5), iw, ih),
                       m_completeIcon);
    painter->setOpacity(1);
  }
  if (m_broken && !m_busy && !m_progressComplete && !art.brokenMark.isNull()) {
    const int at = (m_size - kBrokenSide) / 2 + 3;
    painter->drawImage(QPoint(at, at), art.brokenMark);
  }

  if (smooth) {
    painter->setRenderHint(QPainter::Antialiasing, antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, smoothPixmaps);
  }
}

void ThumbnailItem::PaintBusy(QPainter* painter) {
  if (!m_busy) return;
  if (m_progress != 0 && m_progress != 1) {
    if (m_progressSprite.isNull()) return;
    const int side = m_progressSprite.width();
    painter->drawImage(
        QPoint(static_cast<int>((width() - side) * 0.5), static_cast<int>((height() - side) * 0.5)), m_progressSprite,
        QRect(0, m_progressFrameOffset, side, side));
  } else {
    BusySpinner* spinner = BusySpinner::SmallShared();
    const QRectF frame = spinner->GetFrameRect();
    spinner->Draw(painter, static_cast<int>((width() - frame.width()) * 0.5),
                  static_cast<int>((height() - frame.height()) * 0.5), frame.width(), frame.height());
  }
}
