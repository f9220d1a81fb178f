#pragma once

// The application object and the hub of the shell. Its life is the program's
// (the program object, program.h, builds it):
//   constructor: start line, framework messages into the log, plug-in paths,
//     processing sizing, the processing pool and the engine task manager;
//   IsAnotherInstanceRunning: a second instance raises the first and ends;
//   StartApplicationPart1: names, quit hook, start counter, then
//   ChooseLibraryAndStart: the default-library check; with Ctrl held or no
//     usable library, the library selection runs its event loop first and
//     its choice starts part 2 inside that loop;
//   StartApplicationPart2: library, QML types, main view and player,
//     thumbnail jobs, context properties, main window (each built by the
//     start-up parts the composition hands in), main.qml, the root's
//     hand-over, update check, supported versions, event loop;
//   SlotAboutToQuit: settings saved, then the end (QuitProgram): windows
//     hidden, background work stopped, library closed, single-instance lock
//     given up, and only then the windows deleted;
//   Quit: once the event loop has ended, the end if it has not run (no loop
//     ran to its end), the loop's status returned;
//   destructor: windows released (again), update check cleaned up, background work cancelled and awaited, the deletions
//     deferred since the event loop's end run, then the long-lived objects in
//     reverse order of creation.
// The controller is exposed to QML as "app". Everything runs on the GUI
// thread except where a member says otherwise.
//
// Its members are written by concern: the life cycle above and the library
// selection (app_controller.cpp), the main view's root and the parts it names
// (app_controller_parts.cpp), what QML calls (app_controller_qml.cpp),
// the menus and their commands (app_controller_menus.cpp,
// app_controller_commands.cpp), the first-time-use counters
// (app_controller_ftu.cpp) and the settings with the supported-versions table
// (app_controller_settings.cpp). What it is built with and what each part
// it builds is handed comes from the program object (program.cpp).

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <QApplication>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QVariant>

#include "pcapp/library/picture.h"
#include "pcapp/server/network_factory.h"
#include "pcapp/shell/shell_parts.h"
#include "pcapp/shell/single_instance.h"
#include "pcapp/shell/supported_versions.h"
#include "pcapp/shell/update_checker.h"
#include "pcapp/ui/image_provider_url.h"
#include "pcapp/ui/mouse_wheel_handler.h"

class ApplicationLinks;
class AppView;
class Camera;
class LFEManager;
class LibMgmtView;
class LibMgmtWindow;
class Library;
class MainWindow;
class QAction;
class QQmlEngine;
class QQuickItem;
class QThreadPool;
class QWheelEvent;
class QuitSignals;
class ThumbnailJobManager;

// Seconds that perspective processing of one picture takes with that many
// pool threads, as the process-pictures dialog estimates it.
int ParallaxSecondsPerPicture(int poolSize);

// The first-time-use counters (settings group "Ftu"), by QML dialog type.
struct FtuRequirement {
  enum class Kind { CountBelow, ExactStep };
  const char* qmlName;
  const char* settingsKey;
  Kind kind;
  int required;
};
inline constexpr FtuRequirement kFtuRequirements[] = {
    {"welcomeTutorial", "welcomeTutorialViewCount", FtuRequirement::Kind::CountBelow, 2},
    {"batchProcessDialog", "batchProcessViewCount", FtuRequirement::Kind::CountBelow, 2},
    {"filtersPanel", "filtersPanelViewCount", FtuRequirement::Kind::ExactStep, 3},
};

class AppController : public QApplication {
  Q_OBJECT
  Q_PROPERTY(float playerX READ playerX WRITE setPlayerX)
  Q_PROPERTY(float playerY READ playerY WRITE setPlayerY)
  Q_PROPERTY(float playerWidth READ playerWidth WRITE setPlayerWidth)
  Q_PROPERTY(float playerHeight READ playerHeight WRITE setPlayerHeight)

 public:
  // Without an engine factory the controller has no engine manager. It
  // answers the links (what the parts below the shell call up to) while it
  // lives; without links handed in it makes its own.
  AppController(int& argc, char** argv, LfeManagerFactory makeLfeManager = {},
                std::shared_ptr<ApplicationLinks> links = {});
  ~AppController() override;

