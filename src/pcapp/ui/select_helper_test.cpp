/*
 * Drives the selection with small QML items that carry just the properties and functions it
 * reaches by name. Each item's log records the calls it received, so a test can check both that a
 * call arrived and that no other did, while a signal spy counts sizeChanged. The fixture owns the
 * items in a vector, so a test can destroy one and leave a null entry in the selection. Many
 * expectations depend on the order of calls, because some queries sort the selection in place.
 */
#include "pcapp/ui/select_helper.h"

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <memory>
#include <string>
#include <vector>

#include "pcapp/library/library.h"
#include "pcapp/library/library_test_support.h"
#include "pcapp/ui/qml_module.h"
#include "pcapp/ui/thumbnail_test_support.h"

namespace fs = std::filesystem;

namespace {

// What the selection reads of a thumbnail and of its story; each function
// called is logged.
constexpr char kThumbnail[] = R"(
import QtQuick
Item {
  objectName: "Thumb"
  width: 50; height: 50
  property var picturePtr: null
  property int parentEventIndex: 0
  property int indexInEvent: 0
  property var parentEvent: null
  property bool selected: false
  property bool beingDragged: false
  property bool refuses: false
  property string log: ""
  function select() { log += "select;"; if (refuses) return false; selected = true; return true }
  function deselect() { log += "deselect;"; selected = false }
  function setPicture() { log += "setPicture;" }
}
)";
// The log grows by one "animate;" per call, so a story called twice would show it.
constexpr char kStory[] = R"(
import QtQuick
Item { property string log: ""; function animateChanges() { log += "animate;" } }
)";

class SelectHelperTest : public ThumbnailTest::PictureFixture {
 public:
  void SetUp() override {
    PictureFixture::SetUp();
    RegisterKelvoQmlModule();
    window.resize(400, 200);
    helper = std::make_unique<SelectHelper>(window.contentItem());
    // Created after the helper for each test, so counts start from zero.
    sizes = std::make_unique<QSignalSpy>(helper.get(), &SelectHelper::sizeChanged);
  }
  void TearDown() override {
    // The items carry plain Picture pointers, so they and the helper go before the base fixture is
    // torn down.
    helper.reset();
    items.clear();
    PictureFixture::TearDown();
  }

  QQuickItem* Make(const char* qml) {
    QQmlComponent component(&engine);
    component.setData(qml, QUrl());
    auto* item = qobject_cast<QQuickItem*>(component.create());
    EXPECT_TRUE(item) << component.errorString().toStdString();
    item->setParentItem(window.contentItem());
    // The content item is only the visual parent; this vector owns the item, and erasing it here
    // destroys it.
    items.emplace_back(item);
    return item;
  }
  // A thumbnail of `picture` (none when null) at place (story, index).
  QQuickItem* Thumb(const PictureHandle& picture, int story = 0, int index = 0, QQuickItem* parentEvent = nullptr) {
    QQuickItem* item = Make(kThumbnail);
    // The helper accepts a variant of exactly Picture*. Without this line the property stays a QML
    // null, which makes an item without a picture.
    if (picture) item->setProperty("picturePtr", QVariant::fromValue(picture.get()));
    item->setProperty("parentEventIndex", story);
    item->setProperty("indexInEvent", index);
    if (parentEvent) item->setProperty("parentEvent", QVariant::fromValue<QObject*>(parentEvent));
    return item;
  }
  // The helper's invokable methods unwrap a QObject* from their variant, so items are passed in
  // that form.
  static QVariant V(QQuickItem* item) { return QVariant::fromValue<QObject*>(item); }
  static std::string Log(QQuickItem* item) { return item->property("log").toString().toStdString(); }

  // Declared first and so destroyed last, after the items its components made.
  QQmlEngine engine;
  QQuickWindow window;
  std::unique_ptr<SelectHelper> helper;
  std::unique_ptr<QSignalSpy> sizes;
  std::vector<std::unique_ptr<QQuickItem>> items;
};

