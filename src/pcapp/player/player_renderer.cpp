#include "pcapp/player/player_renderer.h"

#include <QImageReader>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QRegion>
#include <QVarLengthArray>
#include <QtMath>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "pcapp/player/internal/picture_resample.h"
#include "pcapp/player/internal/player_private.h"
#include "pcapp/player/internal/player_script.h"
#include "util/log.h"

// Every message of the drawing is an error of the player's module.
#define PLAYER_ERROR(...) LogPrintf(kLogError, "ostrevin", "player", __LINE__, __VA_ARGS__)

namespace {

const char* const kCrosshairImages[3] = {
    ":/images/refocus_crosshair_inner_square.png",
    ":/images/refocus_crosshair_middle_square.png",
    ":/images/refocus_crosshair_outer_square.png",
};
constexpr char kBusySheet[] = ":/images/waiting_spinner_50x1000.png";
constexpr char kProgressSheet[] = ":/images/progress_spinner_50x1000.png";

// Size of a paint device in logical pixels: a widget reports logical pixels,
// images and pixmaps report device pixels.
QSizeF LogicalSize(const QPaintDevice& device) {
  if (device.devType() == QInternal::Widget) return QSizeF(device.width(), device.height());
  const qreal ratio = device.devicePixelRatioF();
  return QSizeF(device.width() / ratio, device.height() / ratio);
}

// An opacity for QPainter from an answer of the controller.
qreal Opacity(float weight) { return std::isnan(weight) ? 0.0 : std::clamp<qreal>(weight, 0, 1); }

// Whether every pixel of a 32-bit image has alpha 255: the AND of all pixels
// keeps 0xff in the top byte only then.
bool IsOpaque(const QImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
    std::uint32_t all = 0xffffffffu;
    for (int x = 0; x < image.width(); ++x) all &= row[x];
    if ((all >> 24) != 0xffu) return false;
  }
  return true;
}

// The picture images are drawn with their alpha ignored. An image of the
// toolkit's 32-bit formats that is opaque already is drawn from its own pixels
// (seen as RGB32, without a copy); otherwise an opaque copy is made, once
// per image.
std::optional<PlayerBitmap> MakeOpaqueBitmap(const QImage& image, QString& error) {
  if (image.isNull() || image.width() <= 0 || image.height() <= 0) {
    error = "the image is empty";
    return std::nullopt;
  }
  PlayerBitmap bitmap;
  bitmap.source = image;
  switch (image.format()) {
    case QImage::Format_RGB32:
      bitmap.pixels = image;
      break;
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
      if (IsOpaque(image)) {
        // Over the source's pixels, which bitmap.source keeps alive.
        bitmap.pixels =
            QImage(image.constBits(), image.width(), image.height(), image.bytesPerLine(), QImage::Format_RGB32);
      } else {
        // The colour bytes as they are, alpha set: what ignoring alpha means.
        bitmap.pixels = QImage(image.size(), QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
          const auto* from = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
          auto* to = reinterpret_cast<std::uint32_t*>(bitmap.pixels.scanLine(y));
          for (int x = 0; x < image.width(); ++x) to[x] = from[x] | 0xff000000u;
        }
      }
      break;
    default:
      bitmap.pixels = image.convertToFormat(QImage::Format_RGB32);
      break;
  }
  if (bitmap.pixels.isNull()) {
    error = "out of memory";
    return std::nullopt;
  }
  return bitmap;
}