  // Shared with each part that may outlive the controller (a camera thread,
  // an image controller still held by engine work): after the controller has
  // gone they answer nothing, and stay valid as long as one holds them.
  const std::shared_ptr<ApplicationLinks>& Links() const { return m_links; }

  // The parts it calls down into, as the composition handed them in (a test
  // replaces those it watches); none before.
  void SetParts(ShellParts parts) { m_parts = std::move(parts); }
  ShellParts& Parts() { return m_parts; }

  // The running application object; the main view takes its controller so.
  // Everything else is handed the controller, or the part it needs.
  static AppController* Instance();

  // Start-up (each answers the exit status that main passes on).
  bool IsAnotherInstanceRunning();
  int StartApplicationPart1();
  int ChooseLibraryAndStart();
  // The default library is usable, or this is the first run (sets firstUse);
  // shows why not otherwise.
  bool CheckDefaultLibrary();
  int StartApplicationPart2();
  // Connects the program to the main view's root: its functions and signals,
  // the picture view and camera items it names, its minimum size. It is the
  // one place where what the root's QML made (the web session, the camera
  // item, the picture viewers) is taken over: the start-up parts' ConnectRoot
  // hands those items what they call. Start-up does it after loading
  // main.qml; again after the view loads another root.
  void ConnectToRoot();
  // Logs "Critical error: <text>" ("Unknown." without text), tells the user
  // and answers -1.
  int ShowCriticalError(const char* text);
  // Deletes the windows (only once part 2 has made them) and gives up the
  // single-instance lock.
  void ReleaseWindows();
  // After the event loop returned `status`: the end of the program, unless
  // it ran at aboutToQuit; returns `status`, and the destructor does the
  // rest.
  int Quit(int status);
  // The program ends its process right after its event loop (RunKelvo):
  // the end at aboutToQuit then takes the windows off the window system and
  // leaves their objects to the process's end, instead of deleting them.
  void SetProcessEndsAtQuit(bool ends) { m_processEndsAtQuit = ends; }

  // An exception thrown by an event handler ends the program through
  // ShowCriticalError and status -1 instead of passing through the framework.
  bool notify(QObject* receiver, QEvent* event) override;

  // The supported-versions table; any thread.
  void SetSupportedVersions(const QString& text, bool merge, bool store);
  void LoadSupportedVersions();
  int CheckCameraVersion(const QString& version) const;

  // Processing limits computed at construction.
  int Workers() const { return m_workers; }
  int PoolSize() const { return m_poolSize; }

  // Operations for the rest of the application.
  QWidget* GetPlayer() const { return m_player; }
  std::shared_ptr<LFEManager> GetLfeManager() const { return m_lfeManager; }
  std::shared_ptr<ThumbnailJobManager> GetThumbnailJobManager() const { return m_thumbnailJobManager; }
  // Asks the thumbnail jobs for that picture's thumbnail; a negative id is none.
  void GenerateThumbnail(int pid);
  // The picture view's "mainPicture" once its "carouselArea" exists; else null.
  QObject* FindMainPicture() const;
  QQmlEngine* QmlEngine() const;
  bool ShowStarIcons() const { return m_showStarIcons; }
  bool ShowPSIcons() const { return m_showPSIcons; }
  // True without a main view, when the root's canQuit() cannot be called, or
  // when it says so.
  bool CanQuit();
  Library* GetLibrary() const { return m_library.get(); }
  AppView* MainView() const { return m_mainView; }
  MainWindow* GetMainWindow() const { return m_mainWindow; }
  LibMgmtWindow* GetLibMgmtWindow() const { return m_libMgmtWindow; }
  LibMgmtView* GetLibMgmtView() const { return m_libMgmtView; }
  // How the Ctrl key is read at start (the framework's query by default;
  // offscreen it never reports a key).
  void SetModifierQuery(std::function<Qt::KeyboardModifiers()> query) { m_queryModifiers = std::move(query); }
  SingleInstance& Instances() { return m_singleInstance; }
  UpdateChecker& Updater() { return m_updater; }
  QString LibraryPath() const { return m_libraryPath; }
  QString LibraryName() const { return m_libraryName; }

