/*
 * Runs the batch start of perspective shift processing against libraries loaded from SQL, checking
 * which pictures are queued, in which order, and what is returned when the disk is too full.
 * Libraries opens the sample libraries, View passes a fake selection through a QML property, and
 * RecordingJobManager notes the pids in the order they come. The other tests cover the dialog's
 * counts, the log line of a failed free space query and the order of selected pictures.
 */
#include "pcapp/library/batch_process_helper.h"

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickView>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pcapp/library/event.h"
#include "pcapp/library/library.h"
#include "pcapp/library/library_test_support.h"
#include "pcapp/library/picture_jobs.h"
#include "pcapp/library/selected_pictures.h"
#include "util/util_test_support.h"

namespace {

namespace fs = std::filesystem;
using LibraryTest::FakeSelection;

// Stands in for the thumbnail job manager: records what it is handed.
class RecordingJobManager : public IPictureJobs {
 public:
  void EnqueueParallaxProcessing(int pid) override { pids.push_back(pid); }
  void GenerateThumbnail(const PictureHandle&) override {}
  void SlotGenerateThumbnail(int) override {}
  void SlotCheckForParallax(int) override {}
  void ReserveWorker() override {}
  void ReleaseWorker() override {}
  std::vector<int> pids;
};

// Ten pictures that need perspective shift (1-4 and 7-12), one with
// perspective shift enabled (5); the test adds 13, still importing. Depth
// scores: 0.9 great, 0.5 medium, 0.1 low.
constexpr const char* kMixed = R"(
INSERT INTO events(eid, title, row) VALUES(1, 'A', 0), (2, 'B', 1);
INSERT INTO pictures(pid, gid, eid, name, row, starred, depthscore, date, parallaxenabled) VALUES
  (1, 1, 1, 'p1.lfp', 0, 0, 0.9, '2012-01-01T10:00:00', 0), (2, 1, 1, 'p2.lfp', 1, 0, 0.9, '2012-06-01T10:00:00', 0),
  (3, 1, 1, 'p3.lfp', 2, 1, 0.5, '2013-01-01T10:00:00', 0), (4, 1, 2, 'p4.lfp', 0, 1, 0.5, '2013-05-01T10:00:00', 0),
  (5, 1, 2, 'p5.lfp', 1, 1, 0.9, '2014-01-01T10:00:00', 1), (7, 1, 2, 'p7.lfp', 2, 0, 0.1, '', 0),
  (8, 1, 2, 'p8.lfp', 3, 0, 0.1, '', 0), (9, 1, 2, 'p9.lfp', 4, 0, 0.1, '', 0), (10, 1, 2, 'p10.lfp', 5, 0, 0.1, '', 0),
  (11, 1, 2, 'p11.lfp', 6, 0, 0.1, '', 0), (12, 1, 2, 'p12.lfp', 7, 0, 0.1, '', 0);
)";
// Two starred pictures of medium depth taken a year apart, a later unstarred one.
constexpr const char* kStarredOfOneDepth = R"(
INSERT INTO events(eid, title, row) VALUES(1, 'A', 0);
INSERT INTO pictures(pid, gid, eid, name, row, starred, depthscore, date) VALUES
  (1, 1, 1, 'p1.lfp', 0, 1, 0.5, '2012-01-01T10:00:00'), (2, 1, 1, 'p2.lfp', 1, 1, 0.5, '2013-01-01T10:00:00'),
  (3, 1, 1, 'p3.lfp', 2, 0, 0.5, '2014-01-01T10:00:00');
)";
// Two candidates equal in every key.
constexpr const char* kTwins = R"(
INSERT INTO events(eid, title, row) VALUES(1, 'A', 0);
INSERT INTO pictures(pid, gid, eid, name, row, depthscore) VALUES(9, 1, 1, 'p9.lfp', 0, 0.1), (8, 1, 1, 'p8.lfp', 1, 0.1);
)";

constexpr const char* kRootQml = R"(
import QtQuick
Item {
    property QtObject selectionArea: null
    property var calls: []
    function showProcessPicturesDialog(isFTUExperience, numSelectedPictures) {
        calls.push([isFTUExperience, numSelectedPictures])
    }
}
)";

// The main view as far as the batch processing uses it: the shell reads its
// selection and hands over its dialog's call, as here.
class View {
 public:
  View() {
    UtilTest::WriteFile(m_dir.Path() / "root.qml", kRootQml);
    m_view.setSource(QUrl::fromLocalFile(QString::fromStdString((m_dir.Path() / "root.qml").string())));
    EXPECT_EQ(m_view.status(), QQuickView::Ready);
  }
  QQuickItem* Get() { return m_view.rootObject(); }
  void SetSelection(QObject* selection) {
    m_view.rootObject()->setProperty("selectionArea", QVariant::fromValue(selection));
  }
  QVariantList Calls() { return m_view.rootObject()->property("calls").toList(); }
  ISelectedPictures* Selection() { return ToSelectedPictures(m_view.rootObject()->property("selectionArea")); }
  std::function<void(bool, int)> Open() {
    // Holds a bare pointer to the root item, so the returned function must not be called after the
    // View is gone.
    return [root = m_view.rootObject()](bool isFtuExperience, int count) {
      // Untyped QML parameters are QVariants to the meta-object system, so the bool and the int
      // are wrapped to match the signature.
      QMetaObject::invokeMethod(root, "showProcessPicturesDialog", Q_ARG(QVariant, QVariant(isFtuExperience)),
                                Q_ARG(QVariant, QVariant(count)));
    };
  }

