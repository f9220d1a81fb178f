// The library view on a real library folder: pictures and a story dragged
// with the mouse, and a rotation by key, end up in the database as the view
// shows them (read back with the sqlite3 shell); the bottom bar's Star
// follows the selection and stars it on a click; a picture opened shows its
// details in the picture view's info panel; only the thumbnails near the
// page hold textures; the stories far from the page hold no thumbnails, yet
// select-all, a shift-click range and the arrow keys reach their pictures.
// On a large generated library the first row is drawn,
// and opens on a double click, while the rest is still being made, no story
// is drawn over the one above meanwhile, every story counts all its
// pictures from the first frame, the thumbnails far from the page load no
// picture until the view comes to them, and the first screen stays as it is
// while the stories below it are built.

#include <gtest/gtest.h>

#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pcapp/library/event.h"
#include "pcapp/library/library.h"
#include "pcapp/library/library_test_support.h"
#include "pcapp/ui/library_generator.h"
#include "pcapp/ui/qml_module.h"
#include "pcapp/ui/select_helper.h"
#include "pcapp/ui/text_validator.h"
#include "pcapp/ui/thumbnail_image_provider.h"
#include "pcapp/ui/thumbnail_item.h"
#include "pcapp/ui/thumbnail_test_support.h"
#include "qmltests/fake_app.h"
#include "util/util_test_support.h"

namespace fs = std::filesystem;

namespace {

// The QML warnings and errors of a test; any fails it.
QStringList g_qmlWarnings;
QtMessageHandler g_previousHandler = nullptr;
void RecordQmlWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const QString category = QString::fromLatin1(context.category ? context.category : "");
  if (type != QtDebugMsg && type != QtInfoMsg && (category == "qml" || category == "js" || category.startsWith("qt.qml")))
    g_qmlWarnings << message;
  if (g_previousHandler) g_previousHandler(type, context, message);
}

// Stories of the given sizes, titled S0, S1, ..., their pictures numbered
// from pid 1 on in story order.
std::string Stories(const std::vector<int>& sizes) {
  std::string sql = "INSERT INTO import_groups(gid) VALUES(1);\nINSERT INTO events(eid, title, row) VALUES ";
  for (std::size_t story = 0; story < sizes.size(); ++story) {
    if (story > 0) sql += ", ";
    sql += "(" + std::to_string(story + 1) + ", 'S" + std::to_string(story) + "', " + std::to_string(story) + ")";
  }
  sql += ";\nINSERT INTO pictures(pid, gid, eid, name, row) VALUES ";
  int pid = 1;
  for (std::size_t story = 0; story < sizes.size(); ++story) {
    for (int row = 0; row < sizes[story]; ++row, ++pid) {
      if (pid > 1) sql += ", ";
      sql += "(" + std::to_string(pid) + ", 1, " + std::to_string(story + 1) + ", 'p" + std::to_string(pid) +
             ".lfp', " + std::to_string(row) + ")";
    }
  }
  return sql + ";\n";
}

// Stories of 10, 4 and 1 pictures (pids 1-10, 11-14 and 15).
std::string ThreeStories() { return Stories({10, 4, 1}); }

// The main view's root as far as the library view reads it.
constexpr const char* kRoot = R"(
import QtQuick
import com.kelvo.qml

Item {
    id: ostrevin
    width: 800
    height: 700
    property string state: "NORMAL"
    property bool inStarMode: false
    property bool inParallaxMode: false
    property bool showDepthIndicators: false
    property bool showStarIcon: false
    property bool showParallaxIcon: false
    property real busyScrimOpacity: 0.7
    property color busyScrimColor: "#202020"
    property color color: "#1B1B1B"
    property color textNormalColor: "#A4A4A4"
    property color textEditColor: "#D0D0D0"
    property color textSelectedColor: "#000000"
    property color textSelectionColor: "#4CACFF"
    property var notificationMgr: QtObject {
        readonly property int idNoPics: 2
        readonly property int idNoStars: 3
        readonly property int idCorruptLibrary: 4
        readonly property int idImportFail: 5
        readonly property int idBadCamera: 10
        readonly property int idNoParallax: 16
        function notificationExists(id) { return false }
        function showNotification(id) {}
        function hideNotification(id) {}
    }
    function setAllPicturesMode(on) {}
    function parallaxChanged(flag) {}
    function showEventDeleteConfirmation() {}
    // The picture viewer as far as a double click on a thumbnail reaches it.
    property Item opened: null
    function animatePictureIn(thumbnail) {}
    QtObject {
        id: pictureView
        property int numPictures: 0
        function setPicture(thumbnail) { ostrevin.opened = thumbnail }
    }

    EventView {
        objectName: "view"
        anchors.fill: parent
    }
}
)";

class EventViewLibraryTest : public testing::Test {
 protected:
  void SetUp() override {
    root = LibraryTest::MakeFilledLibrary(dir.Path() / "lib", ThreeStories());
    library = LibraryTest::OpenLoaded(root);
    ASSERT_EQ(library->rowCount(), 3);
    ShowView();
    QQuickItem* busy = view->findChild<QQuickItem*>("busyScreen");
    ASSERT_TRUE(ThumbnailTest::WaitUntil([&] { return !busy->isVisible() && StoryCount() == 3; }));
  }

  // The view on `library`, with the real thumbnail provider.
  void ShowView() {
    g_qmlWarnings.clear();
    g_previousHandler = qInstallMessageHandler(RecordQmlWarnings);
    QObject::connect(window.engine(), &QQmlEngine::warnings, [](const QList<QQmlError>& errors) {
      for (const QQmlError& error : errors) g_qmlWarnings << error.toString();
    });
    RegisterKelvoQmlModule();
    AddKelvoQmlImportPath(*window.engine());
    QQmlContext* context = window.engine()->rootContext();
    context->setContextProperty("library", library.get());
    context->setContextProperty("app", &app);
    context->setContextProperty("textValidator", &validator);
    context->setContextProperty("kThumbnailBorderWidth", 3);
    context->setContextProperty("internalMode", false);
    context->setContextProperty("lfePosix", true);
    const fs::path file = dir.Path() / "root.qml";
    std::ofstream(file) << rootText;
    window.setSource(QUrl::fromLocalFile(QString::fromStdString(file.string())));
    ASSERT_EQ(window.status(), QQuickView::Ready) << window.errors().value(0).toString().toStdString();
    window.show();
    app.setProperty("sceneRoot", QVariant::fromValue(window.rootObject()));
    view = window.rootObject()->findChild<QQuickItem*>("view");
    ASSERT_NE(view, nullptr);
    list = view->findChild<QQuickItem*>("EventsContainer");
    ASSERT_NE(list, nullptr);
  }

