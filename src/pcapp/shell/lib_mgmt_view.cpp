#include "pcapp/shell/lib_mgmt_view.h"

#include <QQmlContext>

#include "pcapp/library/library_mgmt_helper.h"

LibMgmtView::LibMgmtView(QWidget* parent, ICriticalMessage* messages)
    : AppView(parent), m_helper(new LibMgmtHelper(this, messages)) {}

LibMgmtView::~LibMgmtView() = default;

void LibMgmtView::ClearHelper() {
  if (!m_helper) return;
  // The screen keeps no reference to a list that is gone.
  rootContext()->setContextProperty("libMgmtHelper", nullptr);
  delete m_helper;
  m_helper = nullptr;
}

LibMgmtWindow::LibMgmtWindow(QWidget* parent) : QMainWindow(parent) {}
