// The program kelvo with a scripted user inside: the same RunKelvo, plus a
// script that, once the application object exists, polls the real windows
// every 50 ms and sends them mouse and key input through their QWindow (as a
// person's input arrives), and a DialogProvider that answers the folder and
// save dialogs with the paths it was given. What the script sees goes into
// OUT/report.json (rewritten after every step, so a crash leaves the steps so
// far), grabs of the main window into OUT/*.ppm; the parent process judges
// them. The clicks the parent watches on the X screen go in through the X
// server (see --real-screen).
//
//     kelvo_new_user_driver --out OUT --run first|second|interrupt|restart|quit-mid-import|open-after-quit
//                           [--import FOLDER]
//                           [--import-cut FOLDER] [--export FILE] [--picture STEM]
//                           [--real-screen] [kelvo switches...]
//
// With --real-screen the program runs in real windows on an X server that the
// parent owns, and the script asks the parent to read that server's own
// screen: a line "@@screen capture NAME" on stdout is answered with
// OUT/NAME.png, the whole screen; "@@screen watch NAME X Y W H CX CY MS" with
// OUT/NAME.started as soon as the parent has its first frame of the screen
// rectangle X Y W H, then a click at CX CY through the X server, and with
// OUT/NAME.json once it has watched that rectangle for MS milliseconds after
// the release.
// Where the main window, the view and the player lay at each request goes
// into the report's "screens".
//
// A step that times out is reported and ends the run through the File menu's
// Exit, so the parent sees which step failed; the exit status is the
// program's.

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pcapp/library/library.h"
#include "pcapp/library/picture.h"
#include "pcapp/player/player.h"
#include "pcapp/processing/image_controller.h"
#include "pcapp/shell/app_controller.h"
#include "pcapp/shell/app_view.h"
#include "pcapp/shell/program.h"
#include "pcapp/shell/dialog_provider.h"
#include "pcapp/shell/lib_mgmt_view.h"
#include "pcapp/shell/main_window.h"
#include "pcapp/ui/scene_query.h"

namespace {

struct Options {
  QString out;
  QString run;
  QString importFolder;
  QString cutFolder;  // a folder whose one picture cannot be decoded
  QString exportFile;
  QString picture;  // the stem of the picture the script opens
  bool realScreen = false;  // the parent reads the X server's screen on request
};

Options& TheOptions() {
  static Options options;
  return options;
}

QJsonObject& Report() {
  static QJsonObject report;
  return report;
}

void WriteReport() {
  QFile file(TheOptions().out + "/report.json");
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
    file.write(QJsonDocument(Report()).toJson(QJsonDocument::Indented));
}

void Note(const QString& key, const QJsonValue& value) {
  Report()[key] = value;
  WriteReport();
}

void AppendTo(const QString& key, const QJsonValue& value) {
  QJsonArray list = Report()[key].toArray();
  list.append(value);
  Report()[key] = list;
  WriteReport();
}

// Answers the folder chooser with the import folder and the save dialog with
// the export file; message boxes take their default button. Every request is
// reported.
class ScriptedDialogs : public DialogProvider {
 public:
  QMessageBox::StandardButton ShowMessageBox(const MessageBoxRequest& request) override {
    const QMessageBox::StandardButton answer = DefaultButtonOf(request);
    AppendTo("dialogs", QJsonObject{{"kind", "message"}, {"title", request.title}, {"text", request.text}});
    return answer;
  }
  QString GetExistingDirectory(const FileDialogRequest& request) override {
    AppendTo("dialogs", QJsonObject{{"kind", "folder"}, {"caption", request.caption}});
    return folder.isEmpty() ? TheOptions().importFolder : folder;
  }
  QString GetSaveFileName(const FileDialogRequest& request) override {
    AppendTo("dialogs", QJsonObject{{"kind", "save"}, {"caption", request.caption}, {"filter", request.filter}});
    return TheOptions().exportFile;
  }
  bool GetText(const TextDialogRequest& request, QString&) override {
    AppendTo("dialogs", QJsonObject{{"kind", "text"}, {"title", request.title}});
    return false;
  }
  // The folder the next folder chooser answers; empty: the import folder.
  static inline QString folder;
};

// Reports every warning of the main view's QML engine ("qmlWarnings"): the
// view is found when its first child widget (the player) is added, before
// its scene loads.
class QmlWarningsWatch : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::ChildAdded && !m_engine) {
      auto* view = qobject_cast<AppView*>(watched);
      QObject* child = static_cast<QChildEvent*>(event)->child();
      if (view && !qobject_cast<LibMgmtView*>(view) && child->isWidgetType()) {
        m_engine = view->engine();
        connect(m_engine, &QQmlEngine::warnings, this, [](const QList<QQmlError>& warnings) {
          for (const QQmlError& warning : warnings) AppendTo("qmlWarnings", warning.toString());
        });
      }
    }
    return false;
  }

 private:
  QPointer<QQmlEngine> m_engine;
};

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

Player* ThePlayer() {
  MainWindow* window = TheWindow();
  return window ? window->findChild<Player*>() : nullptr;
}

bool Shown(QQuickItem* item) {
  for (QQuickItem* i = item; i; i = i->parentItem()) {
    if (!i->isVisible() || i->opacity() <= 0) return false;
  }
  return item != nullptr;
}

void CollectNamed(QQuickItem* from, const QString& name, std::vector<QQuickItem*>& found) {
  if (!from) return;
  if (from->objectName() == name) found.push_back(from);
  for (QQuickItem* child : from->childItems()) CollectNamed(child, name, found);
}

std::vector<QQuickItem*> ShownNamed(const QString& name) {
  std::vector<QQuickItem*> all, shown;
  QQuickWidget* view = TheView();
  if (!view || !view->quickWindow()) return shown;
  CollectNamed(view->quickWindow()->contentItem(), name, all);
  for (QQuickItem* item : all) {
    if (Shown(item)) shown.push_back(item);
  }
  return shown;
}

QQuickItem* FirstShown(const QString& name) {
  const std::vector<QQuickItem*> items = ShownNamed(name);
  return items.empty() ? nullptr : items.front();
}

// An item's centre (or a point at fractions of its size) in the main
// window's coordinates.
QPoint InWindow(QQuickItem* item, double fx = 0.5, double fy = 0.5) {
  const QPointF scene = item->mapToScene(QPointF(item->width() * fx, item->height() * fy));
  return TheView()->mapTo(TheWindow(), scene.toPoint());
}

