// The program kelvo with a probe inside, for the launch benchmark
// (library_view_bench.cpp): the same RunKelvo as the program's main, with its
// whole QML in its real window, plus a probe that, once the application
// object exists, watches the main window's scene and prints what it saw as
// lines "name=value" on standard output, times in milliseconds of the
// monotonic clock (the parent reads the same clock):
//
//   first_thumbnail    the first row of the first story decoded at full size,
//                      and a frame drawn after it
//   first_screen       every thumbnail of the first page decoded at full
//                      size, every story on it with all its pictures, and a
//                      frame drawn after them
//   settled            the start of the first 2 s in which the process used
//                      under 5 % of a core; cpu_s the processor seconds until
//                      then; frames_after_first_screen the frames drawn
//                      between the first screen and the settling
//   settled_MB         the resident memory 2 s after settling; settled_heap_MB
//                      the allocator's bytes in use then; thumbnails and
//                      thumbnails_decoded the items and those holding a picture
//   open_MB            the resident memory 3 s after the first picture
//                      opened by a double click
//   cycle_MB           with --cycles=N: N more cycles, each a click on the
//                      picture (a refocus) 1 s after it opened, a close
//                      (Escape) 1.5 s later and an open; the resident memory
//                      after each close, back in the library; cycles_refocused
//                      the cycles whose click changed the picture's depth
//   quit_request       File > Exit triggered; window_gone: the main window
//                      hidden (the parent times the locks and the end)
//
//     kelvo_launch_probe [--cycles=N] [--stories=N] [kelvo switches...]
//
// --stories=N: the library's stories (a first screen of a small library is
// complete once all are there). With KELVO_PROBE_GRAB=FILE set, the screen
// as the X server shows it is saved there once the library settled, and in
// FILE.open.png when the first picture has been open for 3 s.

#include <malloc.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QQuickItem>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "pcapp/player/player.h"
#include "pcapp/shell/program.h"
#include "pcapp/shell/main_window.h"
#include "pcapp/ui/thumbnail_item.h"
#include "pcapp/ui/web_profiles.h"

namespace LaunchProbe {
namespace {

double NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Fixed-point: the monotonic clock's milliseconds run to eight digits and
// more, which six significant digits would round to 100 ms.
void Print(const char* name, double value) {
  std::printf("%s=%.3f\n", name, value);
  std::fflush(stdout);
}

// The resident memory, in MiB.
double ResidentMB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// The processor seconds of the whole process so far.
double CpuSeconds() {
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  // utime and stime are fields 14 and 15, the 12th and 13th after the name.
  for (int i = 1; i <= 13 && fields >> field; ++i) {
    if (i >= 12) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

MainWindow* TheWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* window = qobject_cast<MainWindow*>(widget); window && window->isVisible()) return window;
  }
  return nullptr;
}

QQuickWidget* TheView() {
  MainWindow* window = TheWindow();
  return window ? qobject_cast<QQuickWidget*>(window->centralWidget()) : nullptr;
}

QQuickItem* TheRoot() {
  QQuickWidget* view = TheView();
  return view ? view->rootObject() : nullptr;
}

QQuickItem* FindItem(QQuickItem* from, const QString& name) {
  if (!from) return nullptr;
  if (from->objectName() == name) return from;
  for (QQuickItem* child : from->childItems()) {
    if (QQuickItem* found = FindItem(child, name)) return found;
  }
  return nullptr;
}

QQuickItem* Story(QQuickItem* list, int index) {
  QVariant story;
  QMetaObject::invokeMethod(list, "getEvent", Q_RETURN_ARG(QVariant, story), Q_ARG(QVariant, index));
  return qobject_cast<QQuickItem*>(story.value<QObject*>());
}

QQuickItem* Grid(QQuickItem* story) {
  QVariant grid;
  QMetaObject::invokeMethod(story, "getGridRef", Q_RETURN_ARG(QVariant, grid));
  return qobject_cast<QQuickItem*>(grid.value<QObject*>());
}

std::vector<ThumbnailItem*> Laid(QQuickItem* grid) {
  std::vector<ThumbnailItem*> items;
  int count = 0;
  QMetaObject::invokeMethod(grid, "getPositionedItemsCount", Q_RETURN_ARG(int, count));
  for (int i = 0; i < count; ++i) {
    QQuickItem* item = nullptr;
    QMetaObject::invokeMethod(grid, "getPositionedItemByIndex", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, i));
    if (auto* thumbnail = qobject_cast<ThumbnailItem*>(item)) items.push_back(thumbnail);
  }
  return items;
}