  void TearDown() override {
    qInstallMessageHandler(g_previousHandler);
    EXPECT_TRUE(g_qmlWarnings.isEmpty()) << g_qmlWarnings.join('\n').toStdString();
  }

  int StoryCount() const { return list->property("count").toInt(); }
  QQuickItem* Story(int index) const {
    QVariant story;
    QMetaObject::invokeMethod(list, "getEvent", Q_RETURN_ARG(QVariant, story), Q_ARG(QVariant, index));
    return qobject_cast<QQuickItem*>(story.value<QObject*>());
  }
  QQuickItem* Grid(QQuickItem* story) const {
    QVariant grid;
    QMetaObject::invokeMethod(story, "getGridRef", Q_RETURN_ARG(QVariant, grid));
    return qobject_cast<QQuickItem*>(grid.value<QObject*>());
  }
  QQuickItem* Thumb(int story, int position) const {
    QQuickItem* item = nullptr;
    QMetaObject::invokeMethod(Grid(Story(story)), "getPositionedItemByIndex", Q_RETURN_ARG(QQuickItem*, item),
                              Q_ARG(int, position));
    return item;
  }
  static int PidOf(QQuickItem* thumbnail) {
    const QVariant value = thumbnail->property("picturePtr");
    if (value.metaType() != QMetaType::fromType<Picture*>()) return -1;
    Picture* picture = value.value<Picture*>();
    return picture ? picture->GetPid() : -1;
  }
  static QPoint Centre(QQuickItem* item, QPointF offset = {}) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2) + offset).toPoint();
  }
  // What the view shows, as "eid|row" per picture, by pid.
  std::string Shown(int pid) const {
    for (int s = 0; s < StoryCount(); ++s) {
      QQuickItem* grid = Grid(Story(s));
      int count = 0;
      QMetaObject::invokeMethod(grid, "getPositionedItemsCount", Q_RETURN_ARG(int, count));
      for (int i = 0; i < count; ++i) {
        QQuickItem* thumb = nullptr;
        QMetaObject::invokeMethod(grid, "getPositionedItemByIndex", Q_RETURN_ARG(QQuickItem*, thumb), Q_ARG(int, i));
        if (thumb && PidOf(thumb) == pid) {
          auto* story = qobject_cast<Event*>(Story(s)->property("model").value<QObject*>());
          return std::to_string(story ? story->GetEid() : -1) + "|" + std::to_string(i);
        }
      }
    }
    return "not shown";
  }
  std::string Stored(int pid) const {
    const auto rows = LibraryTest::QueryRows(root / "library.db",
                                             "SELECT eid, row FROM pictures WHERE pid = " + std::to_string(pid) + ";");
    return rows.empty() ? "none" : rows[0];
  }

  // Puts `to` in place of `from` in the root, before SetUp shows it; false
  // when the root lacks `from`.
  bool ReplaceInRoot(const std::string& from, const std::string& to) {
    const std::size_t at = rootText.find(from);
    if (at == std::string::npos) return false;
    rootText.replace(at, from.size(), to);
    return true;
  }

  std::string rootText = kRoot;
  UtilTest::TempDir dir;
  fs::path root;
  std::unique_ptr<Library> library;
  FakeApp app;
  TextValidator validator;
  QQuickView window;
  QQuickItem* view = nullptr;
  QQuickItem* list = nullptr;
};

TEST_F(EventViewLibraryTest, APictureDraggedIntoAnotherStoryIsStoredWhereTheViewShowsIt) {
  QQuickItem* source = Thumb(1, 3);
  ASSERT_NE(source, nullptr);
  const int pid = PidOf(source);
  ASSERT_EQ(pid, 14);
  QQuickItem* target = Thumb(0, 2);
  const QPoint start = Centre(source);
  QTest::mousePress(&window, Qt::LeftButton, {}, start);
  QTest::mouseMove(&window, start + QPoint(20, 20));
  // On the left half of the third picture of the first story: before it.
  const QPoint drop = Centre(target, QPointF(-target->width() / 4, 0));
  QTest::mouseMove(&window, drop);
  QTest::mouseMove(&window, drop + QPoint(1, 0));
  QTest::mouseRelease(&window, Qt::LeftButton, {}, drop + QPoint(1, 0));
  LibraryTest::Drain(*library);
  ASSERT_TRUE(ThumbnailTest::WaitUntil([&] { return Shown(pid) != "not shown" && Shown(pid).rfind("1|", 0) == 0; }));
  EXPECT_EQ(Stored(pid), "1|2");
  EXPECT_EQ(Shown(pid), Stored(pid));
  // The pictures after it moved on by one, in the view and in the file.
  EXPECT_EQ(Stored(3), "1|3");
  EXPECT_EQ(Shown(3), Stored(3));
  EXPECT_EQ(Stored(13), "2|2");
}

TEST_F(EventViewLibraryTest, AStoryDraggedToTheTopIsStoredFirst) {
  QQuickItem* story = Story(2);
  QQuickItem* grip = nullptr;
  for (QQuickItem* item : story->findChildren<QQuickItem*>()) {
    if (item->objectName() == "grip") grip = item;
  }
  ASSERT_NE(grip, nullptr);
  const QPoint start = Centre(grip);
  QTest::mousePress(&window, Qt::LeftButton, {}, start);
  // Out of the grip starts the drag; then up above the first story.
  QTest::mouseMove(&window, start + QPoint(-40, 0));
  const QPoint top = view->mapToScene(QPointF(view->width() / 2, 5)).toPoint();
  QTest::mouseMove(&window, top);
  QTest::mouseMove(&window, top + QPoint(1, 0));
  QTest::mouseRelease(&window, Qt::LeftButton, {}, top + QPoint(1, 0));
  LibraryTest::Drain(*library);
  ASSERT_TRUE(ThumbnailTest::WaitUntil([&] {
    auto* first = qobject_cast<Event*>(Story(0)->property("model").value<QObject*>());
    return first && first->GetEid() == 3;
  }));
  EXPECT_EQ(LibraryTest::QueryRows(root / "library.db", "SELECT eid FROM events ORDER BY row;"),
            (std::vector<std::string>{"3", "1", "2"}));
}

