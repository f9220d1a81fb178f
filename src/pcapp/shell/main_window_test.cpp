/*
 * Tests the main window and the menus its controller builds: entries and shortcuts, which entries
 * are enabled in which state, the stored delete choice, gestures, closing and colours. Tests that
 * need the running view pass their checks to RunStartUp as a function, and several load a small
 * QML root of their own in place of the real one. Menu state is driven through the controller's
 * slots or the root's signals and read back from the actions, which are found by their text. The
 * gesture tests use a bare window without a controller and watch its signals.
 */
#include "pcapp/shell/main_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QGestureEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QNativeGestureEvent>
#include <QPinchGesture>
#include <QPointingDevice>
#include <QQuickItem>
#include <QSettings>
#include <QSignalSpy>
#include <QStyle>
#include <QSwipeGesture>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <map>

#include "pcapp/shell/app_view.h"
#include "pcapp/shell/qml_calls.h"
#include "pcapp/shell/shell_test_support.h"
#include "util/util_test_support.h"

namespace fs = std::filesystem;
using ShellTest::Environment;
using ShellTest::FakeSelectHelper;
using ShellTest::LoadRoot;
using ShellTest::MakeController;
using ShellTest::RunStartUp;

namespace {

using ShellTest::Calls;

// The menu bar as text: a line per menu ("[File]") and per entry (text,
// then its shortcuts, "-" for a separator, "> " before a submenu, whose
// entries follow indented).
void Describe(const QMenu* menu, const QString& indent, QStringList& out) {
  // An entry with a key becomes "Select All | Ctrl+A", one without is its bare text. Whether an
  // entry is enabled or checked is left out, so the comparison covers only structure, texts and
  // keys.
  for (QAction* action : menu->actions()) {
    if (action->isSeparator()) {
      out << indent + "-";
    } else if (QMenu* sub = action->menu()) {
      out << indent + "> " + sub->title();
      // Each level adds two spaces, so an entry of a submenu directly under a menu reads "  Ask
      // Me".
      Describe(sub, indent + "  ", out);
    } else {
      QStringList keys;
      // By default toString gives the portable, untranslated key names, which the fixed table
      // below depends on.
      for (const QKeySequence& key : action->shortcuts()) keys << key.toString();
      out << indent + action->text() + (keys.isEmpty() ? "" : " | " + keys.join(", "));
    }
  }
}

// Expects every action on the bar to carry a menu, since the title is read without a test for
// null.
QStringList DescribeMenuBar(QMainWindow* window) {
  QStringList out;
  for (QAction* top : window->menuBar()->actions()) {
    out << "[" + top->menu()->title() + "]";
    Describe(top->menu(), "", out);
  }
  return out;
}

// Searches every action below the bar, submenus included, and returns the first whose text matches
// exactly, so a mnemonic mark counts, as in "E&xit". An entry whose text changes is found only
// under its present one, so a successful lookup by the new text also shows that the entry was
// renamed.
QAction* FindAction(QMainWindow* window, const QString& text) {
  for (QAction* action : window->menuBar()->findChildren<QAction*>()) {
    if (action->text() == text) return action;
  }
  return nullptr;
}

// The expected bar in the format of Describe, with the texts of a fresh start: signed out, with
// info and picture depth hidden. Pro mode puts one line at the head of File and a separator with
// an export entry at the end of Pictures; the other menus are the same in both modes.
QStringList MenuTable(bool pro) {
  QStringList file = {"[File]"};
  if (pro) file << "Import from folder... | Ctrl+Shift+F";
  file << "About Kelvo"
       << "Check for Update..."
       << "Sign In..."
       << "-"
       << "E&xit";
  QStringList pictures = {"[Pictures]",
                          "View | Return",
                          "Star/Unstar | Space",
                          "Share... | Ctrl+Return",
                          "-",
                          "Rotate Clockwise | Ctrl+Shift+R",
                          "Rotate Counterclockwise | Ctrl+R",
                          "-",
                          "Process for Perspective Shift | Ctrl+Shift+P",
                          "Remove Perspective Shift",
                          "-",
                          "Batch Process",
                          "-",
                          "Cancel All Processing | Ctrl+Shift+C",
                          "Cancel Selected Processing"};
  if (pro)
    pictures << "-"
             << "Export...";
  return file +
         QStringList{"[Edit]",
                     "Select All | Ctrl+A",
                     "Clear Selection | Ctrl+Shift+A",
                     "-",
                     "Delete | Backspace",
                     "-",
                     "> Delete Pictures After Import",
                     "  Ask Me",
                     "  Always Delete",
                     "  Never Delete",
                     "[Stories]",
                     "Expand All Stories | Ctrl+E",
                     "Collapse All Stories | Ctrl+Shift+E",
                     "-",
                     "Move to New Story"} +
         pictures +
         QStringList{"[View]",
                     "Show All",
                     "Show Starred",
                     "Show Perspective Shift",
                     "-",
                     "Show Starred Icons",
                     "Show Perspective Shift Icons",
                     "-",
                     "Show Picture Depth | D",
                     "Show Filters | Ctrl+F",
                     "Show Info | Ctrl+I",
                     "[Help]",
                     "Show Welcome Tutorial",
                     "Picture Depth Help",
                     "Filter Help",
                     "-",
                     "Customer Support",
                     "Feedback",
                     "Save Logs..."};
}

TEST(MenuBarTest, TheMenusHoldTheirEntriesInOrderWithTheirShortcuts) {
  Environment env;
  auto app = MakeController();
  RunStartUp(*app, [&] {
    MainWindow* window = app->GetMainWindow();
    EXPECT_EQ(DescribeMenuBar(window), MenuTable(false));
    // On macOS Qt moves entries into the application menu by their role. An explicit role keeps it
    // from guessing by the text.
    EXPECT_EQ(FindAction(window, "About Kelvo")->menuRole(), QAction::AboutRole);
    EXPECT_EQ(FindAction(window, "Check for Update...")->menuRole(), QAction::ApplicationSpecificRole);
    EXPECT_EQ(FindAction(window, "Sign In...")->menuRole(), QAction::ApplicationSpecificRole);
    EXPECT_FALSE(window->menuBar()->styleSheet().isEmpty());
    // The entries the view starts with.
    const std::pair<const char*, bool> starts[] = {
        {"Delete", false},       {"View", false},        {"Show All", false},     {"Show Starred", true},
        {"Batch Process", true}, {"Select All", true},   {"Show Filters", false}, {"About Kelvo", true},
        {"Feedback", true},      {"Save Logs...", true},
    };
    // The values follow from a start with nothing selected and no filter on: Delete and View are
    // off, and Show All is off while Show Starred is on. Show Filters is off because the view
    // starts among the stories and not in a single picture.
    for (const auto& [text, enabled] : starts) {
      SCOPED_TRACE(text);
      QAction* action = FindAction(window, text);
      ASSERT_NE(action, nullptr);
      // The view's start-up signals may have run the rules already; these
      // entries start and stay as listed in a fresh normal view.
      EXPECT_EQ(action->isEnabled(), enabled);
    }
  });
}

TEST(MenuBarTest, ProModeAddsTheFolderImportAndTheExport) {
  Environment env;
  auto app = MakeController();
  {
    // The window takes its mode in its constructor and has no setter, so the value must be stored
    // before start-up. The block ends the QSettings object, which writes pending changes out.
    QSettings settings;
    settings.setValue("MainWindow/psp", 1);
  }
  RunStartUp(*app, [&] {
    ASSERT_TRUE(app->GetMainWindow()->ProMode());
    EXPECT_EQ(DescribeMenuBar(app->GetMainWindow()), MenuTable(true));
  });
}

// A root that records the menu functions it is asked to run, over a
// library view whose selection is a fake.
constexpr char kMenuRoot[] = R"(
import QtQuick
Item {
    id: root
    width: 1000; height: 650
    property var calls: []
    property var helper: null
    property var selectionArea: helper
    property bool userLoggedIn: false
    signal uiInteractionAllowed(bool allowed)
    function editMenuSelectAll() { calls.push("selectAll") }
    function pictureMenuStar() { calls.push("star") }
    function pictureMenuView() { calls.push("view") }
    function editMenuDelete() { calls.push("delete") }
    function viewMenuToggleShowPictureDepth() { calls.push("depth") }
    states: [ State { name: "NORMAL" } ]
    state: "NORMAL"
    Item { objectName: "thumbnailView"; function getSelector() { return root.helper } }
    TextInput { id: field; objectName: "field"; width: 200; height: 30; text: "ab" }
}
)";

