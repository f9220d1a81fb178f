// The menu bar of the main window and the state that enables its entries:
// the root reports its mode, the selection's size and the first-time tour
// through signals; each slot stores the value and updates the menus.

#include <QAction>
#include <QActionGroup>
#include <QDesktopServices>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QUrl>

#include "pcapp/library/library_mgmt_helper.h"
#include "pcapp/server/endpoints.h"
#include "pcapp/shell/app_controller.h"
#include "pcapp/shell/app_view.h"
#include "pcapp/shell/application_parts.h"
#include "pcapp/shell/dialog_provider.h"
#include "pcapp/shell/main_window.h"
#include "pcapp/shell/processing_parts.h"
#include "pcapp/shell/program_look.h"
#include "pcapp/shell/program_handlers.h"
#include "pcapp/shell/qml_calls.h"
#include "pcapp/shell/selection.h"
#include "pcapp/shell/viewer_parts.h"
#include "pcapp/ui/scene_query.h"

namespace {

// SlotSetDeleteAfterImportOption writes the same key as a literal of its own. The two must stay
// equal, or a stored choice is not the one checked at the next start.
constexpr char kDeleteAfterImportKey[] = "Preferences/Camera/DeleteAfterImport";

// The bar's own rules; its menus take the menus' sheet.
constexpr char kMenuBarStyle[] =
    "QMenuBar { background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #242424, stop: 1 #1A1A1A); }"
    "QMenuBar::item { color: #7B7B7B; background: transparent; }"
    "QMenuBar::item:selected { color: #C0C0C0; background: #303030; }"
    "QMenuBar::item:pressed { color: #E0E0E0;"
    " background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #353535, stop: 1 #303030); }";

// The root's state signals and the slots that keep the menus in step.
struct StateConnection {
  // Both texts are looked up by name at run time, so the compiler notices no misspelling. The
  // argument types must agree within a pair.
  const char* signal;
  const char* slot;
};
constexpr StateConnection kStateConnections[] = {
    {"uiInteractionAllowed(bool)", "SlotUiInteractionAllowed(bool)"},
    {"appInEventView(bool)", "SlotAppInEventView(bool)"},
    {"appInStarredMode(bool)", "SlotAppInStarredMode(bool)"},
    {"appInParallaxMode(bool)", "SlotAppInParallaxMode(bool)"},
    {"appFilterInProgress(bool)", "SlotFilterProcessingChanged(bool)"},
    {"ftuInProgressChanged(bool)", "SlotFtuInProgressChanged(bool)"},
    {"loginState(bool)", "SlotLoginState(bool)"},
    {"selectedCountChanged(int)", "SlotSelectedCountChanged(int)"},
    {"infoStateChanged(bool)", "SlotPicInfoStateChanged(bool)"},
    {"filterStateChanged(bool)", "SlotPicFilterStateChanged(bool)"},
    {"showDepthChanged(bool)", "SlotShowDepthChanged(bool)"},
    {"showStarIconsChanged(bool)", "SlotShowStarIconChanged(bool)"},
    {"showParallaxIconsChanged(bool)", "SlotShowParallaxIconChanged(bool)"},
};

// Accepts null because not all entries need to exist: the export entry, for one, is created only
// in pro mode.
void SetEnabled(QAction* action, bool enabled) {
  if (action) action->setEnabled(enabled);
}

// Gives an empty string when the resource cannot be opened. The caller chooses the encoding,
// because the two texts of the about dialog are stored differently.
QString ReadResourceText(const QString& path, bool utf8) {
  // A resource stored compressed is decompressed by QFile.
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QString();
  const QByteArray bytes = file.readAll();
  return utf8 ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
}

}  // namespace