// A sprite sheet or crosshair from the resources, premultiplied.
std::optional<QImage> LoadSprite(const char* path, QString& error) {
  QImageReader reader(QString::fromLatin1(path));
  QImage image = reader.read();
  if (image.isNull()) {
    error = reader.errorString();
    return std::nullopt;
  }
  return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QByteArray Text(const QString& error) { return error.toUtf8(); }

// An overlay's two edges along one axis, in normalised coordinates (-1 at
// the left or top edge, 1 at the right or bottom): from the `low` edge, from
// the `high` edge, or centred; `size` is the overlay's extent.
std::pair<double, double> PlaceAlong(int alignment, int low, int high, int centre, int offset, double extent,
                                     double size) {
  if (alignment & low) {
    const double start = offset / extent - 1;
    return {start, start + size};
  }
  if (alignment & high) {
    const double end = 1 - offset / extent;
    return {end - size, end};
  }
  if (alignment & centre) return {-size / 2, size / 2};
  return {0, 0};
}

// Whether the painter maps `image` pixels drawn over `target` one to one onto
// device pixels (scale 1 and the quarter turns, at whole-pixel offsets).
bool PixelAligned(const QPainter& painter, const QRectF& target, QSize image) {
  const QTransform toDevice = QTransform::fromScale(target.width() / image.width(), target.height() / image.height()) *
                              QTransform::fromTranslate(target.x(), target.y()) * painter.deviceTransform();
  auto unit = [](qreal v) { return std::abs(std::abs(v) - 1) < 1e-9; };
  auto zero = [](qreal v) { return std::abs(v) < 1e-9; };
  auto whole = [](qreal v) { return std::abs(v - std::round(v)) < 1e-6; };
  const bool straight = unit(toDevice.m11()) && unit(toDevice.m22()) && zero(toDevice.m12()) && zero(toDevice.m21());
  const bool turned = zero(toDevice.m11()) && zero(toDevice.m22()) && unit(toDevice.m12()) && unit(toDevice.m21());
  return (straight || turned) && toDevice.type() <= QTransform::TxRotate && whole(toDevice.dx()) &&
         whole(toDevice.dy());
}

// Draws `image` over `target` with linear interpolation, unless its pixels
// land one to one on device pixels: nearest neighbour is then exact and
// faster, and Qt's filtered path shifts a picture turned by a half turn.
void DrawPictureImage(QPainter& painter, const QRectF& target, const QImage& image) {
  painter.setRenderHint(QPainter::SmoothPixmapTransform, !PixelAligned(painter, target, image.size()));
  painter.drawImage(target, image);
}

// The pixels of the frame's `out`-sized picture inside the image a painter
// (reset to the device's transform, at opacity 1) draws on, where drawing
// an opaque 32-bit image there would only copy it: a 32-bit image not shared
// with another, placed at whole pixels, not clipped, the frame inside it.
// A widget's painter draws on its window's image at the widget's place and
// clipped to what is to be repainted, so a whole repaint qualifies.
std::optional<QImage> DirectTarget(QPainter& painter, QSize out) {
  QPaintEngine* engine = painter.paintEngine();
  if (!engine || engine->type() != QPaintEngine::Raster || !engine->paintDevice() ||
      engine->paintDevice()->devType() != QInternal::Image || painter.hasClipping() ||
      painter.compositionMode() != QPainter::CompositionMode_SourceOver) {
    return std::nullopt;
  }
  auto* image = static_cast<QImage*>(engine->paintDevice());
  const QImage::Format format = image->format();
  if ((format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
       format != QImage::Format_ARGB32_Premultiplied) ||
      !image->isDetached()) {
    return std::nullopt;
  }
  // The frame image is drawn at the device's pixel ratio: one of its pixels
  // on one device pixel, shifted by the device transform's offset.
  const QTransform& toDevice = painter.deviceTransform();
  const qreal ratio = painter.device()->devicePixelRatioF();
  const auto near = [](qreal a, qreal b) { return std::abs(a - b) < 1e-9; };
  if (toDevice.type() > QTransform::TxScale || !near(toDevice.m11(), ratio) || !near(toDevice.m22(), ratio) ||
      !near(toDevice.dx(), std::round(toDevice.dx())) || !near(toDevice.dy(), std::round(toDevice.dy()))) {
    return std::nullopt;
  }
  const QRect place(QPoint(qRound(toDevice.dx()), qRound(toDevice.dy())), out);
  if (!image->rect().contains(place)) return std::nullopt;
  const QRegion clip = engine->systemClip();
  if (!clip.isEmpty() && !QRegion(place).subtracted(clip).isEmpty()) return std::nullopt;
  // Over the image's pixels (constBits: taking them must not detach, or the
  // painter would go on drawing on the old ones).
  auto* pixels = const_cast<uchar*>(image->constBits()) + place.y() * image->bytesPerLine() + place.x() * 4;
  return QImage(pixels, place.width(), place.height(), image->bytesPerLine(), QImage::Format_RGB32);
}

}  // namespace

PlayerRenderer::PlayerRenderer(Player::Private& state, Hooks hooks) : d(state), m_hooks(std::move(hooks)) {}

// Resources.

bool PlayerRenderer::CreateDeviceIndependentResources() {
  const qreal ratio = m_hooks.widgetPixelRatio ? m_hooks.widgetPixelRatio() : 1.0;
  d.resources.dpiScaleX = d.resources.dpiScaleY = static_cast<float>(ratio > 0 ? ratio : 1.0);
  d.resources.factory = true;
  return true;
}

bool PlayerRenderer::createDeviceResources() {
  PlayerDeviceResources& r = d.resources;
  if (r.renderTarget) return true;
  if (!r.factory) {
    PLAYER_ERROR("D2D: No factory in createDeviceResources");
    return false;
  }
  r.renderTarget = true;
  if (m_hooks.widgetSize) r.renderTargetSize = m_hooks.widgetSize();
  d.geometryChanged = true;

  QString error;
  r.crosshairBitmaps.clear();
  for (int i = 0; i < 3; ++i) {
    const std::optional<QImage> crosshair = LoadSprite(kCrosshairImages[i], error);
    if (!crosshair) {
      PLAYER_ERROR("D2D: Failed to create bitmap (%s)", Text(error).constData());
      return true;
    }
    d.crosshairWidth[i] = crosshair->width();
    d.crosshairHeight[i] = crosshair->height();
    r.crosshairBitmaps.append(*crosshair);
  }
  const std::optional<QImage> busy = LoadSprite(kBusySheet, error);
  if (!busy) {
    PLAYER_ERROR("D2D: Failed to create bitmap (%s)", Text(error).constData());
    return true;
  }
  d.busyFrameCount = busy->width() > 0 ? busy->height() / busy->width() : 0;
  d.busyFrameWidth = d.busyFrameHeight = busy->width();
  r.busySheet = *busy;
  const std::optional<QImage> progress = LoadSprite(kProgressSheet, error);
  if (!progress) {
    PLAYER_ERROR("D2D: Failed to create bitmap");
    return true;
  }
  d.progressFrameCount = progress->width() > 0 ? progress->height() / progress->width() : 0;
  d.progressFrameWidth = d.progressFrameHeight = progress->width();
  r.progressSheet = *progress;
  r.modeLayer.created = true;

  // A picture was shown before the resources went: bring it back.
  if (!d.blendList.entries.empty()) {
    recreateOverlayBitmaps();
    if (m_hooks.redrawCurrentView) m_hooks.redrawCurrentView();
  }
  return true;
}