TEST_F(EventViewLibraryTest, CtrlRTurnsTheSelectionCounterClockwiseAndCtrlAltRClockwise) {
  QQuickItem* thumb = Thumb(0, 0);
  const int pid = PidOf(thumb);
  QTest::mouseClick(&window, Qt::LeftButton, {}, Centre(thumb));
  ASSERT_TRUE(thumb->property("selected").toBool());
  const auto turns = [&] {
    LibraryTest::Drain(*library);
    return LibraryTest::QueryRows(root / "library.db", "SELECT turns FROM pictures WHERE pid = " + std::to_string(pid) + ";");
  };
  QTest::keyClick(&window, Qt::Key_R);
  EXPECT_EQ(turns(), std::vector<std::string>{"0"});
  QTest::keyClick(&window, Qt::Key_R, Qt::ControlModifier);
  EXPECT_EQ(turns(), std::vector<std::string>{"1"});
  QTest::keyClick(&window, Qt::Key_R, Qt::ControlModifier | Qt::AltModifier);
  QTest::keyClick(&window, Qt::Key_R, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ(turns(), std::vector<std::string>{"3"});
}

// The View menu's flags show and hide their icon on every thumbnail, and a
// thumbnail made while one is on shows it from the start.
TEST_F(EventViewLibraryTest, TheViewMenusIconsFollowTheirFlagsOnEveryThumbnail) {
  const auto thumbnails = [&] {
    std::vector<QQuickItem*> all;
    for (int s = 0; s < StoryCount(); ++s) {
      for (QQuickItem* child : Grid(Story(s))->childItems())
        if (child->objectName() == "ImageThumbnail") all.push_back(child);
    }
    return all;
  };
  ASSERT_EQ(thumbnails().size(), 15u);
  const std::pair<const char*, const char*> icons[] = {
      {"showDepthIndicators", "showDepthIcon"}, {"showStarIcon", "showStarIcon"}, {"showParallaxIcon", "showPSIcon"}};
  for (const auto& [flag, icon] : icons) {
    for (const bool on : {true, false}) {
      window.rootObject()->setProperty(flag, on);
      for (QQuickItem* thumbnail : thumbnails()) EXPECT_EQ(thumbnail->property(icon).toBool(), on) << flag << " " << on;
    }
  }
  window.rootObject()->setProperty("showStarIcon", true);
  auto* last = qobject_cast<Event*>(Story(2)->property("model").value<QObject*>());
  ASSERT_NE(last, nullptr);
  last->InsertPictures({LibraryTest::LoadPicture(nullptr, {{"pid", "99"}, {"name", "'new.lfp'"}})}, 0);
  ASSERT_TRUE(ThumbnailTest::WaitUntil([&] { return thumbnails().size() == 16u; }));
  for (QQuickItem* thumbnail : thumbnails()) {
    EXPECT_TRUE(thumbnail->property("showStarIcon").toBool());
    EXPECT_FALSE(thumbnail->property("showDepthIcon").toBool());
  }
}

// The library view with the bottom bar under it, bound as the main view
// binds them.
class LibraryBottomBarTest : public EventViewLibraryTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ReplaceInRoot("    EventView {\n        objectName: \"view\"\n        anchors.fill: parent\n    }\n",
                              "    function uploadSelectedPictures() {}\n"
                              "    EventView {\n        id: eventView\n        objectName: \"view\"\n"
                              "        anchors { fill: parent; bottomMargin: bar.height }\n    }\n"
                              "    BottomBar {\n        id: bar\n        objectName: \"bar\"\n"
                              "        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }\n"
                              "        selector: eventView.selectionArea\n"
                              "        onEventViewStarAction: eventView.actionStar()\n    }\n"));
    EventViewLibraryTest::SetUp();
  }
};

// The bar's Star follows the selection, as Space does: inactive without one,
// active once a thumbnail is clicked, and a click on it stars the picture and
// a second unstars it.
TEST_F(LibraryBottomBarTest, StarIsActiveWithASelectionAndStarsItOnAClick) {
  QQuickItem* bar = window.rootObject()->findChild<QQuickItem*>("bar");
  ASSERT_NE(bar, nullptr);
  QQuickItem* star = nullptr;
  for (QQuickItem* button : bar->findChildren<QQuickItem*>("button_Star")) {
    if (button->isVisible()) star = button;
  }
  ASSERT_NE(star, nullptr);
  EXPECT_FALSE(star->property("active").toBool());
  QQuickItem* thumb = Thumb(0, 0);
  Picture* picture = thumb->property("picturePtr").value<Picture*>();
  ASSERT_NE(picture, nullptr);
  ASSERT_FALSE(picture->IsStarred());
  // A click on the inactive button stars nothing.
  QTest::mouseClick(&window, Qt::LeftButton, {}, Centre(star));
  EXPECT_FALSE(picture->IsStarred());

  QTest::mouseClick(&window, Qt::LeftButton, {}, Centre(thumb));
  ASSERT_TRUE(thumb->property("selected").toBool());
  EXPECT_TRUE(ThumbnailTest::WaitUntil([&] { return star->property("active").toBool(); }));
  QTest::mouseClick(&window, Qt::LeftButton, {}, Centre(star));
  EXPECT_TRUE(ThumbnailTest::WaitUntil([&] { return picture->IsStarred(); }));
  EXPECT_TRUE(thumb->property("star").toBool());
  QTest::mouseClick(&window, Qt::LeftButton, {}, Centre(star));
  EXPECT_TRUE(ThumbnailTest::WaitUntil([&] { return !picture->IsStarred(); }));
  LibraryTest::Drain(*library);
}