// Builds the bar from left to right and keeps in m_actions the entries whose state or text changes
// later. The enabled flags given here are only first values, which hold until UpdateMenuStates
// runs; this method does not call it.
void AppController::CreateMenus() {
  if (!m_mainWindow) return;
  QMenuBar* bar = m_mainWindow->menuBar();
  QObject* root = Root();
  MenuActions& a = m_actions;

  // An entry whose trigger is a function of the root, found by name when it
  // fires (the view may load another root meanwhile).
  const auto rootEntry = [this](QMenu* menu, const char* text, const char* shortcut, const char* function,
                                bool enabled) {
    // The lambda stores the function name as a bare pointer, so it must be a string that lives as
    // long as the action. The literals passed below do. A null shortcut leaves the entry without
    // one.
    QAction* action = menu->addAction(tr(text));
    if (shortcut) action->setShortcut(QKeySequence(QString::fromLatin1(shortcut)));
    connect(action, &QAction::triggered, this, [this, function] { CallQml(Root(), function); });
    action->setEnabled(enabled);
    return action;
  };
  const auto slotEntry = [this](QMenu* menu, const char* text, const char* shortcut, void (AppController::*slot)(),
                                bool enabled) {
    QAction* action = menu->addAction(tr(text));
    if (shortcut) action->setShortcut(QKeySequence(QString::fromLatin1(shortcut)));
    // Connected straight to the member function; the checked flag that triggered carries is
    // dropped, since these slots take no argument.
    connect(action, &QAction::triggered, this, slot);
    action->setEnabled(enabled);
    return action;
  };

  QMenu* file = bar->addMenu(tr("File"));
  // Not kept in m_actions, so UpdateMenuStates does not touch it: in pro mode the import entry
  // stays enabled, even during the first-time tour.
  if (m_proMode) slotEntry(file, "Import from folder...", "Ctrl+Shift+F", &AppController::SlotImportPictures, true);
  a.about = slotEntry(file, "About Kelvo", nullptr, &AppController::SlotAbout, true);
  // On macOS the role moves the entry to the application menu, whatever menu it was added to. The
  // two entries below are placed there by their role as well.
  a.about->setMenuRole(QAction::AboutRole);
  a.checkUpdate = slotEntry(file, "Check for Update...", nullptr, &AppController::SlotCheckUpdate, true);
  a.checkUpdate->setMenuRole(QAction::ApplicationSpecificRole);
  // Read before the next entry is made, because its text depends on it. Without a root the user
  // counts as signed out, and later changes arrive through SlotLoginState.
  m_loggedIn = root && root->property("userLoggedIn").toBool();
  a.signIn = slotEntry(file, m_loggedIn ? "Sign Out" : "Sign In...", nullptr, &AppController::SlotSignin, true);
  a.signIn->setMenuRole(QAction::ApplicationSpecificRole);
  file->addSeparator();
  QAction* exit = file->addAction("E&xit");
  exit->setShortcut(QKeySequence());
  // Leaves through the window's own close, so the exit entry and the window's close button take
  // the same way.
  connect(exit, &QAction::triggered, m_mainWindow, &QWidget::close);

  QMenu* edit = bar->addMenu(tr("Edit"));
  a.selectAll = rootEntry(edit, "Select All", "Ctrl+A", "editMenuSelectAll", true);
  a.clearSelection = rootEntry(edit, "Clear Selection", "Ctrl+Shift+A", "editMenuClearSelection", true);
  edit->addSeparator();
  a.deleteSelected = rootEntry(edit, "Delete", nullptr, "editMenuDelete", false);
  // Backspace alone: the Delete key stays with the text fields.
  a.deleteSelected->setShortcuts({QKeySequence(Qt::Key_Backspace)});
  edit->addSeparator();
  QMenu* deleteAfterImport = edit->addMenu(tr("Delete Pictures After Import"));
  // The submenu owns the group. Being exclusive, it clears the old check mark when another choice
  // is made.
  auto* group = new QActionGroup(deleteAfterImport);
  group->setExclusive(true);
  {
    // The data number is what gets stored, and member tells which field of m_actions receives the
    // action.
    QSettings settings;
    const struct {
      const char* text;
      int data;
      QAction** member;
    } choices[] = {
        {"Ask Me", 0, &a.deleteAsk}, {"Always Delete", 1, &a.deleteAlways}, {"Never Delete", 2, &a.deleteNever}};
    for (const auto& choice : choices) {
      QAction* action = deleteAfterImport->addAction(tr(choice.text));
      action->setCheckable(true);
      action->setData(choice.data);
      group->addAction(action);
      // With nothing stored, "Ask Me" reads its default and is the one checked.
      const QVariant stored =
          choice.data == 0 ? settings.value(kDeleteAfterImportKey, 0) : settings.value(kDeleteAfterImportKey);
      // A stored 2 checks only "Never Delete". A stored 5 matches no choice and leaves all three
      // unchecked, while text that is no number reads as 0 and checks "Ask Me".
      action->setChecked(stored.isValid() && stored.toInt() == choice.data);
      *choice.member = action;
    }
  }
  // The group's signal comes from a choice by the user, not from setChecked, so setting the first
  // check mark above stores nothing.
  connect(group, &QActionGroup::triggered, this, &AppController::SlotSetDeleteAfterImportOption);

  QMenu* stories = bar->addMenu(tr("Stories"));
  a.expandAll = rootEntry(stories, "Expand All Stories", "Ctrl+E", "eventMenuExpandAll", true);
  a.collapseAll = rootEntry(stories, "Collapse All Stories", "Ctrl+Shift+E", "eventMenuCollapseAll", true);
  stories->addSeparator();
  // A slot instead of a function of the root, because the target story must be worked out from the
  // selection before QML is called.
  a.moveToNewStory =
      slotEntry(stories, "Move to New Story", nullptr, &AppController::SlotMovePicsToNewEventAction, true);

  QMenu* pictures = bar->addMenu(tr("Pictures"));
  // Whether selected pictures are processing or disabled can change while the selection stays the
  // same. Asking again just before the menu opens keeps its entries up to date.
  connect(pictures, &QMenu::aboutToShow, this, &AppController::SlotUpdateBeforeShow);
  a.viewPicture = rootEntry(pictures, "View", "Return", "pictureMenuView", false);
  a.starPicture = rootEntry(pictures, "Star/Unstar", "Space", "pictureMenuStar", false);
  a.sharePictures = rootEntry(pictures, "Share...", "Ctrl+Return", "pictureMenuShare", false);
  pictures->addSeparator();
  a.rotateClockwise = rootEntry(pictures, "Rotate Clockwise", "Ctrl+Shift+R", "pictureMenuRotateClockwise", false);
  a.rotateCounterclockwise =
      rootEntry(pictures, "Rotate Counterclockwise", "Ctrl+R", "pictureMenuRotateCounterclockwise", false);
  pictures->addSeparator();
  a.processParallax = slotEntry(pictures, "Process for Perspective Shift", "Ctrl+Shift+P",
                                &AppController::SlotProcessForParallax, false);
  a.removeParallax =
      slotEntry(pictures, "Remove Perspective Shift", nullptr, &AppController::SlotSuppressParallax, false);
  pictures->addSeparator();
  a.batchProcess =
      slotEntry(pictures, "Batch Process", nullptr, &AppController::SlotLaunchProcessPicturesDialogFromMenu, true);
  pictures->addSeparator();
  a.cancelAllProcessing =
      slotEntry(pictures, "Cancel All Processing", "Ctrl+Shift+C", &AppController::SlotCancelProcessing, false);
  a.cancelSelectedProcessing =
      slotEntry(pictures, "Cancel Selected Processing", nullptr, &AppController::SlotCancelSelectedProcessing, false);
  // Outside pro mode the entry is not created at all, and UpdateMenuStates tests the same flag
  // before it touches it.
  if (m_proMode) {
    pictures->addSeparator();
    a.exportPictures = slotEntry(pictures, "Export...", nullptr, &AppController::SlotExportPictures, false);
  }

  QMenu* view = bar->addMenu(tr("View"));
  a.showAll = rootEntry(view, "Show All", nullptr, "viewMenuShowAll", false);
  a.showStarred = rootEntry(view, "Show Starred", nullptr, "viewMenuShowStarred", true);
  a.showParallax = rootEntry(view, "Show Perspective Shift", nullptr, "viewMenuShowParallax", false);
  view->addSeparator();
  a.starIconToggle = rootEntry(view, "Show Starred Icons", nullptr, "viewMenuToggleShowStarredIcons", true);
  // The stored value goes to the root here. The other way round, the root reports a change by
  // signal and SlotShowStarIconChanged stores it.
  m_showStarIcons = ReadShowStarIconSetting();
  CallQml(root, "setShowStarIcons", {m_showStarIcons});
  a.psIconToggle = rootEntry(view, "Show Perspective Shift Icons", nullptr, "viewMenuToggleShowPSIcons", true);
  m_showPSIcons = ReadShowPSIconSetting();
  CallQml(root, "setShowPSIcons", {m_showPSIcons});
  view->addSeparator();
  a.pictureDepthToggle = rootEntry(view, "Show Picture Depth", "D", "viewMenuToggleShowPictureDepth", false);
  a.filtersToggle = rootEntry(view, "Show Filters", "Ctrl+F", "viewMenuShowFilters", false);
  a.infoToggle = rootEntry(view, "Show Info", "Ctrl+I", "viewMenuShowInfo", false);

  QMenu* help = bar->addMenu(tr("Help"));
  a.welcomeTutorial = slotEntry(help, "Show Welcome Tutorial", nullptr, &AppController::SlotShowFtuParallax, true);
  a.depthHelp = slotEntry(help, "Picture Depth Help", nullptr, &AppController::SlotDepthIndicatorEducation, true);
  a.filterHelp = slotEntry(help, "Filter Help", nullptr, &AppController::SlotFilterHelp, true);
  help->addSeparator();
  // These three are not kept in m_actions, so support, feedback and the logs stay within reach
  // during the first-time tour, when the help entries above are disabled.
  slotEntry(help, "Customer Support", nullptr, &AppController::SlotSupport, true);
  slotEntry(help, "Feedback", nullptr, &AppController::SlotFeedback, true);
  slotEntry(help, "Save Logs...", nullptr, &AppController::SlotSaveLogs, true);

  // Connected last, when the actions exist that the slots change. The connections belong to the
  // root of this moment, while the root entries above look it up each time they fire.
  for (const StateConnection& c : kStateConnections) ConnectByName(root, c.signal, this, c.slot);

  bar->setStyleSheet(QString::fromLatin1(kMenuBarStyle) + QString::fromLatin1(kMenuStyleSheet));
}

