#include "pcapp/shell/shell_test_support.h"

#include <stdlib.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSettings>
#include <QTimer>
#include <QUrl>
#include <algorithm>

#include "pcapp/processing/lfe_manager.h"
#include "pcapp/shell/app_view.h"
#include "pcapp/shell/program.h"
#include "util/log.h"

namespace fs = std::filesystem;

namespace ShellTest {

bool FakeSelectHelper::hasUnstarredPicture() const {
  return std::any_of(entries.begin(), entries.end(), [](const Entry& e) { return !e.starred; });
}

bool FakeSelectHelper::hasProcessingPicture() const {
  return std::any_of(entries.begin(), entries.end(), [](const Entry& e) { return e.processing; });
}

bool FakeSelectHelper::hasDisabledPicture() const {
  return std::any_of(entries.begin(), entries.end(), [](const Entry& e) { return e.disabled; });
}

bool FakeSelectHelper::hasImportedPicture() const {
  return std::any_of(entries.begin(), entries.end(), [](const Entry& e) { return e.imported; });
}

// The two numbers are only recorded, as in "okToSplitFromEvent 2 5"; the answer depends on the
// entries and splitAllowed alone.
bool FakeSelectHelper::okToSplitFromEvent(int eventIndex, int numPics) const {
  calls << QString("okToSplitFromEvent %1 %2").arg(eventIndex).arg(numPics);
  return !entries.empty() && splitAllowed;
}

void FakeSelectHelper::clearSelection() {
  calls << "clearSelection";
  entries.clear();
}

// A variant that holds no object is recorded as "?" and still adds an entry. Nothing filters
// duplicates, so selecting one item twice counts as two. The new entry keeps the defaults: pid 0,
// imported, story index 0.
void FakeSelectHelper::selectItem(const QVariant& item) {
  QObject* object = item.value<QObject*>();
  calls << "selectItem " + (object ? object->objectName() : QString("?"));
  Entry entry;
  entry.item = object;
  entries.push_back(entry);
}

// The null check matters because an entry whose item was destroyed, or never set, holds null and
// would otherwise match a null `item`.
bool FakeSelectHelper::IsSelected(const QObject* item) const {
  return std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return item && e.item == item; });
}

// Takes the entry added last, not the largest index: entries with story indices 5 and 2 answer 2.
// A test therefore adds its entries in picture order.
int FakeSelectHelper::GetLastSelectedEventIndex() { return entries.empty() ? -1 : entries.back().eventIndex; }

std::vector<int> FakeSelectHelper::GetSelectedPids() {
  std::vector<int> pids;
  for (const Entry& e : entries) pids.push_back(e.pid);
  return pids;
}

QMessageBox::StandardButton RecordingDialogs::ShowMessageBox(const MessageBoxRequest& request) {
  shown.push_back(request);
  if (answers.empty()) return DefaultButtonOf(request);
  const QMessageBox::StandardButton answer = answers.front();
  answers.pop_front();
  return answer;
}

// An empty string is what a cancelled file dialog returns.
QString RecordingDialogs::GetExistingDirectory(const FileDialogRequest& request) {
  fileDialogs.push_back(request);
  if (fileAnswers.empty()) return QString();
  const QString answer = fileAnswers.front();
  fileAnswers.pop_front();
  return answer;
}

// Shares one record and one answer queue with the folder dialog, so answers are queued in the
// order the dialogs open, whichever kind they are.
QString RecordingDialogs::GetSaveFileName(const FileDialogRequest& request) { return GetExistingDirectory(request); }

// On cancel `text` keeps the caller's value.
bool RecordingDialogs::GetText(const TextDialogRequest& request, QString& text) {
  textDialogs.push_back(request);
  if (textAnswers.empty()) return false;
  text = textAnswers.front();
  textAnswers.pop_front();
  return true;
}

Environment::Environment() : m_dialogs(std::make_shared<RecordingDialogs>()) {
  for (const char* folder : {"home", "data", "config", "cache", "runtime"}) fs::create_directories(Root() / folder);
  // The XDG rules demand a runtime folder that only its owner can access, and Qt checks this.
  fs::permissions(Root() / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  setenv("HOME", Home().c_str(), 1);
  setenv("XDG_DATA_HOME", (Root() / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (Root() / "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (Root() / "cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (Root() / "runtime").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("QT_QUICK_BACKEND", "software", 1);
  // No test reaches the desktop's session bus by mistake.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  // The framework keeps the settings folder it found first; each environment
  // gets its own.
  const QString config = QString::fromStdString((Root() / "config").string());
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config);
  SetLogPath(Root() / "log" / "log.txt");
  SetDialogProvider(m_dialogs);
}

Environment::~Environment() {
  SetDialogProvider(nullptr);
}

std::string Environment::LogText() const { return UtilTest::ReadFile(Root() / "log" / "log.txt"); }

std::unique_ptr<AppController> MakeController(LfeManagerFactory makeLfeManager, std::shared_ptr<ApplicationLinks> links) {
  // Static because a Qt application object keeps referring to argc and argv after this function
  // has returned.
  static int argc = 1;
  static char name[] = "kelvo_shell_test";
  static char* argv[] = {name, nullptr};
  auto app = std::make_unique<AppController>(argc, argv, std::move(makeLfeManager), std::move(links));
  // What start-up builds once the library is chosen: the program's.
  app->Parts().startUp = std::make_shared<ProgramStartUp>(*app, nullptr, nullptr);
  QCoreApplication::setOrganizationName("Kelvo, Inc.");
  QCoreApplication::setApplicationName("Kelvo");
  return app;
}

LfeManagerFactory PlainLfeManager() {
  return [](std::shared_ptr<QThreadPool> pool, qint64 budget) {
    return std::make_shared<LFEManager>(nullptr, std::move(pool), budget);
  };
}

// The scene is loaded before ConnectToRoot, which needs the new root. The result is null when the
// QML fails to load.
QObject* LoadRoot(AppController& app, const Environment& env, const char* qml) {
  const fs::path file = env.Root() / "root.qml";
  UtilTest::WriteFile(file, qml);
  app.MainView()->setSource(QUrl::fromLocalFile(QString::fromStdString(file.string())));
  app.ConnectToRoot();
  return app.MainView()->rootObject();
}

// A condition that already holds returns without running any events. After the deadline it is
// asked once more, so a change made by the last round still counts.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (!done()) {
    if (deadline.hasExpired()) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // processEvents alone can leave deleteLater objects alive when no outer event loop runs, so
    // their deletion is forced here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return true;
}

int RunStartUp(AppController& app, const std::function<void()>& whileRunning) {
  // Queued rather than called directly, since quit() has no effect before the event loop runs.
  QTimer::singleShot(0, &app, [whileRunning] {
    whileRunning();
    QCoreApplication::quit();
  });
  return app.StartApplicationPart1();
}

}  // namespace ShellTest