// With a short page the cache window (the page and three more above and
// below) covers only part of the stories: the thumbnails beyond it hold no
// texture, and scrolling hands the textures over.
TEST_F(EventViewLibraryTest, OnlyTheThumbnailsInsideTheCacheWindowHoldATexture) {
  QQuickItem* flick = view->findChild<QQuickItem*>("EventsFlickable");
  ASSERT_NE(flick, nullptr);
  window.rootObject()->setHeight(60);
  const auto held = [&](int story, int position) {
    auto* thumbnail = qobject_cast<ThumbnailItem*>(Thumb(story, position));
    return thumbnail && thumbnail->TextureHeld();
  };
  const qreal page = flick->height();
  ASSERT_GT(page, 0);
  const auto top = [&](int story) { return Story(story)->y(); };
  ASSERT_GT(top(2), 4 * page) << "the last story must start past the window";
  EXPECT_TRUE(ThumbnailTest::WaitUntil([&] { return !held(2, 0); }));
  EXPECT_TRUE(held(0, 0));

  const qreal bottom = flick->property("contentHeight").toReal() - page;
  flick->setProperty("contentY", bottom);
  ASSERT_LT(Story(0)->y() + 120, bottom - 3 * page) << "the first row must end before the window";
  EXPECT_TRUE(ThumbnailTest::WaitUntil([&] { return !held(0, 0); }));
  EXPECT_TRUE(held(2, 0));
  EXPECT_TRUE(held(1, 0));
}

// Eight stories of ten pictures under a page 150 pixels high: the cache
// window (the page and three more above and below) reaches the first three,
// and the others hold no thumbnails until the view comes near them or
// something acts on their pictures one by one.
class FarStoriesTest : public EventViewLibraryTest {
 protected:
  void SetUp() override {
    root = LibraryTest::MakeFilledLibrary(dir.Path() / "lib", Stories({10, 10, 10, 10, 10, 10, 10, 10}));
    library = LibraryTest::OpenLoaded(root);
    ASSERT_TRUE(ReplaceInRoot("    height: 700\n", "    height: 150\n"));
    ShowView();
    QQuickItem* busy = view->findChild<QQuickItem*>("busyScreen");
    ASSERT_TRUE(ThumbnailTest::WaitUntil([&] { return !busy->isVisible() && StoryCount() == 8; }));
    selector = qobject_cast<SelectHelper*>(view->property("selectionArea").value<QObject*>());
    ASSERT_NE(selector, nullptr);
    flick = view->findChild<QQuickItem*>("EventsFlickable");
    ASSERT_NE(flick, nullptr);
  }
  // The thumbnail items a story holds.
  int Made(int story) const {
    int made = 0;
    for (QQuickItem* child : Grid(Story(story))->childItems()) made += child->objectName() == "ImageThumbnail";
    return made;
  }
  std::vector<int> SelectedPids() const {
    std::vector<int> pids = selector->GetSelectedPids();
    std::sort(pids.begin(), pids.end());
    return pids;
  }
  static std::vector<int> Pids(int first, int last) {
    std::vector<int> pids;
    for (int pid = first; pid <= last; ++pid) pids.push_back(pid);
    return pids;
  }
  SelectHelper* selector = nullptr;
  QQuickItem* flick = nullptr;
};

// Ctrl+A selects the pictures of every story, those far from the view
// included; the star and the delete then take all of them.
TEST_F(FarStoriesTest, SelectAllReachesThePicturesOfStoriesFarFromTheView) {
  ASSERT_EQ(Made(0), 10);
  ASSERT_EQ(Made(7), 0) << "a story far from the view holds no thumbnails";
  const qreal heightBefore = flick->property("contentHeight").toReal();
  view->forceActiveFocus();
  QTest::keyClick(&window, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(SelectedPids(), Pids(1, 80));
  EXPECT_EQ(flick->property("contentHeight").toReal(), heightBefore);
  QMetaObject::invokeMethod(view, "actionStar");
  LibraryTest::Drain(*library);
  int starred = 0;
  for (int pid = 1; pid <= 80; ++pid) starred += library->GetPicture(pid)->IsStarred();
  EXPECT_EQ(starred, 80);
  // The delete of a story's pictures (its context menu) takes all of a far
  // story's pictures.
  QMetaObject::invokeMethod(view, "selectAllPicturesInEvent", Q_ARG(QVariant, QVariant::fromValue<QObject*>(Story(6))),
                            Q_ARG(QVariant, true));
  EXPECT_EQ(SelectedPids(), Pids(61, 70));
}

// A shift-click selects the range from the anchor to the picture clicked,
// across the stories between them that hold no thumbnails.
TEST_F(FarStoriesTest, AShiftClickSelectsTheRangeAcrossStoriesFarFromTheView) {
  QTest::mouseClick(&window, Qt::LeftButton, {}, Centre(Thumb(0, 1)));
  ASSERT_EQ(SelectedPids(), std::vector<int>{2});
  flick->setProperty("contentY", flick->property("contentHeight").toReal() - flick->height());
  ASSERT_TRUE(ThumbnailTest::WaitUntil([&] { return Made(7) == 10; }));
  ASSERT_EQ(Made(3), 0) << "the stories between must hold no thumbnails";
  QQuickItem* end = Thumb(7, 9);
  ASSERT_TRUE(ThumbnailTest::WaitUntil([&] {
    const QPointF at = end->mapToItem(flick, QPointF(0, end->height() / 2));
    return at.y() > 0 && at.y() < flick->height();
  }));
  QTest::mouseClick(&window, Qt::LeftButton, Qt::ShiftModifier, Centre(end));
  EXPECT_EQ(SelectedPids(), Pids(2, 80));
}

// The arrow key moves the selection from a story's last picture to the next
// story's first, one without thumbnails, and scrolls it into the view, where
// it comes at full size.
TEST_F(FarStoriesTest, TheArrowKeyMovesIntoAStoryFarFromTheViewAndShowsItsPicture) {
  ASSERT_EQ(Made(3), 0);
  const qreal heightBefore = flick->property("contentHeight").toReal();
  QMetaObject::invokeMethod(Thumb(2, 9), "toggleSelected");
  ASSERT_EQ(SelectedPids(), std::vector<int>{30});
  view->forceActiveFocus();
  QTest::keyClick(&window, Qt::Key_Right);
  ASSERT_EQ(SelectedPids(), std::vector<int>{31});
  auto* picture = qobject_cast<ThumbnailItem*>(Thumb(3, 0));
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(flick->property("contentHeight").toReal(), heightBefore);
  const int side = list->property("thumbSrcSize").toInt();
  EXPECT_TRUE(ThumbnailTest::WaitUntil([&] {
    const QPointF at = picture->mapToItem(flick, QPointF(0, 0));
    // (The fixture's pictures have no thumbnail files: the size asked for
    // is what tells.)
    return at.y() >= 0 && at.y() + picture->height() <= flick->height() && picture->TextureHeld() &&
           picture->sourceSize().width() == side;
  }));}

// The library view with the picture view over it, as the main view holds
// them: a double click opens the thumbnail's picture there.
class LibraryPictureViewTest : public EventViewLibraryTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ReplaceInRoot(
        "    QtObject {\n        id: pictureView\n        property int numPictures: 0\n"
        "        function setPicture(thumbnail) { ostrevin.opened = thumbnail }\n    }\n",
        "    property bool inThumbAnimation: false\n"
        "    property int topBarHeight: 41\n"
        "    property color buttonTextNormalColor: \"#A9A9A9\"\n"
        "    property color buttonTextActiveColor: \"#ECECEC\"\n"
        "    signal infoStateChanged(bool shown)\n"
        "    signal filterStateChanged(bool shown)\n"
        "    function setThumbInView(thumb) {}\n"
        "    function showMetadataDialog() {}\n"
        "    function viewMenuShowInfo() {}\n"
        "    PictureView {\n        id: pictureView\n        objectName: \"pictureView\"\n"
        "        anchors.fill: parent\n        z: 1\n        visible: false\n    }\n"));
    window.engine()->rootContext()->setContextProperty("proMode", false);
    EventViewLibraryTest::SetUp();
  }
};