void AppController::RefreshSelectHelper() {
  // The library view keeps one helper for its life: while it and the root
  // it was found under live, asking the view again (a call into QML) would
  // give the same object.
  QObject* root = Root();
  if (m_selectHelper && root && m_selectHelperRoot == root) return;
  // A search that finds nothing leaves the helper null, and then the test above fails, so the next
  // call searches again.
  m_selectHelper = Selection::FindHelper(root);
  m_selectHelperRoot = root;
}

// Works out each state afresh from the stored flags, so it may be called at any time and as often
// as needed. A new condition belongs here and not in a slot, where the next update would overwrite
// it.
void AppController::UpdateMenuStates() {
  const MenuActions& a = m_actions;
  // A: the root accepts commands; E: the event view is shown; N: something is selected; F: the
  // first-time tour is running.
  const bool A = m_interactionAllowed;
  const bool E = m_inEventView;
  const bool N = m_numSelected != 0;
  const bool F = m_ftuInProgress;

  SetEnabled(a.about, !F);
  SetEnabled(a.checkUpdate, !F);
  SetEnabled(a.signIn, !F);
  // The text is set here as well, so a login change needs no path of its own: SlotLoginState
  // stores the flag and this line follows.
  if (a.signIn) a.signIn->setText(m_loggedIn ? tr("Sign Out") : tr("Sign In..."));

  SetEnabled(a.selectAll, A && E);
  SetEnabled(a.clearSelection, A && E && N);
  // Needs no event view, unlike the two entries above: a picture can also be deleted, starred,
  // shared or rotated from the other view.
  SetEnabled(a.deleteSelected, A && N);

  SetEnabled(a.expandAll, A && E);
  SetEnabled(a.collapseAll, A && E);
  SetEnabled(a.moveToNewStory, A && E && N);

  SetEnabled(a.viewPicture, A && E && N);
  SetEnabled(a.starPicture, A && N);
  SetEnabled(a.sharePictures, A && N);
  SetEnabled(a.rotateClockwise, A && N);
  SetEnabled(a.rotateCounterclockwise, A && N);
  // Only these three ask the selection, and only when something is selected.
  bool processing = false;
  // Both stay false when the selection is not asked. The entries that read them also test A and N,
  // so these defaults cannot enable anything.
  bool disabled = false;
  if (A && N) {
    RefreshSelectHelper();
    const Selection selection(m_selectHelper.data());
    processing = selection.HasProcessingPicture();
    disabled = selection.HasDisabledPicture();
  }
  // One disabled picture among three selected is enough to offer processing, and it also blocks
  // removal on the next line. If all are enabled and one is still processing, both are off and
  // only cancelling the selection is offered.
  SetEnabled(a.processParallax, A && N && !m_filterIsProcessing && disabled);
  SetEnabled(a.removeParallax, A && N && !processing && !disabled);
  // Needs no selection, because it stops the jobs of all pictures and not just the selected ones.
  SetEnabled(a.cancelAllProcessing, A);
  SetEnabled(a.cancelSelectedProcessing, A && N && processing);
  if (m_proMode) SetEnabled(a.exportPictures, A && E && N);

  // Offered only while a mode narrows the view. In starred mode, for example, Show All and Show
  // Perspective Shift are on, and Show Starred is off because it would change nothing.
  SetEnabled(a.showAll, A && E && (m_inStarMode || m_inParallaxMode));
  SetEnabled(a.showStarred, A && E && !m_inStarMode);
  SetEnabled(a.showParallax, A && E && !m_inParallaxMode);
  SetEnabled(a.starIconToggle, A);
  SetEnabled(a.psIconToggle, A);
  SetEnabled(a.pictureDepthToggle, A && E);
  // Filters and info are for the view outside the events, so their condition is the reverse of the
  // depth entry's just above.
  SetEnabled(a.filtersToggle, A && !E);
  SetEnabled(a.infoToggle, A && !E);

  SetEnabled(a.welcomeTutorial, !F);
  SetEnabled(a.depthHelp, !F);
  SetEnabled(a.filterHelp, !F);
}

