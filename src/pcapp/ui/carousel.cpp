/*
 * Paints a row of square pictures with a large one in the middle, and animates stepping along the
 * row and deleting the middle picture. The event's rows are filtered into m_visibleRows;
 * m_currentIndex is a position in that list, not a row, and the slots in m_images show the
 * positions around it. Layout turns m_position and m_deleteProgress into each slot's place, size
 * and opacity, and paint draws from those results. An animation changes just these two numbers;
 * when a step ends, the slots' contents move over by one and a single slot is loaded anew.
 */
#include "pcapp/ui/carousel.h"

#include <QLinearGradient>
#include <QPainter>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QTransform>
#include <algorithm>
#include <cmath>

#include "pcapp/ui/image_provider_url.h"
#include "pcapp/ui/picture_viewer.h"
#include "pcapp/ui/viewer_host.h"

namespace {

// Cuts towards zero, so coordinates left of the centre round to the right: -2.5 becomes -2.
int Trunc(double v) { return static_cast<int>(std::trunc(v)); }
double Clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// Asks the image provider directly and waits for the answer. The result is a null pixmap when no
// provider serves the URL; the reported size is not used.
QPixmap RequestPixmap(QQmlEngine* engine, const QString& url) {
  QString id;
  QQuickImageProvider* provider = ImageProviderForUrl(engine, url, &id);
  if (!provider) return {};
  QSize size;
  if (provider->imageType() == QQmlImageProviderBase::Image)
    return QPixmap::fromImage(provider->requestImage(id, &size, QSize()));
  return provider->requestPixmap(id, &size, QSize());
}

}  // namespace

// --- CarouselImage --------------------------------------------------------

CarouselImage::CarouselImage(Carousel* owner)
    : QObject(owner), m_owner(owner), m_scrimAnimation(new VariantAnim<CarouselImage>(this, &CarouselImage::SetScrimStrength)) {
  m_scrimAnimation->setEasingCurve(QEasingCurve::Linear);
  connect(m_scrimAnimation, &QAbstractAnimation::finished, this, &CarouselImage::onScrimAnimationFinished);
}