QJsonArray RectInWindow(QWidget* widget) {
  const QPoint topLeft = widget->mapTo(TheWindow(), QPoint(0, 0));
  return {topLeft.x(), topLeft.y(), widget->width(), widget->height()};
}

QJsonArray RectInWindow(QQuickItem* item) {
  const QPoint topLeft = InWindow(item, 0, 0);
  const QPoint bottomRight = InWindow(item, 1, 1);
  return {topLeft.x(), topLeft.y(), bottomRight.x() - topLeft.x(), bottomRight.y() - topLeft.y()};
}

QWindow* Handle() {
  MainWindow* window = TheWindow();
  return window ? window->windowHandle() : nullptr;
}

void Click(QPoint p, Qt::MouseButton button = Qt::LeftButton) { QTest::mouseClick(Handle(), button, {}, p); }

void DoubleClick(QPoint p) { QTest::mouseDClick(Handle(), Qt::LeftButton, {}, p); }

// Grabs the main window (the QML scene with the player widget over it).
QImage Grab(const QString& name) {
  QImage image = TheWindow()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  image.save(TheOptions().out + "/" + name + ".ppm", "PPM");
  return image;
}

// The standard deviation of the grey values in a rectangle of an image: a
// placeholder or an empty player is flat.
double Spread(const QImage& image, const QRect& rect) {
  double sum = 0, squares = 0;
  int n = 0;
  const QRect r = rect.intersected(image.rect());
  for (int y = r.top(); y <= r.bottom(); ++y) {
    for (int x = r.left(); x <= r.right(); ++x) {
      const double g = qGray(image.pixel(x, y));
      sum += g;
      squares += g * g;
      ++n;
    }
  }
  if (n == 0) return 0;
  const double mean = sum / n;
  return std::sqrt(std::max(0.0, squares / n - mean * mean));
}

QRect PlayerRect() {
  Player* player = ThePlayer();
  return QRect(player->mapTo(TheWindow(), QPoint(0, 0)), player->size());
}

QAction* MenuAction(const QString& menuTitle, const QString& text) {
  MainWindow* window = TheWindow();
  if (!window) return nullptr;
  for (QAction* top : window->menuBar()->actions()) {
    if (top->text() != menuTitle || !top->menu()) continue;
    for (QAction* action : top->menu()->actions()) {
      if (action->text() == text) return action;
    }
  }
  return nullptr;
}

QQuickItem* ThumbnailOf(const QString& stem) {
  for (QQuickItem* item : ShownNamed("ImageThumbnail")) {
    auto* picture = item->property("picturePtr").value<Picture*>();
    if (picture && QString::fromStdString(picture->GetFileName().stem().string()).startsWith(stem)) return item;
  }
  return nullptr;
}

Picture* PictureOf(QQuickItem* thumbnail) {
  return thumbnail ? thumbnail->property("picturePtr").value<Picture*>() : nullptr;
}

// One step: `poll` is called every 50 ms until it answers true or the step's
// time runs out. A step's first call usually acts, the later ones wait.
struct Step {
  QString name;
  std::function<bool()> poll;
  int timeoutMs = 20000;
};

// How long a step waits for the program's own work: a start, an import, the
// processing of pictures, their perspective views, an export. Computing one
// picture's perspective views takes about 12 s of processor time; on two
// cores each shared with four other busy threads it took 32 s, and on a
// machine loaded further it outlasted a minute. The waits on the interface
// itself (clicks, renders, panels) stay short: they took under 3 s there.
constexpr int kWorkWaitMs = 180000;

void AskScreen(const QString& request);

class Script : public QObject {
 public:
  explicit Script(std::vector<Step> steps) : m_steps(std::move(steps)) {
    m_total.start();
    // The parent measures a start from its own clock against this one.
    Note("scriptStartEpochMs", double(QDateTime::currentMSecsSinceEpoch()));
    connect(&m_timer, &QTimer::timeout, this, &Script::Tick);
    m_timer.start(50);
  }

 private:
  void Tick() {
    if (m_failedAt.isValid()) {
      // The screen as the step failed is captured before the window goes.
      if (QFile::exists(TheOptions().out + "/failed.png") || m_failedAt.elapsed() > 5000) {
        m_failedAt.invalidate();
        Quit();
      }
      return;
    }
    if (m_index >= m_steps.size() || m_inTick) return;
    m_inTick = true;
    if (!m_stepClock.isValid()) m_stepClock.start();
    Step& step = m_steps[m_index];
    bool done = false;
    try {
      done = step.poll();
    } catch (const std::exception& e) {
      AppendTo("errors", QString("%1: %2").arg(step.name, e.what()));
    }
    if (done) {
      AppendTo("steps", QJsonObject{{"name", step.name}, {"ms", m_stepClock.elapsed()}, {"at", m_total.elapsed()}});
      m_stepClock.invalidate();
      ++m_index;
    } else if (m_stepClock.elapsed() > step.timeoutMs) {
      Note("failed", step.name);
      m_index = m_steps.size();
      if (TheOptions().realScreen && TheWindow()) {
        AskScreen("capture failed");
        m_failedAt.start();
      } else {
        Quit();
      }
    }
    m_inTick = false;
  }

  static void Quit() {
    if (QAction* exit = MenuAction("File", "E&xit")) {
      exit->trigger();
    } else {
      QCoreApplication::exit(3);
    }
  }

  std::vector<Step> m_steps;
  size_t m_index = 0;
  bool m_inTick = false;
  QTimer m_timer;
  QElapsedTimer m_total;
  QElapsedTimer m_stepClock;
  QElapsedTimer m_failedAt;
};

// A step that waits `ms` without acting.
Step Pause(const QString& name, int ms) {
  auto clock = std::make_shared<QElapsedTimer>();
  return {name, [clock, ms] {
            if (!clock->isValid()) clock->start();
            return clock->elapsed() >= ms;
          }};
}

// A step that acts once, then waits until `until` holds.
Step ActThenWait(const QString& name, std::function<bool()> act, std::function<bool()> until, int timeoutMs = 20000) {
  auto acted = std::make_shared<bool>(false);
  return {name,
          [acted, act, until] {
            if (!*acted) {
              if (!act()) return false;
              *acted = true;
            }
            return until();
          },
          timeoutMs};
}

// The X server's own screen, read by the parent (--real-screen).

QString OutFile(const QString& name) { return TheOptions().out + "/" + name; }