// The info panel shows the opened picture's details as the library holds
// them then, a caption changed after the thumbnail was made included.
TEST_F(LibraryPictureViewTest, APictureOpenedShowsItsDetailsInTheInfoPanel) {
  QQuickItem* thumb = Thumb(0, 1);
  ASSERT_NE(thumb, nullptr);
  Picture* picture = thumb->property("picturePtr").value<Picture*>();
  ASSERT_NE(picture, nullptr);
  picture->SetCaption("By the lake");
  QTest::mouseDClick(&window, Qt::LeftButton, {}, Centre(thumb));
  QQuickItem* pictures = window.rootObject()->findChild<QQuickItem*>("pictureView");
  ASSERT_NE(pictures, nullptr);
  ASSERT_EQ(pictures->property("currentPic").value<QQuickItem*>(), thumb);
  QObject* info = pictures->findChild<QObject*>("infoPanel");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->property("captionText").toString(), "By the lake");
  // Each detail as the thumbnail's model gives it.
  QQmlContext* model = QQmlEngine::contextForObject(thumb);
  ASSERT_NE(model, nullptr);
  const std::pair<const char*, const char*> details[] = {
      {"infoDate", "dateString"}, {"infoIso", "iso"}, {"infoFNumber", "fNumber"},
      {"infoShutter", "shutterSpeed"}, {"infoFocalLength", "focalLength"},
      {"infoManualShutter", "manualShutterMode"}, {"infoManualIso", "manualIsoMode"}, {"infoNdFilter", "ndFilter"}};
  for (const auto& [shown, role] : details) {
    const QVariant expected = model->contextProperty(role);
    ASSERT_TRUE(expected.isValid()) << role;
    EXPECT_EQ(info->property(shown).toString(), expected.toString()) << shown;
  }
  EXPECT_EQ(info->property("infoCreativeMode").toString(),
            model->contextProperty("creativeMode").toBool() ? "Creative" : "Everyday");
}

// A library of thousands of pictures, opened as the program opens its own:
// the view shows while the pictures still load and their items are made.
class LargeLibraryViewTest : public EventViewLibraryTest {
 protected:
  // Under the address checker the GUI thread runs several times slower than
  // the decoders (the codec library is not instrumented), so there the order
  // of the first row and the rest says nothing about the program; what is
  // drawn and what a click does are checked all the same.
#if defined(__SANITIZE_ADDRESS__)
  static constexpr bool kOrderMeans = false;
#elif defined(__has_feature)
  static constexpr bool kOrderMeans = !__has_feature(address_sanitizer);
#else
  static constexpr bool kOrderMeans = true;
#endif
  // Where the order means nothing, a smaller library shows the same drawing
  // and clicks: the address checker's GUI thread would take minutes to make
  // the items of thousands of pictures.
  static constexpr int kPictures = kOrderMeans ? 20000 : 1000;

