// The library view scrolling through 5,000 pictures (100 stories of 50, a
// 300-pixel thumbnail file and a stack file each): contentY animated linearly from the top to
// the bottom in 4 seconds, every frame's time taken from the window's
// frameSwapped signal, at the default zoom (slider 40 of 142) and at the
// largest. Peer, in the same window, backend and run: a plain GridView of
// 5,000 Images of the same files at the same cell size, scrolled the same
// way. Counters: the 95th-percentile frame time of each and their ratio
// (goal 1.5 at most), the share of frames within 16.7 ms, the zoom step's
// settling time (the view) and the resident memory each scene added.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QColor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "pcapp/library/event.h"
#include "pcapp/library/library.h"
#include "pcapp/library/library_db_thread.h"
#include "pcapp/ui/qml_module.h"
#include "pcapp/ui/text_validator.h"
#include "pcapp/ui/thumbnail_image_provider.h"
#include "qmltests/fake_app.h"
#include "util/log.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPictures = 5000;
constexpr int kScrollMs = 4000;
constexpr int kDefaultSlider = 40;
constexpr int kMaxSlider = 142;

PictureMetadataReading NoMetadata(const fs::path&) { return {}; }

double ResidentMB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// Runs the event loop until `done` holds or `ms` pass.
bool WaitUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

