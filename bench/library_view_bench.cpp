// The library view scrolling through 5,000 pictures (100 stories of 50, a
// 300-pixel thumbnail file and a stack file each): contentY animated linearly
// from the top to the bottom in 4 seconds, every frame's time taken from the
// window's frameSwapped signal, at the default zoom (slider 40 of 142) and at
// the largest. Peers, in the same backend and run, scrolled the same way: a
// plain GridView of 5,000 Images of the same files at the same cell size (the
// yardstick of the goal), a ListView of rows of them, and a Grid of 5,000
// Images all made at once (in a Flickable).
//
// Each scene runs in a fresh process of this program (the same window size,
// backend and library), so that its peak resident memory (VmHWM) is its own;
// every process loads the same library model before its scene, and the
// resident memory just before the scene is its baseline. A run is several
// rounds of the three scenes; the counters are medians over the rounds.
// Counters: the 95th-percentile frame time of each scene and the view's ratio
// to each peer (goal 1.5 at most), the share of frames within 16.7 ms, the
// zoom step's settling time (the view), the peak resident memory of each
// process and the peak minus its baseline, the GUI thread's processor time
// per frame (steadier than frame times on a shared machine; the thread sleeps
// between frames while it scrolls), and the visible items of the scene
// halfway down.
//
// --rounds=N sets the rounds (default 3). --make-library=N --library=FOLDER
// writes a library of N pictures replicated from the program's own import
// under FOLDER/data/Kelvo and ends; --launch=N
// --library=FOLDER launches the program on the library FOLDER/data/Kelvo
// and prints its figures (see the launch benchmark below).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QColor>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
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
#include "pcapp/ui/library_generator.h"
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

// A "Vm..." line of /proc/self/status, in MB.
double StatusMB(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t length = std::strlen(key);
  while (std::getline(status, line)) {
    if (line.compare(0, length, key) == 0 && line.size() > length && line[length] == ':')
      return std::stod(line.substr(length + 1)) / 1024.0;  // kB
  }
  return 0;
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

Event* StoryAt(const Library& library, int row) {
  return qobject_cast<Event*>(library.data(library.index(row), 43).value<QObject*>());
}

int Loaded(const Library& library) {
  int count = 0;
  for (int s = 0; s < library.rowCount(); ++s) {
    if (Event* story = StoryAt(library, s)) count += story->rowCount();
  }
  return count;
}

// The library of a folder with every picture loaded; aborts if it is not.
std::unique_ptr<Library> OpenLibrary(const fs::path& root) {
  auto library = std::make_unique<Library>(root, NoMetadata);
  if (!WaitUntil([&] { return Loaded(*library) == kPictures; }, 60000)) std::abort();
  return library;
}

// The thumbnail files of a library, story by story, as URLs.
QStringList ThumbnailFiles(const Library& library) {
  QStringList files;
  for (int s = 0; s < library.rowCount(); ++s) {
    Event* story = StoryAt(library, s);
    for (int i = 0; i < story->rowCount(); ++i) {
      if (const PictureHandle picture = story->GetPictureAt(i))
        files << QUrl::fromLocalFile(QString::fromStdString(picture->GetThumbnailPath().string())).toString();
    }
  }
  return files;
}

// The library folder, made once per run; the scene processes open it.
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
    const std::unique_ptr<Library> library = OpenLibrary(root);
    for (int s = 0; s < library->rowCount(); ++s) {
      Event* story = StoryAt(*library, s);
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
        // A processed picture: its stack file has content.
        fs::create_directories(picture->GetCurrentStackPath().parent_path());
        std::ofstream(picture->GetCurrentStackPath()) << "stack";
      }
    }
  }
  ~PictureLibrary() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  fs::path root;
};

// The end of every scene: scrolls its flickable from the top to the bottom.
constexpr const char* kScroller = R"(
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
)";

constexpr const char* kGridPeerRoot = R"(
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
)";

// The second peer: rows of Images (as many as the view's columns, 12 pixels
// apart) in a ListView.
constexpr const char* kListPeerRoot = R"(
import QtQuick