void PlayerRenderer::DiscardDeviceResources() {
  PlayerDeviceResources& r = d.resources;
  r.renderTarget = false;
  r.crosshairBitmaps.clear();
  r.busySheet = QImage();
  r.progressSheet = QImage();
  r.modeLayer = {};
  r.refocusBitmaps.clear();
  r.viewBitmaps.fill(PlayerBitmap());
  r.overlayBitmaps.clear();
  r.staticBitmap = PlayerBitmap();
  r.depthMapBitmap = PlayerBitmap();
  for (auto& cache : r.layerCache) cache = {};
  if (d.script) d.script->Stop();
  d.circling = false;
  d.fadingOverlay = false;
  d.clickTimer.stop();
}

void PlayerRenderer::Resize() {
  if (!d.resources.renderTarget) return;
  if (m_hooks.widgetSize) d.resources.renderTargetSize = m_hooks.widgetSize();
  d.geometryChanged = true;
}

QSizeF PlayerRenderer::RenderTargetSize() const {
  if (d.resources.renderTarget) return d.resources.renderTargetSize;
  if (!m_hooks.widgetSize) return QSizeF();
  const qreal ratio = m_hooks.widgetPixelRatio ? m_hooks.widgetPixelRatio() : 1.0;
  return m_hooks.widgetSize() * ratio;
}

// Uploads.

bool PlayerRenderer::UploadCheck() const {
  if (!d.resources.renderTarget) {
    PLAYER_ERROR("D2D: blend - No rt");
    return false;
  }
  if (!d.resources.factory) {
    PLAYER_ERROR("D2D: blend - No factory");
    return false;
  }
  return true;
}

void PlayerRenderer::UploadRefocusBlend() {
  if (!UploadCheck()) return;
  QList<PlayerBitmap>& bitmaps = d.resources.refocusBitmaps;
  QList<RefocusBlendEntry>& entries = d.blendList.entries;
  if (!entries.empty() && !bitmaps.empty() && bitmaps.front().pixels.size() != entries.front().image.size()) {
    bitmaps.clear();
  }
  QString error;
  for (qsizetype i = 0; i < entries.size(); ++i) {
    RefocusBlendEntry& entry = entries[i];
    entry.slot = static_cast<int>(i);
    // The first image is drawn opaque; the later ones over it at their weights.
    if (i == 0) entry.weight = 1;
    if (i < bitmaps.size()) {
      // The same image as last frame (a shared copy): nothing to take.
      if (!bitmaps[i].isNull() && bitmaps[i].source.cacheKey() == entry.image.cacheKey()) continue;
      std::optional<PlayerBitmap> bitmap = MakeOpaqueBitmap(entry.image, error);
      if (!bitmap) {
        PLAYER_ERROR("D2D: Failed to CopyFromMemory (%s)", Text(error).constData());
        return;
      }
      bitmaps[i] = std::move(*bitmap);
    } else {
      std::optional<PlayerBitmap> bitmap = MakeOpaqueBitmap(entry.image, error);
      if (!bitmap) {
        PLAYER_ERROR("D2D: Failed to create bitmap (%s)", Text(error).constData());
        return;
      }
      bitmaps.append(std::move(*bitmap));
    }
  }
}

void PlayerRenderer::UploadViews() {
  if (!UploadCheck()) return;
  QString error;
  for (ParallaxViewEntry& view : d.viewRecord.views) {
    view.slot = view.viewIndex;
    if (d.uploadedViews.count(view.viewIndex) != 0) continue;
    if (view.viewIndex < 0 || view.viewIndex >= PlayerDeviceResources::kViewSlots) continue;
    d.uploadedViews.insert(view.viewIndex);
    PlayerBitmap& slot = d.resources.viewBitmaps[static_cast<size_t>(view.viewIndex)];
    const bool copy = !slot.isNull() && slot.pixels.size() == view.image.size();
    if (!copy) slot = PlayerBitmap();
    std::optional<PlayerBitmap> bitmap = MakeOpaqueBitmap(view.image, error);
    if (!bitmap) {
      if (copy) {
        PLAYER_ERROR("D2D: Failed to CopyFromMemory (%s)", Text(error).constData());
      } else {
        PLAYER_ERROR("D2D: Failed to create bitmap (%s)", Text(error).constData());
      }
      return;
    }
    slot = std::move(*bitmap);
  }
}