// Like the slots that follow, stores first and updates second; UpdateMenuStates reads the member,
// so the other order would show the old state.
void AppController::SlotUiInteractionAllowed(bool allowed) {
  m_interactionAllowed = allowed;
  UpdateMenuStates();
}

void AppController::SlotAppInEventView(bool inEventView) {
  m_inEventView = inEventView;
  UpdateMenuStates();
}

void AppController::SlotAppInStarredMode(bool inStarMode) {
  m_inStarMode = inStarMode;
  UpdateMenuStates();
}

void AppController::SlotAppInParallaxMode(bool inParallaxMode) {
  m_inParallaxMode = inParallaxMode;
  UpdateMenuStates();
}

void AppController::SlotFilterProcessingChanged(bool filterIsProcessing) {
  m_filterIsProcessing = filterIsProcessing;
  UpdateMenuStates();
}

void AppController::SlotFtuInProgressChanged(bool shown) {
  m_ftuInProgress = shown;
  UpdateMenuStates();
}

void AppController::SlotLoginState(bool loggedin) {
  m_loggedIn = loggedin;
  UpdateMenuStates();
}

// The menus care only whether the number is 0, but each change triggers an update, because a
// different selection can hold processing or disabled pictures.
void AppController::SlotSelectedCountChanged(int numSelected) {
  m_numSelected = numSelected;
  UpdateMenuStates();
}

