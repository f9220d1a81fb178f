// A library that the program wrote itself, made large: the folder import and
// the thumbnail jobs on the test camera's pictures, then the replication into
// a new library, which the program's Library opens with the right stories,
// counts, rows, values and whole files.

#include <gtest/gtest.h>

#include <QDateTime>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "lfe/raw/raw_test_support.h"
#include "pcapp/library/event.h"
#include "pcapp/library/library.h"
#include "pcapp/library/library_test_support.h"
#include "pcapp/ui/library_generator.h"
#include "pcapp/ui/thumbnail_test_support.h"
#include "util/util_test_support.h"

namespace fs = std::filesystem;

namespace {

Event* StoryOf(const Library& library, int row) {
  return qobject_cast<Event*>(library.data(library.index(row), 43).value<QObject*>());
}

int PicturesIn(const Library& library) {
  int count = 0;
  for (int s = 0; s < library.rowCount(); ++s) count += StoryOf(library, s)->rowCount();
  return count;
}

std::vector<PictureHandle> PicturesOf(const Library& library) {
  std::vector<PictureHandle> pictures;
  for (int s = 0; s < library.rowCount(); ++s) {
    Event* story = StoryOf(library, s);
    for (int i = 0; i < story->rowCount(); ++i) pictures.push_back(story->GetPictureAt(i));
  }
  return pictures;
}

// The files a processed picture has, with their sizes.
std::vector<std::uintmax_t> FileSizes(const Picture& picture) {
  std::vector<std::uintmax_t> sizes;
  for (const fs::path& file :
       {picture.GetLfpPath(), picture.GetStackPath(), picture.GetDepthMapPath(), picture.GetThumbnailPath()}) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    sizes.push_back(error ? 0 : size);
  }
  return sizes;
}

TEST(LibraryGeneratorTest, AnImportedLibraryReplicatedOpensWithItsStoriesCountsAndWholeFiles) {
  const LFE::RawTest::TempFolder folder;
  const fs::path camera = folder.Path() / "camera";
  const fs::path source = folder.Path() / "source";
  const fs::path target = folder.Path() / "target";
  ASSERT_TRUE(LibraryGenerator::MakeCameraFolder(camera, 2, 240, KELVO_TESTCAMERA_GENERATOR, KELVO_PYTHON3));
  ASSERT_TRUE(LibraryGenerator::Import(source, camera, 2, 300000));
  // Seven copies of the two pictures in stories of three: 3, 3 and 1.
  ASSERT_TRUE(LibraryGenerator::Replicate(source, target, 7, 3));

  std::vector<PictureHandle> originals;
  std::string title;
  {
    Library library(source);
    ASSERT_TRUE(ThumbnailTest::WaitUntil([&] { return library.rowCount() == 1 && PicturesIn(library) == 2; }, 60000));
    originals = PicturesOf(library);
    title = StoryOf(library, 0)->GetTitle();
    // Processed by the program: stack, depth map and thumbnail beside the
    // picture file, the depth score stored.
    for (const PictureHandle& picture : originals) {
      for (const std::uintmax_t size : FileSizes(*picture)) EXPECT_GT(size, 0u);
      EXPECT_FALSE(picture->IsProcessing());
      EXPECT_GE(picture->GetDepthScore(), 0.0f);
    }
    ASSERT_NE(FileSizes(*originals[0]), FileSizes(*originals[1]));
    std::map<int, std::vector<std::uintmax_t>> sizes;
    for (const PictureHandle& picture : originals) sizes[picture->GetPid()] = FileSizes(*picture);
    library.Close();

    Library copy(target);
    ASSERT_TRUE(ThumbnailTest::WaitUntil([&] { return copy.rowCount() == 3 && PicturesIn(copy) == 7; }, 60000));
    LibraryTest::Drain(copy);
    EXPECT_EQ(copy.getTotalPicturesCount(), 7);
    const std::vector<PictureHandle> copies = PicturesOf(copy);
    std::set<int> pids;
    std::set<fs::path> files;
    std::set<int> gids;
    const int perStory[] = {3, 3, 1};
    int n = 0;
    for (int s = 0; s < 3; ++s) {
      Event* story = StoryOf(copy, s);
      EXPECT_EQ(story->rowCount(), perStory[s]);
      EXPECT_EQ(story->GetTitle(), title);
      for (int i = 0; i < story->rowCount(); ++i, ++n) {
        const PictureHandle picture = story->GetPictureAt(i);
        const PictureHandle& from = originals[static_cast<std::size_t>(n % 2)];
        SCOPED_TRACE("copy " + std::to_string(n));
        pids.insert(picture->GetPid());
        files.insert(picture->GetLfpPath());
        gids.insert(picture->GetGid());
        // Whole files under names of their own, the source's bytes.
        EXPECT_EQ(FileSizes(*picture), sizes[from->GetPid()]);
        EXPECT_EQ(UtilTest::ReadFile(picture->GetThumbnailPath()), UtilTest::ReadFile(from->GetThumbnailPath()));
        EXPECT_FALSE(picture->IsProcessing());
        EXPECT_FALSE(picture->IsBroken());
        EXPECT_FLOAT_EQ(picture->GetDepthScore(), from->GetDepthScore());
        EXPECT_EQ(picture->GetLfeMajorVersion(), from->GetLfeMajorVersion());
        EXPECT_EQ(picture->GetIso(), from->GetIso());
        // Story s is dated s days before its sources.
        EXPECT_EQ(picture->GetDate(), from->GetDate().addDays(-s));
      }
      // Each story a group of its own.
      EXPECT_EQ(gids.size(), static_cast<std::size_t>(s + 1));
    }
    EXPECT_EQ(pids.size(), 7u);
    EXPECT_EQ(files.size(), 7u);
    // The rows as the program stored them: every picture in its story, in
    // its order.
    const fs::path db = target / "library.db";
    EXPECT_EQ(LibraryTest::QueryRows(db, "SELECT count(*) FROM pictures;"), std::vector<std::string>{"7"});
    EXPECT_EQ(LibraryTest::QueryRows(db, "SELECT count(*) FROM import_groups;"), std::vector<std::string>{"3"});
    EXPECT_EQ(LibraryTest::QueryRows(db, "SELECT count(*) FROM pictures GROUP BY eid ORDER BY 1 DESC;"),
              (std::vector<std::string>{"3", "3", "1"}));
    EXPECT_EQ(LibraryTest::QueryRows(db, "SELECT count(DISTINCT gid || '/' || name) FROM pictures;"),
              std::vector<std::string>{"7"});
    copy.Close();
  }
}

}  // namespace