void PlayerRenderer::SetDepthMapImage(const QImage& image) {
  if (!UploadCheck()) return;
  PlayerBitmap& bitmap = d.resources.depthMapBitmap;
  if (!bitmap.isNull() && bitmap.pixels.size() != image.size()) bitmap = PlayerBitmap();
  const bool copy = !bitmap.isNull();
  QString error;
  std::optional<PlayerBitmap> made = MakeOpaqueBitmap(image, error);
  if (!made) {
    if (copy) {
      PLAYER_ERROR("D2D: Failed to CopyFromMemory (%s)", Text(error).constData());
    } else {
      PLAYER_ERROR("D2D: Failed to create bitmap (%s)", Text(error).constData());
    }
    return;
  }
  bitmap = std::move(*made);
}

bool PlayerRenderer::UploadStaticImage() {
  QString error;
  std::optional<PlayerBitmap> made = MakeOpaqueBitmap(d.staticImage, error);
  if (!made) {
    PLAYER_ERROR("D2D: Failed to create bitmap (%s)", Text(error).constData());
    return false;
  }
  d.resources.staticBitmap = std::move(*made);
  d.staticImageDirty = false;
  return true;
}

void PlayerRenderer::CreateScrimBrush() {
  // A colour needs no device, so the brush is made (and kept) even while the
  // target is gone: the scrim shows the latest colour after a discard.
  auto unit = [](float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); };
  d.resources.scrimBrush =
      QColor::fromRgbF(unit(d.scrimRed), unit(d.scrimGreen), unit(d.scrimBlue), unit(d.scrimAlpha));
}

// Overlays.

void PlayerRenderer::addOverlayImage(const QImage& image, int alignment, int x, int y, int id) {
  if (!d.resources.renderTarget) {
    PLAYER_ERROR("D2D: addOverlayImage - No rt");
    return;
  }
  if (!d.resources.factory) {
    PLAYER_ERROR("D2D: addOverlayImage - No factory");
    return;
  }
  if (image.isNull()) {
    PLAYER_ERROR("D2D: Failed to create bitmap for overlay image (%s)", "the image is empty");
    return;
  }
  OverlayImage overlay;
  overlay.width = image.width();
  overlay.height = image.height();
  overlay.alignment = alignment;
  overlay.x = x;
  overlay.y = y;
  overlay.id = id;
  overlay.image = image.convertToFormat(d.resources.premultipliedProps);
  overlay.imageIndex = static_cast<int>(d.resources.overlayBitmaps.size());
  d.resources.overlayBitmaps.append(overlay.image);
  d.overlays.append(overlay);
}

void PlayerRenderer::recreateOverlayBitmaps() {
  if (!d.resources.renderTarget) {
    PLAYER_ERROR("D2D: recreateOverlayBitmaps - No rt");
    return;
  }
  d.resources.overlayBitmaps.clear();
  for (const OverlayImage& overlay : d.overlays) {
    if (overlay.image.isNull()) {
      PLAYER_ERROR("D2D: Failed to create bitmap for overlay image (%s)", "the image is empty");
      return;
    }
    d.resources.overlayBitmaps.append(overlay.image);
  }
}

void PlayerRenderer::ClearOverlayImages() {
  d.resources.overlayBitmaps.clear();
  d.overlays.clear();
}

// The base transform.

PlayerRenderer::Pan PlayerRenderer::EffectivePan() const {
  Pan pan{d.panX, d.panY, d.scale};
  const double overscan = d.viewRecord.overscan;
  if (overscan > 1 && std::isfinite(overscan)) {
    pan.scale = double(d.scale) * overscan;
    // At scale 1 the pan has no effect: the overscan margin is not for panning.
    const double share = (d.scale - 1.0) / (pan.scale - 1.0);
    pan.x = d.panX * share;
    pan.y = d.panY * share;
  }
  const ParallaxViewRecord& r = d.viewRecord;
  if (r.valid) {
    const double anchor = std::max(double(r.anchorDepth) - 10.0, -25.0);
    const QPointF& p = d.perspectivePos;
    if (r.imageWidth > 0) pan.x -= 2.0 * r.gainX * anchor * p.x() * pan.scale / r.imageWidth;
    if (r.imageHeight > 0) pan.y += 2.0 * r.gainY * anchor * p.y() * pan.scale / r.imageHeight;
  }
  // Odd answers (an infinite depth, NaN gains) leave the picture unshifted.
  if (!std::isfinite(pan.x)) pan.x = 0;
  if (!std::isfinite(pan.y)) pan.y = 0;
  return pan;
}

namespace {

// The quarter turns about the target's centre, turning the picture
// counter-clockwise by `turns`.
QTransform TurnsAbout(QSizeF size, int turns) {
  QTransform rotation;
  const int quarter = ((turns % 4) + 4) % 4;
  if (quarter == 0) return rotation;
  rotation.translate(size.width() / 2, size.height() / 2);
  // As 270, 180 or 90 degrees: QTransform makes exactly these angles exact,
  // where -180 would carry a rounding shear that blurs the picture.
  rotation.rotate(90.0 * (4 - quarter));
  rotation.translate(-size.width() / 2, -size.height() / 2);
  return rotation;
}

}  // namespace