void CarouselImage::SetImage(const QString& newUrl, int newTurns, int side) {
  // The side is not compared: a slot that keeps its picture also keeps its scaled copy at the old
  // side until viewResized renews it.
  if (newUrl == url && !picture.isNull() && newTurns == turns) return;
  QPixmap pixmap = RequestPixmap(qmlEngine(m_owner), newUrl);
  // Clear leaves `visible` alone, so a slot whose picture cannot be loaded stays visible and is
  // painted as a red square. As its URL is emptied too, the next call tries again.
  if (pixmap.isNull()) {
    Clear();
    return;
  }
  url = newUrl;
  turns = newTurns;
  // One turn is a quarter turn anticlockwise. Right angles lose nothing by the fast
  // transformation.
  if (turns != 0) pixmap = pixmap.transformed(QTransform().rotate(-90.0 * turns), Qt::FastTransformation);
  picture = pixmap;
  // A copy at side-picture size for the small slots; the large middle picture is painted from
  // `picture`.
  scaledPicture = picture.scaled(side, side, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  if (m_owner->m_pictureReflections)
    BuildReflection();
  else
    reflection = QPixmap();
}

// Does not touch `visible`; callers that want the slot hidden set that themselves.
void CarouselImage::Clear() {
  picture = QPixmap();
  scaledPicture = QPixmap();
  reflection = QPixmap();
  url.clear();
  turns = 0;
  hasPrev = false;
  hasNext = false;
  m_scrimAnimation->stop();
  scrimStrength = 1.0;
  busy = false;
}

void CarouselImage::SetBusy(bool b, bool animate) {
  const bool running = m_scrimAnimation->state() == QAbstractAnimation::Running;
  // During a fade-out `busy` is still true so that the scrim goes on being painted. What counts is
  // where the fade is heading: a slot fading to 0 is taken as not busy, and a new busy call turns
  // it round.
  const bool effective = busy && (!running || m_scrimAnimation->endValue().toDouble() == 1.0);
  if (b == effective) return;
  if (!animate) {
    m_scrimAnimation->stop();
    scrimStrength = b ? 1.0 : 0.0;
    busy = b;
    return;
  }
  // Set before fading in, or paint would skip the scrim. When fading out it stays true until
  // onScrimAnimationFinished.
  if (b) busy = true;
  m_scrimAnimation->stop();
  const double target = b ? 1.0 : 0.0;
  if (scrimStrength != target) {
    // Starts from the strength reached so far: a fade-out interrupted at 0.4 climbs from 0.4 to 1
    // without a jump.
    m_scrimAnimation->setStartValue(scrimStrength);
    m_scrimAnimation->setEndValue(target);
    m_scrimAnimation->setDuration(std::max(0, m_owner->m_busyScrimFadeTime));
    m_scrimAnimation->start();
  } else {
    busy = b;
  }
}

void CarouselImage::SetScrimStrength(const QVariant& value) {
  scrimStrength = Clamp01(value.toDouble());
  m_owner->update();
}

void CarouselImage::onScrimAnimationFinished() {
  // The strength reached tells the direction: 0 means the fade-out is complete and the scrim goes,
  // 1 means it stays. Full strength is then restored as the resting value.
  busy = scrimStrength > 0;
  scrimStrength = 1.0;
  m_owner->update();
}

void CarouselImage::BuildReflection() {
  if (picture.isNull()) {
    reflection = QPixmap();
    return;
  }
  const int w = picture.width();
  // The lowest 30 percent of the picture is reflected: at a height of 100, 30 rows starting at row
  // 70. Very small pictures give no rows and no reflection.
  const int h = Trunc(0.3 * picture.height());
  if (h <= 0) {
    reflection = QPixmap();
    return;
  }
  // The background colour becomes part of the reflection's pixels, so a reflection keeps the
  // colour it was built with.
  const QColor background = m_owner->m_backgroundColor;
  QImage part(w, h, QImage::Format_ARGB32_Premultiplied);
  part.fill(Qt::transparent);
  {
    // The enclosing block ends this painter before the image it paints on is replaced by its
    // mirrored copy.
    QPainter p(&part);
    p.drawPixmap(QRect(0, 0, w, h), picture, QRect(0, Trunc(0.7 * picture.height()), w, h));
    QLinearGradient fade(0, 0, 0, h);
    QColor clear = background;
    clear.setAlpha(0);
    // The strip is covered fully at its top and not at its bottom. After mirroring, the picture's
    // bottom edge comes first and is clearest, and the far end has faded out.
    fade.setColorAt(0, background);
    fade.setColorAt(1, clear);
    p.fillRect(QRect(0, 0, w, h), fade);
  }
  part = part.mirrored(false, true);
  QPixmap out(w, h);
  out.fill(background);
  QPainter p(&out);
  // A tenth of the strip's strength over the background gives the faint look, and leaves an opaque
  // pixmap.
  p.setOpacity(0.1);
  p.drawImage(0, 0, part);
  p.end();
  reflection = out;
}

void CarouselImage::TakeContentOf(const CarouselImage& other, bool withReflection) {
  picture = other.picture;
  scaledPicture = other.scaledPicture;
  // When reflections are off the old one stays in place unseen, since PaintSlot tests the setting
  // and switching it on rebuilds them.
  if (withReflection) reflection = other.reflection;
  url = other.url;
  turns = other.turns;
  visible = other.visible;
  // Takes the state at once, without a fade, because the picture was already on screen in the
  // other slot.
  SetBusy(other.busy, false);
  hasPrev = other.hasPrev;
  hasNext = other.hasNext;
}

// --- Carousel -------------------------------------------------------------

Carousel::Carousel(QQuickItem* parent)
    : QQuickPaintedItem(parent),
      m_fadeLeft(QStringLiteral(":/images/carousel_fade_left.png")),
      m_fadeRight(QStringLiteral(":/images/carousel_fade_right.png")),
      m_sideShadow(QStringLiteral(":/images/carousel_side_pic_shadow.png")),
      m_mainShadow(QStringLiteral(":/images/carousel_main_pic_shadow.png")),
      m_mainSideShadowLeft(QStringLiteral(":/images/carousel_main_side_shadow_left.png")),
      m_mainSideShadowRight(QStringLiteral(":/images/carousel_main_side_shadow_right.png")) {
  setFlag(ItemHasContents, true);
  m_scaledSideShadowLeft = m_mainSideShadowLeft;
  m_scaledSideShadowRight = m_mainSideShadowRight;
  // The middle slot. Further slots come and go in pairs, so there are 2 * m_sideCount + 1 of them
  // and the middle one has index m_sideCount.
  m_images.append(new CarouselImage(this));
}

Carousel::~Carousel() = default;

void Carousel::setCarouselWidth(int width) {
  m_carouselWidth = width;
  Sizing();
}

void Carousel::setCarouselHeight(int height) {
  m_carouselHeight = height;
  Sizing();
}

void Carousel::Sizing() {
  const int a = std::min(m_carouselWidth, m_carouselHeight);
  if (a != m_mainSize) {
    // At least 10, since clamping the side size to the range from 10 to m_mainSize needs a lower
    // bound no greater than the upper.
    m_mainSize = std::max(a, 10);
    m_sideSize = std::clamp(Trunc(m_mainSize * m_sidePicSizeRatio), 10, m_mainSize);
  }
  // The width from the middle picture's edge to the neighbour's outer edge, at most the shadow
  // image's own. With a side of 200, an overhang of 0.25 and a spacing of 10 it is 150 + 10 = 160.
  const int w =
      std::min(Trunc((1.0 - m_sidePicOverhang) * m_sideSize + m_spacing), m_mainSideShadowLeft.width());
  if (w != m_scaledSideShadowLeft.width()) {
    if (w > 0) {
      m_scaledSideShadowLeft = m_mainSideShadowLeft.scaled(w, m_mainSideShadowLeft.height(), Qt::IgnoreAspectRatio,
                                                           Qt::FastTransformation);
      m_scaledSideShadowRight = m_mainSideShadowRight.scaled(w, m_mainSideShadowRight.height(),
                                                             Qt::IgnoreAspectRatio, Qt::FastTransformation);
    } else {
      m_scaledSideShadowLeft = QPixmap();
      m_scaledSideShadowRight = QPixmap();
    }
  }
  // The count comes first: slots it adds are empty until the reload fills them.
  UpdateSlotCount();
  ReloadAllSlots();
  update();
}

void Carousel::UpdateSlotCount() {
  const int hm = m_mainSize / 2;
  const int hw = m_carouselWidth / 2;
  // A negative spacing could bring the step to zero or below, which the division cannot take.
  const int step = std::max(1, m_sideSize + m_spacing);
  // Enough side slots to cover the room beside the middle picture, plus two. At width 1000, main
  // size 400, side 200 and spacing 10, ceil(300 / 210) + 2 = 4 on each side. Without room beside
  // it the middle slot stands alone.
  const int n = hm < hw ? static_cast<int>(std::ceil(static_cast<double>(hw - hm) / step)) + 2 : 0;
  while (m_sideCount < n) {
    // Adding at both ends keeps the present pictures around the middle; removal below works the
    // same way.
    m_images.append(new CarouselImage(this));
    m_images.prepend(new CarouselImage(this));
    ++m_sideCount;
  }
  while (m_sideCount > n) {
    delete m_images.takeLast().data();
    delete m_images.takeFirst().data();
    --m_sideCount;
  }
  m_sideCount = m_centreSlot = n;
  Layout();
}

void Carousel::setEventModel(const QVariant& model) {
  // Without this the former event would go on triggering rebuilds here.
  if (m_eventModel) disconnect(m_eventModel.get(), nullptr, this, nullptr);
  Event* event = model.isNull() ? nullptr : qobject_cast<Event*>(model.value<QObject*>());
  m_eventModel.reset(event);
  if (event) {
    // A direct connection rebuilds the row list before the model's signal returns, so the list
    // does not lag behind the model.
    connect(event, &QAbstractItemModel::rowsInserted, this, &Carousel::onRowsChanged, Qt::DirectConnection);
    connect(event, &QAbstractItemModel::rowsRemoved, this, &Carousel::onRowsChanged, Qt::DirectConnection);
    connect(event, &QAbstractItemModel::dataChanged, this, &Carousel::onDataChanged, Qt::DirectConnection);
  }
  // Neither the current position nor the slots change here; setCurrentIndex loads them for the new
  // list.
  RebuildVisibleRows();
}

void Carousel::setStarredMode(bool on) {
  if (on == m_starredMode) return;
  m_starredMode = on;
  RebuildVisibleRows();
}

void Carousel::setParallaxMode(bool on) {
  if (on == m_parallaxMode) return;
  m_parallaxMode = on;
  RebuildVisibleRows();
}

void Carousel::setCurrentIndex(int row) {
  // Takes a row and stores a position: with visible rows 0, 3 and 5, row 3 becomes 1. A row that
  // is filtered out gives -1, and the slots then keep what they show.
  m_currentIndex = PositionOfRow(row);
  if (m_currentIndex >= 0) {
    ReloadAllSlots();
    update();
  }
}

void Carousel::setSidePicSizeRatio(qreal ratio) {
  m_sidePicSizeRatio = Clamp01(ratio);
  // The same limits as in Sizing.
  m_sideSize = std::clamp(Trunc(m_mainSize * m_sidePicSizeRatio), 10, m_mainSize);
  UpdateSlotCount();
  update();
}

void Carousel::setSidePicOpacity(qreal opacity) {
  m_sidePicOpacity = opacity;
  Layout();
  update();
}

void Carousel::setSidePicOverhang(qreal overhang) {
  m_sidePicOverhang = Clamp01(overhang);
  Layout();
  update();
}

void Carousel::setSpacing(int spacing) {
  m_spacing = spacing;
  UpdateSlotCount();
  update();
}

void Carousel::setBusyScrimColor(const QColor& color) {
  m_busyScrimColor = color;
  update();
}

void Carousel::setBusyScrimOpacity(qreal opacity) {
  m_busyScrimOpacity = opacity;
  update();
}

void Carousel::setBackgroundColor(const QColor& color) {
  m_backgroundColor = color;
  update();
}

void Carousel::setPictureReflections(bool on) {
  if (on == m_pictureReflections) return;
  m_pictureReflections = on;
  // Reflections are not made while the setting is off, so loaded slots need theirs now.
  if (on) {
    for (const auto& image : m_images)
      if (image) image->BuildReflection();
  }
  update();
}

// Lists the rows that have a picture and pass the filters, in ascending order; with both modes on,
// a picture must satisfy both. The result tells whether the number of rows changed: one row
// replaced by another goes unreported.
bool Carousel::RebuildVisibleRows() {
  const size_t before = m_visibleRows.size();
  m_visibleRows.clear();
  if (m_eventModel) {
    const int rows = m_eventModel->rowCount();
    for (int r = 0; r < rows; ++r) {
      const PictureHandle picture = m_eventModel->GetPictureAt(r);
      if (!picture) continue;
      if (m_starredMode && !picture->IsStarred()) continue;
      if (m_parallaxMode && !picture->IsParallaxEnabled()) continue;
      m_visibleRows.push_back(r);
    }
  }
  return m_visibleRows.size() != before;
}

int Carousel::PositionOfRow(int row) const {
  const auto it = std::find(m_visibleRows.begin(), m_visibleRows.end(), row);
  return it == m_visibleRows.end() ? -1 : static_cast<int>(it - m_visibleRows.begin());
}

void Carousel::LoadSlot(int slot, int row, bool animate) {
  // Callers compute the slot by arithmetic, so an index outside the row is ignored here.
  if (slot < 0 || slot >= m_images.size() || !m_images[slot]) return;
  CarouselImage& image = *m_images[slot];
  const PictureHandle picture =
      m_eventModel && row >= 0 && row < m_eventModel->rowCount() ? m_eventModel->GetPictureAt(row) : PictureHandle();
  if (!picture) {
    image.visible = false;
    image.Clear();
    return;
  }
  // Set before loading, so that a picture that fails to load still shows its place.
  image.visible = true;
  image.SetImage(picture->GetThumbnailUrl().toString(), picture->GetTurns(), m_sideSize);
  const int position = PositionOfRow(row);
  // These say whether a neighbour exists in the filtered list, and so whether PaintSlot casts the
  // wide shadow to that side.
  image.hasPrev = position > 0;
  image.hasNext = position < static_cast<int>(m_visibleRows.size()) - 1;
  // Comes after SetImage, which may clear the slot and its busy state with it.
  image.SetBusy(picture->IsProcessing(), animate);
}

void Carousel::ReloadAllSlots() {
  const int count = static_cast<int>(m_images.size());
  for (int s = 0; s < count; ++s) {
    CarouselImage* image = m_images[s];
    if (!image) continue;
    // Maps a slot to a position. With middle slot 4 and current position 0, slots 0 to 3 fall
    // below zero and are hidden, and slot 4 shows position 0.
    const int q = m_currentIndex + s - m_centreSlot;
    if (!m_eventModel || m_currentIndex < 0 || q < 0 || q >= static_cast<int>(m_visibleRows.size())) {
      // With an event but no current position the slots keep their contents; without an event they
      // are emptied.
      if (!m_eventModel || m_currentIndex >= 0) {
        image->visible = false;
        image->Clear();
      }
      continue;
    }
    LoadSlot(s, m_visibleRows[q], false);
  }
}

void Carousel::onRowsChanged(const QModelIndex&, int, int) {
  RebuildVisibleRows();
  ReloadAllSlots();
  update();
}

void Carousel::onDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight) {
  // A changed star or parallax flag can add or drop a row, which shifts the positions after it.
  // The whole row is then reloaded; otherwise the changed rows are enough.
  if ((m_starredMode || m_parallaxMode) && RebuildVisibleRows()) {
    ReloadAllSlots();
    update();
    return;
  }
  bool loaded = false;
  for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
    const int q = PositionOfRow(row);
    if (q < 0) continue;
    // The reverse of the mapping in ReloadAllSlots: with current position 5 and 4 side slots,
    // position 6 is in slot 5.
    const int s = q + m_sideCount - m_currentIndex;
    if (s < 0 || s >= m_images.size()) continue;
    // A picture changing in place fades its scrim, unlike a full reload.
    LoadSlot(s, row, true);
    loaded = true;
  }
  if (loaded) update();
}