// The thumbnails under an item of the scene (a repeater's items are
// children of their grid in the scene only).
void Collect(QQuickItem* item, std::vector<ThumbnailItem*>& thumbnails) {
  for (QQuickItem* child : item->childItems()) {
    if (auto* thumbnail = qobject_cast<ThumbnailItem*>(child))
      thumbnails.push_back(thumbnail);
    else
      Collect(child, thumbnails);
  }
}

bool Full(const ThumbnailItem* thumbnail, int side) {
  return thumbnail->status() == ThumbnailItem::Ready && thumbnail->sourceSize().width() == side;
}

class Probe : public QObject {
 public:
  explicit Probe(int cycles) : m_cycles(cycles) {
    connect(&m_timer, &QTimer::timeout, this, &Probe::Tick);
    m_timer.start(20);
  }

 private:
  enum class Phase { Window, FirstThumbnail, FirstScreen, Settling, Settled, Opening, Open, Refocusing, Closing, Quitting };

  void Tick() {
    switch (m_phase) {
      case Phase::Window: return FindScene();
      case Phase::FirstThumbnail: return WaitFirstThumbnail();
      case Phase::FirstScreen: return WaitFirstScreen();
      case Phase::Settling: return WaitSettled();
      case Phase::Settled: return AfterSettled();
      case Phase::Opening: return WaitOpen();
      case Phase::Open: return AfterOpen();
      case Phase::Refocusing: return AfterRefocus();
      case Phase::Closing: return WaitClosed();
      case Phase::Quitting: return;
    }
  }

  void FindScene() {
    QQuickWidget* view = TheView();
    QQuickItem* root = TheRoot();
    if (!view || !root || !view->quickWindow()) return;
    m_list = FindItem(root, "EventsContainer");
    m_busy = FindItem(root, "busyScreen");
    m_flick = FindItem(root, "EventsFlickable");
    if (!m_list || !m_busy || !m_flick) return;
    connect(view->quickWindow(), &QQuickWindow::afterRendering, this, [this] {
      ++m_frames;
      if (m_frameWanted) {
        m_frameWanted = false;
        m_framed = true;
      }
    }, Qt::DirectConnection);
    m_phase = Phase::FirstThumbnail;
  }

  // Asks for a frame after a state was reached; true once it was drawn.
  bool Framed() {
    if (m_framed) {
      m_framed = false;
      return true;
    }
    if (!m_frameWanted) {
      m_frameWanted = true;
      if (QQuickWidget* view = TheView()) view->quickWindow()->update();
    }
    return false;
  }

  bool Started() const {
    QQuickItem* root = TheRoot();
    return root && root->property("state").toString() == "NORMAL" && (!m_busy->isVisible() || m_busy->opacity() < 1);
  }

  void WaitFirstThumbnail() {
    const int side = m_list->property("thumbSrcSize").toInt();
    const int columns = m_list->property("eventNumColumns").toInt();
    if (!m_frameWanted && !m_framed) {
      QQuickItem* story = Started() ? Story(m_list, 0) : nullptr;
      if (!story || columns <= 0) return;
      const std::vector<ThumbnailItem*> laid = Laid(Grid(story));
      const std::size_t row = std::min<std::size_t>(static_cast<std::size_t>(columns), laid.size());
      if (row == 0) return;
      for (std::size_t i = 0; i < row; ++i)
        if (!Full(laid[i], side)) return;
    }
    if (!Framed()) return;
    Print("first_thumbnail", NowMs());
    m_phase = Phase::FirstScreen;
  }

  // Every story that the page reaches has all its pictures laid out, the page
  // is covered (or every story is there), and each thumbnail on the page is
  // decoded at full size.
  bool FirstScreenComplete() const {
    const int side = m_list->property("thumbSrcSize").toInt();
    const qreal top = m_flick->property("contentY").toReal();
    const qreal bottom = top + m_flick->height();
    const int count = m_list->property("count").toInt();
    qreal reached = 0;
    for (int s = 0; s < count; ++s) {
      QQuickItem* story = Story(m_list, s);
      if (!story) return false;
      if (!story->isVisible()) continue;
      if (story->y() > bottom) return true;
      const int expected = story->property("modelPictureCount").toInt();
      QQuickItem* grid = Grid(story);
      const std::vector<ThumbnailItem*> laid = Laid(grid);
      if (expected >= 0 && static_cast<int>(laid.size()) < expected) return false;
      const qreal gridTop = grid->mapToItem(m_list, QPointF(0, 0)).y();
      for (const ThumbnailItem* thumbnail : laid) {
        const qreal y = gridTop + thumbnail->y();
        if (y <= bottom && y + thumbnail->height() >= top && !Full(thumbnail, side)) return false;
      }
      reached = story->y() + story->height();
    }
    return reached >= bottom || count >= m_storiesExpected;
  }