// Checks every listed entry against a rule written out here, in 48 states. The states go in
// through the controller's slots and a fake selection, and only the enabled flag of the actions is
// read back.
TEST(MenuStateTest, EachEntryFollowsItsRuleOverTheReportedStateAndTheSelection) {
  Environment env;
  FakeSelectHelper helper;
  auto app = MakeController();
  RunStartUp(*app, [&] {
    QObject* root = LoadRoot(*app, env, kMenuRoot);
    // The root's getSelector returns this property, so the selection now comes from the fake,
    // whose entries the test changes as it goes.
    root->setProperty("helper", QVariant::fromValue<QObject*>(&helper));
    MainWindow* window = app->GetMainWindow();

    // The flags as they are handed over below: A goes to SlotUiInteractionAllowed, E to
    // SlotAppInEventView and F to SlotFtuInProgressChanged, while N decides whether one picture is
    // selected. A state left at its defaults allows input in the event view with nothing selected.
    struct State {
      bool A = true, E = true, N = false, F = false, star = false, parallax = false, filter = false;
      bool processing = false, disabled = false;
    };
    // Entry, then the rule it follows.
    const std::vector<std::pair<const char*, std::function<bool(const State&)>>> rules = {
        {"About Kelvo", [](const State& s) { return !s.F; }},
        {"Check for Update...", [](const State& s) { return !s.F; }},
        {"Sign In...", [](const State& s) { return !s.F; }},
        {"Select All", [](const State& s) { return s.A && s.E; }},
        {"Clear Selection", [](const State& s) { return s.A && s.E && s.N; }},
        {"Delete", [](const State& s) { return s.A && s.N; }},
        {"Expand All Stories", [](const State& s) { return s.A && s.E; }},
        {"Collapse All Stories", [](const State& s) { return s.A && s.E; }},
        {"Move to New Story", [](const State& s) { return s.A && s.E && s.N; }},
        {"View", [](const State& s) { return s.A && s.E && s.N; }},
        {"Star/Unstar", [](const State& s) { return s.A && s.N; }},
        {"Share...", [](const State& s) { return s.A && s.N; }},
        {"Rotate Clockwise", [](const State& s) { return s.A && s.N; }},
        {"Rotate Counterclockwise", [](const State& s) { return s.A && s.N; }},
        {"Process for Perspective Shift", [](const State& s) { return s.A && s.N && !s.filter && s.disabled; }},
        {"Remove Perspective Shift", [](const State& s) { return s.A && s.N && !s.processing && !s.disabled; }},
        {"Batch Process", [](const State&) { return true; }},
        {"Cancel All Processing", [](const State& s) { return s.A; }},
        {"Cancel Selected Processing", [](const State& s) { return s.A && s.N && s.processing; }},
        {"Show All", [](const State& s) { return s.A && s.E && (s.star || s.parallax); }},
        {"Show Starred", [](const State& s) { return s.A && s.E && !s.star; }},
        {"Show Perspective Shift", [](const State& s) { return s.A && s.E && !s.parallax; }},
        {"Show Starred Icons", [](const State& s) { return s.A; }},
        {"Show Perspective Shift Icons", [](const State& s) { return s.A; }},
        {"Show Picture Depth", [](const State& s) { return s.A && s.E; }},
        {"Show Filters", [](const State& s) { return s.A && !s.E; }},
        {"Show Info", [](const State& s) { return s.A && !s.E; }},
        {"Show Welcome Tutorial", [](const State& s) { return !s.F; }},
        {"Picture Depth Help", [](const State& s) { return !s.F; }},
        {"Filter Help", [](const State& s) { return !s.F; }},
        {"E&xit", [](const State&) { return true; }},
        {"Customer Support", [](const State&) { return true; }},
    };
    std::vector<State> states;
    // All sixteen combinations of A, E, N and F, with the other flags off. The value 5, for
    // example, sets A and N.
    for (int bits = 0; bits < 16; ++bits) {
      State s;
      s.A = bits & 1;
      s.E = bits & 2;
      s.N = bits & 4;
      s.F = bits & 8;
      states.push_back(s);
    }
    // Thirty-two more states, with a picture selected and A and E at their default of true, run
    // through the remaining five flags; the value 12 sets filter and processing. Two separate
    // groups give 48 states where all combinations of the nine flags would be 512.
    for (int bits = 0; bits < 32; ++bits) {
      State s;
      s.N = true;
      s.star = bits & 1;
      s.parallax = bits & 2;
      s.filter = bits & 4;
      s.processing = bits & 8;
      s.disabled = bits & 16;
      states.push_back(s);
    }
    for (const State& s : states) {
      SCOPED_TRACE(testing::Message() << "A" << s.A << " E" << s.E << " N" << s.N << " F" << s.F << " star" << s.star
                                      << " parallax" << s.parallax << " filter" << s.filter << " processing"
                                      << s.processing << " disabled" << s.disabled);
      // The fake is filled before the slots run, so an entry that depends on the selection is
      // worked out from this state's picture and not from the one before. The count reported last
      // has to agree with the fake: one entry for N, none without.
      helper.entries.clear();
      if (s.N) {
        ShellTest::FakeSelectHelper::Entry entry;
        entry.processing = s.processing;
        entry.disabled = s.disabled;
        helper.entries.push_back(entry);
      }
      app->SlotUiInteractionAllowed(s.A);
      app->SlotAppInEventView(s.E);
      app->SlotAppInStarredMode(s.star);
      app->SlotAppInParallaxMode(s.parallax);
      app->SlotFilterProcessingChanged(s.filter);
      app->SlotFtuInProgressChanged(s.F);
      app->SlotSelectedCountChanged(s.N ? 1 : 0);
      // Every entry is checked in every state, also where its rule ignores the flag that changed,
      // so an entry that reacts to too much fails as well.
      for (const auto& [text, rule] : rules) {
        QAction* action = FindAction(window, text);
        ASSERT_NE(action, nullptr) << text;
        EXPECT_EQ(action->isEnabled(), rule(s)) << text;
      }
    }

    // The selection is asked only when something is selected: a helper with
    // a disabled picture but a count of 0 leaves the entry off.
    ShellTest::FakeSelectHelper::Entry entry;
    entry.disabled = true;
    helper.entries = {entry};
    app->SlotUiInteractionAllowed(true);
    app->SlotSelectedCountChanged(0);
    EXPECT_FALSE(FindAction(window, "Process for Perspective Shift")->isEnabled());

    // The sign-in entry is named after the login state.
    app->SlotLoginState(true);
    EXPECT_NE(FindAction(window, "Sign Out"), nullptr);
    app->SlotLoginState(false);
    EXPECT_NE(FindAction(window, "Sign In..."), nullptr);
  });
}