void AppController::SlotUpdateBeforeShow() { UpdateMenuStates(); }

void AppController::SlotMovePicsToNewEventAction() {
  // Without a view nothing is moved. The entry starts out enabled, so the slot checks this itself
  // instead of relying on the menu state.
  if (!m_mainView) return;
  QObject* root = Root();
  // Reads the selection from the root's property at the moment of the click and not from the
  // helper cached for the menus. The index of the last selected story is then passed to QML, which
  // does the moving.
  const Selection selection(root ? root->property("selectionArea").value<QObject*>() : nullptr);
  CallQml(root, "moveSelectedPicsToNewEvent", {selection.LastSelectedEventIndex()});
}

// Lets QML ask which item lies under a point. The type is compared with the object name, and the
// first visible match in the order of ItemsAt wins.
QVariant AppController::getEventObjectUnderCoordinates(int x, int y, QString type) {
  QQuickWindow* scene = m_mainView ? m_mainView->quickWindow() : nullptr;
  if (scene) {
    for (QQuickItem* item : SceneQuery::ItemsAt(scene->contentItem(), QPointF(x, y))) {
      // Hidden items can lie under the point too and must not hide a visible match behind them.
      // The answer carries a pointer only; the item still belongs to the scene.
      if (item->objectName() == type && item->isVisible()) return QVariant::fromValue<QObject*>(item);
    }
  }
  // QML tests the answer for truth: never an undefined value.
  return QVariant(0);
}

