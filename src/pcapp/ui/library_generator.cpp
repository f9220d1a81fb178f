/*
 * Builds picture libraries on disk and fills them in three ways. Make lets a script write the
 * database and then links a few generated files to its pictures. Import takes a folder, such as
 * one MakeCameraFolder renders, through the real import and the thumbnail jobs. Replicate
 * multiplies the pictures of an existing library into a new one. Model rows appear some time after
 * a library is opened, so each path waits for them before it reads stories. Files are hard-linked
 * where possible, so many pictures share the same bytes on disk.
 */
#include "pcapp/ui/library_generator.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QImage>
#include <QImageWriter>
#include <QString>
#include <QThread>
#include <QThreadPool>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "lfe/lfp/lfp.h"
#include "pcapp/jobs/thumbnail_job_manager.h"
#include "pcapp/library/event.h"
#include "pcapp/library/library.h"
#include "pcapp/library/library_db_thread.h"
#include "pcapp/library/picture_batch.h"
#include "pcapp/library/sql.h"
#include "pcapp/processing/image_controller.h"
#include "pcapp/processing/lfe_manager.h"
#include "pcapp/ui/thumbnail_test_support.h"

namespace fs = std::filesystem;

namespace LibraryGenerator {
namespace {

// Number of different thumbnails that Make writes. Its pictures take them in turn, so pictures 0
// and 8 share a file.
constexpr int kDistinct = 8;
constexpr int kSide = 300;

// Smooth shading, edges and a fine texture with a little noise: what makes a
// photograph's JPEG as dear to decode as it is (a flat colour costs nothing).
QImage Photograph(int seed) {
  QImage image(kSide, kSide, QImage::Format_RGB32);
  // The seed alone decides the noise, so the same seed gives the same image again. The arithmetic
  // is unsigned because it is meant to wrap at 32 bits.
  std::uint32_t noise = 2654435761u * static_cast<std::uint32_t>(seed + 1);
  for (int y = 0; y < kSide; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < kSide; ++x) {
      noise = noise * 1664525u + 1013904223u;
      // The top four bits give 0 to 15, so the grain runs from -8 to 7. The low bits of such a
      // generator repeat after short periods and would show as a pattern.
      const int grain = static_cast<int>(noise >> 28) - 8;
      const double ring = std::sin((x - 150) * (x - 150 + seed * 7) * 0.0009 + (y - 120) * (y - 120) * 0.0011);
      // Marks every third diagonal of a grid of tiles. With seed 0 the tiles are 20 by 30, so
      // pixel (40, 30) gives 2 + 1 = 3 and lies on an edge tile, while (20, 0) gives 1 and does
      // not. A larger seed makes the tiles larger.
      const bool edge = ((x / (20 + seed)) + (y / (30 + seed))) % 3 == 0;
      // The sum can leave the byte range: at x = 299 it reaches about 249 + 7 + 50 = 306. Without
      // the clamp qRgb would keep only the low eight bits and turn the brightest spots dark.
      const int r = std::clamp(static_cast<int>(60 + x * 0.5 + 40 * ring) + grain + (edge ? 50 : 0), 0, 255);
      const int g = std::clamp(static_cast<int>(80 + y * 0.4 + 30 * ring) + grain, 0, 255);
      const int b = std::clamp(static_cast<int>(120 + 20 * seed - 35 * ring) + grain - (edge ? 40 : 0), 0, 255);
      line[x] = qRgb(r, g, b);
    }
  }
  return image;
}

bool WriteJpeg(const QImage& image, const fs::path& path) {
  QImageWriter writer(QString::fromStdString(path.string()), "jpg");
  // A lower quality would smooth away much of the grain and make the file cheaper to decode.
  writer.setQuality(100);
  return writer.write(image);
}

// Replaces `to` with a second name for the file `from`. After that both names share one content,
// so writing in place through one changes the other too.
bool Link(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::create_directories(to.parent_path(), error);
  // A hard link cannot be made over an existing name, so an older file has to go first.
  fs::remove(to, error);
  fs::create_hard_link(from, to, error);
  if (!error) return true;
  // Reached when linking fails, for instance because the two paths lie on different file systems;
  // a real copy does as well.
  return fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
}

Event* StoryAt(const Library& library, int row) {
  return qobject_cast<Event*>(library.data(library.index(row), 43 /* objectPtr */).value<QObject*>());
}

// Counts the pictures now in the model over all stories. Callers poll it to see how far loading
// has come.
int Loaded(const Library& library) {
  int count = 0;
  for (int s = 0; s < library.rowCount(); ++s)
    if (Event* story = StoryAt(library, s)) count += story->rowCount();
  return count;
}

using ThumbnailTest::WaitUntil;

// Runs a job on the library's database thread after every job queued before
// it, and waits for it; false when it did not run within a minute.
bool OnDatabaseThread(Library& library, std::function<void(Sql&)> job) {
  // Shared with the job because the wait can give up first; the job would then set a flag in a
  // stack frame that is gone.
  auto done = std::make_shared<std::atomic<bool>>(false);
  library.GetDbThread().Enqueue([done, job = std::move(job)](Sql& sql) {
    job(sql);
    // Release here pairs with acquire in the wait, so whatever the job wrote is visible to the
    // caller once the flag reads true.
    done->store(true, std::memory_order_release);
  });
  return WaitUntil([&] { return done->load(std::memory_order_acquire); }, 60000);
}

// The library with every stored picture in its model; null when it did not
// load within two minutes.
std::unique_ptr<Library> OpenLoaded(const fs::path& root) {
  // Loading is finished when the model holds as many pictures as the table. The count is read on
  // the database thread, while the model is polled from here.
  auto library = std::make_unique<Library>(root);
  if (!WaitUntil([&] { return library->isReady(); }, 120000)) return nullptr;
  // Stays -1 if the query yields no row. No picture count equals that, so the last wait runs out
  // and the result is null.
  auto stored = std::make_shared<std::atomic<int>>(-1);
  if (!OnDatabaseThread(*library, [stored](Sql& sql) {
        SqlStatement count(sql, "SELECT count(*) FROM pictures");
        if (count.Step() == 100) stored->store(count.ColumnInt(0));
      }))
    return nullptr;
  if (!WaitUntil([&] { return Loaded(*library) == stored->load(); }, 120000)) return nullptr;
  return library;
}

// The files of a picture, in one order.
std::vector<fs::path> FilesOf(const Picture& picture) {
  // Replicate pairs the lists of source and copy by index, so both must come from this function
  // and an entry may not be left out when its path is empty.
  return {picture.GetLfpPath(),
          fs::path(picture.GetLfpPath()).replace_extension(".json"),
          picture.GetStackPath(),
          picture.GetFilteredStackPath(),
          picture.GetDepthMapPath(),
          picture.GetLowQualityStackPath(),
          picture.GetLowQualityFilteredStackPath(),
          picture.GetThumbnailPath(),
          picture.GetLowResThumbnailPath()};
}

// What a copy takes of a source picture: its values and its files.
struct SourcePicture {
  // Held by value, with no handle into the library, because Replicate closes the source library
  // before it uses these.
  std::string title;
  fs::path fileName;
  bool starred = false;
  int turns = 0;
  float lambda = 0;
  std::string caption;
  QDateTime date;
  QDateTime importTime;
  int iso = 0;
  double fNumber = 0;
  double shutterSpeed = 0;
  float focalLength = 0;
  bool creativeMode = false;
  bool manualShutterSpeed = false;
  bool manualIso = false;
  bool ndFilter = false;
  float cameraOverscan = 0;
  bool broken = false;
  bool processing = false;
  int lfeMajor = 0;
  int lfeMinor = 0;
  float depthScore = -1;
  bool parallaxEnabled = false;
  bool parallaxReady = false;
  bool parallaxSuppressed = false;
  std::vector<fs::path> files;
};

// The title comes in separately because it belongs to the story and not to the picture.
SourcePicture TakeSource(const Picture& picture, const std::string& title) {
  SourcePicture s;
  s.title = title;
  s.fileName = picture.GetFileName();
  s.starred = picture.IsStarred();
  s.turns = picture.GetTurns();
  s.lambda = picture.GetLambda();
  s.caption = picture.GetCaption();
  s.date = picture.GetDate();
  s.importTime = picture.GetImportTime();
  s.iso = picture.GetIso();
  s.fNumber = picture.GetFNumber();
  s.shutterSpeed = picture.GetShutterSpeed();
  s.focalLength = picture.GetFocalLength();
  s.creativeMode = picture.IsCreativeMode();
  s.manualShutterSpeed = picture.IsManualShutterSpeed();
  s.manualIso = picture.IsManualIso();
  s.ndFilter = picture.HasNdFilter();
  s.cameraOverscan = picture.GetCameraOverscan();
  s.broken = picture.IsBroken();
  s.processing = picture.IsProcessing();
  s.lfeMajor = picture.GetLfeMajorVersion();
  s.lfeMinor = picture.GetLfeMinorVersion();
  s.depthScore = picture.GetDepthScore();
  s.parallaxEnabled = picture.IsParallaxEnabled();
  s.parallaxReady = picture.IsParallaxReady();
  s.parallaxSuppressed = picture.IsParallaxSuppressed();
  s.files = FilesOf(picture);
  return s;
}

// The copy's values (its date `daysBack` days earlier), as the import and
// the processing left them on the source.
void CopyValues(const SourcePicture& s, Picture& copy, int daysBack) {
  // The star and the turns are missing here because the copy's constructor takes them.
  copy.SetImportTime(s.importTime);
  // A source without a valid date passes it on unchanged. Otherwise a copy in story 2 is dated two
  // days before its source.
  copy.SetDate(s.date.isValid() ? s.date.addDays(-daysBack) : s.date);
  copy.SetIso(s.iso);
  copy.SetFNumber(s.fNumber);
  copy.SetShutterSpeed(s.shutterSpeed);
  copy.SetFocalLength(s.focalLength);
  copy.SetCreativeMode(s.creativeMode);
  copy.SetManualShutterSpeed(s.manualShutterSpeed);
  copy.SetManualIso(s.manualIso);
  copy.SetNdFilter(s.ndFilter);
  copy.SetCameraOverscan(s.cameraOverscan);
  copy.SetLambda(s.lambda);
  copy.SetCaption(s.caption);
  copy.SetBroken(s.broken);
  copy.SetProcessing(s.processing);
  copy.SetLfeMajorVersion(s.lfeMajor);
  copy.SetLfeMinorVersion(s.lfeMinor);
  copy.SetDepthScore(s.depthScore);
  copy.SetParallaxEnabled(s.parallaxEnabled);
  copy.SetParallaxReady(s.parallaxReady);
  copy.SetParallaxSuppressed(s.parallaxSuppressed);
}

}  // namespace