  void WaitFirstScreen() {
    if (!m_frameWanted && !m_framed && !FirstScreenComplete()) return;
    if (!Framed()) return;
    Print("first_screen", NowMs());
    m_framesAtFirstScreen = m_frames;
    m_cpuClock.start();
    m_phase = Phase::Settling;
  }

  // Idle: under 5 % of a core over 2 s, sampled every 250 ms.
  void WaitSettled() {
    if (m_cpuClock.elapsed() < 250) return;
    m_cpuClock.restart();
    const double now = NowMs();
    const double cpu = CpuSeconds();
    m_samples.push_back({now, cpu});
    // The oldest sample kept is the latest one at least 2 s old.
    while (m_samples.size() > 1 && now - m_samples[1].at >= 2000) m_samples.erase(m_samples.begin());
    if (now - m_samples.front().at < 2000) return;
    if ((cpu - m_samples.front().cpu) / ((now - m_samples.front().at) / 1000) >= 0.05) return;
    Print("settled", m_samples.front().at);
    Print("cpu_s", m_samples.front().cpu);
    Print("frames_after_first_screen", m_frames - m_framesAtFirstScreen);
    Print("frames", m_frames);
    m_cpuClock.restart();
    m_phase = Phase::Settled;
  }

  void AfterSettled() {
    if (m_cpuClock.elapsed() < 2000) return;
    Print("settled_MB", ResidentMB());
    // What the X server shows of the window, for a look by hand.
    if (const char* grab = std::getenv("KELVO_PROBE_GRAB"); grab && TheWindow())
      TheWindow()->screen()->grabWindow(0).save(QString::fromLocal8Bit(grab));
    std::vector<ThumbnailItem*> all;
    Collect(m_list, all);
    Print("thumbnails", static_cast<double>(all.size()));
    Print("thumbnails_held", static_cast<double>(std::count_if(all.begin(), all.end(), [](const ThumbnailItem* t) { return t->TextureHeld(); })));
    Print("thumbnails_full", static_cast<double>(std::count_if(all.begin(), all.end(), [this](const ThumbnailItem* t) { return Full(t, m_list->property("thumbSrcSize").toInt()); })));
    Print("thumbnails_decoded", static_cast<double>(std::count_if(all.begin(), all.end(), [](const ThumbnailItem* t) {
            return t->status() == ThumbnailItem::Ready;
          })));
    const struct mallinfo2 heap = mallinfo2();
    Print("settled_heap_MB", static_cast<double>(heap.uordblks + heap.hblkhd) / (1024.0 * 1024.0));
    Open();
  }

  ThumbnailItem* FirstThumbnail() const {
    QQuickItem* story = Story(m_list, 0);
    const std::vector<ThumbnailItem*> laid = story ? Laid(Grid(story)) : std::vector<ThumbnailItem*>();
    return laid.empty() ? nullptr : laid.front();
  }

  bool DoubleClickFirst() {
    ThumbnailItem* thumbnail = FirstThumbnail();
    MainWindow* window = TheWindow();
    if (!thumbnail || !window) return false;
    const QPointF scene = thumbnail->mapToScene(QPointF(thumbnail->width() / 2, thumbnail->height() / 2));
    const QPoint at = TheView()->mapTo(window, scene.toPoint());
    QTest::mouseDClick(window->windowHandle(), Qt::LeftButton, {}, at);
    return true;
  }

  void Open() {
    if (!DoubleClickFirst()) return Quit();
    m_retries = 0;
    m_cpuClock.restart();
    m_phase = Phase::Opening;
  }

  // A double click made while the library still animates back into view is
  // not taken: it is made again every 2 s.
  void WaitOpen() {
    QQuickItem* root = TheRoot();
    if (root && root->property("state").toString() == "PICVIEW") {
      m_cpuClock.restart();
      m_phase = Phase::Open;
    } else if (m_cpuClock.elapsed() > 60000) {
      Quit();
    } else if (m_cpuClock.elapsed() > 2000 * (m_retries + 1)) {
      ++m_retries;
      DoubleClickFirst();
    }
  }