void PlayerRenderer::ComputeBaseTransform() {
  const QSizeF size = RenderTargetSize();
  const Pan pan = EffectivePan();
  const double s = pan.scale;
  d.resources.baseTransform =
      TurnsAbout(size, d.turns) * QTransform::fromScale(s, s) *
      QTransform::fromTranslate((pan.x - (s - 1)) * size.width() / 2, (-pan.y - (s - 1)) * size.height() / 2);
}

// The frame.

void PlayerRenderer::paint(QPaintDevice& device) {
  PlayerDeviceResources& r = d.resources;
  if (!r.factory && !CreateDeviceIndependentResources()) return;
  if (!createDeviceResources()) return;
  if (!r.renderTarget) {
    PLAYER_ERROR("D2D: rt is null");
    return;
  }
  const QSizeF logical = LogicalSize(device);
  if (logical != r.renderTargetSize) {
    r.renderTargetSize = logical;
    d.geometryChanged = true;
  }
  const auto ratio = static_cast<float>(device.devicePixelRatioF());
  if (ratio != r.dpiScaleX || ratio != r.dpiScaleY) {
    r.dpiScaleX = r.dpiScaleY = ratio;
    d.geometryChanged = true;
  }
  const QSizeF size = r.renderTargetSize;

  if (m_hooks.advanceAnimations) m_hooks.advanceAnimations();
  if (d.geometryChanged) {
    d.geometryChanged = false;
    ComputeBaseTransform();
  }

  QPainter painter(&device);
  if (!painter.isActive()) {
    PLAYER_ERROR("D2D: Failed to draw: (%s).", "the target cannot be painted");
    return;
  }
  // Black under the picture, unless its first image covers every pixel.
  if (!FirstLayerCovers(size)) painter.fillRect(QRectF(QPointF(0, 0), size), Qt::black);
  painter.setTransform(r.baseTransform);
  if (!size.isEmpty()) {
    DrawPicture(painter, device, size);
  }
}

void PlayerRenderer::DrawPicture(QPainter& painter, QPaintDevice& device, QSizeF size) {
  PlayerDeviceResources& r = d.resources;
  const QRectF target(QPointF(0, 0), size);
  if (d.showStaticImage) {
    if (d.staticImageDirty && !UploadStaticImage()) return;
    if (!d.staticImageFollowsView) painter.setTransform(TurnsAbout(size, d.turns));
    if (!r.staticBitmap.isNull()) {
      painter.setOpacity(1);
      DrawPictureImage(painter, target, r.staticBitmap.pixels);
    }
    if (!d.staticImageFollowsView) painter.setTransform(r.baseTransform);
  } else if (d.showDepthMap) {
    if (!r.depthMapBitmap.isNull()) {
      painter.setOpacity(1);
      DrawPictureImage(painter, target, r.depthMapBitmap.pixels);
    }
  } else {
    // The layer of the mode being left at 1, the other one over it while the
    // cross-fade runs.
    const bool perspective = d.mode == 1 && d.viewRecord.valid;
    const bool fading = d.modeFading && d.modeFadeStartMode == d.mode && (perspective || d.viewRecord.valid);
    Layer layers[2] = {{LayerEntries(perspective), 1.0f}, {}};
    int count = 1;
    if (fading && d.modeFadeProgress > 0) layers[count++] = {LayerEntries(!perspective), d.modeFadeProgress};
    if (!DrawLayersInOnePass(painter, size, layers, count)) {
      for (int i = 0; i < count; ++i) DrawLayer(painter, device, size, layers[i].entries, layers[i].opacity);
    }
  }

  if (!d.overlays.empty()) DrawOverlays(painter, size);
  if (d.refocusAnimating) DrawCrosshair(painter);
  if (d.scrimAlpha > 0 && r.scrimBrush) {
    painter.resetTransform();
    painter.setOpacity(1);
    painter.fillRect(target, *r.scrimBrush);
  }
  if (d.busy &&
      !DrawSprite(painter, size, r.busySheet, d.busyFrame, d.busyFrameCount, d.busyFrameWidth, d.busyFrameHeight)) {
    return;
  }
  if (d.showProgress) {
    DrawSprite(painter, size, r.progressSheet, d.progressFrame, d.progressFrameCount, d.progressFrameWidth,
               d.progressFrameHeight);
  }
}

// The entries of a layer, up to the first that has no bitmap.
QVarLengthArray<PlayerRenderer::LayerEntry, 4> PlayerRenderer::LayerEntries(bool perspective) const {
  QVarLengthArray<LayerEntry, 4> entries;
  auto take = [&](int slot, float weight, const auto& bitmaps) {
    if (slot < 0 || slot >= static_cast<int>(bitmaps.size()) || bitmaps[slot].isNull()) {
      PLAYER_ERROR("D2D: paint - bitmap is null");
      return false;
    }
    entries.append({&bitmaps[slot].pixels, weight});
    return true;
  };
  if (perspective) {
    for (const ParallaxViewEntry& view : d.viewRecord.views) {
      if (!take(view.slot, view.weight, d.resources.viewBitmaps)) break;
    }
  } else {
    for (const RefocusBlendEntry& entry : d.blendList.entries) {
      if (!take(entry.slot, entry.weight, d.resources.refocusBitmaps)) break;
    }
  }
  return entries;
}

