// The start-up benchmark's yardstick: the smallest Qt Quick widget program,
// one rectangle in a QQuickWidget, which says "first frame" on its standard
// output once the scene has been drawn.

#include <cstdio>
#include <memory>

#include <QApplication>
#include <QQuickWidget>
#include <QQuickWindow>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QQuickWidget view;
  auto connection = std::make_shared<QMetaObject::Connection>();
  *connection = QObject::connect(
      view.quickWindow(), &QQuickWindow::afterRendering, &view,
      [connection] {
        QObject::disconnect(*connection);
        std::fputs("first frame\n", stdout);
        std::fflush(stdout);
      },
      Qt::DirectConnection);
  view.setResizeMode(QQuickWidget::SizeRootObjectToView);
  view.setSource(QUrl("qrc:/quick_peer.qml"));
  view.show();
  return app.exec();
}