 private:
  // Declared before m_view, so it is destroyed after it and outlives the view whose source file
  // lies in it.
  UtilTest::TempDir m_dir;
  QQuickView m_view;
};

// Free space is given in bytes: FreeMiB(29) answers 29 << 20 = 30408704 for whatever path is
// asked.
std::function<std::uintmax_t(const fs::path&)> FreeMiB(std::uintmax_t megabytes) {
  return [megabytes](const fs::path&) { return megabytes << 20; };
}

// Members are destroyed in reverse order: the importing picture's handle goes first, then the
// libraries, and their folders last.
struct Libraries {
  Libraries() {
    // The cases pick a library by its place here: 0 is kMixed, 1 kStarredOfOneDepth, 2 kTwins.
    for (const char* sql : {kMixed, kStarredOfOneDepth, kTwins}) {
      dirs.push_back(std::make_unique<UtilTest::TempDir>());
      libraries.push_back(LibraryTest::OpenLoaded(LibraryTest::MakeFilledLibrary(dirs.back()->Path() / "lib", sql)));
    }
    // Being imported into story B: starred, of great depth.
    importing = PictureHandle(new Picture(StoryB(), 1, "p13.lfp", true, 0));
    // The tests look this picture up as pid 13. It would fit both the starred and the great depth
    // kinds, yet their expected lists leave it out while it is importing; only the selection cases
    // expect it.
    importing->SetDepthScore(0.9f);
  }
  // Row 1 is B, the second story; role 43 carries the story object itself as a QObject pointer.
  Event* StoryB() { return qobject_cast<Event*>(libraries[0]->data(libraries[0]->index(1), 43).value<QObject*>()); }

  std::vector<std::unique_ptr<UtilTest::TempDir>> dirs;
  std::vector<std::unique_ptr<Library>> libraries;
  PictureHandle importing;
};