TEST(MenuStateTest, TheRootsSignalsReachTheStateSlotsAndThePicturesMenuUpdatesBeforeItOpens) {
  Environment env;
  auto app = MakeController();
  RunStartUp(*app, [&] {
    MainWindow* window = app->GetMainWindow();
    QObject* root = app->MainView()->rootObject();
    app->SlotUiInteractionAllowed(true);
    app->SlotAppInEventView(true);
    // A signal is a method of the meta-object, so invoking it by name emits it, and it can reach
    // the controller only through the connections made at start-up. Show Info needs input allowed
    // and the event view left, so this call turns it on and the next one turns it off.
    QMetaObject::invokeMethod(root, "appInEventView", Q_ARG(bool, false));
    EXPECT_TRUE(FindAction(window, "Show Info")->isEnabled());
    QMetaObject::invokeMethod(root, "uiInteractionAllowed", Q_ARG(bool, false));
    EXPECT_FALSE(FindAction(window, "Show Info")->isEnabled());
    QMetaObject::invokeMethod(root, "uiInteractionAllowed", Q_ARG(bool, true));
    QMetaObject::invokeMethod(root, "selectedCountChanged", Q_ARG(int, 3));
    EXPECT_TRUE(FindAction(window, "Star/Unstar")->isEnabled());
    QMetaObject::invokeMethod(root, "ftuInProgressChanged", Q_ARG(bool, true));
    EXPECT_FALSE(FindAction(window, "Filter Help")->isEnabled());
    QMetaObject::invokeMethod(root, "loginState", Q_ARG(bool, true));
    EXPECT_NE(FindAction(window, "Sign Out"), nullptr);
    QMetaObject::invokeMethod(root, "infoStateChanged", Q_ARG(bool, true));
    EXPECT_NE(FindAction(window, "Hide Info"), nullptr);
    QMetaObject::invokeMethod(root, "showDepthChanged", Q_ARG(bool, true));
    EXPECT_NE(FindAction(window, "Hide Picture Depth"), nullptr);

    // A state changed behind the menus' back is caught before Pictures opens.
    app->Actions().starPicture->setEnabled(false);
    // Reaches the menu through the parent of one of its entries; the cast gives null if that
    // parent is not a menu.
    auto* pictures = qobject_cast<QMenu*>(FindAction(window, "View")->parent());
    ASSERT_NE(pictures, nullptr);
    // QMenu emits this just before it opens. Emitting it by hand runs the update without putting a
    // popup on the screen.
    emit pictures->aboutToShow();
    EXPECT_TRUE(app->Actions().starPicture->isEnabled());
  });
}