void AppController::SlotAbout() {
  // Each text is read on the first use and then kept. A text that came back empty is tried again
  // the next time the dialog is opened.
  if (m_legalText.isEmpty()) m_legalText = ReadResourceText(":/text/legal.txt", false);
  if (m_softwareAgreement.isEmpty()) m_softwareAgreement = ReadResourceText(":/text/software_agreement.txt", true);
  CallQml(Root(), "showAboutDialog", {m_legalText, m_softwareAgreement});
}

void AppController::SlotSignin() { CallQml(Root(), "signInAction"); }

// The text names what the next click will do, so something that is shown gets the "hide" text.
void AppController::SetMenuText(QAction* action, bool shown, const char* hide, const char* show) {
  if (action) action->setText(shown ? tr(hide) : tr(show));
}

void AppController::SlotPicInfoStateChanged(bool shown) {
  SetMenuText(m_actions.infoToggle, shown, "Hide Info", "Show Info");
}

void AppController::SlotPicFilterStateChanged(bool shown) {
  SetMenuText(m_actions.filtersToggle, shown, "Hide Filters", "Show Filters");
}

void AppController::SlotShowDepthChanged(bool shown) {
  SetMenuText(m_actions.pictureDepthToggle, shown, "Hide Picture Depth", "Show Picture Depth");
}

// Shared by the star and the perspective shift icons. It stores the choice, turns the entry's text
// round, updates the caller's flag through the reference and has the view painted again.
void AppController::IconVisibilityChanged(const char* key, QAction* action, bool shown, const char* hide,
                                          const char* show, bool& flag) {
  {
    // The inner scope ends the settings object before the menu and the view are touched.
    QSettings settings;
    settings.setValue(key, shown);
  }
  SetMenuText(action, shown, hide, show);
  flag = shown;
  if (m_mainView) m_mainView->update();
}