QJsonArray OnScreen(QWidget* widget) {
  const QPoint origin = widget->mapToGlobal(QPoint(0, 0));
  return {origin.x(), origin.y(), widget->width(), widget->height()};
}

// Where the main window, the view and the player lie on the screen at a
// request, and the rectangles the step names (in the window's coordinates).
void NoteScreen(const QString& name, const QJsonObject& rects = {}) {
  QJsonObject entry = rects;
  entry["window"] = OnScreen(TheWindow());
  entry["view"] = RectInWindow(TheView());
  Player* player = ThePlayer();
  entry["player"] = player && player->isVisible() ? RectInWindow(player) : QJsonValue();
  QJsonObject screens = Report()["screens"].toObject();
  screens[name] = entry;
  Note("screens", screens);
}

void AskScreen(const QString& request) {
  // What this process drew reaches the server before the parent reads it.
  QGuiApplication::sync();
  const QByteArray line = ("@@screen " + request + "\n").toUtf8();
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
  std::fflush(stdout);
}

// Qt's own rendering of the main view's scene (without the player widget,
// which is no part of it), for the parent to hold the screen against.
void SaveSceneRendering(const QString& name) {
  if (!TheOptions().realScreen) return;
  TheView()->grabFramebuffer().convertToFormat(QImage::Format_RGB32).save(OutFile(name + ".png"));
}

// A step that captures the X screen as OUT/NAME.png once `ready` holds;
// `rects` names what the parent is to look at. Without a parent that serves
// the screen it does nothing.
Step CaptureScreen(const QString& name, std::function<QJsonObject()> rects = {}, std::function<bool()> ready = {}) {
  auto asked = std::make_shared<bool>(false);
  return {"screen " + name, [=] {
            if (!TheOptions().realScreen) return true;
            if (!*asked) {
              if (ready && !ready()) return false;
              NoteScreen(name, rects ? rects() : QJsonObject());
              AskScreen("capture " + name);
              *asked = true;
            }
            return QFile::exists(OutFile(name + ".png"));
          }};
}

// The state shared between the steps of one run.
struct State {
  QPointer<QQuickItem> thumbnail;
  Picture* picture = nullptr;
  QRect player;
  double lastLambda = 0;
};

bool LibraryShown() {
  QQuickItem* root = TheRoot();
  return root && ThePlayer() && root->property("state").toString() == "NORMAL" && FirstShown("EventsFlickable");
}

// The stories' titles, count and time-range texts, top to bottom.
QJsonArray Stories() {
  std::vector<QQuickItem*> stories = ShownNamed("Event");
  std::sort(stories.begin(), stories.end(),
            [](QQuickItem* a, QQuickItem* b) { return a->mapToScene({0, 0}).y() < b->mapToScene({0, 0}).y(); });
  QJsonArray list;
  for (QQuickItem* story : stories) {
    QString count;
    QString title;
    std::vector<QQuickItem*> texts;
    CollectNamed(story, "EventTitle", texts);
    if (!texts.empty()) title = texts.front()->property("text").toString();
    // The count text stands beside the title in the title bar.
    if (!texts.empty() && texts.front()->parentItem()) {
      for (QQuickItem* sibling : texts.front()->parentItem()->childItems()) {
        const QString text = sibling->property("text").toString();
        if (text.contains("picture")) count = text;
      }
    }
    list.append(QJsonObject{{"title", title},
                            {"count", count},
                            {"timeRange", story->property("timeRangeString").toString()},
                            {"numPics", story->property("numPics").toInt()},
                            {"y", story->mapToScene({0, 0}).y()}});
  }
  return list;
}

// The thumbnails shown, each with its picture's state and its rectangle in
// the window (for the parent to judge the grab).
QJsonArray Thumbnails() {
  QJsonArray list;
  for (QQuickItem* item : ShownNamed("ImageThumbnail")) {
    Picture* picture = PictureOf(item);
    if (!picture) continue;
    list.append(QJsonObject{{"file", QString::fromStdString(picture->GetFileName().filename().string())},
                            {"pid", picture->GetPid()},
                            {"lfemajor", picture->GetLfeMajorVersion()},
                            {"processing", picture->IsProcessing()},
                            {"rect", RectInWindow(item)}});
  }
  return list;
}

bool ThumbnailsReady(int count) {
  int ready = 0;
  for (QQuickItem* item : ShownNamed("ImageThumbnail")) {
    Picture* picture = PictureOf(item);
    if (picture && !picture->IsProcessing() && picture->GetLfeMajorVersion() == ImageController::GetEngineVersionMajor() &&
        std::filesystem::exists(picture->GetThumbnailPath()))
      ++ready;
  }
  return ready >= count;
}

// The player shows the picture: its controller is the picture's and the
// player's part of a grab is not flat.
bool PlayerShows(const Picture* picture) {
  Player* player = ThePlayer();
  if (!player || !player->isVisible() || player->width() < 100) return false;
  const std::shared_ptr<IPlayerImageSource> controller = player->ImageController();
  if (!controller || controller->GetPicture() != picture) return false;
  const QImage image = TheWindow()->grab().toImage();
  return Spread(image, PlayerRect()) > 8;
}

// Steps of the library view that both runs take: open the picture.
void OpenPicture(std::vector<Step>& steps, std::shared_ptr<State> s, const QString& label) {
  steps.push_back(ActThenWait(
      label,
      [s] {
        s->thumbnail = ThumbnailOf(TheOptions().picture);
        if (!s->thumbnail) return false;
        s->picture = PictureOf(s->thumbnail);
        DoubleClick(InWindow(s->thumbnail));
        return true;
      },
      [s] { return PlayerShows(s->picture); }, 30000));
  steps.push_back(Pause("settle", 600));
}

// A left click on the player at fractions of its size, then the refocus
// (300 ms click delay, 1000 ms animation) and the new render.
void ClickPlayer(std::vector<Step>& steps, std::shared_ptr<State> s, const QString& label, double fx, double fy) {
  steps.push_back(ActThenWait(
      label,
      [s, fx, fy] {
        const QRect r = PlayerRect();
        s->player = r;
        Click(QPoint(r.left() + int(r.width() * fx), r.top() + int(r.height() * fy)));
        return true;
      },
      [] { return true; }));
  steps.push_back(Pause(label + " refocus", 2200));
}