TEST(MenuStateTest, MenuEntriesCallTheRootByNameAndAMissingFunctionDoesNothing) {
  Environment env;
  auto app = MakeController();
  RunStartUp(*app, [&] {
    QObject* root = LoadRoot(*app, env, kMenuRoot);
    MainWindow* window = app->GetMainWindow();
    FindAction(window, "Select All")->trigger();
    FindAction(window, "Expand All Stories")->trigger();  // the root has no such function
    // One recorded call shows that the first entry reached the root, and that the second passed
    // without running any of the recording functions.
    EXPECT_EQ(Calls(root), QStringList({"selectAll"}));
  });
}

TEST(DeleteAfterImportTest, TheStoredChoiceIsCheckedAndOnlyTheUsersChoiceIsStored) {
  // A value to store and the text of the entry that must then be checked. An invalid QVariant
  // means that the setting is absent, which has to give the same result as a stored 0.
  struct Case {
    QVariant stored;
    const char* checked;
  };
  // One Qt Quick application per process: the cases share one start and
  // rebuild only the menus' reading of the setting.
  const Case cases[] = {
      {QVariant(), "Ask Me"}, {QVariant(2), "Never Delete"}, {QVariant(1), "Always Delete"}, {QVariant(0), "Ask Me"}};
  Environment env;
  auto app = MakeController();
  RunStartUp(*app, [&] {
    MainWindow* window = app->GetMainWindow();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.stored.toString().toStdString());
      {
        QSettings settings;
        if (c.stored.isValid()) {
          settings.setValue("Preferences/Camera/DeleteAfterImport", c.stored);
        } else {
          settings.remove("Preferences/Camera/DeleteAfterImport");
        }
      }
      // The bar is emptied so that the rebuilt menus do not stand beside the old ones. Actions()
      // is asked again after the rebuild, so the checks below see the new entries.
      window->menuBar()->clear();
      app->CreateMenus();
      QStringList checked;
      // Gathers every checked entry instead of testing just the expected one, so two marks at once
      // would fail too.
      for (QAction* a : {app->Actions().deleteAsk, app->Actions().deleteAlways, app->Actions().deleteNever}) {
        if (a->isChecked()) checked << a->text();
      }
      EXPECT_EQ(checked, QStringList({c.checked}));
    }
    QSettings settings;
    // The last case left a 0 stored. Without removing it, the contains check below could not tell
    // whether anything had been written.
    settings.remove("Preferences/Camera/DeleteAfterImport");
    // Checking from code writes nothing.
    app->setDeleteAfterImportMenuOption(true, true);
    EXPECT_TRUE(app->Actions().deleteAlways->isChecked());
    EXPECT_FALSE(settings.contains("Preferences/Camera/DeleteAfterImport"));
    // The mark moves back from Always Delete to Ask Me, and both are checked because the choices
    // exclude each other.
    app->setDeleteAfterImportMenuOption(false, false);
    EXPECT_TRUE(app->Actions().deleteAsk->isChecked());
    EXPECT_FALSE(app->Actions().deleteAlways->isChecked());
    // The user's choice is stored as the entry's data.
    app->Actions().deleteNever->trigger();
    EXPECT_EQ(settings.value("Preferences/Camera/DeleteAfterImport").toInt(), 2);
    EXPECT_TRUE(app->Actions().deleteNever->isChecked());
  });
}

