#include "pcapp/shell/main_window.h"

#include <QCloseEvent>

#include "pcapp/shell/app_controller.h"

MainWindow::MainWindow(QWidget* parent, bool proMode) : QMainWindow(parent), m_proMode(proMode) {}

void MainWindow::closeEvent(QCloseEvent* event) {
  auto* app = qobject_cast<AppController*>(QCoreApplication::instance());
  if (app && !app->CanQuit()) {
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
}