bool PlayerRenderer::FirstLayerCovers(QSizeF size) const {
  if (d.showStaticImage || d.showDepthMap) return false;
  const bool perspective = d.mode == 1 && d.viewRecord.valid;
  const PlayerDeviceResources& r = d.resources;
  const PlayerBitmap* first = nullptr;
  float weight = 0;
  if (perspective && !d.viewRecord.views.empty()) {
    const ParallaxViewEntry& view = d.viewRecord.views.front();
    if (view.slot >= 0 && view.slot < PlayerDeviceResources::kViewSlots) first = &r.viewBitmaps[view.slot];
    weight = view.weight;
  } else if (!perspective && !d.blendList.entries.empty()) {
    const RefocusBlendEntry& entry = d.blendList.entries.front();
    if (entry.slot >= 0 && entry.slot < r.refocusBitmaps.size()) first = &r.refocusBitmaps[entry.slot];
    weight = entry.weight;
  }
  if (!first || first->isNull() || !(weight >= 1)) return false;
  const QTransform& t = r.baseTransform;
  const bool axisAligned = (t.m12() == 0 && t.m21() == 0) || (t.m11() == 0 && t.m22() == 0);
  const QRectF target(QPointF(0, 0), size);
  const QRectF mapped = t.mapRect(target);
  return axisAligned && mapped.left() <= 0 && mapped.top() <= 0 && mapped.right() >= size.width() &&
         mapped.bottom() >= size.height();
}