// Sends the same kind of keys twice, first with the root in focus as a control and then with a
// text field in focus. The control shows that the shortcuts work at all, without which the second
// half would prove nothing.
TEST(ShortcutTest, SingleKeysTypedIntoAFocusedTextFieldEditItAndTriggerNoMenuEntry) {
  Environment env;
  FakeSelectHelper helper;
  auto app = MakeController();
  RunStartUp(*app, [&] {
    QObject* root = LoadRoot(*app, env, kMenuRoot);
    MainWindow* window = app->GetMainWindow();
    // A disabled action ignores its shortcut. Input allowed, the event view and one selected
    // picture enable the entries of Space, D, Backspace and Return, so only the focused field can
    // keep them from running.
    app->SlotUiInteractionAllowed(true);
    app->SlotAppInEventView(true);
    ShellTest::FakeSelectHelper::Entry entry;
    helper.entries = {entry};
    root->setProperty("helper", QVariant::fromValue<QObject*>(&helper));
    app->SlotSelectedCountChanged(1);
    window->activateWindow();
    // Shortcuts of a window fire only while it is active, and the window system may take a moment
    // to activate it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    AppView* view = app->MainView();
    view->setFocus();

    // Without a text field in focus the keys are the menus' shortcuts.
    auto* rootItem = qobject_cast<QQuickItem*>(root);
    rootItem->forceActiveFocus();
    QTest::keyClick(view, Qt::Key_Space);
    EXPECT_EQ(Calls(root), QStringList({"star"}));

    auto* field = rootItem->findChild<QQuickItem*>("field");
    field->forceActiveFocus();
    // Puts the cursor behind "ab", so that what is typed is appended.
    field->setProperty("cursorPosition", 2);
    QTest::keyClick(view, Qt::Key_Space, Qt::NoModifier);
    QTest::keyClick(view, Qt::Key_D, Qt::NoModifier);
    QTest::keyClick(view, Qt::Key_Backspace, Qt::NoModifier);
    QTest::keyClick(view, Qt::Key_Return, Qt::NoModifier);
    QTest::keyClick(view, Qt::Key_D, Qt::NoModifier);
    // Step by step the text is "ab ", "ab d", "ab " after Backspace, unchanged by Return, and "ab
    // d" again. A key lost to a menu would change the result, and the call list still holds only
    // the star from before.
    EXPECT_EQ(field->property("text").toString(), "ab d");
    EXPECT_EQ(Calls(root), QStringList({"star"}));
  });
}