  // The folder the last export went to ("Export" / "lastDirectory"), else the
  // folder holding the user's pictures folder; the pictures folder when that
  // folder is gone. Cached after the first call.
  QString LastExportDirectory();
  // Remembers the folder holding `path`.
  void SetLastExportDirectory(const QString& path);
  // Whether `folder` holds any of the `count` names prefix + index + suffix.
  static bool ExportFilesExist(const QString& folder, const QString& prefix, const QString& suffix, int count);

  // Settings read by the menus.
  static bool ReadShowStarIconSetting();
  static bool ReadShowPSIconSetting();
  static bool ReadProModeSetting();
  void SaveWindowSettings();
  void RestoreWindowSettings();

  // The menu actions whose state or text changes after the menus are made;
  // null until then (and "Export..." without pro mode).
  struct MenuActions {
    QAction* about = nullptr;
    QAction* checkUpdate = nullptr;
    QAction* signIn = nullptr;
    QAction* selectAll = nullptr;
    QAction* clearSelection = nullptr;
    QAction* deleteSelected = nullptr;
    QAction* expandAll = nullptr;
    QAction* collapseAll = nullptr;
    QAction* moveToNewStory = nullptr;
    QAction* viewPicture = nullptr;
    QAction* starPicture = nullptr;
    QAction* sharePictures = nullptr;
    QAction* rotateClockwise = nullptr;
    QAction* rotateCounterclockwise = nullptr;
    QAction* processParallax = nullptr;
    QAction* removeParallax = nullptr;
    QAction* batchProcess = nullptr;
    QAction* cancelAllProcessing = nullptr;
    QAction* cancelSelectedProcessing = nullptr;
    QAction* exportPictures = nullptr;
    QAction* showAll = nullptr;
    QAction* showStarred = nullptr;
    QAction* showParallax = nullptr;
    QAction* starIconToggle = nullptr;
    QAction* psIconToggle = nullptr;
    QAction* pictureDepthToggle = nullptr;
    QAction* filtersToggle = nullptr;
    QAction* infoToggle = nullptr;
    QAction* welcomeTutorial = nullptr;
    QAction* depthHelp = nullptr;
    QAction* filterHelp = nullptr;
    QAction* deleteAsk = nullptr;
    QAction* deleteNever = nullptr;
    QAction* deleteAlways = nullptr;
  };
  MenuActions& Actions() { return m_actions; }
  // Builds the menu bar of the main window and connects the root's state
  // signals to the state slots; once, after the root exists.
  void CreateMenus();
  // Enables each kept menu action by its rule over the state the root
  // reported and the selection; names the sign-in entry.
  void UpdateMenuStates();
  // Looks up the library view's selection helper again when the one found
  // before, or the root it was found under, has gone.
  void RefreshSelectHelper();
  // Tells QML that the selection's disabled state changed.
  void EmitSelectionDisabledChanged();
  // Exports the pictures (in picture order) as light-field files or JPEG
  // images: one to a chosen file, several to a chosen folder.
  void ExportLfpFiles(const std::vector<PictureHandle>& pictures);
  void ExportJpegFiles(const std::vector<PictureHandle>& pictures);

  float playerX() const;
  float playerY() const;
  float playerWidth() const;
  float playerHeight() const;
  void setPlayerX(float x);
  void setPlayerY(float y);
  void setPlayerWidth(float width);
  void setPlayerHeight(float height);

 signals:
  void depthToggled();
  void drawTilesToggled();
  void refocusTypeToggled();
  void highQualityRefocusToggled();
  void updateProgress(QVariant uid, QVariant text, QVariant percentage);
  void progressComplete(QVariant uid);
  // Emitted on the camera listener's thread; received queued.
  void cameraAttached(std::shared_ptr<Camera> camera);
  // The two points of the end that tests hold it at: the background work
  // has stopped and the library is about to close; the library is closed,
  // the locks are given up, and the windows are about to go.
  void backgroundWorkStopped();
  void teardownStarting();