// The script writes the rows first, then the library is opened on them to learn where each picture
// expects its files, and the links are put there.
bool Make(const fs::path& root, int pictures, const std::string& sourceDir, const std::string& python) {
  std::error_code error;
  fs::create_directories(root / "images", error);
  fs::create_directories(root / "thumbs", error);
  const std::string command = python + " " + sourceDir + "/bench/make_library.py " + sourceDir +
                              "/src/pcapp/library/sql/library.sql " + (root / "library.db").string() + " " +
                              std::to_string(pictures);
  if (std::system(command.c_str()) != 0) return false;

  const fs::path originals = root / "generator";
  fs::create_directories(originals, error);
  for (int i = 0; i < kDistinct; ++i)
    if (!WriteJpeg(Photograph(i), originals / ("thumb" + std::to_string(i) + ".jpg"))) return false;
  // One tiny file serves as the stack of all pictures. The temporary stream closes at the end of
  // this statement, so the content is written before anything links to it.
  std::ofstream(originals / "stack") << "stack";

  // The reader given here returns an empty reading without opening a file.
  auto library = std::make_unique<Library>(root, [](const fs::path&) { return PictureMetadataReading{}; });
  QElapsedTimer timer;
  timer.start();
  while (Loaded(*library) < pictures) {
    if (timer.elapsed() > 120000) return false;
    // Keeps this thread's events running while it waits, for up to 10 ms a round; a plain sleep
    // would hold up what is queued for it.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  // Runs on across stories, so the thumbnails keep cycling: the picture with n = 9 gets thumb1.jpg
  // whichever story it is in.
  int n = 0;
  for (int s = 0; s < library->rowCount(); ++s) {
    Event* story = StoryAt(*library, s);
    for (int i = 0; i < story->rowCount(); ++i, ++n) {
      const PictureHandle picture = story->GetPictureAt(i);
      if (!picture) return false;
      if (!Link(originals / ("thumb" + std::to_string(n % kDistinct) + ".jpg"), picture->GetThumbnailPath()) ||
          !Link(originals / "stack", picture->GetCurrentStackPath()))
        return false;
    }
  }
  return true;
}

bool MakeCameraFolder(const fs::path& folder, int count, int side, const std::string& generator,
                      const std::string& python) {
  std::error_code error;
  fs::create_directories(folder, error);
  // The generator writes into a subfolder, and only the wanted files are moved out, so its other
  // output never lies beside the pictures.
  const fs::path made = folder / "made";
  fs::create_directories(made, error);
  for (int i = 0; i < count; ++i) {
    // A disc in front, a bar in the middle on every other picture, and a
    // textured plane behind, each at its own depth and place.
    const double front = -2.0 + 0.6 * (i % 4);
    // The front runs from -2.0 to -0.2 and the back from 2.0 to 3.0, so the bar at 0.5 is always
    // between them. Picture i = 5 gets -1.4 and 3.0; the pairs repeat after 12 pictures.
    const double back = 2.0 + 0.5 * (i % 3);
    const std::string stem = "picture" + std::to_string(i + 1);
    std::string command = python + " " + generator + " picture " + (made / stem).string() + " --width " +
                          std::to_string(side) + " --height " + std::to_string(side) + " --no-truth --seed " +
                          std::to_string(i + 1) + " --plane=" + std::to_string(front) + ":disc:" +
                          std::to_string(0.3 + 0.08 * (i % 5)) + "," + std::to_string(0.35 + 0.1 * (i % 3)) + ",0.18";
    if (i % 2) command += " --plane=0.5:rect:0.55,0.2,0.8,0.7";
    command += " --plane=" + std::to_string(back) + ":full";
    // Taken a minute apart, as the camera's clock writes it.
    char clock[96];
    // The single quotes are for the shell, which then hands the inner double quotes on to the
    // generator. The minute starts again at 00 with the 61st picture.
    std::snprintf(clock, sizeof clock, " '--set=frame/metadata/devices/clock/zuluTime=\"2026-03-05T10:%02d:00.000Z\"'",
                  i % 60);
    command += clock;
    if (std::system(command.c_str()) != 0) return false;
    // Only the raw image and its metadata: what a camera's folder holds.
    for (const char* extension : {".raw", ".json"}) {
      // Both paths are under the same folder, so this is normally a plain rename without copying
      // the raw data.
      fs::rename(made / (stem + extension), folder / (stem + extension), error);
      if (error) return false;
    }
  }
  fs::remove_all(made, error);
  return true;
}

bool Import(const fs::path& root, const fs::path& folder, int workers, int timeoutMs) {
  // The stored stories must all be in the model before they are counted below; one that loaded
  // late would look like the imported one.
  std::unique_ptr<Library> library = OpenLoaded(root);
  if (!library) return false;
  int expected = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error))
    if (entry.path().extension() == ".raw" || entry.path().extension() == ".lfp") ++expected;
  const int storiesBefore = library->rowCount();
  library->ImportDirectory(folder);
  // The import's story comes at the top once its pictures are stored.
  if (!WaitUntil([&] { return library->rowCount() > storiesBefore && StoryAt(*library, 0)->rowCount() == expected; },
                 timeoutMs))
    return false;
  // The handles are collected before processing, so the jobs and the final check work on the same
  // list of pictures.
  Event* story = StoryAt(*library, 0);
  std::vector<PictureHandle> pictures;
  for (int i = 0; i < story->rowCount(); ++i) pictures.push_back(story->GetPictureAt(i));

  // The program's own processing: its thumbnail jobs, each driving a
  // background image controller.
  auto pool = std::make_shared<QThreadPool>();
  pool->setMaxThreadCount(QThread::idealThreadCount());
  // The program's engine budget (the shell's kEngineMemoryBudget).
  auto manager = std::make_shared<LFEManager>(nullptr, pool, std::int64_t{2759196672});
  bool processed = false;
  {
    ThumbnailJobHost host;
    host.makeController = [manager](const PictureHandle& picture) -> std::shared_ptr<ThumbnailController> {
      return std::make_shared<ImageController>(manager, picture, 0);
    };
    ThumbnailJobManager jobs(library.get(), workers, std::move(host));
    // A set, so a picture that reports twice counts once and cannot hide one that has not
    // reported.
    std::set<int> done;
    QObject::connect(&jobs, &ThumbnailJobManager::ThumbnailGenerated, [&](QVariant pid) { done.insert(pid.toInt()); });
    for (const PictureHandle& picture : pictures) jobs.SlotGenerateThumbnail(picture->GetPid());
    processed = WaitUntil([&] { return done.size() == pictures.size(); }, timeoutMs);
  }
  // The last tasks (a depth map's save) end before the files are judged.
  WaitUntil([&] { return manager->State().tasks == 0; }, timeoutMs);
  // Blocks until the pool has no work left, so none of its threads is still writing a file that is
  // measured below.
  pool->waitForDone();
  for (const PictureHandle& picture : pictures) {
    // A job's report alone is not enough. The picture must be neither broken nor in processing,
    // and its four main files must exist and not be empty.
    if (picture->IsBroken() || picture->IsProcessing()) processed = false;
    for (const fs::path& file : {picture->GetLfpPath(), picture->GetStackPath(), picture->GetDepthMapPath(),
                                 picture->GetThumbnailPath()})
      if (!fs::is_regular_file(file, error) || fs::file_size(file, error) == 0) processed = false;
  }
  // Our handles are released first, so none of them still holds a picture when the library closes.
  pictures.clear();
  library->Close();
  return processed;
}