TEST(BatchProcessTest, EachKindStartsItsPicturesWhenTheDiskHasRoom) {
  Libraries set;
  View view;
  FakeSelection selection;
  view.SetSelection(&selection);
  struct Case {
    const char* name;
    int library;
    int kind;
    std::vector<int> selected;
    std::function<std::uintmax_t(const fs::path&)> space;
    // 0 when nothing stands in the way, otherwise the MiB needed at 3 a picture: ten need 30, so
    // 29 MiB free gives 30 and starts none.
    int result;
    std::vector<int> started;
  };
  // The return type is spelled out because a body that only throws would be deduced as void, which
  // does not convert to the query's type.
  const auto fails = [](const fs::path& path) -> std::uintmax_t {
    throw fs::filesystem_error("space", path, std::make_error_code(std::errc::io_error));
  };
  // 5 is missing because it is enabled already, 13 because it is still importing.
  const std::vector<int> all = {1, 2, 3, 4, 7, 8, 9, 10, 11, 12};
  // In the selection cases 5 drops out; 3, 4 and 13 are starred and come first, story A before B,
  // then 7. These four need 12 MiB, so 12 free starts them and 11 does not. In library 1 picture 3
  // is the latest but unstarred, so 2 wins.
  const Case cases[] = {
      {"all, ten pictures and 29 MiB free", 0, BatchProcessHelper::all, {}, FreeMiB(29), 30, {}},
      {"all, ten pictures and 30 MiB free", 0, BatchProcessHelper::all, {}, FreeMiB(30), 0, all},
      {"all, the free space unknown", 0, BatchProcessHelper::all, {}, fails, 0, all},
      {"starred", 0, BatchProcessHelper::starred, {}, FreeMiB(6), 0, {3, 4}},
      {"great depth, 5 MiB free", 0, BatchProcessHelper::greatDepth, {}, FreeMiB(5), 6, {}},
      {"great depth", 0, BatchProcessHelper::greatDepth, {}, FreeMiB(6), 0, {1, 2}},
      {"one to try: great depth before starred, then the later", 0, BatchProcessHelper::tryOne, {}, FreeMiB(3), 0, {2}},
      {"one to try, 2 MiB free", 0, BatchProcessHelper::tryOne, {}, FreeMiB(2), 3, {}},
      {"one to try: the later of two starred", 1, BatchProcessHelper::tryOne, {}, FreeMiB(3), 0, {2}},
      {"one to try among equals: the smaller pid", 2, BatchProcessHelper::tryOne, {}, FreeMiB(3), 0, {8}},
      {"the selection: starred first, then in story order, importing ones too",
       0,
       BatchProcessHelper::selected,
       {5, 7, 13, 4, 3},
       FreeMiB(12),
       0,
       {3, 4, 13, 7}},
      {"kind 7 is the selection", 0, 7, {5, 7, 13, 4, 3}, FreeMiB(12), 0, {3, 4, 13, 7}},
      {"kind -1 is the selection, 11 MiB free", 0, -1, {5, 7, 13, 4, 3}, FreeMiB(11), 12, {}},
      {"an empty selection", 0, BatchProcessHelper::selected, {}, fails, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Library& library = *set.libraries[static_cast<std::size_t>(c.library)];
    // The query stays set on the library, which several cases share, so each case sets its own.
    library.SetFreeSpaceQuery(c.space);
    selection.pictures.clear();
    selection.flags.clear();
    for (const int pid : c.selected) selection.pictures.push_back(library.GetPicture(pid));
    RecordingJobManager jobs;
    EXPECT_EQ(library.GetBatchProcessHelper().ProcessPictures(view.Selection(), library, jobs, c.kind), c.result);
    EXPECT_EQ(jobs.pids, c.started);
    // Kinds outside 0 to 4 are expected to act as the selection, as -1 and 7 do. The selection is
    // then asked once, with true; for other kinds it is not asked.
    const bool isSelection = c.kind < 0 || c.kind == 1 || c.kind > 4;
    // Parallax-enabled pictures are left out of the selection.
    EXPECT_EQ(selection.flags, isSelection ? std::vector<bool>{true} : std::vector<bool>{});
  }
}

TEST(BatchProcessTest, TheDialogCountsWhatNeedsPerspectiveShift) {
  Libraries set;
  Library& library = *set.libraries[0];
  // 5 is starred and of great depth but already enabled, so only 3 and 4 count as starred and only
  // 1 and 2 as great.
  EXPECT_EQ(library.getNonParallaxAllPicturesCount(), 10);
  EXPECT_EQ(library.getNonParallaxStarredPicturesCount(), 2);
  EXPECT_EQ(library.getNonParallaxGreatDepthPicturesCount(), 2);
  // The importing picture counts once it is imported.
  set.importing->MarkImported();
  EXPECT_EQ(library.getNonParallaxAllPicturesCount(), 11);
  EXPECT_EQ(library.getNonParallaxStarredPicturesCount(), 3);
  EXPECT_EQ(library.getNonParallaxGreatDepthPicturesCount(), 3);

  View view;
  library.GetBatchProcessHelper().ShowProcessPicturesDialog(view.Selection(), false, view.Open());
  FakeSelection selection;
  for (const int pid : {5, 7, 13}) selection.pictures.push_back(library.GetPicture(pid));
  view.SetSelection(&selection);
  library.GetBatchProcessHelper().ShowProcessPicturesDialog(view.Selection(), true, view.Open());
  // Neither a selection nor a callback: calling an empty std::function would throw, and the calls
  // expected below hold no third entry.
  library.GetBatchProcessHelper().ShowProcessPicturesDialog(nullptr, true, {});
  // The first count is 0 because selectionArea was still null; the second is 2, not 3, because 5
  // is enabled already.
  EXPECT_EQ(view.Calls(), (QVariantList{QVariantList{false, 0}, QVariantList{true, 2}}));
}

TEST(BatchProcessTest, AFailedFreeSpaceQueryIsLogged) {
  Libraries set;
  Library& library = *set.libraries[0];
  library.SetFreeSpaceQuery([](const fs::path& path) -> std::uintmax_t {
    throw fs::filesystem_error("space", path, std::make_error_code(std::errc::io_error));
  });
  const LibraryTest::LogMark mark;
  EXPECT_EQ(library.GetBatchProcessHelper().CheckDiskSpace(4, library), 0);
  const std::vector<std::string> messages = mark.Messages();
  ASSERT_EQ(messages.size(), 1u);
  // rfind from position 0 can match only at the start, so the error text after the prefix may
  // vary.
  EXPECT_EQ(messages[0].rfind("Error checking for disk space on parallax processing: ", 0), 0u) << messages[0];
}

// Among equally starred pictures the story decides, then the row: 1 (A) comes before 7 (B), and 4
// (row 0) before 5 (row 1). A picture is not before itself, as a sort's comparison requires.
TEST(BatchProcessTest, StarredFirstThenTheSelectionOrder) {
  Libraries set;
  Library& library = *set.libraries[0];
  struct Case {
    int a, b;
    bool before;
  };
  // 3 (A, starred), 4 and 5 (B, starred), 1 and 7 (unstarred).
  const Case cases[] = {{3, 4, true},  {4, 3, false}, {4, 1, true},  {1, 4, false}, {1, 7, true},
                        {7, 1, false}, {4, 5, true},  {5, 4, false}, {3, 3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " before " << c.b);
    EXPECT_EQ(BatchProcessHelper::ComparePicturesStarredFirst(library.GetPicture(c.a), library.GetPicture(c.b)),
              c.before);
  }
}

}  // namespace