TEST(GestureTest, APinchStartsAtOnceAndItsUpdatesArriveAsOneSumAtMostEvery5Ms) {
  Environment env;
  auto app = MakeController();
  MainWindow window(nullptr, false);
  QSignalSpy zooms(&window, &MainWindow::zoomGesture);

  // A touch-pad begins a pinch; its zoom steps are the changes of scale.
  const auto native = [&](Qt::NativeGestureType type, qreal value) {
    // The 2 is the number of fingers, and the value after the three positions is what
    // HandleNativeGesture passes on as the change of scale.
    QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, QPointF(1, 1), QPointF(1, 1),
                              QPointF(1, 1), value, QPointF(), 0);
    QCoreApplication::sendEvent(&window, &event);
  };
  native(Qt::BeginNativeGesture, 0);
  ASSERT_EQ(zooms.size(), 1);
  EXPECT_EQ(zooms[0], QVariantList({true, 0.0}));
  native(Qt::ZoomNativeGesture, 0.25);
  native(Qt::ZoomNativeGesture, 0.5);
  // A touch screen's pinch in progress adds to the same sum.
  QPinchGesture pinch;
  // Only the factors are set, so the gesture's state stays Qt::NoGesture. HandlePinch treats that
  // as an update, as it does every state but started and cancelled.
  pinch.setLastScaleFactor(1.0);
  pinch.setScaleFactor(1.125);
  QGestureEvent gestures({&pinch});
  QCoreApplication::sendEvent(&window, &gestures);
  // sendEvent delivers directly, while the timer needs the event loop, which has not run since the
  // first update. Only the start has been reported so far.
  EXPECT_EQ(zooms.size(), 1);
  ASSERT_TRUE(zooms.wait(1000));
  ASSERT_EQ(zooms.size(), 2);
  EXPECT_EQ(zooms[1][0].toBool(), false);
  // The sum of all three steps: 0.25 and 0.5 from the touch-pad and 1.125 - 1.0 = 0.125 from the
  // touch screen.
  EXPECT_DOUBLE_EQ(zooms[1][1].toDouble(), 0.875);

  // Updates that cancel out report nothing.
  window.HandlePinch(Qt::GestureUpdated, 0.5);
  window.HandlePinch(Qt::GestureUpdated, -0.5);
  // The timer does fire within the 50 ms, but finds a sum of 0 and sends nothing.
  EXPECT_FALSE(zooms.wait(50));
  // A cancelled pinch returns before its delta is added, so the 3.0 neither starts the timer nor
  // turns up in a later report.
  window.HandlePinch(Qt::GestureCanceled, 3.0);
  EXPECT_FALSE(zooms.wait(50));
  // A start is emitted inside the call, with its own delta, so the check needs no waiting.
  window.HandlePinch(Qt::GestureStarted, 0.125);
  ASSERT_EQ(zooms.size(), 3);
  EXPECT_EQ(zooms[2], QVariantList({true, 0.125}));
}