void Wait(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The library folder, made once per run.
struct PictureLibrary {
  PictureLibrary() {
    std::string pattern = (fs::temp_directory_path() / "kelvo-library-view-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
    fs::create_directories(root / "images");
    fs::create_directories(root / "thumbs");
    const std::string command = "python3 " KELVO_SOURCE_DIR "/bench/make_library.py " KELVO_SOURCE_DIR
                                "/src/pcapp/library/sql/library.sql " +
                                (root / "library.db").string() + " " + std::to_string(kPictures);
    if (std::system(command.c_str()) != 0) std::abort();
    library = std::make_unique<Library>(root, NoMetadata);
    if (!WaitUntil([&] { return Loaded() == kPictures; }, 60000)) std::abort();
    for (int s = 0; s < library->rowCount(); ++s) {
      Event* story = StoryAt(s);
      for (int i = 0; i < story->rowCount(); ++i) {
        const PictureHandle picture = story->GetPictureAt(i);
        if (!picture) continue;
        const fs::path file = picture->GetThumbnailPath();
        QImage image(300, 300, QImage::Format_RGB32);
        QPainter painter(&image);
        painter.fillRect(image.rect(), QColor::fromHsv((s * 50 + i) % 360, 200, 200));
        painter.fillRect(QRect(i * 4 % 200, 40, 80, 120), Qt::white);
        painter.end();
        fs::create_directories(file.parent_path());
        image.save(QString::fromStdString(file.string()), "jpg", 90);
        files << QUrl::fromLocalFile(QString::fromStdString(file.string())).toString();
        // A processed picture: its stack file has content.
        fs::create_directories(picture->GetCurrentStackPath().parent_path());
        std::ofstream(picture->GetCurrentStackPath()) << "stack";
      }
    }
  }
  ~PictureLibrary() {
    library.reset();
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  Event* StoryAt(int row) const {
    return qobject_cast<Event*>(library->data(library->index(row), 43).value<QObject*>());
  }
  int Loaded() const {
    int count = 0;
    for (int s = 0; s < library->rowCount(); ++s) {
      if (Event* story = StoryAt(s)) count += story->rowCount();
    }
    return count;
  }

  fs::path root;
  std::unique_ptr<Library> library;
  QStringList files;
};

constexpr const char* kViewRoot = R"(
import QtQuick
import com.kelvo.qml

Item {
    id: ostrevin
    width: 1393
    height: 812
    property string state: "NORMAL"
    property bool inStarMode: false
    property bool inParallaxMode: false
    property bool showDepthIndicators: false
    property bool showStarIcon: false
    property bool showParallaxIcon: false
    property real busyScrimOpacity: 0.7
    property color busyScrimColor: "#202020"
    property color color: "#1B1B1B"
    property color textNormalColor: "#A4A4A4"
    property color textEditColor: "#D0D0D0"
    property color textSelectedColor: "#000000"
    property color textSelectionColor: "#4CACFF"
    property var notificationMgr: QtObject {
        readonly property int idNoPics: 2
        readonly property int idNoStars: 3
        readonly property int idCorruptLibrary: 4
        readonly property int idImportFail: 5
        readonly property int idBadCamera: 10
        readonly property int idNoParallax: 16
        function notificationExists(id) { return false }
        function showNotification(id) {}
        function hideNotification(id) {}
    }
    function setAllPicturesMode(on) {}
    function parallaxChanged(flag) {}
    property alias slider: zoom
    property Item flick: null
    readonly property bool scrolling: scroller.running

    QtObject {
        id: zoom
        property real value: 40
        property real maxValue: 142
        readonly property real zoomLevel: value / maxValue
    }
    Rectangle { anchors.fill: parent; color: ostrevin.color }
    EventView {
        id: view
        anchors.fill: parent
        sizeSlider: zoom
        Component.onCompleted: ostrevin.flick = view.selectionArea.flickableItem
    }
    readonly property int thumbnailSize: view.thumbnailSizeFor(zoom.zoomLevel)
    NumberAnimation { id: scroller; property: "contentY"; easing.type: Easing.Linear }
    function scrollThrough(ms) {
        scroller.target = flick
        scroller.from = 0
        scroller.to = flick.contentHeight - flick.height
        scroller.duration = ms
        scroller.start()
    }
}
)";

constexpr const char* kPeerRoot = R"(
import QtQuick

Item {
    id: root
    width: 1393
    height: 812
    property var files: []
    property int cell: 76
    property Item flick: grid
    readonly property bool scrolling: scroller.running
    Rectangle { anchors.fill: parent; color: "#1B1B1B" }
    GridView {
        id: grid
        anchors.fill: parent
        cellWidth: root.cell + 12
        cellHeight: root.cell + 12
        cacheBuffer: 3 * height
        model: root.files
        delegate: Image {
            width: root.cell
            height: root.cell
            source: modelData
            sourceSize: Qt.size(root.cell, root.cell)
            asynchronous: true
        }
    }
    NumberAnimation { id: scroller; property: "contentY"; easing.type: Easing.Linear }
    function scrollThrough(ms) {
        scroller.target = grid
        scroller.from = 0
        scroller.to = grid.contentHeight - grid.height
        scroller.duration = ms
        scroller.start()
    }
}
)";

struct Frames {
  double p95 = 0;
  double within60Hz = 0;
  double count = 0;
};

// Makes a scene from QML text in the window; its root, or null.
QQuickItem* Show(QQuickView& window, const char* qml) {
  QQmlComponent component(window.engine());
  component.setData(qml, QUrl(QStringLiteral("qrc:/bench/scene.qml")));
  auto* root = qobject_cast<QQuickItem*>(component.create());
  if (!root) {
    std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
    return nullptr;
  }
  root->setParent(window.engine());
  root->setParentItem(window.contentItem());
  window.resize(static_cast<int>(root->width()), static_cast<int>(root->height()));
  window.show();
  return root;
}

// Scrolls the scene's flickable through and takes every frame's time.
Frames Scroll(QQuickView& window, QQuickItem* root) {
  std::vector<double> times;
  QElapsedTimer clock;
  clock.start();
  qint64 last = -1;
  const auto connection = QObject::connect(&window, &QQuickWindow::frameSwapped, [&] {
    const qint64 now = clock.nsecsElapsed();
    if (last >= 0) times.push_back(static_cast<double>(now - last) / 1e6);
    last = now;
  });
  QMetaObject::invokeMethod(root, "scrollThrough", Q_ARG(QVariant, kScrollMs));
  Wait(30);
  times.clear();
  WaitUntil([&] { return !root->property("scrolling").toBool(); }, 4 * kScrollMs);
  QObject::disconnect(connection);
  Frames frames;
  if (times.empty()) return frames;
  std::sort(times.begin(), times.end());
  frames.p95 = times[static_cast<std::size_t>(0.95 * static_cast<double>(times.size() - 1))];
  frames.within60Hz = static_cast<double>(std::count_if(times.begin(), times.end(), [](double t) { return t <= 16.7; })) /
                      static_cast<double>(times.size());
  frames.count = static_cast<double>(times.size());
  return frames;
}

void BM_ScrollTheLibraryAgainstAGridViewOfImages(benchmark::State& state) {
  static PictureLibrary pictures;
  const int slider = static_cast<int>(state.range(0));
  FakeApp app;
  TextValidator validator;
  Frames ours, peer;
  double oursMB = 0, peerMB = 0, settleMs = 0;
  int cell = 0;
  for (auto _ : state) {
    {
      const double before = ResidentMB();
      QQuickView window;
      AddKelvoQmlImportPath(*window.engine());
      window.engine()->addImageProvider("thumbnail", new ThumbnailImageProvider(pictures.library.get(), {}));
      QQmlContext* context = window.engine()->rootContext();
      context->setContextProperty("library", pictures.library.get());
      context->setContextProperty("app", &app);
      context->setContextProperty("textValidator", &validator);
      context->setContextProperty("kThumbnailBorderWidth", 3);
      context->setContextProperty("internalMode", false);
      QQuickItem* root = Show(window, kViewRoot);
      if (!root) {
        state.SkipWithError("the view did not load");
        return;
      }
      QObject* flick = root->property("flick").value<QObject*>();
      WaitUntil([&] { return flick->property("contentHeight").toDouble() > 10000; }, 30000);
      Wait(1500);
      // The zoom step: until the column's height holds still.
      QElapsedTimer settle;
      settle.start();
      root->property("slider").value<QObject*>()->setProperty("value", slider);
      double height = -1;
      qint64 still = 0;
      while (settle.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double now = flick->property("contentHeight").toDouble();
        if (now != height) {
          height = now;
          still = settle.elapsed();
        } else if (settle.elapsed() - still > 300) {
          break;
        }
      }
      settleMs = static_cast<double>(still);
      Wait(1200);
      cell = root->property("thumbnailSize").toInt();
      ours = Scroll(window, root);
      oursMB = ResidentMB() - before;
    }
    {
      const double before = ResidentMB();
      QQuickView window;
      QQuickItem* root = Show(window, kPeerRoot);
      if (!root) {
        state.SkipWithError("the peer did not load");
        return;
      }
      root->setProperty("cell", cell);
      root->setProperty("files", pictures.files);
      Wait(1500);
      peer = Scroll(window, root);
      peerMB = ResidentMB() - before;
    }
    state.SetIterationTime(kScrollMs / 1000.0);
  }
  state.counters["cell_px"] = cell;
  state.counters["p95_ms"] = ours.p95;
  state.counters["peer_p95_ms"] = peer.p95;
  state.counters["p95_ratio"] = peer.p95 > 0 ? ours.p95 / peer.p95 : 0;
  state.counters["goal_ratio"] = 1.5;
  state.counters["frames"] = ours.count;
  state.counters["peer_frames"] = peer.count;
  state.counters["within_60Hz"] = ours.within60Hz;
  state.counters["peer_within_60Hz"] = peer.within60Hz;
  state.counters["zoom_settle_ms"] = settleMs;
  state.counters["added_MB"] = oursMB;
  state.counters["peer_added_MB"] = peerMB;
}
BENCHMARK(BM_ScrollTheLibraryAgainstAGridViewOfImages)
    ->Arg(kDefaultSlider)
    ->Arg(kMaxSlider)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("QT_QUICK_BACKEND", "software", 0);
  SetLogLevel(kLogError);
  QGuiApplication application(argc, argv);
  RegisterKelvoQmlModule();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