void AppController::SlotShowStarIconChanged(bool shown) {
  IconVisibilityChanged("ShowStarIcon/ShowStarIcon", m_actions.starIconToggle, shown, "Hide Starred Icons",
                        "Show Starred Icons", m_showStarIcons);
}

void AppController::SlotShowParallaxIconChanged(bool shown) {
  IconVisibilityChanged("ShowPSIcon/ShowPSIcon", m_actions.psIconToggle, shown, "Hide Perspective Shift Icons",
                        "Show Perspective Shift Icons", m_showPSIcons);
}

void AppController::SlotProcessForParallax() {
  // A result above 0 means that processing lacks that much disk space, and the number goes on to
  // the root so that it can tell the user. For other results nothing more is done here.
  const int missing = ProcessForParallax(1);
  if (missing > 0) CallQml(Root(), "handleInsufficientParallaxProcessingDiskSpace", {missing});
}

void AppController::SlotSetUpdateServer(QAction* action) {
  // The server is identified by the visible text of the action, so changing that text also changes
  // what QML receives.
  if (m_mainView && action) CallQml(Root(), "setUpdateServer", {action->text()});
}

void AppController::SlotSupport() {
  // The address is put together from the settings at each click, so a changed setting takes effect
  // without building the menus again.
  QDesktopServices::openUrl(QUrl(Endpoints::FromSettings().makerSite + "/r/desktop-support"));
}

void AppController::SlotFeedback() {
  QDesktopServices::openUrl(QUrl(Endpoints::FromSettings().makerSite + "/r/mac/feedback"));
}

void AppController::SlotReloadLFEConfig() {}

void AppController::SlotSetDeleteAfterImportOption(QAction* action) {
  // The value comes from the data that CreateMenus gave each action. An action without a number
  // there is refused below, not stored as 0, which would mean "ask".
  if (!action) return;
  bool ok = false;
  const int option = action->data().toInt(&ok);
  // 0 ask, 1 always delete, 2 never delete; the camera thread reads nothing else.
  if (!ok || option < 0 || option > 2) return;
  QSettings settings;
  settings.setValue("Preferences/Camera/DeleteAfterImport", option);
}

void AppController::SlotLaunchProcessPicturesDialogFromMenu() {
  // Both are tested because the entry is enabled from the start, while the processing part may not
  // be set.
  if (m_mainView && m_parts.processing) m_parts.processing->ShowProcessPicturesDialog(false);
}

void AppController::SlotDepthIndicatorEducation() { CallQml(Root(), "showDepthIndicatorEducationDialog"); }

void AppController::SlotFilterHelp() { CallQml(Root(), "showFilterHelpDialog"); }

void AppController::SlotCheckUpdate() { m_updater.CheckUpdateWithUi(m_mainWindow); }

// Builds the same uid as the start of the export, "export7" for id 7. Any difference would leave
// the progress line open, so the slots below must keep the same form.
void AppController::SlotExportFinished(int id) { emit progressComplete("export" + QString::number(id)); }

void AppController::SlotExportError(int id) {
  // Sent as an update and not as progressComplete, so the root receives the failure text together
  // with the full 100.
  emit updateProgress("export" + QString::number(id), tr("Export failed"), QVariant(100.0f));
}

void AppController::SlotExportJPGProgress(int id, float progress) {
  emit updateProgress("export" + QString::number(id), tr("Exporting JPG Images"), QVariant(progress));
}

// Differs from the JPEG slot only in its text. That text matches the one sent at the start of an
// export, so the line keeps its wording while the number grows.
void AppController::SlotExportProgress(int id, float progress) {
  emit updateProgress("export" + QString::number(id), tr("Exporting Pictures"), QVariant(progress));
}

void AppController::SlotBackupStatus(bool) {}

// Opened by hand from the Help menu, so NeedToShowFtu is not asked first and no counter is changed
// here.
void AppController::SlotShowFtuParallax() { CallQml(Root(), "showWelcomeTutorial", {false}); }
