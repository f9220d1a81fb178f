#pragma once

// Helpers of the shell's tests: a fresh user environment (home, data,
// configuration, cache and runtime folders, the log) for each application
// object, a dialog provider that records and answers, and waits on the event
// loop.

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pcapp/shell/app_controller.h"
#include "pcapp/shell/dialog_provider.h"
#include "util/util_test_support.h"

namespace ShellTest {

class RecordingDialogs : public DialogProvider {
 public:
  QMessageBox::StandardButton ShowMessageBox(const MessageBoxRequest& request) override;

  QString GetExistingDirectory(const FileDialogRequest& request) override;
  QString GetSaveFileName(const FileDialogRequest& request) override;

  std::vector<MessageBoxRequest> shown;
  // Given in order; the box's default button once they run out.
  std::deque<QMessageBox::StandardButton> answers;
  // The file dialogs asked, and their answers in order (cancelled once they run out).
  std::vector<FileDialogRequest> fileDialogs;
  std::deque<QString> fileAnswers;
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

// Runs the event loop until `done` or the time runs out; the last value of `done`.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 20000);

// Runs start-up part 1 and, once the event loop runs, `whileRunning` inside
// it, then quits; the exit status of part 1.
int RunStartUp(AppController& app, const std::function<void()>& whileRunning);

}  // namespace ShellTest