void Carousel::close() {
  // Lets go of the event but keeps the slots, which go on showing their last pictures.
  if (m_eventModel) disconnect(m_eventModel.get(), nullptr, this, nullptr);
  m_eventModel.reset();
}

bool Carousel::canMoveForward() const {
  return m_currentIndex < static_cast<int>(m_visibleRows.size()) - 1 && !m_animating;
}

bool Carousel::canMoveBack() const { return m_currentIndex > 0 && !m_animating; }

void Carousel::HidePlayerIfVisible() {
  const ViewerHost& host = Host();
  // The host's callbacks may be empty, so each is tested before its call.
  if (host.playerVisible && host.playerVisible() && host.hidePlayer) host.hidePlayer();
}

void Carousel::Move(int ms, bool forward) {
  // One step at a time: a call during an animation is dropped, not queued.
  if (!m_eventModel || m_animating || m_currentIndex < 0) return;
  const int target = m_currentIndex + (forward ? 1 : -1);
  if (target < 0 || target >= static_cast<int>(m_visibleRows.size())) return;
  m_position = 0;
  HidePlayerIfVisible();
  // Sent before the slide begins, with a position in the filtered list and not a row.
  emit playerNeedsNewPicture(target);
  // QML may have answered by emptying the story.
  if (m_animating) return;

  auto* animation = new VariantAnim<Carousel>(this, &Carousel::SetPosition);
  animation->setStartValue(0.0);
  // Going forward slides the row to the left, hence the negative end.
  animation->setEndValue(forward ? -1.0 : 1.0);
  animation->setEasingCurve(QEasingCurve::InOutQuad);
  animation->setDuration(std::max(0, ms));
  connect(animation, &QAbstractAnimation::finished, this, &Carousel::onPosAnimationFinished);
  m_moveAnimation = animation;
  // Must precede start(): SetPosition drops values while this is false, and an animation of zero
  // length can finish inside start().
  m_animating = true;
  emit animatingChanged();
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void Carousel::SetPosition(const QVariant& value) {
  if (!m_animating) return;
  m_position = value.toDouble();
  Layout();
  update();
}

void Carousel::SetDeleteProgress(const QVariant& value) {
  if (!m_animating) return;
  m_deleteProgress = value.toDouble();
  Layout();
  update();
}

void Carousel::onPosAnimationFinished() {
  // Cleared before the shift, so that listeners to currentIndexChanged find canMoveForward and
  // canMoveBack answering for the new position.
  m_animating = false;
  if (m_position < 0)
    ShiftLeft();
  else if (m_position > 0)
    ShiftRight();
  // At position -1 the next picture already has the middle place and size. Moving the contents
  // over by one and going back to 0 therefore yields the same image.
  m_position = 0;
  Layout();
  update();
  emit animationCompleted();
  emit animatingChanged();
}

void Carousel::ShiftLeft() {
  const int count = static_cast<int>(m_images.size());
  // Runs upwards so that each slot is read before it is overwritten. Pixmaps share their data, so
  // no pixels are copied.
  for (int s = 0; s + 1 < count; ++s) {
    CarouselImage& image = *m_images[s];
    const CarouselImage& next = *m_images[s + 1];
    if (!next.picture.isNull()) {
      image.TakeContentOf(next, m_pictureReflections);
    } else {
      image.Clear();
      image.visible = false;
    }
  }
  m_currentIndex += 1;
  emit currentIndexChanged();
  // Uses the index already advanced: with 9 slots, middle 4 and new index 6, the last slot gets
  // position 10.
  const int q = m_currentIndex + count - 1 - m_centreSlot;
  if (q >= 0 && q < static_cast<int>(m_visibleRows.size())) {
    LoadSlot(count - 1, m_visibleRows[q], false);
  } else {
    m_images[count - 1]->visible = false;
    m_images[count - 1]->Clear();
  }
}

void Carousel::ShiftRight() {
  const int count = static_cast<int>(m_images.size());
  // Runs downwards for the same reason as ShiftLeft runs upwards.
  for (int s = count - 1; s >= 1; --s) {
    CarouselImage& image = *m_images[s];
    const CarouselImage& prev = *m_images[s - 1];
    if (!prev.picture.isNull()) {
      image.TakeContentOf(prev, m_pictureReflections);
    } else {
      image.Clear();
      image.visible = false;
    }
  }
  m_currentIndex -= 1;
  emit currentIndexChanged();
  const int q = m_currentIndex - m_centreSlot;
  if (q >= 0 && q < static_cast<int>(m_visibleRows.size())) {
    LoadSlot(0, m_visibleRows[q], false);
  } else {
    m_images[0]->visible = false;
    m_images[0]->Clear();
  }
}

// Plays two halves in sequence: the middle picture shrinks and fades, then a neighbour slides into
// its place. Nothing is removed from the event here; deleteAnimationFinished tells listeners when
// the animation is over.
void Carousel::animateDeletePicture(int ms) {
  if (!m_eventModel || m_animating || m_currentIndex < 0) return;
  const int n = static_cast<int>(m_visibleRows.size());
  m_deleteProgress = 1;
  m_position = 0;
  // 500 ms gives 250 for the fade and 250 for the slide.
  const int half = std::max(0, ms) / 2;

  auto* group = new QSequentialAnimationGroup(this);
  connect(group, &QAbstractAnimation::finished, this, &Carousel::onDeleteAnimationFinished);
  auto* fade = new VariantAnim<Carousel>(this, &Carousel::SetDeleteProgress);
  fade->setStartValue(1.0);
  fade->setEndValue(0.0);
  fade->setEasingCurve(QEasingCurve::InCubic);
  fade->setDuration(half);
  group->addAnimation(fade);
  m_fadeAnimation = fade;

  // The last remaining picture has no neighbour to bring in, so it just fades.
  if (n < 2) {
    m_deleteShift = 0;
  } else {
    auto* slide = new VariantAnim<Carousel>(this, &Carousel::SetPosition);
    slide->setEasingCurve(QEasingCurve::InOutQuad);
    slide->setDuration(half);
    slide->setStartValue(0.0);
    const int c = m_centreSlot;
    HidePlayerIfVisible();
    // The following picture moves in if there is one; at the end of the row the preceding one
    // does.
    if (m_currentIndex < n - 1) {
      emit playerNeedsNewPicture(m_currentIndex + 1);
      m_deleteShift = 1;
      m_deleteSlidesNext = true;
      slide->setEndValue(-1.0);
      // The neighbour is about to become the first picture, so it loses its left shadow ahead of
      // time. With two pictures it loses the right one as well.
      if (m_currentIndex == 0 && c + 1 < m_images.size()) {
        m_images[c + 1]->hasPrev = false;
        m_images[c + 1]->hasNext = n > 2;
      }
    } else {
      emit playerNeedsNewPicture(m_currentIndex - 1);
      m_deleteShift = -1;
      m_deleteSlidesNext = false;
      slide->setEndValue(1.0);
      if (c - 1 >= 0) {
        // Here the neighbour becomes the last picture, with one before it only if there were more
        // than two.
        m_images[c - 1]->hasPrev = n > 2;
        m_images[c - 1]->hasNext = false;
      }
    }
    group->addAnimation(slide);
  }
  m_deleteGroup = group;
  m_animating = m_deleting = true;
  emit animatingChanged();
  group->start(QAbstractAnimation::DeleteWhenStopped);
}

void Carousel::onDeleteAnimationFinished() {
  m_position = 0;
  m_animating = m_deleting = false;
  m_deleteProgress = 1.0;
  // After a slide from the right the index stays, because the next picture inherits the deleted
  // one's position. Deleting position 3 of 0 to 3 leads to index 2.
  if (m_deleteShift < 0) m_currentIndex -= 1;
  emit currentIndexChanged();
  emit deleteAnimationFinished(m_deleteShift);
  // Follows the signal, so that a row removed by a listener is already missing from the new list.
  RebuildVisibleRows();
  Layout();
  update();
  emit animatingChanged();
  const ViewerHost& host = Host();
  if (host.showPlayer) host.showPlayer();
}

// Gives the number of steps from the middle to the side picture clicked, negative to the left.
// Zero means no step: a miss, or an animation under way.
int Carousel::processClickAt(int x, int y) const {
  if (m_animating || x < 0 || x > width()) return 0;
  const int dy = Trunc(y - m_mainSize * 0.5);
  if (std::abs(dy) > m_sideSize * 0.5) return 0;
  // Slot places are measured from the item's centre. At width 1000, x = 800 becomes 300, which
  // hits a slot at 310 of size 200, as that spans 210 to 410.
  const int cx = x + Trunc(-width() * 0.5);
  for (int s = 0; s < m_images.size(); ++s) {
    if (s == m_centreSlot || !m_images[s] || !m_images[s]->visible) continue;
    const CarouselImage& image = *m_images[s];
    if (image.x - image.size * 0.5 < cx && cx < image.x + image.size * 0.5) return s - m_centreSlot;
  }
  return 0;
}

// Renews the scaled copies at the sizes Layout last set, starting from the full picture so that
// repeated resizing does not add up losses.
void Carousel::viewResized() {
  for (const auto& image : m_images) {
    if (!image || !image->visible || image->picture.isNull()) continue;
    const int side = Trunc(image->size);
    if (side > 0)
      image->scaledPicture = image->picture.scaled(side, side, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  }
}

void Carousel::linkViewerSignals(const QVariant& viewer) {
  // Anything but a picture viewer gives null, and paint then shows no badges.
  m_viewer = qobject_cast<PictureViewer*>(viewer.value<QObject*>());
}

void Carousel::LayoutAt(double position, double deleteProgress, bool deleting, bool slidesNext) {
  m_position = position;
  m_deleteProgress = deleteProgress;
  m_deleting = deleting;
  m_deleteSlidesNext = slidesNext;
  Layout();
}

// Computes each slot from the position p, which runs from 0 to -1 for a step forward and to 1 for
// a step back. x is a slot's centre measured from the item's centre, M and S are the main and side
// sizes. With M = 400, S = 200, spacing 10 and no overhang, p = -1 puts the old middle picture at
// -310 with size 200 and the next one at 0 with size 400, which is the resting layout moved by
// one.
void Carousel::Layout() {
  const int count = static_cast<int>(m_images.size());
  const int c = m_centreSlot;
  if (c >= count || !m_images[c]) return;
  const double M = m_mainSize;
  const double S = m_sideSize;
  const double d = M - S;
  const double sp = m_spacing;
  const double ov = m_sidePicOverhang;
  const double oS = ov * S;
  const double so = m_sidePicOpacity;
  const double p = m_position;
  const double a = std::abs(p);
  const double dp = m_deleteProgress;

  // How far the middle picture has shrunk. With an overhang of 0.25 it is done at a = 0.75, ahead
  // of the slide's end; an overhang of 1 would divide by zero and is handled apart.
  const double D = ov < 1.0 ? Clamp01(a / (1.0 - ov)) : (a > 0 ? 1.0 : 0.0);
  // How far the incoming picture has grown. At overhang 0.25 growth starts at a = 0.2 and
  // completes at 1.
  const double E = Clamp01((1.0 + ov) * a - ov);
  const double grow = d * E;
  m_centreOffset = ((M + S) * 0.5 + sp) * p;

  CarouselImage& mid = *m_images[c];
  // During a deletion the middle picture fades where it stands while the neighbour moves.
  mid.x = m_deleting ? 0 : Trunc(m_centreOffset - p * oS);
  // The delete progress scales the size as well: it is 0 once the fade is over, so the slide runs
  // without a middle picture.
  mid.size = (M - d * D) * dp;
  mid.opacity = dp < 1 ? dp : 1.0 - (1.0 - so) * a;
  if (a > 0.5) {
    mid.transition = 0;
    mid.stripHeight = 0;
  } else {
    // The wide shadow withdraws in the first quarter of a step: 1 at rest, 0.6 at a = 0.1, 0 from
    // a = 0.25. The incoming picture gains its own in the last quarter.
    mid.transition = Clamp01(4.0 * (dp - a) - 3.0);
    mid.stripHeight = std::min<double>(Trunc(mid.size), S);
  }

  if (c + 1 < count) {
    CarouselImage& next = *m_images[c + 1];
    if (p < 0) {
      // The incoming picture's place follows from the shrinking middle, its own growing half width
      // and the spacing, with the overhang released as p nears -1.
      next.x = Trunc((M - d * a) * 0.5 + m_centreOffset + Trunc(S + d * a) * 0.5 + sp - (p + 1.0) * oS);
      next.size = Trunc(S + grow);
      next.opacity = so + (1.0 - so) * a;
      next.transition = p < -0.75 ? Clamp01(4.0 * a - 3.0) : 0.0;
      next.stripHeight = S;
    } else {
      next.size = S;
      next.opacity = so;
      next.transition = 0;
      next.stripHeight = 0;
      // In a deletion that brings in the previous picture, this one stays at its resting place.
      next.x = m_deleting && !m_deleteSlidesNext ? Trunc(M * 0.5 + S * 0.5 + sp - oS)
                                                 : Trunc((M - d * a) * 0.5 + m_centreOffset + S * 0.5 + sp - oS);
    }
  }
  if (c - 1 >= 0) {
    CarouselImage& prev = *m_images[c - 1];
    if (p > 0) {
      prev.x = Trunc(m_centreOffset - (M - d * a) * 0.5 - (Trunc(S + d * a) * 0.5 + sp) + (1.0 - p) * oS);
      prev.size = Trunc(S + grow);
      prev.opacity = so + (1.0 - so) * p;
      prev.transition = p > 0.75 ? Clamp01(4.0 * p - 3.0) : 0.0;
      prev.stripHeight = S;
    } else {
      prev.size = S;
      prev.opacity = so;
      prev.transition = 0;
      prev.stripHeight = 0;
      prev.x = m_deleting && m_deleteSlidesNext ? Trunc(oS - (S * 0.5 + sp + M * 0.5))
                                                : Trunc(m_centreOffset - (M - d * a) * 0.5 - (S * 0.5 + sp) + oS);
    }
  }
  for (int i = 1; c + 1 + i < count; ++i) {
    CarouselImage& image = *m_images[c + 1 + i];
    // The outer slots follow the neighbour at equal steps. The added term makes up for its growth
    // and released overhang, so that at p = -1 the second slot stands where the first one rests.
    image.x = Trunc(m_images[c + 1]->x + (p < 0 ? p * oS + d * a * 0.5 : 0.0)) + i * Trunc(sp + S);
    image.size = S;
    image.opacity = so;
    image.transition = 0;
    image.stripHeight = 0;
  }
  // The left side mirrors the right one.
  for (int i = 1; c - 1 - i >= 0; ++i) {
    CarouselImage& image = *m_images[c - 1 - i];
    image.x = Trunc(m_images[c - 1]->x - (p > 0 ? d * a * 0.5 - p * oS : 0.0)) - i * Trunc(sp + S);
    image.size = S;
    image.opacity = so;
    image.transition = 0;
    image.stripHeight = 0;
  }
}

// --- Painting -------------------------------------------------------------

void Carousel::DrawFrame(QPainter* painter, const QPixmap& pixmap, const QRect& rect, int l, int t, int r, int b) {
  if (pixmap.isNull()) return;
  const int pw = pixmap.width();
  const int ph = pixmap.height();
  const int x0 = rect.left() - l;
  const int y0 = rect.top() - t;
  // Added up by hand, since QRect::right() and bottom() are one less than this sum.
  const int x1 = rect.left() + rect.width();
  const int y1 = rect.top() + rect.height();
  const int w = rect.width();
  const int h = rect.height();
  // Corners outside the rectangle, edges stretched along it; no centre.
  painter->drawPixmap(QRect(x0, y0, l, t), pixmap, QRect(0, 0, l, t));
  painter->drawPixmap(QRect(x1, y0, r, t), pixmap, QRect(pw - r, 0, r, t));
  painter->drawPixmap(QRect(x0, y1, l, b), pixmap, QRect(0, ph - b, l, b));
  painter->drawPixmap(QRect(x1, y1, r, b), pixmap, QRect(pw - r, ph - b, r, b));
  painter->drawPixmap(QRect(rect.left(), y0, w, t), pixmap, QRect(l, 0, pw - l - r, t));
  painter->drawPixmap(QRect(rect.left(), y1, w, b), pixmap, QRect(l, ph - b, pw - l - r, b));
  painter->drawPixmap(QRect(x0, rect.top(), l, h), pixmap, QRect(0, t, l, ph - t - b));
  painter->drawPixmap(QRect(x1, rect.top(), r, h), pixmap, QRect(pw - r, t, r, ph - t - b));
}

// Draws what surrounds a picture: its reflection, its frame shadow and the wide shadows over the
// neighbours. The picture itself comes afterwards.
void Carousel::PaintSlot(QPainter* painter, const CarouselImage& image) {
  const double size = image.size;
  if (size <= 0) return;
  const double x = image.x;
  if (m_pictureReflections && !image.reflection.isNull()) {
    double h = size * 0.3;
    double srcH = image.reflection.height();
    // The room below the picture. At item height 500 and size 400 it is 50, less than the
    // reflection's 120, so the source is cut by the same ratio and the reflection is cropped, not
    // squashed.
    const double room = height() / 2 - std::ceil(size / 2);
    if (h > room) {
      srcH = room > 0 ? srcH * room / h : 0;
      h = std::max(0.0, room);
    }
    if (h > 0)
      painter->drawPixmap(QRectF(std::ceil(x - size / 2), std::ceil(size / 2), size, h), image.reflection,
                          QRectF(0, 0, image.reflection.width(), srcH));
  }
  const QRect square(Trunc(x - size * 0.5), Trunc(-size * 0.5), Trunc(size), Trunc(size));
  if (image.transition <= 0) {
    DrawFrame(painter, m_sideShadow, square, 3, 1, 3, 5);
  } else {
    DrawFrame(painter, m_mainShadow, square, 7, 3, 7, 11);
    // The wide shadow grows sideways as the transition goes from 0 to 1.
    const int w = Trunc(m_scaledSideShadowLeft.width() * image.transition);
    if (w > 0) {
      const int top = Trunc(-image.stripHeight * 0.5);
      const int h = Trunc(image.stripHeight);
      if (image.hasPrev)
        painter->drawTiledPixmap(QRect(Trunc(x - size * 0.5 - w), top, w, h), m_scaledSideShadowLeft);
      if (image.hasNext && !m_scaledSideShadowRight.isNull()) {
        // The right shadow shows its last w columns, as the left one shows its first, so both
        // present their outer ends. At full width 80 and w = 40 the offset is 40.
        const int offset =
            Trunc(m_scaledSideShadowRight.width() * (1.0 - static_cast<double>(w) / m_scaledSideShadowLeft.width()));
        painter->drawTiledPixmap(QRect(Trunc(size * 0.5 + x), top, w, h), m_scaledSideShadowRight, QPoint(offset, 0));
      }
    }
  }
}

void Carousel::paint(QPainter* painter) {
  const int c = m_centreSlot;
  const int count = static_cast<int>(m_images.size());
  painter->save();
  // From here on coordinates are relative to the item's centre, as Layout gives them.
  painter->translate(qRound(width() / 2), qRound(height() / 2));
  painter->setRenderHint(QPainter::Antialiasing, true);
  painter->setRenderHint(QPainter::SmoothPixmapTransform, true);

  auto paintPicture = [&](const CarouselImage& image) {
    const double size = image.size;
    if (size <= 0) return;
    if (image.picture.isNull()) {
      painter->fillRect(QRect(Trunc(image.x - size * 0.5), Trunc(-size * 0.5), Trunc(size), Trunc(size)), Qt::red);
      return;
    }
    painter->save();
    painter->translate(image.x, 0);
    const QRectF square(std::ceil(-size / 2), std::ceil(-size / 2), size, size);
    // At full opacity the picture can replace the pixels below it without blending.
    if (painter->opacity() == 1.0) painter->setCompositionMode(QPainter::CompositionMode_Source);
    // Small slots use the prepared copy, and a slot with the wide shadow uses the full picture.
    // The empty source rectangle means the whole pixmap.
    painter->drawPixmap(square, image.transition <= 0 ? image.scaledPicture : image.picture, QRectF());
    painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    const qreal opacity = painter->opacity();
    // Dimming lays the background colour over the picture instead of making it transparent, so
    // what lies beneath does not show through. An opacity of 0.6 lays on 40 percent.
    if (image.opacity < 1) {
      painter->setOpacity(1.0 - image.opacity);
      painter->fillRect(square, m_backgroundColor);
    }
    if (image.busy) {
      painter->setOpacity(m_busyScrimOpacity * image.scrimStrength);
      painter->fillRect(square, m_busyScrimColor);
    }
    painter->setOpacity(opacity);
    painter->restore();
  };
  auto paintSlot = [&](int s) {
    if (s < 0 || s >= count || !m_images[s] || !m_images[s]->visible) return;
    PaintSlot(painter, *m_images[s]);
    paintPicture(*m_images[s]);
  };

  const double w = width();
  // Starts two slots from the middle; the direct neighbours are painted later so that they lie on
  // top. Slots beyond the item's edge, with 3 pixels allowed for the frame shadow, are skipped.
  for (int i = 1; i < m_sideCount; ++i) {
    const CarouselImage* right = c + 1 + i < count ? m_images[c + 1 + i].data() : nullptr;
    if (right && right->visible && right->x < (w + right->size) * 0.5 + 3) paintSlot(c + 1 + i);
    const CarouselImage* left = c - 1 - i >= 0 ? m_images[c - 1 - i].data() : nullptr;
    if (left && left->visible && left->x > -(w + left->size) * 0.5 - 3) paintSlot(c - 1 - i);
  }
  const double a = std::abs(m_position);
  // In the second half of a step the old middle picture goes below its neighbours, and in the
  // first half it is painted last. The change at 0.5 hands the front place to the incoming
  // picture.
  if (m_animating && a > 0.5) paintSlot(c);
  if (m_sideCount > 0) {
    paintSlot(c - 1);
    paintSlot(c + 1);
  }

  const qreal opacity = painter->opacity();
  painter->setOpacity(1.0);
  // The edge fades go over the side pictures, and over their reflections when these are on, but
  // below a middle picture painted after them.
  const int top = Trunc(-m_sideSize * 0.5 - 1);
  const int fadeHeight = Trunc(m_sideSize + 4 + (m_pictureReflections ? m_sideSize * 0.3 : 0));
  if (!m_fadeLeft.isNull())
    painter->drawTiledPixmap(QRect(static_cast<int>(std::floor(-w / 2)), top, m_fadeLeft.width(), fadeHeight),
                             m_fadeLeft);
  if (!m_fadeRight.isNull())
    painter->drawTiledPixmap(
        QRect(static_cast<int>(std::ceil(w / 2 - m_fadeRight.width())), top, m_fadeRight.width(), fadeHeight),
        m_fadeRight);
  painter->setOpacity(opacity);

  if (m_animating) {
    if (a <= 0.5) paintSlot(c);
  } else if (c < count && m_images[c] && m_images[c]->visible) {
    CarouselImage& mid = *m_images[c];
    paintSlot(c);
    PaintSlot(painter, mid);
    // The badges describe the picture held by the linked viewer, not the slot's own, and appear
    // only at rest.
    const PictureHandle shown = m_viewer ? m_viewer->GetPicture() : PictureHandle();
    if (shown) {
      const ViewerHost& host = Host();
      // A host without this callback counts as showing the icons.
      const bool stars = host.showStarIcons ? host.showStarIcons() : true;
      const bool parallax = host.showParallaxIcons ? host.showParallaxIcons() : true;
      // For a middle picture of size 400 at 0 the first badge is at (-190, 210), just below the
      // lower left corner. A star moves the parallax badge 30 pixels on, to -160.
      int left = Trunc(mid.x + 10 - mid.size * 0.5);
      const int badgeTop = Trunc(mid.size * 0.5 + 10);
      if (shown->IsStarred() && stars) {
        // Loaded on first use and kept with the slot.
        if (mid.starBadge.isNull()) mid.starBadge.load(QStringLiteral(":/images/oneUp_icon_starred_filled.png"));
        painter->drawPixmap(left, badgeTop, mid.starBadge);
        left += 30;
      }
      if (shown->IsParallaxEnabled() && parallax) {
        if (mid.parallaxBadge.isNull())
          mid.parallaxBadge.load(QStringLiteral(":/images/oneUp_icon_parallax_filled.png"));
        painter->drawPixmap(left, badgeTop, mid.parallaxBadge);
      }
    }
  }
  painter->restore();
}