// A click on the player through the X server, watched on its screen: the
// parent reads the player's rectangle of the screen, clicks, and reads it
// until well after the refocus has ended; the click's name goes into the
// report's list `key` ("clicks" for the timed ones). Without a parent that
// serves the screen, a plain click.
void WatchedClick(std::vector<Step>& steps, std::shared_ptr<State> s, const QString& name, double fx, double fy,
                  const QString& key = "clicks") {
  if (!TheOptions().realScreen) {
    ClickPlayer(steps, s, name, fx, fy);
    return;
  }
  // The design's refocus ends 1.3 s after the release; a slow one shows.
  constexpr int kWatchMs = 2600;
  auto asked = std::make_shared<bool>(false);
  steps.push_back({name,
                   [s, name = QString(name).replace(' ', '-'), fx, fy, asked, key] {
                     if (!*asked) {
                       const QRect r = PlayerRect();
                       s->player = r;
                       const QPoint point(r.left() + int(r.width() * fx), r.top() + int(r.height() * fy));
                       const QPoint origin = TheWindow()->mapToGlobal(QPoint(0, 0));
                       const QRect onScreen = r.translated(origin);
                       const QPoint clicked = point + origin;
                       NoteScreen(name, QJsonObject{{"click", QJsonArray{point.x(), point.y()}}});
                       AskScreen(QString("watch %1 %2 %3 %4 %5 %6 %7 %8")
                                     .arg(name)
                                     .arg(onScreen.x())
                                     .arg(onScreen.y())
                                     .arg(onScreen.width())
                                     .arg(onScreen.height())
                                     .arg(clicked.x())
                                     .arg(clicked.y())
                                     .arg(kWatchMs));
                       *asked = true;
                       return false;
                     }
                     if (!QFile::exists(OutFile(name + ".json"))) return false;
                     AppendTo(key, name);
                     return true;
                   },
                   30000});
}

void GrabPlayer(std::vector<Step>& steps, std::shared_ptr<State> s, const QString& name) {
  steps.push_back({"grab " + name, [s, name] {
                     Grab(name);
                     Player* player = ThePlayer();
                     const std::shared_ptr<IPlayerImageSource> controller = player->ImageController();
                     Note(name, QJsonObject{{"player", RectInWindow(player)},
                                            {"perspective", player->IsInPerspectiveMode()},
                                            {"lambda", controller ? controller->GetCurrentLambda() : NAN},
                                            {"pictureLambda", s->picture ? s->picture->GetLambda() : NAN}});
                     return true;
                   }});
}

// A drag on the player held past 200 ms, from the centre to fractions of its
// size, in small moves; the button is released at the end.
void DragPlayer(std::vector<Step>& steps, const QString& label, double fx, double fy, bool release) {
  auto phase = std::make_shared<int>(0);
  auto clock = std::make_shared<QElapsedTimer>();
  steps.push_back({label, [phase, clock, fx, fy, release] {
                     const QRect r = PlayerRect();
                     const QPoint centre = r.center();
                     const QPoint target(r.left() + int(r.width() * fx), r.top() + int(r.height() * fy));
                     if (*phase == 0) {
                       QTest::mousePress(Handle(), Qt::LeftButton, {}, centre);
                       clock->start();
                       *phase = 1;
                       return false;
                     }
                     if (clock->elapsed() < 300) return false;
                     if (*phase <= 10) {
                       const double t = *phase / 10.0;
                       QTest::mouseMove(Handle(), centre + (target - centre) * t);
                       ++*phase;
                       return false;
                     }
                     if (clock->elapsed() < 1800) {
                       // The viewpoint follows the pointer over several frames.
                       QTest::mouseMove(Handle(), target);
                       return false;
                     }
                     if (release) QTest::mouseRelease(Handle(), Qt::LeftButton, {}, target);
                     return true;
                   }});
}

// Steady: the player's rectangle unchanged over 600 ms (the panel slides in
// 350 ms).
std::function<bool()> PlayerSettled() {
  auto last = std::make_shared<QRect>();
  auto clock = std::make_shared<QElapsedTimer>();
  return [last, clock] {
    const QRect now = PlayerRect();
    if (now != *last || !clock->isValid()) {
      *last = now;
      clock->start();
      return false;
    }
    return clock->elapsed() >= 600;
  };
}

// The delete confirmation opened over the picture view (Delete), captured
// from the screen with Qt's own rendering of the scene beside it and the
// dialog's rectangle ("deleteDialog"), then cancelled by Escape: back in the
// picture view the player shows again ("playerAfterDeleteCancelled") and a
// click on it refocuses, watched on the X screen ("clickAfterCancel"); a
// second click brings the focus back to the front plane.
void DeleteConfirmationOverThePicture(std::vector<Step>& steps) {
  auto dialog = std::make_shared<QPointer<QQuickItem>>();
  auto shownFor = std::make_shared<QElapsedTimer>();
  steps.push_back(ActThenWait(
      "delete confirmation",
      [] {
        QTest::keyClick(Handle(), Qt::Key_Delete);
        return true;
      },
      [dialog, shownFor] {
        QQuickItem* root = TheRoot();
        *dialog = FirstShown("deleteDialog");
        if (!root || root->property("state").toString() != "DELETE" || !*dialog) return false;
        // The veil and the dialog fade in.
        if (!shownFor->isValid()) shownFor->start();
        if (shownFor->elapsed() < 1200) return false;
        Note("deleteDialog", QJsonObject{{"dialog", RectInWindow(dialog->data())}});
        SaveSceneRendering("deleteDialogScene");
        return true;
      }));
  steps.push_back(CaptureScreen("deleteDialog"));
  steps.push_back(ActThenWait(
      "delete cancelled",
      [] {
        QTest::keyClick(Handle(), Qt::Key_Escape);
        return true;
      },
      [wait = PlayerSettled()] {
        QQuickItem* root = TheRoot();
        if (!root || root->property("state").toString() != "PICVIEW" || !wait()) return false;
        Note("playerAfterDeleteCancelled", ThePlayer()->isVisible());
        return true;
      }));
  // On the back plane, then on the front one, where the later steps expect it.
  auto s = std::make_shared<State>();
  WatchedClick(steps, s, "click after cancel", 0.75, 0.5, "clickAfterCancel");
  ClickPlayer(steps, s, "click returns after cancel", 0.25, 0.5);
}