TEST_F(SelectHelperTest, EntriesAreUniqueAndSortedOnlyWhenPictureOrderIsNeeded) {
  const PictureHandle a = NewPicture();  // row 0
  const PictureHandle b = NewPicture();  // row 1
  QQuickItem* itemA = Thumb(a);
  QQuickItem* itemB = Thumb(b);
  helper->selectItem(V(itemB));
  helper->selectItem(V(itemB));
  EXPECT_EQ(helper->getNumberOfSelectedItems(), 1);
  // The second select adds no entry but still sends its signal, so one entry goes with two
  // signals.
  EXPECT_EQ(sizes->count(), 2);
  helper->selectItem(V(itemA));
  EXPECT_EQ(helper->property("size").toInt(), 2);
  // In selection order until something needs picture order.
  EXPECT_EQ(helper->getCurrentSelectedPicture(), itemA);
  // b was selected before a, so a's item was at the back. This call sorts the list to a, b, and
  // b's item is at the back from then on.
  EXPECT_EQ(helper->getThumbnail(0), a->GetThumbnailUrl());
  EXPECT_EQ(helper->getCurrentSelectedPicture(), itemB);
  // Index 2 equals the size and is the first one out of range.
  EXPECT_EQ(helper->getThumbnail(2), QUrl());
  EXPECT_EQ(helper->getThumbnail(-1), QUrl());
  EXPECT_EQ(helper->getTurns(5), 0);
  EXPECT_TRUE(helper->IsSelected(itemA));

  // Not an item: nothing, not even a signal.
  const int before = sizes->count();
  // Neither 3 nor "x" holds an object, so both calls return before reaching their signal.
  helper->selectItem(QVariant(3));
  helper->deselectItem(QVariant("x"));
  EXPECT_EQ(sizes->count(), before);
  // Deselecting what is not selected still tells.
  helper->deselectItem(V(Thumb(a)));
  EXPECT_EQ(sizes->count(), before + 1);
  helper->deselectItem(V(itemA));
  EXPECT_EQ(helper->getNumberOfSelectedItems(), 1);
  EXPECT_FALSE(helper->IsSelected(itemA));
}

// Both clears forget the members too: what they let go of can be selected
// again, and is not taken for selected meanwhile.
TEST_F(SelectHelperTest, WhatAClearLetGoOfCanBeSelectedAgain) {
  const std::vector<std::pair<const char*, void (SelectHelper::*)()>> clears = {
      {"clearSelection", &SelectHelper::clearSelection}, {"clear", &SelectHelper::clear}};
  for (const auto& [name, clear] : clears) {
    SCOPED_TRACE(name);
    QQuickItem* item = Thumb(NewPicture());
    helper->selectItem(V(item));
    (helper.get()->*clear)();
    EXPECT_FALSE(helper->IsSelected(item));
    helper->selectItem(V(item));
    EXPECT_TRUE(helper->IsSelected(item));
    // Had the clear left the item in the hash, selectItem would have taken it for a member and
    // added nothing, and the count would be 0.
    EXPECT_EQ(helper->getNumberOfSelectedItems(), 1);
    helper->clear();
  }
}

TEST_F(SelectHelperTest, NullEntriesAndItemsWithoutAPictureGoLastAndAreSkipped) {
  const PictureHandle a = NewPicture();
  const PictureHandle b = NewPicture();
  // Only b can supply a picture once `gone` is destroyed, so excluding parallax-enabled pictures
  // leaves nothing.
  b->SetParallaxEnabled(true);
  QQuickItem* bare = Thumb(nullptr, 0, 5);
  QQuickItem* gone = Thumb(a, 0, 0);
  QQuickItem* itemB = Thumb(b, 0, 1);
  // The entry that becomes null starts in the middle, so its place at the end later comes from the
  // sort.
  for (QQuickItem* item : {bare, gone, itemB}) helper->selectItem(V(item));
  // The vector holds the items in order of creation, so index 1 is `gone`.
  items.erase(items.begin() + 1);  // destroys `gone`
  // Destroying an item nulls its guarded pointer but keeps the entry, so the count stays 3.
  EXPECT_EQ(helper->getNumberOfSelectedItems(), 3);
  std::vector<PictureHandle> pictures;
  helper->GetSelectedPictures(pictures, false);
  EXPECT_EQ(pictures, std::vector<PictureHandle>{b});
  // GetSelectedPictures adds to the vector, so b must be cleared out before the next call.
  pictures.clear();
  helper->GetSelectedPictures(pictures, true);
  EXPECT_TRUE(pictures.empty());
  // Sorted: b, the item without a picture, the null entry.
  EXPECT_EQ(helper->getThumbnail(0), b->GetThumbnailUrl());
  // In range, but the entry has no picture, hence the empty URL.
  EXPECT_EQ(helper->getThumbnail(1), QUrl());
  // The sort has moved the null entry to the back, so the calls that read the back give null, and
  // the story index is -1.
  EXPECT_EQ(helper->getCurrentSelectedPicture(), nullptr);
  EXPECT_EQ(helper->getCurrentSelectedEvent(), nullptr);
  EXPECT_EQ(helper->GetLastSelectedEventIndex(), -1);
  // This call must get past the null entry and the item without a picture.
  helper->rotatePictures(true);
  helper->markPicturesInDrag(true);
  EXPECT_TRUE(bare->property("beingDragged").toBool());
  helper->clearSelection();
  // A single "deselect;" shows that the item was called once and that nothing else reached its
  // functions.
  EXPECT_EQ(Log(bare), "deselect;");
  EXPECT_EQ(Log(itemB), "deselect;");
  EXPECT_EQ(helper->getNumberOfSelectedItems(), 0);
  const int before = sizes->count();
  // With nothing selected, both clears return before their signal.
  helper->clearSelection();
  helper->clear();
  EXPECT_EQ(sizes->count(), before);
  EXPECT_EQ(helper->GetLastSelectedEventIndex(), -1);
}

