/*
 * Turns a looping animation into frame numbers and asks the registered items to repaint when the
 * number changes. Register and Unregister keep the set of items and switch the animation through
 * SetRunning when the set gets its first item or loses its last. The items then call Draw from
 * their own painting, which copies the current frame out of the strip.
 */
#include "pcapp/ui/busy_spinner.h"

#include <mutex>

#include <QCoreApplication>
#include <QPainter>
#include <QQuickItem>
#include <QThread>

#include "pcapp/ui/variant_anim.h"

namespace {

// Guards the creation of both shared spinners.
std::mutex g_sharedMutex;

// The slot is a static pointer of the calling function and is read and written under the lock, so
// two threads asking at once get the same spinner.
BusySpinner* MakeShared(BusySpinner*& slot, const char* path) {
  std::lock_guard lock(g_sharedMutex);
  if (!slot) {
    slot = new BusySpinner(QString::fromLatin1(path));
    // Its items repaint on the GUI thread, whoever asked first.
    if (QCoreApplication* app = QCoreApplication::instance(); app && slot->thread() != app->thread()) {
      // moveToThread must be called from the thread that owns the object, and the object must have
      // no parent. Both hold for a spinner just made here.
      slot->moveToThread(app->thread());
    }
  }
  return slot;
}

}  // namespace

BusySpinner::BusySpinner(const QString& stripPath, QObject* parent) : QObject(parent), m_strip(stripPath) {
  // The animation stays null from here on, which the methods using it test for.
  if (m_strip.isNull() || m_strip.width() <= 0) return;
  const int width = m_strip.width();
  // A strip of 24 by 480 pixels holds 480 / 24 = 20 frames.
  const int frameCount = m_strip.height() / width;
  m_currentFrame = 1;
  m_frameRect = QRectF(0, 0, width, width);
  auto* animation = new VariantAnim<BusySpinner>(this, &BusySpinner::SetFrame);
  animation->setLoopCount(-1);
  animation->setDuration(m_duration);
  animation->setStartValue(0);
  // The end value is one past the last frame, but an endless loop wraps before reaching it. With
  // 20 frames in 1000 ms, 240 ms gives 4.8, cut to frame 4, and the highest frame is 19.
  animation->setEndValue(frameCount);
  m_animation = animation;
  // Ready to resume as soon as an item registers.
  animation->start();
  animation->pause();
}

BusySpinner::~BusySpinner() = default;

BusySpinner* BusySpinner::SmallShared() {
  static BusySpinner* spinner = nullptr;
  return MakeShared(spinner, ":/images/waiting_spinner_small.png");
}

BusySpinner* BusySpinner::LargeShared() {
  static BusySpinner* spinner = nullptr;
  return MakeShared(spinner, ":/images/waiting_spinner_50x1000.png");
}

// This strip is a different image from the one SmallShared uses.
std::unique_ptr<BusySpinner> BusySpinner::CreateSmall() {
  return std::make_unique<BusySpinner>(QStringLiteral(":/images/spinner_small.png"));
}

void BusySpinner::Register(QQuickItem* item) {
  if (!item) return;
  if (m_items.insert(item).second) {
    // Connected once per item, since a repeated registration inserts nothing. Without it the set
    // would keep a dangling pointer that SetFrame would call.
    connect(item, &QObject::destroyed, this, [this, item] { Unregister(item); });
  }
  if (!m_running) SetRunning(true);
}

void BusySpinner::Unregister(QQuickItem* item) {
  if (!item) return;
  if (m_items.erase(item) > 0) disconnect(item, &QObject::destroyed, this, nullptr);
  if (m_running && m_items.empty()) SetRunning(false);
}

void BusySpinner::SetDuration(int ms) {
  m_duration = ms;
  if (!m_animation) return;
  const bool wasRunning = m_animation->state() == QAbstractAnimation::Running;
  // Stopping and starting begins a new pass from the first frame.
  m_animation->stop();
  m_animation->setDuration(ms);
  m_animation->start();
  if (!wasRunning) m_animation->pause();
}

void BusySpinner::SetRunning(bool running) {
  // Records the wish even without an animation, so IsRunning can be true while IsAnimating is
  // false.
  m_running = running;
  if (!m_animation) return;
  if (running) {
    if (m_animation->state() == QAbstractAnimation::Paused) {
      m_animation->resume();
    } else if (m_animation->state() == QAbstractAnimation::Stopped) {
      m_animation->start();
    }
  } else if (m_animation->state() == QAbstractAnimation::Running) {
    m_animation->pause();
  }
}

bool BusySpinner::IsAnimating() const {
  return m_animation && m_animation->state() == QAbstractAnimation::Running;
}

void BusySpinner::SetFrame(const QVariant& value) {
  const int frame = value.toInt();
  if (frame == m_currentFrame) return;
  // Stored even while not running, so a later Draw shows this frame although no repaint is
  // requested.
  m_currentFrame = frame;
  if (!m_running) return;
  for (QQuickItem* item : m_items) item->update();
}

void BusySpinner::Draw(QPainter* painter, qreal x, qreal y, qreal w, qreal h) const {
  if (!painter || m_strip.isNull()) return;
  const qreal side = m_strip.width();
  // Frame 7 of a strip 24 wide is taken from y = 168.
  painter->drawPixmap(QRectF(x, y, w, h), m_strip, QRectF(0, side * m_currentFrame, side, side));
}
