#pragma once

// Helpers of the shell's tests: a fresh user environment (home, data,
// configuration, cache and runtime folders, the log) for each application
// object, a dialog provider that records and answers, and waits on the event
// loop.

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariant>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "pcapp/shell/app_controller.h"
#include "pcapp/shell/dialog_provider.h"
#include "util/util_test_support.h"

// Texts in test failures as text.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace ShellTest {

// Stands for the library view's selection helper: the QML operations the
// shell calls, answering from the flags of its pictures, and the C++ ones
// through the shell's hooks (Install). Records what the shell asks it to do.
class FakeSelectHelper : public QObject {
  Q_OBJECT

 public:
  struct Entry {
    int pid = 0;
    bool starred = false;
    bool processing = false;
    bool disabled = false;
    bool imported = true;
    int eventIndex = 0;
    QPointer<QObject> item;
  };

  // Routes the hooks of the C++ operations to the helper.
  void Install();

  Q_INVOKABLE int getNumberOfSelectedItems() const { return static_cast<int>(entries.size()); }
  Q_INVOKABLE bool hasUnstarredPicture() const;
  Q_INVOKABLE bool hasProcessingPicture() const;
  Q_INVOKABLE bool hasDisabledPicture() const;
  Q_INVOKABLE bool hasImportedPicture() const;
  Q_INVOKABLE bool okToSplitFromEvent(int eventIndex, int numPics);
  Q_INVOKABLE void clearSelection();
  Q_INVOKABLE void selectItem(QVariant item);

  bool IsSelected(const QObject* item) const;
  int LastSelectedEventIndex() const;
  std::vector<int> Pids() const;

  std::vector<Entry> entries;
  // What okToSplitFromEvent answers for a non-empty selection.
  bool splitAllowed = true;
  QStringList calls;

 signals:
  void hasDisabledPicChanged();
};

class RecordingDialogs : public DialogProvider {
 public:
  QMessageBox::StandardButton ShowMessageBox(const MessageBoxRequest& request) override;

  QString GetExistingDirectory(const FileDialogRequest& request) override;
  QString GetSaveFileName(const FileDialogRequest& request) override;
  bool GetText(const TextDialogRequest& request, QString& text) override;

  std::vector<MessageBoxRequest> shown;
  // Given in order; the box's default button once they run out.
  std::deque<QMessageBox::StandardButton> answers;
  // The file dialogs asked, and their answers in order (cancelled once they run out).
  std::vector<FileDialogRequest> fileDialogs;
  std::deque<QString> fileAnswers;
  // The text questions asked, and their answers in order (cancelled once
  // they run out).
  std::vector<TextDialogRequest> textDialogs;
  std::deque<QString> textAnswers;
};

// Points HOME and the XDG folders at fresh folders below one temporary
// folder (offscreen, software scene graph), the log into it, and installs a
// recording dialog provider; restores the dialog provider and clears the
// hooks when it goes.
class Environment {
 public:
  Environment();
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;
  ~Environment();

  const std::filesystem::path& Root() const { return m_root.Path(); }
  std::filesystem::path Home() const { return Root() / "home"; }
  // The per-user data folder (the default library).
  std::filesystem::path DataFolder() const { return Root() / "data" / "Kelvo"; }
  std::string LogText() const;
  RecordingDialogs& Dialogs() { return *m_dialogs; }

 private:
  UtilTest::TempDir m_root;
  std::shared_ptr<RecordingDialogs> m_dialogs;
};

// A controller whose settings store is the application's ("Kelvo, Inc." /
// "Kelvo"), as start-up part 1 would name it.
std::unique_ptr<AppController> MakeController();

// Replaces the main view's root by this QML text (written into the
// environment's folder) and connects the program to it; the new root.
QObject* LoadRoot(AppController& app, const Environment& env, const char* qml);

// Runs the event loop until `done` or the time runs out; the last value of `done`.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 20000);

// Runs start-up part 1 and, once the event loop runs, `whileRunning` inside
// it, then quits; the exit status of part 1.
int RunStartUp(AppController& app, const std::function<void()>& whileRunning);

// Whether `part` occurs in `text` (a log, a message).
inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// What a test scene's root recorded in its "calls" property.
inline QStringList Calls(QObject* root) { return root->property("calls").toStringList(); }

}  // namespace ShellTest