  void SetUp() override {
    root = dir.Path() / "lib";
    ASSERT_TRUE(LibraryGenerator::Make(root, kPictures, KELVO_UI_SOURCE_DIR "/../../..", KELVO_PYTHON3));
    library = std::make_unique<Library>(root, LibraryTest::FakeMetadataReader);
    window.engine()->addImageProvider("thumbnail", new ThumbnailImageProvider(library.get(), {}));
    // From the first frame on, every story shown says how many pictures it
    // holds, though their thumbnails may not be made yet.
    for (const std::string& count : LibraryTest::QueryRows(
             root / "library.db",
             "SELECT (SELECT COUNT(*) FROM pictures p WHERE p.eid = e.eid) FROM events e ORDER BY row ASC, eid DESC;"))
      storedCounts.push_back(std::stoi(count));
    QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [this] {
      if (list && wrongCount.empty()) wrongCount = WrongCount();
    });
    ShowView();
  }

  // The first shown story whose title counts other than the pictures stored
  // for it, as "story n: text", or "" when none does.
  std::string WrongCount() const {
    for (int s = 0; s < StoryCount() && s < static_cast<int>(storedCounts.size()); ++s) {
      QQuickItem* story = Story(s);
      if (!story || !story->isVisible()) continue;
      auto* count = qobject_cast<QQuickItem*>(story->property("picCountElement").value<QObject*>());
      const int n = storedCounts[static_cast<std::size_t>(s)];
      const QString expected = " " + QString::number(n) + (n == 1 ? " picture " : " pictures ");
      const QString shown = count ? count->property("text").toString() : QString("no count");
      if (shown != expected) return "story " + std::to_string(s) + ": \"" + shown.toStdString() + "\"";
    }
    return "";
  }

  // The first story's first laid-out row, once it has one.
  std::vector<ThumbnailItem*> FirstRow() const {
    std::vector<ThumbnailItem*> row;
    QQuickItem* story = Story(0);
    const int columns = list->property("eventNumColumns").toInt();
    if (!story || columns <= 0) return row;
    int count = 0;
    QMetaObject::invokeMethod(Grid(story), "getPositionedItemsCount", Q_RETURN_ARG(int, count));
    if (count < columns) return row;
    for (int i = 0; i < columns; ++i) row.push_back(qobject_cast<ThumbnailItem*>(Thumb(0, i)));
    return row;
  }
  // The thumbnails of the stories (a repeater's items are children of their
  // grid in the scene only).
  std::vector<ThumbnailItem*> Thumbnails() const {
    std::vector<ThumbnailItem*> thumbnails;
    const std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
      for (QQuickItem* child : item->childItems()) {
        if (auto* thumbnail = qobject_cast<ThumbnailItem*>(child))
          thumbnails.push_back(thumbnail);
        else
          collect(child);
      }
    };
    collect(list);
    return thumbnails;
  }
  // The first story whose title bar lies over a laid-out thumbnail of the
  // story above, as "story n", or "" when none does (of the stories in the
  // window: those still waiting outside it are drawn nowhere).
  std::string TitleOverThumbnails() const {
    for (int s = 1; s < StoryCount(); ++s) {
      QQuickItem* story = Story(s);
      QQuickItem* above = Story(s - 1);
      if (!story || !above || !story->isVisible() || !story->window()) continue;
      QQuickItem* title = story->findChild<QQuickItem*>("EventTitle");
      if (!title || !title->parentItem()) return "story " + std::to_string(s) + " without a title bar";
      const QQuickItem* bar = title->parentItem();
      const QRectF header = bar->mapRectToScene(QRectF(0, 0, bar->width(), bar->height()));
      QQuickItem* grid = Grid(above);
      int count = 0;
      QMetaObject::invokeMethod(grid, "getPositionedItemsCount", Q_RETURN_ARG(int, count));
      for (int i = 0; i < count; ++i) {
        QQuickItem* thumb = nullptr;
        QMetaObject::invokeMethod(grid, "getPositionedItemByIndex", Q_RETURN_ARG(QQuickItem*, thumb), Q_ARG(int, i));
        if (thumb && header.intersects(thumb->mapRectToScene(QRectF(0, 0, thumb->width(), thumb->height()))))
          return "story " + std::to_string(s);
      }
    }
    return "";
  }
  // Whether every story is made, in the column, and its model holds all its
  // stored pictures (their thumbnails are made only near the view).
  bool AllStoriesMade() const {
    if (StoryCount() != static_cast<int>(storedCounts.size()) || list->property("shelvedCount").toInt() != 0)
      return false;
    for (int s = 0; s < StoryCount(); ++s) {
      QQuickItem* story = Story(s);
      auto* model = story ? qobject_cast<Event*>(story->property("model").value<QObject*>()) : nullptr;
      if (!model || model->rowCount() != storedCounts[static_cast<std::size_t>(s)] || model->IsFilling()) return false;
    }
    return true;
  }
  std::vector<int> storedCounts;
  std::string wrongCount;

  static int Decoded(const std::vector<ThumbnailItem*>& thumbnails) {
    return static_cast<int>(std::count_if(thumbnails.begin(), thumbnails.end(),
                                          [](const ThumbnailItem* t) { return t->status() == ThumbnailItem::Ready; }));
  }
};