// The picture moves when the info panel (Ctrl+I) or the filters panel opens
// and when the window is made as small as it goes, and when the info panel
// opens in the smallest window: each move is captured from the X screen
// before it, with the player and without it (what lies under the player),
// and after it, with the player's rectangles and Qt's own rendering of the
// scene, for the parent to find anything of the old picture left outside the
// new rectangle and anything of the scene the screen does not show. After the
// last move the delete confirmation opens over the picture. Each panel is closed and the window's
// size restored afterwards.
void MovePictureAround(std::vector<Step>& steps) {
  struct Move {
    QString name;
    std::function<void()> act;
    std::function<void()> undo;
    std::function<void()> prepare = [] {};
    // Whether undoing the move does not bring back the rectangle before it
    // (the window goes back to the size it had before `prepare`).
    bool prepared = false;
    std::function<void(std::vector<Step>&)> then = [](std::vector<Step>&) {};
  };
  auto savedSize = std::make_shared<QSize>();
  const auto toggleButton = [](const char* name) {
    return [name] {
      if (QQuickItem* button = FirstShown(name)) Click(InWindow(button));
    };
  };
  const auto toggleInfo = [] { QTest::keyClick(Handle(), Qt::Key_I, Qt::ControlModifier); };
  // From a window half as large again as its smallest size.
  const auto halfAgain = [savedSize] {
    *savedSize = TheWindow()->size();
    TheWindow()->resize(TheWindow()->minimumSize() * 3 / 2);
  };
  const auto smallest = [] { TheWindow()->resize(TheWindow()->minimumSize()); };
  const std::vector<Move> moves = {
      {"infoPanel", toggleInfo, toggleInfo},
      {"filtersPanel", toggleButton("filtersButton"), toggleButton("filtersButton")},
      {"smallest", smallest, [savedSize] { TheWindow()->resize(*savedSize); }, halfAgain, true},
      // The info panel opened at the smallest size: the picture moves over
      // where the panel's texts come.
      {"infoAtSmallest", toggleInfo,
       [savedSize, toggleInfo] {
         toggleInfo();
         TheWindow()->resize(*savedSize);
       },
       [savedSize, smallest] {
         *savedSize = TheWindow()->size();
         smallest();
       },
       true, DeleteConfirmationOverThePicture},
  };
  for (const Move& move : moves) {
    auto before = std::make_shared<QJsonArray>();
    steps.push_back({move.name + " before", [before, prepare = move.prepare, wait = PlayerSettled(),
                                              prepared = std::make_shared<bool>(false)] {
                       if (!*prepared) {
                         prepare();
                         *prepared = true;
                       }
                       if (!wait()) return false;
                       *before = RectInWindow(ThePlayer());
                       return true;
                     }});
    steps.push_back(CaptureScreen(move.name + "Before"));
    // What lies under the player: nothing of it may stay where the picture
    // was once it has moved.
    steps.push_back(CaptureScreen(move.name + "Beneath", {}, [] {
      ThePlayer()->hide();
      TheWindow()->repaint();
      return true;
    }));
    steps.push_back({move.name + " beneath captured", [] {
                       ThePlayer()->show();
                       return true;
                     }});
    steps.push_back(ActThenWait(
        move.name, [act = move.act] {
          act();
          return true;
        },
        [before, name = move.name, wait = PlayerSettled()] {
          if (!wait() || RectInWindow(ThePlayer()) == *before) return false;
          Note(name, QJsonObject{{"before", *before}, {"after", RectInWindow(ThePlayer())}});
          SaveSceneRendering(name + "AfterScene");
          return true;
        }));
    steps.push_back(CaptureScreen(move.name + "After"));
    move.then(steps);
    steps.push_back(ActThenWait(
        move.name + " undone", [undo = move.undo] {
          undo();
          return true;
        },
        [before, wait = PlayerSettled(), again = !move.prepared] {
          return wait() && (!again || RectInWindow(ThePlayer()) == *before);
        }));
  }
}

void MoveBackToLibrary(std::vector<Step>& steps) {
  steps.push_back(ActThenWait(
      "back to the library",
      [] {
        QQuickItem* back = FirstShown("backButton");
        if (!back) return false;
        Click(InWindow(back));
        return true;
      },
      [] {
        QQuickItem* root = TheRoot();
        return root && root->property("state").toString() == "NORMAL" && !ThePlayer()->isVisible();
      }));
  steps.push_back(Pause("library settles", 800));
}

// Double clicks in quick succession on every thumbnail, some landing during
// the picture's flight into the picture view and some after it (where the
// library lies invisible under the picture view), then Escape once the
// picture view rests: notes whether it went back to the library
// ("escapeWentBack"), and goes back by the back button if not.
void RapidDoubleClicksThenEscape(std::vector<Step>& steps) {
  auto targets = std::make_shared<std::vector<QPoint>>();
  auto clock = std::make_shared<QElapsedTimer>();
  auto next = std::make_shared<size_t>(0);
  steps.push_back({"rapid double clicks", [targets, clock, next] {
                     if (targets->empty()) {
                       // Near their top edge: above the picture view's strip
                       // of pictures, where it leaves presses to what lies
                       // under it.
                       for (QQuickItem* item : ShownNamed("ImageThumbnail"))
                         targets->push_back(InWindow(item, 0.5, 0.1));
                       if (targets->size() < 2) return false;
                       clock->start();
                     }
                     // Two rounds over the thumbnails, 150 ms apart, the second
                     // after the first picture has arrived.
                     const size_t count = targets->size();
                     while (*next < 2 * count) {
                       const qint64 due = static_cast<qint64>(*next) * 150 + (*next >= count ? 1200 : 0);
                       if (clock->elapsed() < due) return false;
                       DoubleClick((*targets)[*next % count]);
                       ++*next;
                     }
                     return true;
                   }});
  auto steady = std::make_shared<QElapsedTimer>();
  steps.push_back({"picture view rests", [steady] {
                     QQuickItem* root = TheRoot();
                     QQuickItem* view = FirstShown("pictureView");
                     const bool resting = root && view && root->property("state").toString() == "PICVIEW" &&
                                          view->property("allowInteraction").toBool();
                     if (!resting) {
                       steady->invalidate();
                       return false;
                     }
                     if (!steady->isValid()) steady->start();
                     return steady->elapsed() >= 800;
                   }});
  auto pressed = std::make_shared<QElapsedTimer>();
  steps.push_back({"escape", [pressed] {
                     if (!pressed->isValid()) {
                       QTest::keyClick(Handle(), Qt::Key_Escape);
                       pressed->start();
                     }
                     const bool back = TheRoot()->property("state").toString() == "NORMAL";
                     if (!back && pressed->elapsed() < 3000) return false;
                     Note("escapeWentBack", back);
                     if (!back) {
                       if (QQuickItem* button = FirstShown("backButton")) Click(InWindow(button));
                     }
                     return true;
                   }});
  steps.push_back({"library after escape",
                   [] {
                     QQuickItem* root = TheRoot();
                     return root && root->property("state").toString() == "NORMAL" && !ThePlayer()->isVisible();
                   }});
  steps.push_back(Pause("library settles after escape", 800));
}