TEST(GestureTest, OnlyAFinishedSwipeIsReportedWithItsDirections) {
  Environment env;
  auto app = MakeController();
  MainWindow window(nullptr, false);
  QSignalSpy swipes(&window, &MainWindow::swipeGesture);
  QSignalSpy zooms(&window, &MainWindow::zoomGesture);
  // A swipe still in progress, with a pinch in the same event: nothing.
  QSwipeGesture swipe;
  // No state is set, so the swipe is not finished and sends nothing. Its presence alone keeps the
  // pinch in the same event from being looked at.
  swipe.setSwipeAngle(180);
  QPinchGesture pinch;
  pinch.setScaleFactor(2);
  QGestureEvent gestures({&swipe, &pinch});
  QCoreApplication::sendEvent(&window, &gestures);
  EXPECT_TRUE(swipes.isEmpty());
  // The pinch would have brought a change of 1, from the default factor 1 to 2. Waiting 30 ms,
  // well beyond the 5 ms interval, would have shown it.
  EXPECT_FALSE(zooms.wait(30));

  // Calls the handler directly, because a gesture's state is set by its recognizer and cannot be
  // set on the object from here.
  for (const Qt::GestureState state : {Qt::GestureStarted, Qt::GestureUpdated, Qt::GestureCanceled}) {
    window.HandleSwipe(state, -1, 0, 180);
  }
  EXPECT_TRUE(swipes.isEmpty());
  window.HandleSwipe(Qt::GestureFinished, -1, 0, 180);
  ASSERT_EQ(swipes.size(), 1);
  EXPECT_EQ(swipes[0], QVariantList({-1, 0, 180.0}));
}

TEST(CloseTest, TheWindowStaysOpenWhileTheRootRefusesToQuit) {
  Environment env;
  auto app = MakeController();
  RunStartUp(*app, [&] {
    // The controller's answer comes from the root's canQuit, which here follows a property, so the
    // test can change its mind between two attempts to close.
    QObject* root = LoadRoot(*app, env, R"(
import QtQuick
Item { property bool allowed: false; function canQuit() { return allowed } }
)");
    MainWindow* window = app->GetMainWindow();
    // close returns whether the event was accepted, and an accepted close also hides the window;
    // both are checked each time.
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    root->setProperty("allowed", true);
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible());
  });
}

TEST(MainWindowTest, TheWindowPaintsNothingItselfAndFiltersItsMenusEvents) {
  Environment env;
  auto app = MakeController();
  MainWindow window(nullptr, false);
  EXPECT_TRUE(window.testAttribute(Qt::WA_OpaquePaintEvent));
  EXPECT_TRUE(window.testAttribute(Qt::WA_NoSystemBackground));
  EXPECT_FALSE(window.autoFillBackground());
  ASSERT_NE(window.ContextMenu(), nullptr);
  // The window owns its menu, and its constructor also makes itself the filter of the menu's
  // events.
  EXPECT_EQ(window.ContextMenu()->parent(), &window);
  // The LFP exports stay blank without pro mode; the others have their texts.
  EXPECT_TRUE(window.Action(MainWindow::ExportPicture)->text().isEmpty());
  // The export of several JPEGs is held back in the same way, while the export of a single one
  // below is open to everyone.
  EXPECT_TRUE(window.Action(MainWindow::ExportSelectedJpegs)->text().isEmpty());
  EXPECT_EQ(window.Action(MainWindow::ExportJpeg)->text(), "Export JPG");
  EXPECT_EQ(window.Action(MainWindow::ExportJpeg)->statusTip(), "Export as a JPG");
  // A second window in the same process shows that the mode belongs to the window and is not
  // shared.
  MainWindow pro(nullptr, true);
  EXPECT_EQ(pro.Action(MainWindow::ExportSelectedPictures)->text(), "Export Selected Pictures");
  EXPECT_EQ(pro.Action(MainWindow::ExportSelectedPictures)->statusTip(), "Export multiple LFP files");
}