  void AfterOpen() {
    // The first open settles for 3 s; the cycles after it for 1 s.
    if (m_cpuClock.elapsed() < (m_opened == 0 ? 3000 : 1000)) return;
    if (m_opened == 0) {
      Print("open_MB", ResidentMB());
      if (const char* grab = std::getenv("KELVO_PROBE_GRAB"); grab && TheWindow())
        TheWindow()->screen()->grabWindow(0).save(QString::fromLocal8Bit(grab) + ".open.png");
    }
    ++m_opened;
    if (m_opened > m_cycles) return Quit();
    // A click on the player refocuses there: left and right in turn.
    Player* player = TheWindow()->findChild<Player*>();
    m_lambdaBefore = player && player->ImageController() ? player->ImageController()->GetCurrentLambda() : 0;
    if (player && player->isVisible()) {
      const QPoint at(static_cast<int>(player->width() * (m_opened % 2 ? 0.3 : 0.7)), player->height() / 2);
      QTest::mouseClick(TheWindow()->windowHandle(), Qt::LeftButton, {}, player->mapTo(TheWindow(), at));
    }
    m_cpuClock.restart();
    m_phase = Phase::Refocusing;
  }

  void AfterRefocus() {
    if (m_cpuClock.elapsed() < 1500) return;
    Player* player = TheWindow()->findChild<Player*>();
    if (player && player->ImageController() && player->ImageController()->GetCurrentLambda() != m_lambdaBefore)
      ++m_refocused;
    QTest::keyClick(TheWindow()->windowHandle(), Qt::Key_Escape);
    m_cpuClock.restart();
    m_phase = Phase::Closing;
  }

  void WaitClosed() {
    QQuickItem* root = TheRoot();
    if (root && root->property("state").toString() == "NORMAL" && m_cpuClock.elapsed() > 500) {
      Print("cycle_MB", ResidentMB());
      Open();
    } else if (m_cpuClock.elapsed() > 60000) {
      Quit();
    }
  }

  void Quit() {
    if (m_cycles > 0) Print("cycles_refocused", m_refocused);
    m_phase = Phase::Quitting;
    m_timer.stop();
    MainWindow* window = TheWindow();
    if (window) {
      QPointer<QWindow> handle = window->windowHandle();
      connect(handle, &QWindow::visibleChanged, handle, [](bool visible) {
        if (!visible) Print("window_gone", NowMs());
      });
      for (QAction* top : window->menuBar()->actions()) {
        if (top->text() != "File" || !top->menu()) continue;
        for (QAction* action : top->menu()->actions()) {
          if (action->text() == "E&xit") {
            Print("quit_request", NowMs());
            action->trigger();
            return;
          }
        }
      }
    }
    Print("quit_request", NowMs());
    QCoreApplication::exit(3);
  }

  struct Sample {
    double at;
    double cpu;
  };

  const int m_cycles;
  int m_storiesExpected = 1 << 30;
  Phase m_phase = Phase::Window;
  QTimer m_timer;
  QPointer<QQuickItem> m_list;
  QPointer<QQuickItem> m_busy;
  QPointer<QQuickItem> m_flick;
  long m_frames = 0;
  long m_framesAtFirstScreen = 0;
  bool m_frameWanted = false;
  bool m_framed = false;
  QElapsedTimer m_cpuClock;
  std::vector<Sample> m_samples;
  int m_opened = 0;
  int m_refocused = 0;
  float m_lambdaBefore = 0;
  int m_retries = 0;

 public:
  void SetStoriesExpected(int stories) { m_storiesExpected = stories; }
};

int g_cycles = 0;
int g_stories = 1 << 30;

void Start() {
  QTimer::singleShot(0, [] {
    auto* probe = new Probe(g_cycles);
    probe->SetStoriesExpected(g_stories);
    probe->setParent(QCoreApplication::instance());
  });
}

}  // namespace
}  // namespace LaunchProbe

int main(int argc, char** argv) {
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--cycles=", 9) == 0)
      LaunchProbe::g_cycles = std::atoi(argv[i] + 9);
    else if (std::strncmp(argv[i], "--stories=", 10) == 0)
      LaunchProbe::g_stories = std::atoi(argv[i] + 10);
    else
      rest.push_back(argv[i]);
  }
  LaunchProbe::Print("start", LaunchProbe::NowMs());
  qAddPreRoutine(LaunchProbe::Start);
  int restCount = static_cast<int>(rest.size());
  rest.push_back(nullptr);
  // As the program's main.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QtWebEngineQuick::initialize();
  return RunKelvo(restCount, rest.data(), DeleteWebProfileCookies);
}