// The shown items whose text is `text`.
bool TextShown(QQuickItem* from, const QString& text) {
  if (!from) return false;
  if (Shown(from) && from->property("text").toString() == text) return true;
  for (QQuickItem* child : from->childItems())
    if (TextShown(child, text)) return true;
  return false;
}

// A second folder import of one picture whose raw image was cut short: its
// processing fails, the picture is marked broken, and its thumbnail and the
// picture view say so, with no spinner left turning.
void ImportCutPicture(std::vector<Step>& steps) {
  const QString stem = "cut";
  steps.push_back(ActThenWait(
      "import cut",
      [] {
        QAction* import = MenuAction("File", "Import from folder...");
        if (!import) return false;
        ScriptedDialogs::folder = TheOptions().cutFolder;
        import->trigger();
        return true;
      },
      [stem] { return ThumbnailOf(stem) != nullptr; }, kWorkWaitMs));
  steps.push_back({"cut processed",
                   [stem] {
                     const Picture* picture = PictureOf(ThumbnailOf(stem));
                     return picture && !picture->IsProcessing() &&
                            picture->GetLfeMajorVersion() == ImageController::GetEngineVersionMajor();
                   },
                   kWorkWaitMs});
  steps.push_back(Pause("cut thumbnail drawn", 1500));
  steps.push_back({"grab cut thumbnail", [stem] {
                     QQuickItem* thumbnail = ThumbnailOf(stem);
                     if (!thumbnail) return false;
                     Grab("libraryCut");
                     const Picture* picture = PictureOf(thumbnail);
                     Note("cutThumbnail", QJsonObject{{"rect", RectInWindow(thumbnail)},
                                                      {"broken", picture->IsBroken()},
                                                      {"itemBroken", thumbnail->property("broken").toBool()}});
                     return true;
                   }});
  steps.push_back(ActThenWait(
      "open cut",
      [stem] {
        QQuickItem* thumbnail = ThumbnailOf(stem);
        if (!thumbnail) return false;
        DoubleClick(InWindow(thumbnail));
        return true;
      },
      [] {
        QQuickItem* root = TheRoot();
        QQuickItem* viewer = FirstShown("mainPicture");
        return root && root->property("state").toString() == "PICVIEW" && viewer && viewer->width() >= 100;
      },
      30000));
  // Long enough for a load of the picture's own to fail.
  steps.push_back(Pause("cut view settles", 4000));
  // Two grabs a second apart: a turning spinner changes between them.
  steps.push_back({"grab cut view", [] {
                     Grab("cutView");
                     QQuickItem* viewer = FirstShown("mainPicture");
                     QQuickWidget* view = TheView();
                     Player* player = ThePlayer();
                     Note("cutView",
                          QJsonObject{{"viewer", RectInWindow(viewer)},
                                      {"playerVisible", player && player->isVisible()},
                                      {"brokenText", TextShown(view->quickWindow()->contentItem(),
                                                               "Bad news...this picture is broken.")}});
                     return true;
                   }});
  steps.push_back(Pause("cut view a second later", 1000));
  steps.push_back({"grab cut view later", [] {
                     Grab("cutViewLater");
                     return true;
                   }});
  MoveBackToLibrary(steps);
}

// The main window is up; notes whether the library selection showed too
// (and, on the first start, the engine's major version the rows must carry).
Step MainWindowShown(bool noteEngineVersion) {
  return {"main window",
          [noteEngineVersion] {
            if (!TheWindow() || !TheRoot()) return false;
            if (noteEngineVersion) Note("engineMajor", ImageController::GetEngineVersionMajor());
            bool selection = false;
            for (QWidget* widget : QApplication::topLevelWidgets())
              selection = selection || (qobject_cast<LibMgmtWindow*>(widget) && widget->isVisible());
            Note("librarySelectionShown", selection);
            return true;
          },
          kWorkWaitMs};
}

// Through the welcome tutorial's pages to the button that ends it.
Step CloseTutorial() {
  return {"tutorial closed",
          [] {
            QQuickItem* root = TheRoot();
            if (root && root->property("state").toString() == "NORMAL") return true;
            if (QQuickItem* button = FirstShown("tutorialButton")) {
              Click(InWindow(button));
            } else if (QQuickItem* next = FirstShown("nextArrow")) {
              Click(InWindow(next));
            }
            return false;
          },
          kWorkWaitMs};
}

// The first start on fresh folders; `clicksOnly` ("clicks", for the click's
// benchmark on a picture of any size) quits after the five watched clicks.