// The relative luminance of a colour, and the contrast of two.
double Luminance(QRgb rgb) {
  // Undoes the sRGB curve, which is a straight line near black and a power above it. The weights
  // below add up to 1, so white has luminance 1 and black 0.
  const auto channel = [](int value) {
    const double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}
// The lighter colour goes above the line, so the order of the arguments does not matter. The ratio
// runs from 1 for equal colours to 1.05 / 0.05 = 21 for black and white.
double Contrast(QRgb a, QRgb b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// What a widget shows: its commonest colour (the background) and the
// contrast of its text (the pixel farthest from the background).
struct Look {
  QRgb background = 0;
  // Starts at 1, the contrast of a colour with itself, which is what a widget of a single colour
  // keeps.
  double text = 1;
};
// Polishes the widget first, so that style sheet and palette apply, and then sizes it to its
// contents, so that no text is cut off in the picture.
Look LookOf(QWidget& widget) {
  widget.ensurePolished();
  widget.adjustSize();
  // grab draws the widget without showing it. The conversion makes every pixel opaque, so equal
  // colours count under one key.
  const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
  std::map<QRgb, int> counts;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
  }
  Look look;
  int most = 0;
  for (const auto& [rgb, count] : counts) {
    // Only a larger count replaces the leader, so on a tie the colour with the lower value stays,
    // the map being in order.
    if (count <= most) continue;
    most = count;
    look.background = rgb;
  }
  // Every colour in the picture takes part, not just that of the letters. The blurred edges of
  // letters lie between text and background and score lower, so the largest contrast comes from
  // full strokes.
  for (const auto& [rgb, count] : counts) look.text = std::max(look.text, Contrast(rgb, look.background));
  return look;
}

// Menus, the context menu, message boxes and the toolkit's file dialog are
// dark as the views are, with readable text, and keep their texts.
TEST(MainWindowTest, MenusAndDialogsHaveTheViewsDarkLook) {
  Environment env;
  auto app = MakeController();
  EXPECT_EQ(QApplication::style()->name().toLower(), "fusion");
  RunStartUp(*app, [&] {
    MainWindow* window = app->GetMainWindow();
    QMenu* file = window->menuBar()->actions().value(0)->menu();
    ASSERT_NE(file, nullptr);
    QMenu* context = window->ContextMenu();
    // The context menu is empty until a right-click builds it, so it gets two entries to draw.
    context->addAction("Open");
    context->addAction("Delete");
    QMessageBox box(QMessageBox::Information, "Check for Update", "Open this address in your web browser.",
                    QMessageBox::Ok, window);
    QFileDialog files(window, "Import Directory");
    // A native dialog is drawn by the platform and could not be grabbed as a widget.
    files.setOption(QFileDialog::DontUseNativeDialog);
    // The menus keep the menu sheet's own text on its gradient (a little
    // above 4:1); what the palette draws reads at 4.5:1.
    const struct {
      const char* what;
      QWidget* widget;
      double contrast;
    } widgets[] = {{"the File menu", file, 4.0},
                   {"the context menu", context, 4.0},
                   {"a message box", &box, 4.5},
                   {"the file dialog", &files, 4.5}};
    for (const auto& [what, widget, contrast] : widgets) {
      SCOPED_TRACE(what);
      const Look look = LookOf(*widget);
      // A background at this limit would still give white text a contrast of 1.05 / 0.10 = 10.5.
      EXPECT_LT(Luminance(look.background), 0.05) << std::hex << look.background;
      EXPECT_GE(look.text, contrast);
    }
    // Takes the two trial entries out again, as the menu belongs to the window and outlives this
    // check.
    context->clear();
    EXPECT_EQ(box.text(), "Open this address in your web browser.");
  });
}

}  // namespace