// The shell reaches the helper through the interface it casts the QObject
// to: the ids of every picture in picture order, perspective-shift ones too.
TEST_F(SelectHelperTest, TheShellsInterfaceAnswersThePicturesIdsInPictureOrder) {
  const PictureHandle a = NewPicture();  // row 0
  const PictureHandle b = NewPicture();  // row 1
  b->SetParallaxEnabled(true);
  QQuickItem* itemA = Thumb(a, 0, 0);
  // The selection order is b, an item without a picture, then a, so the expected a, b shows both
  // the sort and the skip.
  helper->selectItem(V(Thumb(b, 0, 1)));
  helper->selectItem(V(Thumb(nullptr, 0, 5)));
  helper->selectItem(V(itemA));
  // Starting from a plain QObject, this cast succeeds only because the class lists the interface
  // in Q_INTERFACES.
  auto* selection = qobject_cast<ISelectionItems*>(static_cast<QObject*>(helper.get()));
  ASSERT_NE(selection, nullptr);
  EXPECT_EQ(selection->GetSelectedPids(), (std::vector<int>{a->GetPid(), b->GetPid()}));
  EXPECT_TRUE(selection->IsSelected(itemA));
  // The 0 comes from the item without a picture, which sorts last and sits in story 0.
  EXPECT_EQ(selection->GetLastSelectedEventIndex(), 0);
}