// File > Exit, then nothing more: the run ends with the program.
Step ExitAndAwaitTheEnd() {
  return ActThenWait(
      "quit",
      [] {
        QAction* exit = MenuAction("File", "E&xit");
        if (!exit) return false;
        exit->trigger();
        return true;
      },
      [] { return false; }, 30000);
}
std::vector<Step> FirstRun(bool clicksOnly = false) {
  auto s = std::make_shared<State>();
  std::vector<Step> steps;
  steps.push_back(MainWindowShown(true));
  // The welcome tutorial opens on a first start and plays its picture.
  steps.push_back({"tutorial plays",
                   [s] {
                     QQuickItem* root = TheRoot();
                     Player* player = ThePlayer();
                     if (!root || !player || root->property("state").toString() != "FTU_PARALLAX") return false;
                     if (!player->isVisible() || player->width() < 100) return false;
                     const QImage image = TheWindow()->grab().toImage();
                     if (Spread(image, PlayerRect()) < 8) return false;
                     Grab("tutorial");
                     Note("tutorial", QJsonObject{{"player", RectInWindow(player)}});
                     return true;
                   },
                   30000});
  steps.push_back(CloseTutorial());
  steps.push_back({"library shown", [] {
                     if (!LibraryShown()) return false;
                     Note("storiesBefore", Stories());
                     return true;
                   }});
  steps.push_back(Pause("idle", 500));
  // File > Import from folder...: the folder chooser answers the import folder.
  steps.push_back(ActThenWait(
      "import",
      [] {
        QAction* import = MenuAction("File", "Import from folder...");
        Note("importMenu", import != nullptr);
        if (!import) return false;
        import->trigger();
        return true;
      },
      [] {
        const QJsonArray stories = Stories();
        return !stories.isEmpty() && stories.first().toObject()["numPics"].toInt() == 3;
      },
      kWorkWaitMs));
  steps.push_back({"first thumbnails",
                   [] {
                     if (!ThumbnailsReady(3)) return false;
                     return true;
                   },
                   kWorkWaitMs});
  steps.push_back(Pause("thumbnails drawn", 1500));
  steps.push_back({"grab library", [] {
                     Grab("library");
                     Note("stories", Stories());
                     Note("thumbnails", Thumbnails());
                     return true;
                   }});
  OpenPicture(steps, s, "click to display");
  if (clicksOnly) {
    // The picture's own processing done, as a user who waits for it sees it.
    steps.push_back({"processed before the clicks", [s] { return s->picture && !s->picture->IsProcessing(); },
                     kWorkWaitMs});
    steps.push_back(Pause("processed", 1500));
  }
  GrabPlayer(steps, s, "opened");
  // Five clicks from one plane to the other, each watched on the screen; the
  // last two are grabbed.
  WatchedClick(steps, s, "click 1 front", 0.25, 0.5);
  WatchedClick(steps, s, "click 2 back", 0.75, 0.5);
  WatchedClick(steps, s, "click 3 front", 0.25, 0.5);
  WatchedClick(steps, s, "click back", 0.75, 0.5);
  GrabPlayer(steps, s, "back");
  WatchedClick(steps, s, "click front", 0.25, 0.5);
  GrabPlayer(steps, s, "front");
  if (clicksOnly) {
    steps.push_back(ExitAndAwaitTheEnd());
    return steps;
  }
  // Process the picture for perspective shift from the picture view's bar.
  steps.push_back(ActThenWait(
      "process",
      [s] {
        for (QQuickItem* button : ShownNamed("button_Process")) {
          // The button's image item knows whether it is active.
          QObject* selection = TheRoot()->property("selectionArea").value<QObject*>();
          Note("processButton", QJsonObject{{"active", button->property("active").toBool()},
                                            {"rect", RectInWindow(button)},
                                            {"selected", selection ? selection->property("size").toInt() : -1}});
          Click(InWindow(button));
          return true;
        }
        return false;
      },
      [s] {
        Note("processState", QJsonObject{{"processing", s->picture->IsProcessing()},
                                         {"enabled", s->picture->IsParallaxEnabled()},
                                         {"ready", s->picture->IsParallaxReady()},
                                         {"progress", s->picture->GetProgress()}});
        return s->picture->IsParallaxReady() && !s->picture->IsProcessing();
      },
      kWorkWaitMs));
  steps.push_back(Pause("processed", 1500));
  DragPlayer(steps, "drag left", 0.05, 0.5, false);
  GrabPlayer(steps, s, "viewLeft");
  DragPlayer(steps, "drag right", 0.95, 0.5, true);
  GrabPlayer(steps, s, "viewRight");
  ClickPlayer(steps, s, "click returns", 0.25, 0.5);
  GrabPlayer(steps, s, "returned");
  MovePictureAround(steps);
  MoveBackToLibrary(steps);
  RapidDoubleClicksThenEscape(steps);
  if (!TheOptions().cutFolder.isEmpty()) ImportCutPicture(steps);
  // The thumbnail's right-click menu: Export JPG, answered with the export file.
  steps.push_back(ActThenWait(
      "export",
      [s] {
        QQuickItem* thumbnail = ThumbnailOf(TheOptions().picture);
        if (!thumbnail) return false;
        const QPoint p = InWindow(thumbnail);
        QTest::mouseMove(Handle(), p);
        QWidget* view = TheView();
        const QPoint local = view->mapFrom(TheWindow(), p);
        QContextMenuEvent event(QContextMenuEvent::Mouse, local, view->mapToGlobal(local));
        QApplication::sendEvent(view, &event);
        QMenu* menu = TheWindow()->ContextMenu();
        QStringList texts;
        for (QAction* action : menu->actions()) texts << action->text();
        Note("contextMenu", QJsonArray::fromStringList(texts));
        if (!menu->isVisible()) return false;
        for (QAction* action : menu->actions()) {
          if (action->text() == "Export JPG") {
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
            return true;
          }
        }
        menu->hide();
        return false;
      },
      [] { return QFile::exists(TheOptions().exportFile) && QFileInfo(TheOptions().exportFile).size() > 0; },
      kWorkWaitMs));
  steps.push_back(Pause("export written", 1500));
  steps.push_back(ActThenWait(
      "quit",
      [] {
        Note("storiesAtQuit", Stories());
        Note("thumbnailsAtQuit", Thumbnails());
        Grab("libraryAtQuit");
        QAction* exit = MenuAction("File", "E&xit");
        if (!exit) return false;
        exit->trigger();
        return true;
      },
      [] { return false; }, 30000));
  return steps;
}

std::vector<Step> SecondRun() {
  auto s = std::make_shared<State>();
  std::vector<Step> steps;
  steps.push_back(MainWindowShown(false));
  steps.push_back({"library shown",
                   [] {
                     if (!LibraryShown()) return false;
                     return ShownNamed("ImageThumbnail").size() >= 3 && ThumbnailsReady(3);
                   },
                   kWorkWaitMs});
  steps.push_back(Pause("thumbnails drawn", 1500));
  steps.push_back({"grab library", [] {
                     Grab("library2");
                     Note("stories", Stories());
                     Note("thumbnails", Thumbnails());
                     // A notification may cover part of the library.
                     QJsonArray covers;
                     for (QQuickItem* item : ShownNamed("notificationRow")) covers.append(RectInWindow(item));
                     Note("notifications", covers);
                     return true;
                   }});
  OpenPicture(steps, s, "click to display");
  steps.push_back(Pause("rendered", 1500));
  GrabPlayer(steps, s, "reopened");
  DragPlayer(steps, "drag left", 0.05, 0.5, true);
  GrabPlayer(steps, s, "viewLeft2");
  steps.push_back({"processing", [s] {
                     Note("processingAfterDrag", s->picture->IsProcessing());
                     return true;
                   }});
  MoveBackToLibrary(steps);
  steps.push_back(ExitAndAwaitTheEnd());
  return steps;
}