 public slots:
  void SlotAboutToQuit();
  void SlotImportPictures();
  void SlotExportPictures();
  void SlotAbout();
  void SlotSignin();
  void SlotUiInteractionAllowed(bool allowed);
  void SlotAppInEventView(bool inEventView);
  void SlotAppInStarredMode(bool inStarMode);
  void SlotAppInParallaxMode(bool inParallaxMode);
  void SlotFilterProcessingChanged(bool filterIsProcessing);
  void SlotPicInfoStateChanged(bool shown);
  void SlotPicFilterStateChanged(bool shown);
  void SlotShowDepthChanged(bool shown);
  void SlotShowStarIconChanged(bool shown);
  void SlotShowParallaxIconChanged(bool shown);
  void SlotFtuInProgressChanged(bool shown);
  void SlotLoginState(bool loggedin);
  void SlotReprocess();
  void SlotSuppressParallax();
  void SlotProcessForParallax();
  void SlotCancelProcessing();
  void SlotCancelSelectedProcessing();
  void SlotSelectedCountChanged(int numSelected);
  void SlotSetUpdateServer(QAction* action);
  void SlotSupport();
  void SlotFeedback();
  void SlotSaveLogs();
  void SlotReloadLFEConfig();
  void SlotMovePicsToNewEventAction();
  void SlotSetDeleteAfterImportOption(QAction* action);
  void SlotCameraAttached(std::shared_ptr<Camera> camera);
  void SlotLaunchProcessPicturesDialogFromMenu();
  void SlotDepthIndicatorEducation();
  void SlotFilterHelp();
  void SlotThumbnailCancelled(int pid);
  void SlotCheckUpdate();
  void SlotExportFinished(int id);
  void SlotExportError(int id);
  void SlotExportJPGProgress(int id, float progress);
  void SlotExportProgress(int id, float progress);
  void SlotReadyChanged();
  void SlotBackupStatus(bool inProgress);
  void SlotShowFtuParallax();
  // The library view's wheel handler gets the main view's wheel events; null
  // is ignored.
  void RegisterEventViewWheelHandler(MouseWheelHandler* handler);
  // Offers a wheel event of the main view at its scene position to that
  // handler: whether it took it (false without one).
  bool HandleEventViewWheelEvent(QPointF scenePosition, QWheelEvent* event);
  void SlotUpdateBeforeShow();

 public:
  Q_INVOKABLE void toggleFpsCounter();
  Q_INVOKABLE void pictureSelected(QVariant picture);
  Q_INVOKABLE void setPictureViewMode(bool inPicView);
  Q_INVOKABLE void setCursorForObject(QQuickItem* object, QString shape);
  Q_INVOKABLE void clearCookies();
  Q_INVOKABLE void openFileBrowser(QString path);
  // The list of the files a folder import left out ("name: reason" lines
  // under `text`, which says how many), in an information box.
  Q_INVOKABLE void showImportLeftOut(QString text, QString details);
  Q_INVOKABLE void deletePictures(QVariant selector);
  Q_INVOKABLE int getInitialThumbSize();
  Q_INVOKABLE QVariant getEventObjectUnderCoordinates(int x, int y, QString type);
  Q_INVOKABLE void setDeleteAfterImportMenuOption(bool doDelete, bool remember);
  Q_INVOKABLE QVariant getSetting(QString key, QVariant defaultValue);
  Q_INVOKABLE void setSetting(QString key, QVariant value);
  Q_INVOKABLE void setInitialLoadingComplete();
  Q_INVOKABLE void checkUpdate();
  Q_INVOKABLE bool isConnectedToNetwork();
  Q_INVOKABLE int getDurationToProcessSinglePictureForParallax();
  Q_INVOKABLE void HandleEventViewEmptyChange(bool isEmpty);
  Q_INVOKABLE int ProcessForParallax(int kind);
  // The library selection's three ways on: another existing library folder,
  // the library at an index of the list, a new library. Each asks through the
  // dialogs and, when the user gets to a library, hides the selection and
  // starts part 2; chooseLibrary answers false when it did not.
  Q_INVOKABLE void otherLibrary();
  Q_INVOKABLE bool chooseLibrary(int index);
  Q_INVOKABLE void createNewLibrary();
  Q_INVOKABLE void ShowPlayer();
  Q_INVOKABLE void HidePlayer();
  Q_INVOKABLE void ConnectPlayerToController();
  Q_INVOKABLE void DisconnectPlayerFromController();
  Q_INVOKABLE bool NeedToShowFtu(int ftuDialogType);
  Q_INVOKABLE void SetFtuUsage(int ftuDialogType, bool completedRequirement);
  Q_INVOKABLE void LoadPlayerFtu(int page);
  Q_INVOKABLE void UploadMetrics(QQuickItem* serverSession, bool force);
  Q_INVOKABLE bool IsFirstTimeUse() const { return m_firstUse; }
  Q_INVOKABLE bool appVersionSupported() const;
  Q_INVOKABLE bool HasVersionInformation() const;