Item {
    id: root
    width: 1393
    height: 812
    property var files: []
    property int cell: 76
    readonly property int columns: Math.max(1, Math.floor((width - 12) / (cell + 12)))
    property Item flick: rows
    readonly property bool scrolling: scroller.running
    Rectangle { anchors.fill: parent; color: "#1B1B1B" }
    ListView {
        id: rows
        anchors.fill: parent
        cacheBuffer: 3 * height
        model: Math.ceil(root.files.length / root.columns)
        delegate: Row {
            id: row
            required property int index
            height: root.cell + 12
            spacing: 12
            Repeater {
                model: Math.min(root.columns, root.files.length - row.index * root.columns)
                delegate: Image {
                    required property int index
                    width: root.cell
                    height: root.cell
                    source: root.files[row.index * root.columns + index]
                    sourceSize: Qt.size(root.cell, root.cell)
                    asynchronous: true
                }
            }
        }
    }
)";

// The third peer: 5,000 Images all made at once, as the view makes all its
// thumbnails, in a Grid of the view's columns in a Flickable: what items that
// are never released cost by themselves.
constexpr const char* kImagesPeerRoot = R"(
import QtQuick

Item {
    id: root
    width: 1393
    height: 812
    property var files: []
    property int cell: 76
    property Item flick: pane
    readonly property bool scrolling: scroller.running
    Rectangle { anchors.fill: parent; color: "#1B1B1B" }
    Flickable {
        id: pane
        anchors.fill: parent
        contentHeight: cells.height
        Grid {
            id: cells
            columns: Math.max(1, Math.floor((root.width - 12) / (root.cell + 12)))
            spacing: 12
            Repeater {
                model: root.files
                delegate: Image {
                    required property string modelData
                    width: root.cell
                    height: root.cell
                    source: modelData
                    sourceSize: Qt.size(root.cell, root.cell)
                    asynchronous: true
                }
            }
        }
    }
)";

struct Frames {
  double p95 = 0;
  double within60Hz = 0;
  double count = 0;
  // The GUI thread's processor time per frame: what the scene costs, less
  // swayed by other programs on the machine than the frame times.
  double cpuPerFrameMs = 0;
  // The visible items under the scene's root halfway down: the nodes the
  // renderer walks on every frame follow them.
  double sceneItems = 0;
};

int ItemsInScene(const QQuickItem* item) {
  int count = 1;
  for (const QQuickItem* child : item->childItems()) {
    if (child->isVisible()) count += ItemsInScene(child);
  }
  return count;
}

double ThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Makes a scene from QML text (the scroller appended) in the window; its
// root, or null.
QQuickItem* Show(QQuickView& window, const char* qml) {
  QQmlComponent component(window.engine());
  component.setData(QByteArray(qml) + kScroller, QUrl(QStringLiteral("qrc:/bench/scene.qml")));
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
  // Halfway down, the items the scene graph holds.
  int sceneItems = 0;
  QTimer::singleShot(kScrollMs / 2, root, [&] { sceneItems = ItemsInScene(root); });
  Wait(30);
  times.clear();
  const double cpuBefore = ThreadCpuMs();
  // The thread sleeps between frames, so that its processor time is the
  // scene's work and not a loop polling for events.
  QEventLoop loop;
  QTimer::singleShot(4 * kScrollMs, &loop, &QEventLoop::quit);
  QObject::connect(root, SIGNAL(scrollingChanged()), &loop, SLOT(quit()));
  if (root->property("scrolling").toBool()) loop.exec();
  const double cpu = ThreadCpuMs() - cpuBefore;
  QObject::disconnect(connection);
  Frames frames;
  if (times.empty()) return frames;
  frames.cpuPerFrameMs = cpu / static_cast<double>(times.size());
  frames.sceneItems = sceneItems;
  std::sort(times.begin(), times.end());
  frames.p95 = times[static_cast<std::size_t>(0.95 * static_cast<double>(times.size() - 1))];
  frames.within60Hz = static_cast<double>(std::count_if(times.begin(), times.end(), [](double t) { return t <= 16.7; })) /
                      static_cast<double>(times.size());
  frames.count = static_cast<double>(times.size());
  return frames;
}

using Results = std::map<std::string, double>;