// The first steps of a run on fresh folders that imports one: the window,
// the tutorial closed, the library, the import started and waited for until
// `until` holds.
std::vector<Step> ImportOnFreshFolders(const QString& name, std::function<bool()> until) {
  std::vector<Step> steps;
  steps.push_back(MainWindowShown(false));
  steps.push_back(CloseTutorial());
  steps.push_back({"library shown", [] { return LibraryShown(); }});
  steps.push_back(ActThenWait(
      name,
      [] {
        QAction* import = MenuAction("File", "Import from folder...");
        if (!import) return false;
        import->trigger();
        return true;
      },
      std::move(until), kWorkWaitMs));
  return steps;
}

// File > Exit, after `before`.
Step ExitFromMenu(std::function<void()> before = {}) {
  return {"quit", [before] {
            QAction* exit = MenuAction("File", "E&xit");
            if (!exit) return false;
            if (before) before();
            exit->trigger();
            return true;
          }};
}

// A quit while a folder import is under way ("interrupt", on fresh
// folders: the tutorial closed, the import started, File > Exit as soon as
// its first picture is in the story), and the start after it ("restart"),
// which finds pictures left to process and waits until they are done.
std::vector<Step> InterruptedImportRun() {
  std::vector<Step> steps = ImportOnFreshFolders("import started", [] {
    const QJsonArray stories = Stories();
    return !stories.isEmpty() && stories.first().toObject()["numPics"].toInt() > 0;
  });
  steps.push_back(ExitFromMenu([] { Note("storiesAtQuit", Stories()); }));
  return steps;
}

// Whether the import has begun to write into the library's folder.
bool ImportWriting() {
  AppController* app = AppController::Instance();
  Library* library = app ? app->GetLibrary() : nullptr;
  if (!library) return false;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(library->GetImagesPath(), error)) {
    if (entry.is_regular_file(error)) return true;
  }
  return false;
}

// File > Exit while a folder import writes its pictures ("quit-mid-import"):
// the quit comes as soon as the first picture file is in the library's
// folder, long before a large folder is through.
std::vector<Step> QuitMidImportRun() {
  std::vector<Step> steps = ImportOnFreshFolders("import writing", [] { return ImportWriting(); });
  steps.push_back(ExitFromMenu());
  return steps;
}

// The start made while that quit is under way ("open-after-quit"): the
// library it opens, and whether it was told another program holds it.
std::vector<Step> OpenAfterQuitRun() {
  std::vector<Step> steps;
  steps.push_back(MainWindowShown(false));
  steps.push_back({"library shown", [] { return LibraryShown() && !Stories().isEmpty(); }, kWorkWaitMs});
  steps.push_back(Pause("settled", 1000));
  steps.push_back(ExitFromMenu([] {
    Note("stories", Stories());
    Note("inUseShown", TextShown(TheRoot(), "Another program is using your library."));
  }));
  return steps;
}

std::vector<Step> RestartAfterInterruptRun() {
  std::vector<Step> steps;
  steps.push_back(MainWindowShown(false));
  steps.push_back({"library shown", [] { return LibraryShown(); }, kWorkWaitMs});
  steps.push_back({"leftovers processed",
                   [] {
                     const QJsonArray thumbnails = Thumbnails();
                     for (const QJsonValue& thumbnail : thumbnails) {
                       if (thumbnail.toObject()["processing"].toBool()) return false;
                     }
                     Note("thumbnails", thumbnails);
                     return !thumbnails.isEmpty();
                   },
                   kWorkWaitMs});
  steps.push_back({"quit", [] {
                     QAction* exit = MenuAction("File", "E&xit");
                     if (!exit) return false;
                     exit->trigger();
                     return true;
                   }});
  return steps;
}

// Prints "main window exposed" once the main window's native window is first
// exposed (mapped and shown by the window system), into the stream the log
// goes to, so that the parent can order it against the log's lines.
class ExposeWatch : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!m_seen && event->type() == QEvent::Expose) {
      auto* window = qobject_cast<QWindow*>(watched);
      MainWindow* main = TheWindow();
      if (window && main && main->windowHandle() == window && window->isExposed()) {
        m_seen = true;
        std::fputs("main window exposed\n", stdout);
        std::fflush(stdout);
      }
    }
    return false;
  }

 private:
  bool m_seen = false;
};

std::vector<Step> RunOf(const QString& run) {
  if (run == "second") return SecondRun();
  if (run == "interrupt") return InterruptedImportRun();
  if (run == "restart") return RestartAfterInterruptRun();
  if (run == "quit-mid-import") return QuitMidImportRun();
  if (run == "open-after-quit") return OpenAfterQuitRun();
  if (run == "clicks") return FirstRun(true);
  return FirstRun();
}

void StartScript() {
  Note("qmlWarnings", QJsonArray());
  auto* watch = new QmlWarningsWatch;
  watch->setParent(QCoreApplication::instance());
  QCoreApplication::instance()->installEventFilter(watch);
  auto* expose = new ExposeWatch;
  expose->setParent(QCoreApplication::instance());
  QCoreApplication::instance()->installEventFilter(expose);
  // The application object is being made: the script starts with its loop.
  QTimer::singleShot(0, [] {
    auto* script = new Script(RunOf(TheOptions().run));
    script->setParent(QCoreApplication::instance());
  });
}

}  // namespace

int main(int argc, char** argv) {
  Options& options = TheOptions();
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> QString { return i + 1 < argc ? QString::fromLocal8Bit(argv[++i]) : QString(); };
    if (arg == "--out") {
      options.out = value();
    } else if (arg == "--run") {
      options.run = value();
    } else if (arg == "--import") {
      options.importFolder = value();
    } else if (arg == "--import-cut") {
      options.cutFolder = value();
    } else if (arg == "--export") {
      options.exportFile = value();
    } else if (arg == "--picture") {
      options.picture = value();
    } else if (arg == "--real-screen") {
      options.realScreen = true;
    } else {
      rest.push_back(argv[i]);
    }
  }
  QDir().mkpath(options.out);
  Note("run", options.run);
  qAddPreRoutine(StartScript);
  SetDialogProvider(std::make_shared<ScriptedDialogs>());
  int restCount = static_cast<int>(rest.size());
  rest.push_back(nullptr);
  const int status = RunKelvo(restCount, rest.data());
  // Reached only by a second instance: a session ends the process itself;
  // the test reads the process's exit status.
  Note("status", status);
  return status;
}