TEST_F(LargeLibraryViewTest, TheFirstRowIsDrawnAndOpensWhileTheRestStillLoads) {
  const int side = list->property("thumbSrcSize").toInt();
  QQuickItem* busy = view->findChild<QQuickItem*>("busyScreen");
  std::vector<ThumbnailItem*> row;
  ASSERT_TRUE(ThumbnailTest::WaitUntil(
      [&] {
        if (busy->isVisible()) return false;
        row = FirstRow();
        return !row.empty() && std::all_of(row.begin(), row.end(), [&](const ThumbnailItem* t) {
          return t && t->status() == ThumbnailItem::Ready && t->sourceSize().width() == side;
        });
      },
      60000));
  // Decoded at full size and drawn: the picture's own pixels (no logo, no
  // start-up screen) at the middle of each thumbnail...
  const QImage shown = window.grabWindow();
  // ...with no story's title bar over the pictures of the one above.
  EXPECT_EQ(TitleOverThumbnails(), "");
  const QImage picture = ThumbnailImageProvider::LoadThumbnail(library->GetThumbnailPath(PidOf(row[0])), {side, side});
  ASSERT_FALSE(picture.isNull());
  const QRgb expected = picture.pixel(side / 2, side / 2);
  const QPoint middle = Centre(row[0]);
  const QRgb drawn = shown.pixel(middle);
  EXPECT_LE(std::abs(qRed(drawn) - qRed(expected)) + std::abs(qGreen(drawn) - qGreen(expected)) +
                std::abs(qBlue(drawn) - qBlue(expected)),
            24)
      << std::hex << drawn << " " << expected;
  // ...while the library is still being made or decoded.
  std::vector<ThumbnailItem*> thumbnails = Thumbnails();
  if (kOrderMeans) {
    // The stories are made from the top down, the first screen first: the
    // stories below it are cheap to make (they hold no thumbnails), but
    // their pictures come after the first.
    EXPECT_FALSE(AllStoriesMade()) << "the stories below must come after the first";
    EXPECT_LT(Decoded(thumbnails), kPictures);
    ASSERT_LT(static_cast<int>(thumbnails.size()), kPictures) << "the items of the stories below must still be in the making";
  }

  // A double click meanwhile opens the picture.
  ThumbnailItem* second = row[1];
  QTest::mouseDClick(&window, Qt::LeftButton, {}, Centre(second));
  EXPECT_EQ(window.rootObject()->property("opened").value<QQuickItem*>(), second);

  // Then every story gets all its pictures, and in every frame drawn until
  // then the stories lie one below the other. The thumbnails of the cache
  // window hold their pictures at full size; the stories far below it make
  // no thumbnails, and decode nothing, until the view comes near.
  std::string overlap;
  const QObject frames;  // ends the watch when the test does
  QObject::connect(&window, &QQuickWindow::frameSwapped, &frames, [&] {
    if (overlap.empty()) overlap = TitleOverThumbnails();
  });
  const auto settled = [&] {
    return std::none_of(thumbnails.begin(), thumbnails.end(), [&](const ThumbnailItem* t) {
      return t->status() == ThumbnailItem::Loading || (t->TextureHeld() && t->sourceSize().width() != side);
    });
  };
  ASSERT_TRUE(ThumbnailTest::WaitUntil(
      [&] {
        thumbnails = Thumbnails();
        return AllStoriesMade() && settled();
      },
      120000));
  EXPECT_EQ(overlap, "");
  EXPECT_EQ(wrongCount, "");
  EXPECT_EQ(WrongCount(), "");
  const auto held = std::count_if(thumbnails.begin(), thumbnails.end(), [](const ThumbnailItem* t) { return t->TextureHeld(); });
  EXPECT_GT(held, 0);
  for (const ThumbnailItem* thumbnail : thumbnails) {
    if (thumbnail->TextureHeld()) EXPECT_EQ(thumbnail->status(), ThumbnailItem::Ready);
  }
  // Only the pictures near the page load (the cache window holds a few
  // hundred of the thousands).
  if (kOrderMeans) EXPECT_LT(Decoded(thumbnails), kPictures / 4);
  // Far from the page, a story holds no thumbnail items, and keeps the
  // height its grid would have.
  if (kOrderMeans) {
    EXPECT_LT(static_cast<int>(thumbnails.size()), kPictures / 2);
  }

  // Scrolled to the end, the last story's thumbnails come at full size,
  // laid out in the place and height the story had without them.
  QQuickItem* flick = view->findChild<QQuickItem*>("EventsFlickable");
  QQuickItem* last = Story(StoryCount() - 1);
  int madeBefore = 0;
  QMetaObject::invokeMethod(Grid(last), "getAllItemsCount", Q_RETURN_ARG(int, madeBefore));
  if (kOrderMeans) {
    EXPECT_LE(madeBefore, 1) << "the last story must hold no thumbnails before the view comes";
  }
  const qreal contentHeight = flick->property("contentHeight").toReal();
  const QRectF place(0, last->y(), last->width(), last->height());
  flick->setProperty("contentY", contentHeight - flick->height());
  ASSERT_TRUE(ThumbnailTest::WaitUntil([&] {
    int count = 0;
    QMetaObject::invokeMethod(Grid(last), "getPositionedItemsCount", Q_RETURN_ARG(int, count));
    for (int i = 0; i < count; ++i) {
      const auto* thumbnail = qobject_cast<ThumbnailItem*>(Thumb(StoryCount() - 1, i));
      if (!thumbnail || thumbnail->status() != ThumbnailItem::Ready || thumbnail->sourceSize().width() != side) return false;
    }
    return count > 0;
  }));
  EXPECT_EQ(QRectF(0, last->y(), last->width(), last->height()), place);
  EXPECT_EQ(flick->property("contentHeight").toReal(), contentHeight);
}

// Once the first screen is complete, building the stories below it changes
// nothing on screen and draws hardly a frame: the scroll bar keeps its
// length while the contents grow below the view, and takes the whole
// library's length once they stop.
TEST_F(LargeLibraryViewTest, TheScreenStaysAsItIsWhileTheStoriesBelowTheFirstScreenAreBuilt) {
  if (!kOrderMeans) GTEST_SKIP() << "the smaller library is built before the first screen is complete";
  const int side = list->property("thumbSrcSize").toInt();
  QQuickItem* busy = view->findChild<QQuickItem*>("busyScreen");
  QQuickItem* flick = view->findChild<QQuickItem*>("EventsFlickable");
  // Every story the page reaches has all its pictures laid out and each
  // thumbnail on the page is decoded at full size.
  const auto firstScreen = [&] {
    if (busy->isVisible()) return false;
    const qreal bottom = flick->height();
    for (int s = 0; s < StoryCount(); ++s) {
      QQuickItem* story = Story(s);
      if (!story) return false;
      if (!story->isVisible()) continue;
      if (story->mapToItem(flick, QPointF(0, 0)).y() > bottom) return true;
      QQuickItem* grid = Grid(story);
      int count = 0;
      QMetaObject::invokeMethod(grid, "getPositionedItemsCount", Q_RETURN_ARG(int, count));
      if (count < storedCounts[static_cast<std::size_t>(s)]) return false;
      for (int i = 0; i < count; ++i) {
        const auto* thumbnail = qobject_cast<ThumbnailItem*>(Thumb(s, i));
        if (!thumbnail) return false;
        const qreal y = thumbnail->mapToItem(flick, QPointF(0, 0)).y();
        if (y <= bottom && y + thumbnail->height() >= 0 &&
            (thumbnail->status() != ThumbnailItem::Ready || thumbnail->sourceSize().width() != side))
          return false;
      }
    }
    return false;
  };
  ASSERT_TRUE(ThumbnailTest::WaitUntil(firstScreen, 60000));
  int frames = 0;
  const QObject watch;  // ends the count when the test does
  QObject::connect(&window, &QQuickWindow::frameSwapped, &watch, [&] { ++frames; });
  window.update();
  ASSERT_TRUE(ThumbnailTest::WaitUntil([&] { return frames > 0; }));
  const QImage before = window.grabWindow();
  frames = 0;
  ASSERT_FALSE(AllStoriesMade()) << "the stories below must still be in the making";
  ASSERT_TRUE(ThumbnailTest::WaitUntil([&] { return AllStoriesMade(); }, 120000));
  EXPECT_EQ(window.grabWindow(), before);
  // The stories below are made outside the window, which asks for a frame
  // whenever an item in it changes, shown or not: a few frames at most are
  // drawn meanwhile (one as they come in together), not one per turn of
  // their making.
  RecordProperty("frames_while_building", frames);
  EXPECT_LE(frames, 3);
  QQuickItem* bar = view->findChild<QQuickItem*>("scrollBar");
  EXPECT_TRUE(ThumbnailTest::WaitUntil([&] {
    return bar->property("contentHeight").toReal() == flick->property("contentHeight").toReal();
  }));
  EXPECT_LT(bar->property("handleHeight").toReal(), before.height() / 10);
}