// One scene in this process: "view" (zoomed to `slider`), "grid", "list" or
// "images" (cells of `cell` pixels). Prints its results as name=value lines.
int RunScene(const std::string& scene, const fs::path& root, int slider, int cell) {
  const std::unique_ptr<Library> library = OpenLibrary(root);
  const QStringList files = ThumbnailFiles(*library);
  FakeApp app;
  TextValidator validator;
  Results results;
  {
    QQuickView window;
    Frames frames;
    const double baseline = StatusMB("VmRSS");
    if (scene == "view") {
      AddKelvoQmlImportPath(*window.engine());
      window.engine()->addImageProvider("thumbnail", new ThumbnailImageProvider(library.get(), {}));
      QQmlContext* context = window.engine()->rootContext();
      context->setContextProperty("library", library.get());
      context->setContextProperty("app", &app);
      context->setContextProperty("textValidator", &validator);
      context->setContextProperty("kThumbnailBorderWidth", 3);
      context->setContextProperty("internalMode", false);
      QQuickItem* view = Show(window, kViewRoot);
      if (!view) return 1;
      QObject* flick = view->property("flick").value<QObject*>();
      WaitUntil([&] { return flick->property("contentHeight").toDouble() > 10000; }, 30000);
      Wait(1500);
      // The zoom step: until the column's height holds still.
      QElapsedTimer settle;
      settle.start();
      view->property("slider").value<QObject*>()->setProperty("value", slider);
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
      results["settle_ms"] = static_cast<double>(still);
      Wait(1200);
      results["cell"] = view->property("thumbnailSize").toInt();
      frames = Scroll(window, view);
    } else {
      QQuickItem* peer =
          Show(window, scene == "grid" ? kGridPeerRoot : (scene == "list" ? kListPeerRoot : kImagesPeerRoot));
      if (!peer) return 1;
      peer->setProperty("cell", cell);
      peer->setProperty("files", files);
      Wait(1500);
      frames = Scroll(window, peer);
    }
    results["p95_ms"] = frames.p95;
    results["within_60Hz"] = frames.within60Hz;
    results["cpu_per_frame_ms"] = frames.cpuPerFrameMs;
    results["scene_items"] = frames.sceneItems;
    results["frames"] = frames.count;
    results["baseline_MB"] = baseline;
    results["peak_MB"] = StatusMB("VmHWM");
    results["end_MB"] = StatusMB("VmRSS");
  }
  for (const auto& [name, value] : results) std::printf("%s=%.6g\n", name.c_str(), value);
  std::fflush(stdout);
  return 0;
}

// Runs one scene in a fresh process of this program; its results, empty if
// it failed.
Results SceneProcess(const fs::path& root, const QString& scene, int slider, int cell) {
  QProcess process;
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--scene=") + scene, QStringLiteral("--library=") + QString::fromStdString(root.string()),
                 QStringLiteral("--slider=%1").arg(slider), QStringLiteral("--cell=%1").arg(cell)});
  if (!process.waitForFinished(180000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    process.kill();
    process.waitForFinished();
    return {};
  }
  Results results;
  for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
    const int equals = line.indexOf('=');
    if (equals > 0) results[line.left(equals).toStdString()] = line.mid(equals + 1).toDouble();
  }
  return results;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t half = values.size() / 2;
  return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
}

int g_rounds = 3;

