// Progress lines: 1,000 updates of one line among 20, sent as the controller
// sends them (its updateProgress signal, connected by name to the root's
// function, which passes them to the progress panel, which finds the line),
// against setting that line's percentage directly 1,000 times, in the same
// run. The root is the main view's updateProgress path on its own (the
// panel in an item), so that no other view's work is timed.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QGuiApplication>
#include <QObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QVariant>
#include <memory>

#include "pcapp/ui/qml_module.h"

namespace {

constexpr int kLines = 20;
constexpr int kUpdates = 1000;
constexpr char kRoot[] = R"qml(
import QtQuick
import com.kelvo.qml

Item {
    property alias progressManager: progress
    function updateProgress(uid, text, percentage) { progress.setProgress(uid, text, percentage) }
    ProgressManager { id: progress }
}
)qml";

// The sender of the updates, as the controller declares its signal.
class Sender : public QObject {
  Q_OBJECT

 signals:
  void updateProgress(QVariant uid, QVariant text, QVariant percentage);
};

struct Panel {
  Panel() {
    AddKelvoQmlImportPath(engine);
    QQmlComponent component(&engine);
    component.setData(kRoot, QUrl("qrc:/bench/progress_root.qml"));
    root.reset(component.create());
    if (!root) qFatal("%s", qPrintable(component.errorString()));
    QObject::connect(&sender, SIGNAL(updateProgress(QVariant, QVariant, QVariant)), root.get(),
                     SLOT(updateProgress(QVariant, QVariant, QVariant)));
    for (int i = 0; i < kLines; ++i) {
      emit sender.updateProgress(QString("job%1").arg(i), QString("Job %1").arg(i), 10.0);
    }
    QObject* manager = root->property("progressManager").value<QObject*>();
    QVariant line;
    QMetaObject::invokeMethod(manager, "line", Q_RETURN_ARG(QVariant, line), Q_ARG(QVariant, QString("job10")));
    bar = line.value<QObject*>();
    if (!bar) qFatal("no progress line");
  }

  QQmlEngine engine;
  Sender sender;
  std::unique_ptr<QObject> root;
  QObject* bar = nullptr;
};

void BM_ProgressUpdatesThroughTheController(benchmark::State& state) {
  Panel panel;
  const QVariant uid = QString("job10");
  const QVariant text = QString("Exporting Pictures");
  for (auto _ : state) {
    for (int i = 0; i < kUpdates; ++i) emit panel.sender.updateProgress(uid, text, QVariant(double(i % 100)));
  }
  if (panel.bar->property("percentage").toDouble() != double((kUpdates - 1) % 100)) state.SkipWithError("not updated");
}
BENCHMARK(BM_ProgressUpdatesThroughTheController)->Unit(benchmark::kMicrosecond);

void BM_ProgressBarPercentageSetDirectly(benchmark::State& state) {
  Panel panel;
  for (auto _ : state) {
    for (int i = 0; i < kUpdates; ++i) panel.bar->setProperty("percentage", double(i % 100));
  }
}
BENCHMARK(BM_ProgressBarPercentageSetDirectly)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("QT_QUICK_BACKEND", "software", 1);
  QGuiApplication application(argc, argv);
  RegisterKelvoQmlModule();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

#include "progress_bench.moc"