bool Replicate(const fs::path& source, const fs::path& target, int pictures, int perStory) {
  // With perStory at 0 the inner loop would never advance n, and the outer one would never end.
  if (pictures <= 0 || perStory <= 0) return false;
  std::vector<SourcePicture> sources;
  {
    const std::unique_ptr<Library> library = OpenLoaded(source);
    if (!library) return false;
    for (int s = 0; s < library->rowCount(); ++s) {
      Event* story = StoryAt(*library, s);
      for (int i = 0; i < story->rowCount(); ++i)
        if (const PictureHandle picture = story->GetPictureAt(i)) sources.push_back(TakeSource(*picture, story->GetTitle()));
    }
    library->Close();
  }
  // The list's size is the divisor that picks a source below, so it may not be 0.
  if (sources.empty()) return false;

  std::error_code error;
  fs::create_directories(target, error);
  auto library = std::make_unique<Library>(target);
  if (!WaitUntil([&] { return library->isReady(); }, 120000)) return false;
  std::vector<EventHandle> stories;
  bool whole = true;
  // Only the inner loop advances n. 25 pictures at 10 a story give stories of 10, 10 and 5, with s
  // = 0, 1 and 2; s is also the number of days their dates go back.
  for (int n = 0, s = 0; n < pictures; ++s) {
    int gid = -1;
    try {
      gid = library->GetDbThread().CreateImportGroup();
    } catch (const std::exception&) {
      return false;
    }
    const EventHandle story(new Event(library.get()));
    // The story is titled after the source of its first picture, even when later ones come from
    // other stories.
    story->SetTitle(sources[static_cast<std::size_t>(n) % sources.size()].title);
    std::vector<PictureHandle> made;
    PictureBatch batch(*library, library->GetImportGroupPath(gid), FolderFlush::kBestEffort);
    for (int k = 0; k < perStory && n < pictures; ++k, ++n) {
      const SourcePicture& from = sources[static_cast<std::size_t>(n) % sources.size()];
      // A name of its own in the group: the source's stem and the copy's
      // number.
      fs::path name = from.fileName.stem();
      // n counts over the whole run, so a source used twice in one group still gets two names:
      // stem "a" gives a_1 and, with three sources, a_4. += appends without a path separator.
      name += "_" + std::to_string(n + 1);
      name += from.fileName.extension();
      PictureHandle copy(new Picture(story.get(), gid, name, from.starred, from.turns));
      CopyValues(from, *copy, s);
      // The copy already knows its group and name, so its target paths can be asked for before it
      // is stored.
      const std::vector<fs::path> files = FilesOf(*copy);
      for (std::size_t f = 0; f < files.size(); ++f) {
        // A file the source does not have is simply left out of the copy. A file that exists but
        // cannot be linked makes the result false, though the work goes on.
        if (from.files[f].empty() || !fs::exists(from.files[f], error)) continue;
        if (files[f].empty() || !Link(from.files[f], files[f])) whole = false;
      }
      // Added in the same order as to `made`, so index i means the same picture in the batch's
      // failures.
      batch.Add(*copy, nullptr);
      made.push_back(std::move(copy));
    }
    batch.Commit();
    // Read after the commit, so a picture that failed to be stored counts too.
    for (std::size_t i = 0; i < made.size(); ++i)
      if (batch.Failure(i)) whole = false;
    stories.push_back(story);
  }
  // The stories go into the library together, after the batches of all of them have been
  // committed.
  library->InsertEvents(stories, -1);
  stories.clear();
  library->Close();
  return whole;
}

}  // namespace LibraryGenerator