void BM_ScrollTheLibraryAgainstAGridViewOfImages(benchmark::State& state) {
  static PictureLibrary pictures;
  const int slider = static_cast<int>(state.range(0));
  std::map<std::string, std::vector<double>> series;
  for (auto _ : state) {
    for (int round = 0; round < g_rounds; ++round) {
      const Results view = SceneProcess(pictures.root, QStringLiteral("view"), slider, 0);
      if (view.empty()) {
        state.SkipWithError("the view's scene failed");
        return;
      }
      const int cell = static_cast<int>(view.at("cell"));
      const Results grid = SceneProcess(pictures.root, QStringLiteral("grid"), slider, cell);
      const Results list = SceneProcess(pictures.root, QStringLiteral("list"), slider, cell);
      const Results images = SceneProcess(pictures.root, QStringLiteral("images"), slider, cell);
      if (grid.empty() || list.empty() || images.empty()) {
        state.SkipWithError("a peer's scene failed");
        return;
      }
      series["cell_px"].push_back(cell);
      series["zoom_settle_ms"].push_back(view.at("settle_ms"));
      const std::pair<const char*, const Results*> scenes[] = {{"", &view}, {"peer_", &grid}, {"list_", &list}, {"images_", &images}};
      for (const auto& [prefix, results] : scenes) {
        const std::string p = prefix;
        series[p + "p95_ms"].push_back(results->at("p95_ms"));
        series[p + "within_60Hz"].push_back(results->at("within_60Hz"));
        series[p + "cpu_per_frame_ms"].push_back(results->at("cpu_per_frame_ms"));
        series[p + "scene_items"].push_back(results->at("scene_items"));
        series[p + "frames"].push_back(results->at("frames"));
        series[p + "peak_MB"].push_back(results->at("peak_MB"));
        series[p + "peak_over_baseline_MB"].push_back(results->at("peak_MB") - results->at("baseline_MB"));
      }
      series["p95_ratio"].push_back(grid.at("p95_ms") > 0 ? view.at("p95_ms") / grid.at("p95_ms") : 0);
      series["list_p95_ratio"].push_back(list.at("p95_ms") > 0 ? view.at("p95_ms") / list.at("p95_ms") : 0);
      series["images_p95_ratio"].push_back(images.at("p95_ms") > 0 ? view.at("p95_ms") / images.at("p95_ms") : 0);
    }
    state.SetIterationTime(kScrollMs / 1000.0);
  }
  for (const auto& [name, values] : series) state.counters[name] = Median(values);
  const std::vector<double>& ratios = series["p95_ratio"];
  state.counters["p95_ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters["p95_ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
  state.counters["goal_ratio"] = 1.5;
  state.counters["rounds"] = g_rounds;
}
BENCHMARK(BM_ScrollTheLibraryAgainstAGridViewOfImages)
    ->Arg(kDefaultSlider)
    ->Arg(kMaxSlider)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// ---- launching a large library ----------------------------------------------
//
// The program itself (kelvo_launch_probe: the program's main with a probe
// inside, launch_probe.cpp) in a real window on an X server of its own
// (Xvfb), started on a library of 100 and one of 20,000 pictures as its
// default library, in fresh per-user folders; the two sizes alternate, one
// process per launch. The libraries are the program's own: eight pictures of
// the test camera (1080 x 1080) imported from a folder and processed by the
// program (picture files, stacks, depth maps, thumbnails), then replicated
// (LibraryGenerator::Replicate: stories of 50, new rows by the program's own
// writer, the files linked).
// Counters, min / median / max over the rounds, from the start of the
// process: the first row of thumbnails drawn, the first screen complete, the
// library settled (the process idle: under 5 % of a core for 2 s), the
// processor seconds until then, the frames drawn between the first screen
// and the settling, the resident memory settled and with a picture open;
// then File > Exit: the window gone, the library's folder lock and the
// single-instance lock released, and the process's end, each from the
// request. Goals at 20,000: settled within 30 s, at most 650 MiB settled, a
// handful of frames after the first screen; the quit's: the window gone
// within 0.2 s, the locks within 1 s, the end within 1.5 s.
// --launch=N --library=FOLDER runs one launch on the generated library
// FOLDER (its "data/Kelvo" holds the library) and prints its figures;
// --cycles=N there adds N refocuses, closes and opens of the picture (the
// memory after each close, for finding leaks). --make-library=N
// --library=FOLDER writes a replicated library of N pictures there.

// An X server on a display it chose itself, for as long as this lives.
struct XServer {
  XServer() {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    pid = fork();
    if (pid == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) std::abort();
    display = ":" + number;
  }
  ~XServer() {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  pid_t pid = -1;
  std::string display;
};

// Whether nobody holds the lock of a file (taken and given back at once).
bool Unlocked(const fs::path& file) {
  const int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return true;
  const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return free;
}

bool NoLockFileIn(const fs::path& folder) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error))
    if (entry.path().extension() == ".lock") return false;
  return true;
}

double MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// One launch of the program on the generated library under `root`; its
// results in milliseconds from the start (and from the quit request for the
// quit's), empty if it failed.
Results LaunchProcess(const fs::path& root, int stories, int cycles) {
  static XServer x;
  const fs::path home = root / "home";
  std::error_code ignored;
  fs::remove_all(home, ignored);
  for (const char* folder : {"config/Kelvo, Inc.", "runtime", "cache"}) fs::create_directories(home / folder);
  fs::permissions(home / "runtime", fs::perms::owner_all);
  // No welcome tutorial and no first-time dialogs: a user who has seen them.
  std::ofstream(home / "config/Kelvo, Inc./Kelvo.conf")
      << "[Ftu]\nwelcomeTutorialViewCount=2\nbatchProcessViewCount=2\nfiltersPanelViewCount=3\n";
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("HOME", QString::fromStdString(home.string()));
  environment.insert("XDG_CONFIG_HOME", QString::fromStdString((home / "config").string()));
  environment.insert("XDG_DATA_HOME", QString::fromStdString((root / "data").string()));
  environment.insert("XDG_CACHE_HOME", QString::fromStdString((home / "cache").string()));
  environment.insert("XDG_RUNTIME_DIR", QString::fromStdString((home / "runtime").string()));
  environment.insert("DISPLAY", QString::fromStdString(x.display));
  environment.insert("QT_QPA_PLATFORM", "xcb");
  environment.remove("QT_QUICK_BACKEND");
  QProcess process;
  process.setProcessEnvironment(environment);
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  Results results;
  double quitAt = -1;
  int cyclesSeen = 0;
  QByteArray pending;
  const auto take = [&] {
    pending += process.readAllStandardOutput();
    for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
      const QByteArray line = pending.left(end);
      pending.remove(0, end + 1);
      // The program's log shares the output: only the probe's lines count.
      const qsizetype equals = line.indexOf('=');
      if (equals <= 0) continue;
      const std::string name = line.left(equals).toStdString();
      if (!std::all_of(name.begin(), name.end(), [](char c) { return std::islower(c) || std::isdigit(c) || c == '_' || c == 'M' || c == 'B'; }))
        continue;
      const double value = line.mid(equals + 1).toDouble();
      if (name == "quit_request") quitAt = value;
      if (name == "cycle_MB") {
        char numbered[32];
        std::snprintf(numbered, sizeof numbered, "cycle_%03d_MB", ++cyclesSeen);
        results[numbered] = value;
      } else
        results[name] = value;
    }
  };
  QObject::connect(&process, &QProcess::readyReadStandardOutput, take);
  const double start = MonotonicMs();
  process.start(QCoreApplication::applicationDirPath() + "/kelvo_launch_probe",
                {QStringLiteral("--stories=%1").arg(stories), QStringLiteral("--cycles=%1").arg(cycles)});
  const fs::path libraryLock = root / "data/Kelvo/library.lock";
  double locksFree = -1;
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (quitAt >= 0 && locksFree < 0 && Unlocked(libraryLock) && NoLockFileIn(home / "runtime")) locksFree = MonotonicMs();
    if (process.state() == QProcess::NotRunning) loop.quit();
  });
  QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
  poll.start(2);
  QTimer::singleShot(20 * 60 * 1000, &loop, &QEventLoop::quit);
  loop.exec();
  const double end = MonotonicMs();
  if (process.state() != QProcess::NotRunning) {
    process.kill();
    process.waitForFinished();
    return {};
  }
  take();
  if (quitAt < 0 || process.exitStatus() != QProcess::NormalExit) return {};
  Results out;
  for (const auto& [name, value] : results) {
    if (name.size() > 3 && name.compare(name.size() - 3, 3, "_MB") == 0)
      out[name] = value;
    else if (name == "cpu_s" || name.rfind("frames", 0) == 0 || name.rfind("thumbnails", 0) == 0 ||
             name == "cycles_refocused")
      out[name] = value;
    else if (name != "start" && name != "quit_request" && name != "window_gone")
      out[name + "_ms"] = value - start;
  }
  out["window_gone_ms"] = results.count("window_gone") ? results["window_gone"] - quitAt : -1;
  if (locksFree < 0) locksFree = end;  // released no later than the end
  out["locks_released_ms"] = locksFree - quitAt;
  out["ended_ms"] = end - quitAt;
  return out;
}

// The test camera's pictures as the program imported and processed them
// (LibraryGenerator::Import: the folder import, then the thumbnail jobs:
// picture files, refocus stacks, depth maps, depth scores, thumbnails), made
// once per run: the source of every replicated library.
constexpr int kCameraPictures = 8;
constexpr int kCameraSide = 1080;

