#include "pcapp/shell/app_view.h"

#include <cstdio>

#include <QQuickWindow>

AppView::AppView(QWidget* parent) : QQuickWidget(parent) {
  const QColor background = BackgroundColor();
  setClearColor(background);
  setStyleSheet("background:" + background.name(QColor::HexRgb));
  setAutoFillBackground(false);
}

QColor AppView::BackgroundColor() { return QColor(0x1B, 0x1B, 0x1B); }

void AppView::ReportFirstFrame() {
  auto connection = std::make_shared<QMetaObject::Connection>();
  *connection = connect(
      quickWindow(), &QQuickWindow::afterRendering, this,
      [connection] {
        QObject::disconnect(*connection);
        std::fputs("first frame\n", stdout);
        std::fflush(stdout);
      },
      Qt::DirectConnection);
}