 private:
  QObject* Root() const;
  void SetMenuText(QAction* action, bool shown, const char* hide, const char* show);
  // Stores the icons' visibility, names the menu entry after it and repaints.
  void IconVisibilityChanged(const char* key, QAction* action, bool shown, const char* hide, const char* show,
                             bool& flag);
  // The pictures selected in the root's selection area, in picture order.
  std::vector<PictureHandle> RootSelectionPictures() const;
  // An export of the pictures: the dialogs, then the export and its
  // progress line.
  void ExportFiles(const std::vector<PictureHandle>& pictures, bool jpeg);
  int StartExport(const std::vector<PictureHandle>& pictures, const QString& target, const QByteArray& prefix,
                  bool jpeg);
  // The library's thumbnail job manager, as the start-up parts make it. It
  // starts held: ReleaseThumbnailJobsOnceShown lets it go.
  void CreateThumbnailJobManager();
  // Releases the thumbnail jobs once the main window is first exposed (at
  // the latest five seconds after it was shown, for a window that
  // starts minimised or is never mapped).
  void ReleaseThumbnailJobsOnceShown();
  // Before the library goes: cancels what runs on it and waits for the pools.
  void StopBackgroundWork();
  // The program's end (QuitProgram), once: the windows off the screen, the
  // work stopped, the library closed, the lock given up, then the windows
  // deleted.
  void EndProgram();
  // The event loop's status; an exception that leaves it is a critical
  // error (-1).
  int RunEventLoop();
  // Step 4 of ChooseLibraryAndStart: the selection window and its loop.
  int RunLibrarySelection();
  // The user reached a library at `path`: it becomes the current one, the
  // selection goes and part 2 starts.
  void StartWithChosenLibrary(const QString& path);

  MainWindow* m_mainWindow = nullptr;
  AppView* m_mainView = nullptr;
  LibMgmtWindow* m_libMgmtWindow = nullptr;
  LibMgmtView* m_libMgmtView = nullptr;
  QWidget* m_player = nullptr;
  MenuActions m_actions;
  QString m_legalText;
  QString m_softwareAgreement;
  QString m_lastExportDirectory;
  QString m_libraryPath;
  QString m_libraryName;
  bool m_started = false;
  bool m_interactionAllowed = true;
  bool m_inEventView = true;
  bool m_inStarMode = false;
  bool m_inParallaxMode = false;
  bool m_filterIsProcessing = false;
  bool m_ftuInProgress = false;
  bool m_loggedIn = false;
  bool m_showStarIcons = false;
  bool m_showPSIcons = false;
  int m_numSelected = 0;
  bool m_initialLoadingComplete = false;
  QPointer<QObject> m_selectHelper;
  QPointer<QObject> m_selectHelperRoot;
  bool m_cameraListening = false;
  std::unique_ptr<Library> m_library;
  QPointer<QObject> m_pictureView;
  QPointer<QObject> m_cameraItem;
  std::shared_ptr<ThumbnailJobManager> m_thumbnailJobManager;
  NetworkFactory m_networkFactory;
  std::shared_ptr<LFEManager> m_lfeManager;
  // Waited for at quit, whoever holds it then.
  std::weak_ptr<QThreadPool> m_processingPool;
  bool m_proMode = false;
  SingleInstance m_singleInstance;
  int m_workers = 0;
  int m_poolSize = 0;
  // Not owned: the library view's item, null once it goes.
  QPointer<MouseWheelHandler> m_eventViewWheelHandler;
  UpdateChecker m_updater;
  QuitSignals* m_quitSignals = nullptr;
  SupportedVersions m_supportedVersions;
  bool m_startedFromSelection = false;
  bool m_firstUse = false;
  bool m_ended = false;
  bool m_processEndsAtQuit = false;
  std::function<Qt::KeyboardModifiers()> m_queryModifiers;
  ShellParts m_parts;
  std::shared_ptr<ApplicationLinks> m_links;
};