struct ImportedLibrary {
  ImportedLibrary() {
    std::string pattern = (fs::temp_directory_path() / "kelvo-library-import-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
    // The engine looks for the camera's calibration in the per-user data
    // folder: one of the run's own, not the user's.
    setenv("XDG_DATA_HOME", (root / "user").c_str(), 1);
    if (!LibraryGenerator::MakeCameraFolder(root / "camera", kCameraPictures, kCameraSide, KELVO_TESTCAMERA_GENERATOR,
                                            KELVO_PYTHON3) ||
        !LibraryGenerator::Import(root / "library", root / "camera", 2, 20 * 60 * 1000))
      std::abort();
  }
  ~ImportedLibrary() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  fs::path library() const { return root / "library"; }
  fs::path root;
};

const ImportedLibrary& TheImport() {
  static const ImportedLibrary imported;
  return imported;
}

// A library of `pictures` replicated from the import (stories of 50, new
// rows by the program's own writer, the files linked) as a user's default
// library (under "data/Kelvo"), made once per run.
struct ReplicatedLibrary {
  explicit ReplicatedLibrary(int pictures) : stories((pictures + 49) / 50) {
    std::string pattern = (fs::temp_directory_path() / "kelvo-library-launch-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
    if (!LibraryGenerator::Replicate(TheImport().library(), root / "data/Kelvo", pictures)) std::abort();
  }
  ~ReplicatedLibrary() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  fs::path root;
  int stories;
};

void AddMinMedianMax(benchmark::State& state, const std::string& name, std::vector<double> values) {
  if (values.empty()) return;
  std::sort(values.begin(), values.end());
  state.counters[name] = Median(values);
  state.counters[name + "_min"] = values.front();
  state.counters[name + "_max"] = values.back();
}

void BM_LaunchALibraryOf20000PicturesAgainstOneOf100(benchmark::State& state) {
  static ReplicatedLibrary small(100);
  static ReplicatedLibrary large(20000);
  std::map<std::string, std::vector<double>> series;
  for (auto _ : state) {
    for (int round = 0; round < g_rounds; ++round) {
      const Results few = LaunchProcess(small.root, small.stories, 0);
      const Results many = LaunchProcess(large.root, large.stories, 0);
      if (few.empty() || many.empty()) {
        state.SkipWithError("a launch failed");
        return;
      }
      for (const auto& [name, value] : few) series["100_" + name].push_back(value);
      for (const auto& [name, value] : many) series["20000_" + name].push_back(value);
    }
    state.SetIterationTime(1);
  }
  for (const auto& [name, values] : series) AddMinMedianMax(state, name, values);
  state.counters["goal_20000_settled_ms"] = 30000;
  state.counters["goal_20000_settled_MB"] = 650;
  state.counters["goal_window_gone_ms"] = 200;
  state.counters["goal_locks_released_ms"] = 1000;
  state.counters["goal_ended_ms"] = 1500;
  state.counters["rounds"] = g_rounds;
}
BENCHMARK(BM_LaunchALibraryOf20000PicturesAgainstOneOf100)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// One launch by hand: its figures, one per line.
int RunLaunch(const fs::path& root, int pictures, int cycles) {
  const Results results = LaunchProcess(root, (pictures + 49) / 50, cycles);
  for (const auto& [name, value] : results) std::printf("%s=%.6g\n", name.c_str(), value);
  return results.empty() ? 1 : 0;
}

// The value of "--name=value" among the arguments, or empty.
std::string Option(int argc, char** argv, const std::string& name) {
  const std::string prefix = "--" + name + "=";
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) return argv[i] + prefix.size();
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("QT_QUICK_BACKEND", "software", 0);
  SetLogLevel(kLogError);
  QGuiApplication application(argc, argv);
  RegisterKelvoQmlModule();
  // A replicated library to keep (for profiling a launch by hand), under
  // FOLDER/data/Kelvo as --launch takes it.
  if (const std::string make = Option(argc, argv, "make-library"); !make.empty())
    return LibraryGenerator::Replicate(TheImport().library(), fs::path(Option(argc, argv, "library")) / "data/Kelvo",
                                       std::atoi(make.c_str()))
               ? 0
               : 1;
  if (const std::string launch = Option(argc, argv, "launch"); !launch.empty())
    return RunLaunch(Option(argc, argv, "library"), std::atoi(launch.c_str()), std::atoi(Option(argc, argv, "cycles").c_str()));
  const std::string scene = Option(argc, argv, "scene");
  if (!scene.empty()) {
    return RunScene(scene, Option(argc, argv, "library"), std::atoi(Option(argc, argv, "slider").c_str()),
                    std::atoi(Option(argc, argv, "cell").c_str()));
  }
  if (const std::string rounds = Option(argc, argv, "rounds"); !rounds.empty()) g_rounds = std::max(1, std::atoi(rounds.c_str()));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