// The ways to the end of the list: the End key, PageDown until the view
// goes no further (from near the end), and a drag of the scroll bar's handle past the bar's end.
enum class WayToTheEnd { EndKey, PageDown, ScrollBarDrag };

class LargeLibraryEndTest : public LargeLibraryViewTest, public testing::WithParamInterface<WayToTheEnd> {};

// While the stories below the first screen wait outside the window (the
// last one made may still be getting its pictures), a move to the end
// scrolls to the end of every story made so far, the waiting ones included:
// the last one makes its thumbnails, and once its pictures are all in, the
// view ends at its bottom (the stories made after the move come below it).
TEST_P(LargeLibraryEndTest, TheViewEndsAtTheBottomOfTheLastStoryMade) {
  if (!kOrderMeans) GTEST_SKIP() << "the smaller library is built before the first screen is complete";
  QQuickItem* busy = view->findChild<QQuickItem*>("busyScreen");
  QQuickItem* flick = view->findChild<QQuickItem*>("EventsFlickable");
  QObject* paging = view->findChild<QObject*>("pagingAnimation");
  QQuickItem* bar = view->findChild<QQuickItem*>("scrollBar");
  ASSERT_TRUE(ThumbnailTest::WaitUntil(
      [&] {
        return !busy->isVisible() && view->property("allowInteraction").toBool() &&
               list->property("shelvedCount").toInt() > 0;
      },
      60000));
  view->forceActiveFocus();
  int made = StoryCount();
  QQuickItem* last = Story(made - 1);
  ASSERT_NE(last, nullptr);
  ASSERT_EQ(last->parentItem(), nullptr) << "the last story made must wait outside the window";
  const auto contentY = [&] { return flick->property("contentY").toReal(); };
  const auto scrolled = [&] { return !paging->property("running").toBool(); };
  switch (GetParam()) {
    case WayToTheEnd::EndKey:
      QTest::keyClick(&window, Qt::Key_End);
      EXPECT_EQ(last->parentItem(), list);
      break;
    case WayToTheEnd::PageDown:
      // From within a page and a half of the end (the list's end as the waiting
      // stories come in), page by page; the last page is the one that moves
      // less than a page.
      QMetaObject::invokeMethod(list, "bringShelfIn");
      flick->setProperty("contentY", flick->property("contentHeight").toReal() - 1.5 * flick->height());
      for (int page = 0; page < 1000; ++page) {
        const qreal before = contentY();
        made = StoryCount();
        QTest::keyClick(&window, Qt::Key_PageDown);
        ASSERT_TRUE(ThumbnailTest::WaitUntil(scrolled));
        if (contentY() - before < flick->height() - 1) break;
      }
      last = Story(made - 1);
      break;
    case WayToTheEnd::ScrollBarDrag: {
      ASSERT_TRUE(ThumbnailTest::WaitUntil([&] { return bar->isVisible() && bar->opacity() == 1; }));
      // The bar reaches below the window here: the handle goes down to
      // the window's bottom, drag after drag, until it moves no more.
      for (int drag = 0; drag < 100; ++drag) {
        const qreal before = contentY();
        const qreal handleY = bar->property("handleY").toReal() + bar->property("handleHeight").toReal() / 2;
        const QPoint grip = bar->mapToScene(QPointF(bar->width() / 2, handleY)).toPoint();
        const QPoint bottom(grip.x(), window.height() - 1);
        QTest::mousePress(&window, Qt::LeftButton, {}, grip);
        if (drag == 0) EXPECT_EQ(last->parentItem(), list);
        for (int step = 1; step <= 5; ++step) QTest::mouseMove(&window, grip + (bottom - grip) * step / 5);
        QTest::mouseRelease(&window, Qt::LeftButton, {}, bottom);
        // (The press is on the handle as drawn, held short while the
        // stories grow: it drags, rather than pages.)
        if (drag == 0) EXPECT_GT(contentY() - before, flick->height());
        if (contentY() == before) break;
      }
      break;
    }
  }
  // The view comes to that story, which makes its thumbnails...
  EXPECT_TRUE(ThumbnailTest::WaitUntil([&] {
    return contentY() + flick->height() > last->y() && Thumb(made - 1, 0) != nullptr;
  }));
  // ...and, once they are all laid out, ends at its bottom.
  auto* model = qobject_cast<Event*>(last->property("model").value<QObject*>());
  ASSERT_NE(model, nullptr);
  ASSERT_TRUE(ThumbnailTest::WaitUntil(
      [&] {
        int count = 0;
        QMetaObject::invokeMethod(Grid(last), "getPositionedItemsCount", Q_RETURN_ARG(int, count));
        return scrolled() && !model->IsFilling() && count >= storedCounts[static_cast<std::size_t>(made - 1)];
      },
      60000));
  QTest::qWait(200);
  EXPECT_NEAR(contentY() + flick->height(), last->y() + last->height(), 1)
      << "story " << made - 1 << " of " << StoryCount() << " made";
}

INSTANTIATE_TEST_SUITE_P(Ways, LargeLibraryEndTest,
                         testing::Values(WayToTheEnd::EndKey, WayToTheEnd::PageDown, WayToTheEnd::ScrollBarDrag),
                         [](const testing::TestParamInfo<WayToTheEnd>& info) {
                           switch (info.param) {
                             case WayToTheEnd::EndKey: return std::string("EndKey");
                             case WayToTheEnd::PageDown: return std::string("PageDown");
                             case WayToTheEnd::ScrollBarDrag: return std::string("ScrollBarDrag");
                           }
                           return std::string();
                         });

}  // namespace