bool PlayerRenderer::DrawLayersInOnePass(QPainter& painter, QSizeF size, const Layer* layers, int count) {
  const QTransform world = painter.worldTransform();
  if (layers[0].entries.empty() || !(layers[0].entries.front().weight >= 1)) return false;
  const QSize pixels = layers[0].entries.front().pixels->size();
  // Not turned or flipped, covering the target, all images of one size, and
  // not already one pixel per pixel (where QPainter only copies and blends).
  if (world.m12() != 0 || world.m21() != 0 || !(world.m11() > 0) || !(world.m22() > 0)) return false;
  if (!FirstLayerCovers(size) || PixelAligned(painter, QRectF(QPointF(0, 0), size), pixels)) return false;
  QVarLengthArray<WeightedImage, 8> sum;
  for (int l = 0; l < count; ++l) {
    const Layer& layer = layers[l];
    for (const LayerEntry& entry : layer.entries) {
      if (entry.pixels->size() != pixels) return false;
    }
    if (layer.entries.empty()) continue;
    if (count > 1 && layer.entries.size() > 1) {
      // Under a cross-fade each layer is blended once at its resolution and
      // kept while its images and weights stay; the frames of the fade then
      // mix two images. An opaque layer covers what is below by its opacity.
      if (!(layer.entries.front().weight >= 1)) return false;
      for (WeightedImage& below : sum) below.weight *= 1 - layer.opacity;
      sum.append({&CachedLayer(l, layer.entries), layer.opacity});
      continue;
    }
    // A layer over what is below: the sum so far shrinks by the layer's
    // coverage; each image weighs what the images over it leave of it.
    float uncovered = 1;
    const qsizetype start = sum.size();
    for (qsizetype i = layer.entries.size() - 1; i >= 0; --i) {
      const auto w = static_cast<float>(Opacity(layer.entries[i].weight));
      sum.insert(start, {layer.entries[i].pixels, layer.opacity * w * uncovered});
      uncovered *= 1 - w;
    }
    const float kept = 1 - layer.opacity * (1 - uncovered);
    for (qsizetype i = 0; i < start; ++i) sum[i].weight *= kept;
  }
  const qreal ratio = painter.device()->devicePixelRatioF();
  const QSize out(qCeil(size.width() * ratio), qCeil(size.height() * ratio));
  const double scaleX = ratio * world.m11() * size.width() / pixels.width();
  const double offsetX = ratio * world.dx();
  const double scaleY = ratio * world.m22() * size.height() / pixels.height();
  const double offsetY = ratio * world.dy();
  painter.resetTransform();
  painter.setOpacity(1);
  // Straight into the pixels the painter draws on where the frame would be
  // copied there unchanged; otherwise into the kept frame image, then drawn.
  std::optional<QImage> direct = DirectTarget(painter, out);
  if (direct) {
    ResampleWeightedSum(sum.constData(), static_cast<int>(sum.size()), scaleX, offsetX, scaleY, offsetY, *direct);
    painter.setTransform(world);
    return true;
  }
  QImage& frame = d.resources.frameScratch;
  if (frame.size() != out || frame.devicePixelRatio() != ratio) {
    frame = QImage(out, QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(ratio);
  }
  if (frame.isNull()) {
    painter.setTransform(world);
    return false;
  }
  ResampleWeightedSum(sum.constData(), static_cast<int>(sum.size()), scaleX, offsetX, scaleY, offsetY, frame);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.drawImage(QPointF(0, 0), frame);
  painter.setTransform(world);
  return true;
}

void PlayerRenderer::DrawLayer(QPainter& painter, QPaintDevice& device, QSizeF size,
                               const QVarLengthArray<LayerEntry, 4>& entries, float opacity) {
  if (!(opacity > 0) || entries.empty()) return;
  const QRectF target(QPointF(0, 0), size);
  const QSize pixels = entries.front().pixels->size();
  const bool sameSize =
      std::all_of(entries.begin(), entries.end(), [&](const LayerEntry& e) { return e.pixels->size() == pixels; });

  // Several images of one size under one transform: blended at their own
  // resolution over the part that shows, then drawn once. Interpolation is
  // linear, so this is the same picture, with one filtered draw instead of
  // one per image, and it is the layer's opacity that the result is drawn at.
  if (entries.size() > 1 && sameSize && (opacity < 1 || !PixelAligned(painter, target, pixels))) {
    const QImage& composite = ComposeLayer(painter, target, entries.constData(), entries.size(), opacity >= 1);
    painter.setOpacity(opacity);
    DrawPictureImage(painter, target, composite);
    painter.setOpacity(1);
    return;
  }
  // One image, or pixels one to one at full opacity: drawn as they are.
  if (entries.size() == 1 || opacity >= 1) {
    for (const LayerEntry& entry : entries) {
      painter.setOpacity(Opacity(entry.weight) * opacity);
      DrawPictureImage(painter, target, *entry.pixels);
    }
    painter.setOpacity(1);
    return;
  }
  // Images of different sizes below opacity 1: through the scratch image of
  // the whole target.
  PlayerDeviceResources& r = d.resources;
  QPainter layerPainter;
  QPainter* to = &painter;
  if (!r.modeLayer.created) {
    PLAYER_ERROR("D2D: paint - mode layer is null");
  } else {
    const qreal ratio = device.devicePixelRatioF();
    const QSize layerPixels(qCeil(size.width() * ratio), qCeil(size.height() * ratio));
    QImage& layer = r.modeLayer.image;
    if (layer.size() != layerPixels || layer.devicePixelRatio() != ratio) {
      layer = QImage(layerPixels, QImage::Format_ARGB32_Premultiplied);
      layer.setDevicePixelRatio(ratio);
    }
    layer.fill(Qt::transparent);
    if (!layer.isNull() && layerPainter.begin(&layer)) {
      layerPainter.setTransform(painter.worldTransform());
      to = &layerPainter;
    } else {
      // Drawn without it, as when it is missing.
      PLAYER_ERROR("D2D: Failed to create mode layer (%s)", "out of memory");
    }
  }
  for (const LayerEntry& entry : entries) {
    to->setOpacity(Opacity(entry.weight));
    DrawPictureImage(*to, target, *entry.pixels);
  }
  if (to == &layerPainter) {
    layerPainter.end();
    const QTransform world = painter.worldTransform();
    painter.resetTransform();
    painter.setOpacity(opacity);
    painter.drawImage(QPointF(0, 0), r.modeLayer.image);
    painter.setTransform(world);
  }
  painter.setOpacity(1);
}

const QImage& PlayerRenderer::CachedLayer(int index, const QVarLengthArray<LayerEntry, 4>& entries) {
  PlayerDeviceResources::LayerCache& cache = d.resources.layerCache[index];
  std::vector<std::pair<qint64, float>> signature;
  signature.reserve(static_cast<size_t>(entries.size()));
  for (const LayerEntry& entry : entries) signature.emplace_back(entry.pixels->cacheKey(), entry.weight);
  if (signature == cache.signature && !cache.image.isNull()) return cache.image;
  const QSize pixels = entries.front().pixels->size();
  if (cache.image.size() != pixels) cache.image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
  QPainter to(&cache.image);
  to.setCompositionMode(QPainter::CompositionMode_Source);
  to.drawImage(QPoint(0, 0), *entries.front().pixels);
  to.setCompositionMode(QPainter::CompositionMode_SourceOver);
  for (qsizetype i = 1; i < entries.size(); ++i) {
    to.setOpacity(Opacity(entries[i].weight));
    to.drawImage(QPoint(0, 0), *entries[i].pixels);
  }
  cache.signature = std::move(signature);
  return cache.image;
}

const QImage& PlayerRenderer::ComposeLayer(const QPainter& painter, const QRectF& target, const LayerEntry* entries,
                                           qsizetype count, bool firstLayer) {
  QImage& composite = d.resources.layerScratch[firstLayer ? 0 : 1];
  const QSize pixels = entries[0].pixels->size();
  if (composite.size() != pixels) {
    composite = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    composite.fill(Qt::black);
  }
  // The source pixels that reach the target, with a margin for the filter.
  const QTransform toTarget =
      QTransform::fromScale(target.width() / pixels.width(), target.height() / pixels.height()) *
      painter.worldTransform();
  bool invertible = false;
  const QTransform fromTarget = toTarget.inverted(&invertible);
  QRect region(QPoint(0, 0), pixels);
  if (invertible) region &= fromTarget.mapRect(target).toAlignedRect().adjusted(-2, -2, 2, 2);
  if (region.isEmpty()) return composite;
  QPainter to(&composite);
  if (entries[0].weight >= 1) {
    to.setCompositionMode(QPainter::CompositionMode_Source);
  } else {
    to.setCompositionMode(QPainter::CompositionMode_Source);
    to.fillRect(region, Qt::transparent);
    to.setCompositionMode(QPainter::CompositionMode_SourceOver);
    to.setOpacity(Opacity(entries[0].weight));
  }
  to.drawImage(region.topLeft(), *entries[0].pixels, region);
  to.setCompositionMode(QPainter::CompositionMode_SourceOver);
  for (qsizetype i = 1; i < count; ++i) {
    to.setOpacity(Opacity(entries[i].weight));
    to.drawImage(region.topLeft(), *entries[i].pixels, region);
  }
  return composite;
}

void PlayerRenderer::DrawOverlays(QPainter& painter, QSizeF size) {
  const PlayerDeviceResources& r = d.resources;
  const double W = size.width();
  const double H = size.height();
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  for (const OverlayImage& overlay : d.overlays) {
    if (overlay.imageIndex >= r.overlayBitmaps.size()) {
      PLAYER_ERROR("D2D: Overlay image expected at index %d", overlay.imageIndex);
      continue;
    }
    QTransform transform;
    if (overlay.rotation > 0) {
      transform.translate(W / 2, H / 2);
      transform.rotate(-overlay.rotation);
      transform.translate(-W / 2, -H / 2);
    }
    painter.setTransform(transform);
    // An offset of x moves the overlay by x / 2 logical pixels.
    const double w = overlay.width / W * 2 / r.dpiScaleX;
    const double h = overlay.height / H * 2 / r.dpiScaleY;
    const auto [left, right] =
        PlaceAlong(overlay.alignment, Qt::AlignLeft, Qt::AlignRight, Qt::AlignHCenter, overlay.x, W, w);
    const auto [top, bottom] =
        PlaceAlong(overlay.alignment, Qt::AlignTop, Qt::AlignBottom, Qt::AlignVCenter, overlay.y, H, h);
    const QImage& bitmap = r.overlayBitmaps[overlay.imageIndex];
    if (bitmap.isNull()) {
      PLAYER_ERROR("D2D: Overlay image was null at index %d", overlay.imageIndex);
      continue;
    }
    painter.setOpacity(Opacity(overlay.opacity));
    painter.drawImage(
        QRectF(QPointF((left + 1) * W / 2, (top + 1) * H / 2), QPointF((right + 1) * W / 2, (bottom + 1) * H / 2)),
        bitmap);
  }
  painter.setOpacity(1);
}

void PlayerRenderer::DrawCrosshair(QPainter& painter) {
  const PlayerDeviceResources& r = d.resources;
  const qint64 e = d.refocusTimer.elapsed();
  painter.setTransform(QTransform::fromTranslate(d.clickPosDip.x(), d.clickPosDip.y()));
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  for (int i = 0; i < 3; ++i) {
    const Player::Private::CrosshairFade& fade = d.crosshairFade[i];
    double opacity = 0;
    if (e > fade.fadeOutStart) {
      opacity = 1 - double(e - fade.fadeOutStart) / fade.fadeOutDuration;
    } else if (e > fade.fadeInStart) {
      opacity = double(e - fade.fadeInStart) / fade.fadeInDuration;
    }
    if (i >= r.crosshairBitmaps.size() || r.crosshairBitmaps[i].isNull()) {
      PLAYER_ERROR("D2D: paint - bitmap is null");
      break;
    }
    if (opacity <= 0) continue;
    const double halfWidth = d.crosshairWidth[i] / 2.0 / r.dpiScaleX;
    const double halfHeight = d.crosshairHeight[i] / 2.0 / r.dpiScaleY;
    painter.setOpacity(std::min(opacity, 1.0));
    painter.drawImage(QRectF(-halfWidth, -halfHeight, 2 * halfWidth, 2 * halfHeight), r.crosshairBitmaps[i]);
  }
  painter.setOpacity(1);
}

bool PlayerRenderer::DrawSprite(QPainter& painter, QSizeF size, const QImage& sheet, int frame, int frameCount,
                                int frameWidth, int frameHeight) {
  const PlayerDeviceResources& r = d.resources;
  if (sheet.isNull()) {
    PLAYER_ERROR("D2D: paint - busy spinner bitmap is null");
    return false;
  }
  const int shown = std::clamp(frame, 0, std::max(frameCount - 1, 0));
  const double w = frameWidth / r.dpiScaleX;
  const double h = frameHeight / r.dpiScaleY;
  // Flush in the bottom-right corner.
  painter.resetTransform();
  painter.setOpacity(1);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.drawImage(QRectF(size.width() - w, size.height() - h, w, h), sheet,
                    QRectF(0, double(shown) * frameHeight, frameWidth, frameHeight));
  return true;
}
