/*
 * Binds a QML item to a BusySpinner it owns: resizes trigger a repaint, and painting hands the
 * item's whole area to that spinner to draw on.
 */
#include "pcapp/ui/spinner.h"

#include "pcapp/ui/busy_spinner.h"

Spinner::Spinner(QQuickItem* parent) : QQuickPaintedItem(parent), m_spinner(BusySpinner::CreateSmall()) {
  m_duration = m_spinner->Duration();
  connect(this, &QQuickItem::widthChanged, this, &Spinner::SlotOnResize);
  connect(this, &QQuickItem::heightChanged, this, &Spinner::SlotOnResize);
}

Spinner::~Spinner() {
  // An active item is still registered here, and must leave while m_spinner exists: members are
  // destroyed after this body.
  if (m_active) m_spinner->Unregister(this);
}

void Spinner::setDuration(int ms) {
  m_duration = ms;
  m_spinner->SetDuration(ms);
}

void Spinner::setActive(bool active) {
  // Keeps Register and Unregister strictly paired: a repeated value reaches neither, and emits
  // nothing.
  if (active == m_active) return;
  m_active = active;
  if (active) {
    m_spinner->Register(this);
  } else {
    m_spinner->Unregister(this);
  }
  emit activeChanged();
}

int Spinner::sourceWidth() const { return static_cast<int>(m_spinner->GetFrameRect().width()); }

int Spinner::sourceHeight() const { return static_cast<int>(m_spinner->GetFrameRect().height()); }

void Spinner::paint(QPainter* painter) { m_spinner->Draw(painter, 0, 0, width(), height()); }

void Spinner::SlotOnResize() { update(); }