TEST_F(SelectHelperTest, PredicatesLookAtEveryPicture) {
  struct Case {
    const char* what;
    std::function<void(Picture&)> set;
    bool unstarred, processing, disabled, imported;
  };
  // Each case starts from a new picture: unstarred, idle, parallax off, still importing, which
  // gives true, false, true, false. The other rows flip one answer each, except the suppressed
  // one, where parallax is on and the answers match the first row again.
  const std::vector<Case> cases = {
      {"plain importing picture", [](Picture&) {}, true, false, true, false},
      {"starred", [](Picture& p) { p.SetData(37, true); }, false, false, true, false},
      {"processing", [](Picture& p) { p.SetProcessing(true); }, true, true, true, false},
      {"perspective shift on", [](Picture& p) { p.SetParallaxEnabled(true); }, true, false, false, false},
      {"perspective shift on but suppressed",
       [](Picture& p) {
         p.SetParallaxEnabled(true);
         p.SetParallaxSuppressed(true);
       },
       true, false, true, false},
      {"imported", [](Picture& p) { p.MarkImported(); }, true, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PictureHandle p = NewPicture();
    c.set(*p);
    // Without this the pictures of earlier cases would still count, as one match is enough for a
    // true.
    helper->clear();
    helper->selectItem(V(Thumb(p)));
    // An item without a picture joins each case and must not sway any answer.
    helper->selectItem(V(Thumb(nullptr)));
    EXPECT_EQ(helper->hasUnstarredPicture(), c.unstarred);
    EXPECT_EQ(helper->hasProcessingPicture(), c.processing);
    EXPECT_EQ(helper->hasDisabledPicture(), c.disabled);
    EXPECT_EQ(helper->property("hasDisabledPic").toBool(), c.disabled);
    EXPECT_EQ(helper->hasImportedPicture(), c.imported);
  }
  helper->clear();
  // With no entries there is no picture to match, so the answers are false.
  EXPECT_FALSE(helper->hasUnstarredPicture() || helper->hasDisabledPicture() || helper->hasImportedPicture());
}

TEST_F(SelectHelperTest, SplittingAndDroppingFollowTheStoryPlaces) {
  struct Split {
    std::vector<std::pair<int, int>> entries;  // (story, index)
    int story, storySize;
    bool ok;
  };
  // Taking all 4 pictures of a story of 4 is refused, taking 3 is allowed. In the last row the
  // count of 2 equals the story's size, and it is the entry from story 1 that makes the split
  // possible.
  const std::vector<Split> splits = {
      {{}, 0, 0, false},
      {{{0, 0}, {0, 1}, {0, 2}, {0, 3}}, 0, 4, false},  // the whole story
      {{{0, 0}, {0, 1}, {0, 2}}, 0, 4, true},
      {{{0, 0}, {1, 1}}, 0, 2, true},                   // also from another story
  };
  for (const Split& s : splits) {
    helper->clear();
    // Only the story and index are read by these checks, so the items need no picture.
    for (const auto& [story, index] : s.entries) helper->selectItem(V(Thumb(nullptr, story, index)));
    EXPECT_EQ(helper->okToSplitFromEvent(s.story, s.storySize), s.ok) << s.entries.size();
  }

  struct Drop {
    std::vector<std::pair<int, int>> entries;
    std::vector<int> inside;
    std::vector<int> outside;
  };
  // Indices 3, 2, 4 form a run from 2 to 4 in any order, and position 5 just after it still counts
  // as inside. A gap, a single entry and entries from two stories each leave no position inside.
  const std::vector<Drop> drops = {
      {{{0, 3}, {0, 2}, {0, 4}}, {2, 3, 4, 5}, {1, 6}},
      {{{0, 2}, {0, 4}}, {}, {1, 2, 3, 4, 5}},
      {{{0, 2}}, {}, {2, 3}},
      {{{0, 2}, {1, 3}}, {}, {2, 3, 4}},
  };
  for (const Drop& d : drops) {
    helper->clear();
    for (const auto& [story, index] : d.entries) helper->selectItem(V(Thumb(nullptr, story, index)));
    // No entry belongs to story 7, yet the answer is true: the story comes from the entries, not
    // from the first argument.
    for (const int pic : d.inside) EXPECT_TRUE(helper->isPositionInContiguousSelection(7, pic)) << pic;
    for (const int pic : d.outside) EXPECT_FALSE(helper->isPositionInContiguousSelection(0, pic)) << pic;
  }
}

TEST_F(SelectHelperTest, RotatingStoresTheTurnsOfEveryPicture) {
  const PictureHandle a = NewStoredPicture();
  const PictureHandle b = NewStoredPicture();
  b->SetTurns(3);
  helper->selectItem(V(Thumb(a)));
  helper->rotatePictures(true);
  // One clockwise turn from 0 wraps round to 3.
  EXPECT_EQ(a->GetTurns(), 3);
  helper->clear();
  helper->selectItem(V(Thumb(b)));
  helper->rotatePictures(false);
  // One turn the other way from 3 wraps round to 0.
  EXPECT_EQ(b->GetTurns(), 0);
  helper->selectItem(V(Thumb(a)));
  // With both selected, two turns take b from 0 to 2 and a from 3 through 0 to 1.
  helper->rotatePictures(false);
  helper->rotatePictures(false);
  EXPECT_EQ(b->GetTurns(), 2);
  EXPECT_EQ(a->GetTurns(), 1);
  LibraryTest::Drain(*library);
  // The rows come in pid order, a's 1 turn before b's 2.
  EXPECT_EQ(LibraryTest::RunSqlite(DbPath(), "SELECT turns FROM pictures ORDER BY pid;"), "1\n2\n");
}

TEST_F(SelectHelperTest, TheFirstEntrysMetadataAndFile) {
  EXPECT_EQ(helper->getMetadata(), "");
  EXPECT_EQ(helper->getFilePath(), "");
  const PictureHandle p = NewPicture();
  const PictureHandle missing = NewPicture();
  fs::copy_file(fs::path(KELVO_LFP_TESTDATA) / "current_picture.lfp", p->GetLfpPath());
  helper->selectItem(V(Thumb(p)));
  // Only the first entry's file is read, so this second one does not affect the text.
  helper->selectItem(V(Thumb(missing)));
  const QString text = helper->getMetadata();
  EXPECT_TRUE(text.contains("\"master\"")) << text.left(200).toStdString();
  EXPECT_FALSE(text.contains('\t'));
  EXPECT_EQ(helper->getFilePath(), QString::fromStdString(p->GetLfpPath().string()));

  // Not sorted first: the first entry selected answers, and a broken file
  // gives nothing.
  helper->clear();
  UtilTest::WriteFile(missing->GetLfpPath(), "not a picture file");
  helper->selectItem(V(Thumb(missing)));
  helper->selectItem(V(Thumb(p)));
  // The failure to read the front entry's file ends in an empty string; the readable second entry
  // is not tried.
  EXPECT_EQ(helper->getMetadata(), "");
  // The path comes from the picture alone, so it is given even though the file cannot be read as
  // one.
  EXPECT_EQ(helper->getFilePath(), QString::fromStdString(missing->GetLfpPath().string()));
  helper->clear();
  helper->selectItem(V(Thumb(nullptr)));
  EXPECT_EQ(helper->getMetadata(), "");
}

TEST_F(SelectHelperTest, CallsReachTheItemsAndTheirStories) {
  QQuickItem* story1 = Make(kStory);
  QQuickItem* story2 = Make(kStory);
  const PictureHandle a = NewPicture();
  const PictureHandle b = NewPicture();
  QQuickItem* itemB = Thumb(b, 1, 1, story1);
  QQuickItem* itemA = Thumb(a, 2, 0, story2);
  QQuickItem* other = Thumb(nullptr, 1, 2, story1);
  // Selected as b, a, then the item without a picture, so the back entry belongs to story1 until
  // the list is sorted.
  for (QQuickItem* item : {itemB, itemA, other}) helper->selectItem(V(item));
  EXPECT_EQ(helper->getCurrentSelectedEvent(), story1);
  helper->setSelectedEventsToAnimateChanges();
  // Two of the selected items belong to story1, yet it is called once.
  EXPECT_EQ(Log(story1), "animate;");
  EXPECT_EQ(Log(story2), "animate;");
  helper->markPicturesInDrag(true);
  EXPECT_TRUE(itemA->property("beingDragged").toBool());
  helper->openFirstPicture();  // sorted first: a's item
  EXPECT_EQ(Log(itemA), "setPicture;");
  // An empty log shows that only the first item in picture order was called.
  EXPECT_EQ(Log(itemB), "");
  EXPECT_EQ(helper->GetLastSelectedEventIndex(), 1);  // the item without a picture sorts last
}

TEST_F(SelectHelperTest, AnAreaSelectsTheWillingVisibleItemsItMeets) {
  window.show();
  struct Row {
    int x;
    bool visible, selected, refuses;
    const char* name;
    bool taken;
  };
  // The items are 50 wide and the area covers x 10 to 290, so all but the one at 340 meet it. Of
  // those five, one refuses, one is hidden, one is already marked selected and one has another
  // name, which leaves the first.
  const std::vector<Row> rows = {
      {0, true, false, false, "Thumb", true},    {60, true, false, true, "Thumb", false},
      {120, false, false, false, "Thumb", false}, {180, true, true, false, "Thumb", false},
      {240, true, false, false, "Other", false}, {340, true, false, false, "Thumb", false},  // outside
  };
  std::vector<QQuickItem*> thumbs;
  for (const Row& r : rows) {
    QQuickItem* item = Thumb(nullptr);
    item->setX(r.x);
    item->setVisible(r.visible);
    item->setProperty("selected", r.selected);
    item->setProperty("refuses", r.refuses);
    item->setObjectName(r.name);
    thumbs.push_back(item);
  }
  QQuickItem* area = Make("import QtQuick\nItem { x: 10; y: 10; width: 280; height: 20 }");
  QQuickItem* earlier = Thumb(nullptr);
  // Moved below the area, which ends at y 30, so that after the clear it is not picked up again.
  earlier->setY(100);
  helper->selectItem(V(earlier));
  const int before = sizes->count();
  helper->selectItemsInArea(V(area), "Thumb", true);
  EXPECT_EQ(Log(earlier), "deselect;");
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(helper->IsSelected(thumbs[i]), rows[i].taken) << i;
  EXPECT_EQ(helper->getNumberOfSelectedItems(), 1);
  // The log tells a refusal from an item that was never asked.
  EXPECT_EQ(Log(thumbs[1]), "select;");  // asked, refused
  EXPECT_EQ(sizes->count(), before + 2);  // the clear, then one for the area

  // Again without clearing: nothing new (already selected), no signal.
  helper->selectItemsInArea(V(area), "Thumb", false);
  EXPECT_EQ(sizes->count(), before + 2);
  // An empty variant names no area, and without clearPrevious the existing entry stays.
  helper->selectItemsInArea(QVariant(), "Thumb", false);
  EXPECT_EQ(helper->getNumberOfSelectedItems(), 1);
}

}  // namespace
