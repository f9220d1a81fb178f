/*
 * Checks which context menu a right-click in the library view gives and what its actions reach.
 * Each test loads a small QML root into a started application and runs its body inside RunStartUp.
 * LibraryScene ties the two sides together: it hands a C++ selection helper and a picture to the
 * QML items, and the items push what is asked of them onto the root's `calls` list. A test sets a
 * state, builds the menu at a scene point, then compares the entries or the recorded calls. State
 * and list carry over between steps, so their order matters.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QQuickItem>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include "pcapp/library/library.h"
#include "pcapp/library/picture.h"
#include "pcapp/shell/app_view.h"
#include "pcapp/shell/main_window.h"
#include "pcapp/shell/qml_calls.h"
#include "pcapp/shell/shell_test_support.h"

using ShellTest::Environment;
using ShellTest::FakeSelectHelper;
using ShellTest::LoadRoot;
using ShellTest::MakeController;
using ShellTest::RunStartUp;

namespace {

// Two stories: the first expanded with thumbnails A (20, 60) and B
// (130, 60), the second collapsed with thumbnail C (520, 400) under an
// overlay that can be shown. Everything asked of the items is recorded.
constexpr char kLibraryRoot[] = R"(
import QtQuick
Item {
    id: root
    width: 1000; height: 650
    property var calls: []
    property var helper: null
    property var selectionArea: helper
    states: [ State { name: "NORMAL" }, State { name: "DIALOG" } ]
    state: "NORMAL"
    function contextMenuOpened() { calls.push("contextMenuOpened") }
    function uploadSelectedPictures() { calls.push("upload") }
    function showDeleteConfirmation() { calls.push("confirmDelete") }
    function toggleStarOnPics() { calls.push("starSelected") }
    function moveSelectedPicsToNewEvent(index) { calls.push("moveToNewStory " + index) }
    function handleInsufficientParallaxProcessingDiskSpace(mb) { calls.push("disk " + mb) }
    Item { objectName: "thumbnailView"; function getSelector() { return root.helper } }

    component Story: Item {
        id: story
        objectName: "Event"
        property string label
        property int eventIndex
        property int numPics: 2
        property bool expanded: true
        width: 400; height: 300
        function editEventLabel() { root.calls.push(label + " rename") }
        function deleteEvent() { root.calls.push(label + " delete") }
        function expandEvent(on) { root.calls.push(label + " expand " + on) }
        function collapseEvent() { root.calls.push(label + " collapse") }
        function selectAllPicsInEvent() { root.calls.push(label + " selectAll") }
        Item {
            width: 400; height: 30
            Item { objectName: "EventTitle"; width: 400; height: 30 }
        }
    }
    component Thumbnail: Item {
        objectName: "ImageThumbnail"
        property string label
        property var parentEvent: null
        property bool selected: false
        property bool star: false
        property bool showParallaxIcon: false
        property bool busy: false
        property var picturePtr: null
        width: 100; height: 100
        function select() { root.calls.push(label + " select"); selected = true; return true }
        function toggleStar() { root.calls.push(label + " toggleStar") }
    }

    Story { id: first; objectName: "Event"; label: "first"; eventIndex: 0 }
    Thumbnail { objectName: "ImageThumbnail"; label: "A"; x: 10; y: 40; parentEvent: first }
    Thumbnail { objectName: "ImageThumbnail"; label: "B"; x: 120; y: 40; parentEvent: first }
    Story { id: second; objectName: "Event"; label: "second"; eventIndex: 1; y: 320; x: 450; expanded: false }
    Thumbnail { objectName: "ImageThumbnail"; label: "C"; x: 500; y: 360; parentEvent: second }
    Item { objectName: "MouseArea"; z: 10; visible: false; x: 480; y: 340; width: 200; height: 200 }
}
)";

// Scene points that must stay inside the items laid out above. The second story starts at (450,
// 320) and its title is 400 by 30, so (600, 330) hits it; the overlay begins at y 340 and so
// covers thumbnail C but not this title.
constexpr QPoint kTitleOfFirst(200, 10);
constexpr QPoint kTitleOfSecond(600, 330);
constexpr QPoint kThumbnailA(20, 60);
constexpr QPoint kThumbnailB(130, 60);
constexpr QPoint kThumbnailC(520, 400);
constexpr QPoint kEmpty(900, 600);

using ShellTest::Calls;
void ClearCalls(QObject* root) { root->setProperty("calls", QStringList()); }

// Separators become "-", so a comparison covers the grouping as well as the order. An action's
// visibility is not looked at: a hidden one would still count as an entry.
QStringList MenuEntries(const QMenu* menu) {
  QStringList out;
  for (const QAction* action : menu->actions()) out << (action->isSeparator() ? QString("-") : action->text());
  return out;
}

QQuickItem* Thumbnail(QObject* root, const QString& label) {
  for (QQuickItem* item : qobject_cast<QQuickItem*>(root)->childItems()) {
    if (item->objectName() == "ImageThumbnail" && item->property("label").toString() == label) return item;
  }
  return nullptr;
}

QQuickItem* Story(QObject* root, const QString& label) {
  for (QQuickItem* item : qobject_cast<QQuickItem*>(root)->childItems()) {
    if (item->objectName() == "Event" && item->property("label").toString() == label) return item;
  }
  return nullptr;
}

// The main view of a started application over the library root, with a
// fake selection and a picture for the thumbnails.
struct LibraryScene {
  explicit LibraryScene(AppController& app, const Environment& env) : app(app) {
    root = LoadRoot(app, env, kLibraryRoot);
    // The root's `helper` is what getSelector() and `selectionArea` hand out, so from here on
    // questions about the selection reach this C++ object. The root holds a plain pointer to it,
    // and the scene remains the owner.
    root->setProperty("helper", QVariant::fromValue<QObject*>(&helper));
    window = app.GetMainWindow();
    // One picture serves all three thumbnails. They get only what get() returns, so the handle
    // stays in the scene to keep the picture for as long as the menu may ask about it. It is
    // marked imported because a picture still importing loses the perspective shift entry, as a
    // later case shows.
    picture = PictureHandle(new Picture(nullptr, 0, "a.lfp", false, 0));
    picture->MarkImported();
    for (const char* label : {"A", "B", "C"}) {
      Thumbnail(root, label)->setProperty("picturePtr", QVariant::fromValue(picture.get()));
    }
  }

  // Selects the thumbnails with these labels, as the view would.
  void Select(const QStringList& labels) {
    // The selection lives in two places that must agree: the helper's entries and each thumbnail's
    // `selected` property. The entries are made anew in the order of `labels`, so entries[0] is
    // the first label, and flags a test set on older entries are gone. The property is written
    // directly, without select(), so nothing lands in `calls`.
    helper.entries.clear();
    for (const char* label : {"A", "B", "C"}) Thumbnail(root, label)->setProperty("selected", false);
    for (const QString& label : labels) {
      FakeSelectHelper::Entry entry;
      entry.item = Thumbnail(root, label);
      entry.item->setProperty("selected", true);
      helper.entries.push_back(entry);
    }
  }

  QPoint Global(QPoint scenePoint) const { return app.MainView()->mapToGlobal(scenePoint); }

  // The menu for a right-click at the scene point; empty when none.
  QStringList MenuAt(QPoint scenePoint) {
    // An empty list in a test's expectation thus stands for a refused menu; a menu built without
    // actions would look the same.
    if (!window->BuildContextMenu(Global(scenePoint))) return {};
    return MenuEntries(window->ContextMenu());
  }

  AppController& app;
  FakeSelectHelper helper;
  QObject* root = nullptr;
  MainWindow* window = nullptr;
  PictureHandle picture;
  PictureHandle importing;
};

TEST(ContextMenuTest, TheFourMenusAndTheirVariants) {
  Environment env;
  auto app = MakeController();
  RunStartUp(*app, [&] {
    LibraryScene scene(*app, env);
    struct Case {
      const char* name;
      std::function<void()> setUp;
      QPoint at;
      QStringList want;
    };
    // The cases run in this order on one scene, and each setUp changes just what differs from the
    // case before. A case moved or taken out can therefore change what later ones see. For
    // example, splitAllowed set to false by the starred case removes "Move to New Story" until the
    // processing case sets it back to true.
    const Case cases[] = {
        {"expanded story",
         [&] { scene.Select({}); },
         kTitleOfFirst,
         {"Select All", "Collapse Story", "-", "Share Story...", "-", "Rename Story", "Delete Story"}},
        {"collapsed story", [&] {}, kTitleOfSecond, {"Expand Story", "-", "Rename Story", "Delete Story"}},
        {"single selected thumbnail",
         [&] { scene.Select({"A"}); },
         kThumbnailA,
         {"Share...", "Star Picture", "Enable Perspective Shift", "Move to New Story", "-", "Export JPG",
          "Delete Picture"}},
        {"starred thumbnail, the whole story",
         [&] {
           scene.Select({"A"});
           scene.helper.splitAllowed = false;
           Thumbnail(scene.root, "A")->setProperty("star", true);
         },
         kThumbnailA,
         {"Share...", "Unstar Picture", "Enable Perspective Shift", "-", "Export JPG", "Delete Picture"}},
        {"thumbnail processing for perspective shift",
         [&] {
           scene.helper.splitAllowed = true;
           Thumbnail(scene.root, "A")->setProperty("showParallaxIcon", true);
           Thumbnail(scene.root, "A")->setProperty("busy", true);
         },
         kThumbnailA,
         {"Share...", "Unstar Picture", "Cancel Processing", "Move to New Story", "-", "Export JPG", "Delete Picture"}},
        {"thumbnail with perspective shift",
         [&] { Thumbnail(scene.root, "A")->setProperty("busy", false); },
         kThumbnailA,
         {"Share...", "Unstar Picture", "Remove Perspective Shift", "Move to New Story", "-", "Export JPG",
          "Delete Picture"}},
        {"nothing imported yet",
         [&] { scene.helper.entries[0].imported = false; },
         kThumbnailA,
         {"Share...", "Unstar Picture", "Move to New Story", "-", "Export JPG", "Delete Picture"}},
        {"selection of two",
         [&] {
           scene.Select({"A", "B"});
         },
         kThumbnailB,
         {"Share...", "Star Selected Pictures", "Remove Perspective Shift", "Move to New Story", "-",
          "Delete Selected Pictures"}},
        {"selection of two, all starred, one processing",
         [&] {
           // Just the helper's entries are changed: B's own `star` property is still false, so
           // "Unstar" shows that a selection of several is judged by its entries. One processing
           // entry out of two is enough for the cancel entry.
           for (auto& e : scene.helper.entries) e.starred = true;
           scene.helper.entries[0].processing = true;
         },
         kThumbnailA,
         {"Share...", "Unstar Selected Pictures", "Cancel Selected Processing", "Move to New Story", "-",
          "Delete Selected Pictures"}},
        {"selection of two with a disabled picture, the whole story",
         [&] {
           // There is no new Select() here, so the entries are still starred and the first is
           // still processing. One disabled picture outweighs that: the menu offers "Enable
           // Perspective Shift" and not the cancel entry.
           scene.helper.entries[1].disabled = true;
           scene.helper.splitAllowed = false;
         },
         kThumbnailA,
         {"Share...", "Unstar Selected Pictures", "Enable Perspective Shift", "-", "Delete Selected Pictures"}},
        // The picture menu names its entries again after the selection menu.
        {"picture menu after the selection menu",
         [&] {
           // The properties A was given in earlier cases have to be reset by hand, since Select()
           // touches only `selected`. splitAllowed is still false from the case before, so no move
           // entry is expected.
           scene.Select({"A"});
           Thumbnail(scene.root, "A")->setProperty("showParallaxIcon", false);
           Thumbnail(scene.root, "A")->setProperty("star", false);
         },
         kThumbnailA,
         {"Share...", "Star Picture", "Enable Perspective Shift", "-", "Export JPG", "Delete Picture"}},
        {"a picture still importing",
         [&] {
           // Without MarkImported() the picture counts as importing, which removes the perspective
           // shift entry but leaves "Export JPG". Allowing the split again brings the move entry
           // back.
           scene.helper.splitAllowed = true;
           scene.importing = PictureHandle(new Picture(nullptr, 0, "b.lfp", false, 0));
           Thumbnail(scene.root, "A")->setProperty("picturePtr", QVariant::fromValue(scene.importing.get()));
         },
         kThumbnailA,
         {"Share...", "Star Picture", "Move to New Story", "-", "Export JPG", "Delete Picture"}},
        {"overlay above a thumbnail",
         [&] { scene.root->findChild<QQuickItem*>("MouseArea")->setVisible(true); },
         kThumbnailC,
         {}},
        {"empty space", [&] {}, kEmpty, {}},
        {"a dialog is open", [&] { scene.root->setProperty("state", "DIALOG"); }, kThumbnailA, {}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      c.setUp();
      EXPECT_EQ(scene.MenuAt(c.at), c.want);
    }
  });
}

TEST(ContextMenuTest, AnUnselectedThumbnailBecomesTheSelectionAndOffersTheMove) {
  Environment env;
  auto app = MakeController();
  RunStartUp(*app, [&] {
    LibraryScene scene(*app, env);
    scene.Select({"A", "B"});
    scene.helper.splitAllowed = false;
    scene.helper.calls.clear();
    // The helper refuses the split, which for a picture already selected drops "Move to New
    // Story". The entry is offered here all the same, as the right-click replaces the old
    // selection with C.
    EXPECT_EQ(scene.MenuAt(kThumbnailC), QStringList({"Share...", "Star Picture", "Enable Perspective Shift",
                                                      "Move to New Story", "-", "Export JPG", "Delete Picture"}));
    // The split question comes before the old selection is cleared, so it is asked while A and B
    // are still selected.
    EXPECT_EQ(scene.helper.calls,
              QStringList({"okToSplitFromEvent 1 2", "clearSelection", "selectItem ImageThumbnail"}));
    EXPECT_EQ(Calls(scene.root), QStringList({"C select"}));
    EXPECT_EQ(scene.window->HitStoryIndex(), 1);
    EXPECT_EQ(scene.window->ItemUnderCursor(), Thumbnail(scene.root, "C"));
  });
}

TEST(ContextMenuTest, ProModeOffersTheExports) {
  Environment env;
  auto app = MakeController();
  {
    // Written before RunStartUp so that the starting application can find it. The inner block ends
    // the QSettings object, whose destructor writes out pending changes.
    QSettings settings;
    settings.setValue("MainWindow/psp", 1);
  }
  RunStartUp(*app, [&] {
    LibraryScene scene(*app, env);
    scene.Select({"A"});
    EXPECT_EQ(scene.MenuAt(kThumbnailA),
              QStringList({"Share...", "Star Picture", "Enable Perspective Shift", "Move to New Story", "-",
                           "Export Picture", "Export JPG", "Delete Picture"}));
    // No thumbnail's icon flag is set here, yet "Remove Perspective Shift" is expected: with two
    // selected, the helper's entries decide and not the thumbnails. Compared with the plain
    // selection menu, two export entries and a separator are added before the delete entry.
    scene.Select({"A", "B"});
    EXPECT_EQ(scene.MenuAt(kThumbnailA),
              QStringList({"Share...", "Star Selected Pictures", "Remove Perspective Shift", "Move to New Story", "-",
                           "Export Selected Pictures", "Export Selected as JPGs", "-", "Delete Selected Pictures"}));
  });
}

TEST(ContextMenuTest, TheActionsReachTheItemTheRootOrTheController) {
  Environment env;
  std::vector<int> kinds;
  auto processing = std::make_shared<ShellTest::FakeProcessing>();
  processing->processPictures = [&](int kind) {
    kinds.push_back(kind);
    // The value travels on to the root: returning 30 makes the perspective shift action end in
    // handleInsufficientParallaxProcessingDiskSpace(30), recorded as "disk 30".
    return 30;
  };
  auto app = MakeController();
  app->Parts().processing = processing;
  RunStartUp(*app, [&] {
    LibraryScene scene(*app, env);
    MainWindow* window = scene.window;
    // Builds the menu anew before each trigger, since that sets the item the action works on and a
    // story action forgets it afterwards. The menu is not shown; the action is triggered directly.
    // The list is emptied before the build, so a call made by building would show up in the result
    // too.
    const auto run = [&](QPoint at, MainWindow::ContextAction action) {
      ClearCalls(scene.root);
      EXPECT_TRUE(window->BuildContextMenu(scene.Global(at)));
      window->Action(action)->trigger();
      return Calls(scene.root);
    };
    // Story actions act on the story and forget it.
    EXPECT_EQ(run(kTitleOfFirst, MainWindow::RenameStory), QStringList({"first rename"}));
    EXPECT_EQ(window->ItemUnderCursor(), nullptr);
    EXPECT_EQ(run(kTitleOfFirst, MainWindow::DeleteStory), QStringList({"first delete"}));
    EXPECT_EQ(run(kTitleOfSecond, MainWindow::ExpandStory), QStringList({"second expand true"}));
    EXPECT_EQ(run(kTitleOfFirst, MainWindow::CollapseStory), QStringList({"first collapse"}));
    EXPECT_EQ(run(kTitleOfFirst, MainWindow::SelectAllInStory), QStringList({"first selectAll"}));
    // The upload call names no story, so the story's pictures have to be selected before it.
    EXPECT_EQ(run(kTitleOfFirst, MainWindow::ShareStory), QStringList({"first selectAll", "upload"}));
    // Acting again without a new right-click reaches nothing.
    ClearCalls(scene.root);
    // Not even the upload may happen, though it is a call on the root that needs no story: it
    // would act on whatever is selected.
    window->Action(MainWindow::ShareStory)->trigger();
    EXPECT_EQ(Calls(scene.root), QStringList());

    scene.Select({"A"});
    EXPECT_EQ(run(kThumbnailA, MainWindow::StarPicture), QStringList({"A toggleStar"}));
    EXPECT_EQ(run(kThumbnailA, MainWindow::SharePictures), QStringList({"upload"}));
    EXPECT_EQ(run(kThumbnailA, MainWindow::DeletePicture), QStringList({"confirmDelete"}));
    EXPECT_EQ(run(kThumbnailA, MainWindow::MoveToNewStory), QStringList({"moveToNewStory 0"}));
    EXPECT_EQ(run(kThumbnailA, MainWindow::EnablePerspectiveShift), QStringList({"disk 30"}));
    EXPECT_EQ(window->ItemUnderCursor(), Thumbnail(scene.root, "A"));
    EXPECT_EQ(kinds, std::vector<int>{1});
    scene.Select({"A", "B"});
    EXPECT_EQ(run(kThumbnailA, MainWindow::StarSelected), QStringList({"starSelected"}));

    // Nothing selected and no item: the delete question is not asked.
    scene.Select({});
    ClearCalls(scene.root);
    window->Action(MainWindow::DeletePicture)->trigger();
    EXPECT_EQ(Calls(scene.root), QStringList());
  });
}

TEST(ContextMenuTest, AStoryThatGoesBeforeItsActionIsLeftAlone) {
  Environment env;
  auto app = MakeController();
  RunStartUp(*app, [&] {
    LibraryScene scene(*app, env);
    ASSERT_TRUE(scene.window->BuildContextMenu(scene.Global(kTitleOfFirst)));
    // The story is destroyed while the menu still refers to it. A plain pointer kept by the window
    // would now dangle; it has to read as null instead.
    delete Story(scene.root, "first");
    EXPECT_EQ(scene.window->ItemUnderCursor(), nullptr);
    ClearCalls(scene.root);
    scene.window->Action(MainWindow::RenameStory)->trigger();
    scene.window->Action(MainWindow::ShareStory)->trigger();
    EXPECT_EQ(Calls(scene.root), QStringList());
  });
}

TEST(ContextMenuTest, ARightClickOnTheViewOpensTheMenuAndARightClickOnTheMenuRebuildsIt) {
  Environment env;
  auto app = MakeController();
  RunStartUp(*app, [&] {
    LibraryScene scene(*app, env);
    MainWindow* window = scene.window;
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QMenu* menu = window->ContextMenu();
    // A real right-click: the view passes the context-menu event on to the
    // window.
    QTest::mouseClick(window->windowHandle(), Qt::RightButton, Qt::NoModifier,
                      app->MainView()->mapTo(window, kTitleOfFirst));
    ASSERT_TRUE(ShellTest::WaitUntil([&] { return menu->isVisible(); }, 5000));
    EXPECT_EQ(MenuEntries(menu).first(), "Select All");
    EXPECT_EQ(Calls(scene.root), QStringList({"contextMenuOpened"}));

    // A right-click on the open menu builds it for the new spot.
    QContextMenuEvent again(QContextMenuEvent::Mouse, QPoint(1, 1), scene.Global(kTitleOfSecond));
    QCoreApplication::sendEvent(menu, &again);
    EXPECT_EQ(MenuEntries(menu), QStringList({"Expand Story", "-", "Rename Story", "Delete Story"}));
    menu->hide();
  });
}

TEST(ContextMenuTest, TheItemUnderAScenePointIsFoundByNameOrIsTheNumberZero) {
  Environment env;
  auto app = MakeController();
  RunStartUp(*app, [&] {
    LibraryScene scene(*app, env);
    // The thumbnail lies above the story at this point, so a search for "Event" must look past the
    // topmost item to the named one.
    const QVariant story = app->getEventObjectUnderCoordinates(kThumbnailA.x(), kThumbnailA.y(), "Event");
    EXPECT_EQ(story.value<QObject*>(), Story(scene.root, "first"));
    const QVariant thumbnail = app->getEventObjectUnderCoordinates(kThumbnailA.x(), kThumbnailA.y(), "ImageThumbnail");
    EXPECT_EQ(thumbnail.value<QObject*>(), Thumbnail(scene.root, "A"));
    // The hidden overlay is not found.
    const QVariant none = app->getEventObjectUnderCoordinates(kThumbnailC.x(), kThumbnailC.y(), "MouseArea");
    // toInt() also gives 0 for an invalid variant, so the type is checked as well: a miss is a
    // real integer 0 and not a null object.
    EXPECT_EQ(none.typeId(), QMetaType::Int);
    EXPECT_EQ(none.toInt(), 0);
    const QVariant empty = app->getEventObjectUnderCoordinates(kEmpty.x(), kEmpty.y(), "Event");
    EXPECT_EQ(empty.typeId(), QMetaType::Int);
    EXPECT_EQ(empty.toInt(), 0);
  });
}

TEST(ContextMenuTest, MovingTheSelectionToANewStoryNamesTheStoryOfItsLastPicture) {
  Environment env;
  auto app = MakeController();
  RunStartUp(*app, [&] {
    LibraryScene scene(*app, env);
    ClearCalls(scene.root);
    app->SlotMovePicsToNewEventAction();
    scene.Select({"A", "C"});
    // The root's stories have the indexes 0 and 1, so a 4 can come just from the entry. entries[1]
    // is C, the last one selected. The call before it, with nothing selected, gives -1.
    scene.helper.entries[1].eventIndex = 4;
    app->SlotMovePicsToNewEventAction();
    EXPECT_EQ(Calls(scene.root), QStringList({"moveToNewStory -1", "moveToNewStory 4"}));
  });
}

}  // namespace
