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
#include "pcapp/shell/application_parts.h"
#include "pcapp/shell/camera_parts.h"
#include "pcapp/shell/dialog_provider.h"
#include "pcapp/shell/export_parts.h"
#include "pcapp/shell/processing_parts.h"
#include "pcapp/shell/viewer_parts.h"
#include "pcapp/ui/selection_items.h"
#include "util/util_test_support.h"

// Texts in test failures as text.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace ShellTest {

// Stands for the library view's selection helper: the operations of
// ISelectionItems, answering from the flags of its pictures. Records what the
// shell asks it to do.
class FakeSelectHelper : public QObject, public ISelectionItems {
  Q_OBJECT
  Q_INTERFACES(ISelectionItems)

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

  int getNumberOfSelectedItems() const override { return static_cast<int>(entries.size()); }
  bool hasUnstarredPicture() const override;
  bool hasProcessingPicture() const override;
  bool hasDisabledPicture() const override;
  bool hasImportedPicture() const override;
  bool okToSplitFromEvent(int eventIndex, int numPics) const override;
  void clearSelection() override;
  void selectItem(const QVariant& item) override;
  void EmitHasDisabledPicChanged() override { emit hasDisabledPicChanged(); }

  bool IsSelected(const QObject* item) const override;
  int GetLastSelectedEventIndex() override;
  std::vector<int> GetSelectedPids() override;

  std::vector<Entry> entries;
  // What okToSplitFromEvent answers for a non-empty selection.
  bool splitAllowed = true;
  // Written by the questions too, which are const as the shell sees them.
  mutable QStringList calls;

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
// recording dialog provider; restores the dialog provider when it goes.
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
// "Kelvo"), as start-up part 1 would name it; of its parts it has only the
// program's start-up parts (what is built once the library is chosen) and,
// without a factory, no engine manager. Without links it makes its own.
std::unique_ptr<AppController> MakeController(LfeManagerFactory makeLfeManager = {},
                                              std::shared_ptr<ApplicationLinks> links = {});
// An engine manager on the processing pool, without the cameras' calibration.
LfeManagerFactory PlainLfeManager();

// Parts whose operations do what the test sets, nothing (none, false, 0)
// where it sets nothing.
struct FakeCameras : ICameraParts {
  std::function<bool(Library&)> libraryReady;
  std::function<void(std::function<void(std::shared_ptr<Camera>)>)> listen;
  std::function<void(QObject*, std::shared_ptr<Camera>, Library*)> attached;
  std::function<void(QObject*, TarBall&)> collectLogs;

  bool LibraryReady(Library& library) override { return libraryReady && libraryReady(library); }
  void Listen(std::function<void(std::shared_ptr<Camera>)> callback) override {
    if (listen) listen(std::move(callback));
  }
  void Attached(QObject* item, std::shared_ptr<Camera> camera, Library* library, IPictureJobs*) override {
    if (attached) attached(item, std::move(camera), library);
  }
  void CollectLogs(QObject* item, TarBall& tarBall) override {
    if (collectLogs) collectLogs(item, tarBall);
  }
};

struct FakeExports : IExportParts {
  std::function<int(const std::vector<PictureHandle>&, const QString&, const QByteArray&, bool)> start;
  std::function<void()> cancelAll;

  int Start(const std::vector<PictureHandle>& pictures, const QString& target, const QByteArray& prefix, bool jpeg,
            QQuickItem*) override {
    return start ? start(pictures, target, prefix, jpeg) : -1;
  }
  void CancelAll() override {
    if (cancelAll) cancelAll();
  }
};

struct FakeProcessing : IPictureProcessing {
  // Each by the picture's id.
  std::function<void(int)> generateThumbnail, reprocessPicture, cancelPicture, prioritizePicture;
  std::function<void()> cancelAllProcessing;
  std::function<int(int)> processPictures;

  void GenerateThumbnail(int pid) override { Call(generateThumbnail, pid); }
  void ReprocessPicture(int pid) override { Call(reprocessPicture, pid); }
  void CancelPicture(const PictureHandle& picture) override { Call(cancelPicture, picture->GetPid()); }
  void CancelAllProcessing() override {
    if (cancelAllProcessing) cancelAllProcessing();
  }
  void PrioritizePicture(int pid) override { Call(prioritizePicture, pid); }
  int ProcessPictures(int kind) override { return processPictures ? processPictures(kind) : 0; }
  void ShowProcessPicturesDialog(bool) override {}

 private:
  static void Call(const std::function<void(int)>& operation, int pid) {
    if (operation) operation(pid);
  }
};

struct FakeViewer : IViewerParts {
  std::function<bool(QObject*)> isPictureViewer;
  std::function<void(QObject*)> connectPlayer, pictureProcessed;
  std::function<bool(QObject*, const Picture&)> showsPicture;
  std::function<void()> clearPlayerImageController, suppressPerspective;

  bool IsPictureViewer(QObject* item) override { return isPictureViewer && isPictureViewer(item); }
  void ConnectPlayer(QObject* viewer) override {
    if (connectPlayer) connectPlayer(viewer);
  }
  bool ShowsPicture(QObject* viewer, const Picture& picture) override {
    return showsPicture && showsPicture(viewer, picture);
  }
  bool ShowsBrokenPicture(QObject*) override { return false; }
  void PictureProcessed(QObject* viewer) override {
    if (pictureProcessed) pictureProcessed(viewer);
  }
  void ClearPlayerImageController(QWidget*) override {
    if (clearPlayerImageController) clearPlayerImageController();
  }
  void SuppressPerspective(QWidget*) override {
    if (suppressPerspective) suppressPerspective();
  }
};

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
