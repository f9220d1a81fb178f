// The import step of the camera thread: the new pictures of the camera
// become placeholders of a new story at once (their previews through the
// image provider), then one by one picture files in import groups of the
// library, rows of its database and low-resolution thumbnails. Pictures that
// fail are taken out of the story again, and an empty story leaves the
// library. While one picture's file goes to the disk, the next ones' RAWs
// come over the link and are written and flushed on threads of their own;
// pictures found ready at a picture's turn are stored with it, in one
// transaction.

#include <QDateTime>
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "json/json.h"
#include "lfe/lfp/lfp.h"
#include "lfe/lfp/lfp_blob.h"
#include "lfe/lfp/lfp_error.h"
#include "lfe/lfp/master_document.h"
#include "pcapp/camera/camera.h"
#include "pcapp/camera/camera_image_provider.h"
#include "pcapp/camera/camera_thread.h"
#include "pcapp/library/import_directory_worker.h"
#include "pcapp/library/library.h"
#include "pcapp/library/library_db_thread.h"
#include "pcapp/library/picture_batch.h"
#include "pcapp/library/sql.h"
#include "pcapp/metrics/metrics_manager.h"
#include "util/log.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUseStarsKey = "Camera/useStarsInlineShown";

int DirectoryOf(const PictureEntry& entry) { return static_cast<int>(entry.identity.directoryNumber); }
int FileOf(const PictureEntry& entry) { return static_cast<int>(entry.identity.fileNumber); }

bool HasRaw(const CameraImport::ImportRecord& record) { return record.entry.Value(kPictureRaw) != 0; }

}  // namespace

// A picture's file, written whole under its temporary name but not flushed.
struct StagedPicture {
  fs::path fileName;
  // Null when there was nothing to write.
  std::unique_ptr<LFEIO::StagedFile> file;
};

// Opened once a transfer's read is over, however it ended: the link is free
// for the next one.
class ReadGate {
 public:
  void Open() {
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
  }
  void Wait() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_open; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_open = false;
};

// The RAW file of one picture read from the camera on a thread of its own,
// and, when a stage step is given, the picture's file written from it there
// too unless the taker is waiting already. The progress it reports is held
// and handed over, in order, to the thread that takes the result, so the
// import's signals come in the order of a picture-by-picture import.
// Transfers are chained: one given the gate of another reads once that one's
// read is over, so the link goes from one RAW to the next while earlier
// pictures are still being written. The camera is used by the chain's threads
// alone from the construction of its first transfer until Take of its last
// returns or the transfers are destroyed.
class RawTransfer {
 public:
  // Takes the RAW bytes over.
  using Stage = std::function<StagedPicture(std::vector<std::uint8_t>&& raw)>;
  struct Result {
    std::vector<std::uint8_t> raw;
    std::optional<StagedPicture> staged;
    // The name the file is to have, chosen when the transfer started; empty
    // when none was.
    fs::path fileName;
    // Not read: the import was stopped before this transfer's turn came.
    bool skipped = false;
  };

  // `after`: the gate of the transfer before this one in the chain, or null;
  // `stopped` is asked when the turn has come.
  RawTransfer(std::shared_ptr<Camera> camera, const CameraImport::ImportRecord& record, fs::path fileName, Stage stage,
              std::shared_ptr<ReadGate> after, std::function<bool()> stopped)
      : m_record(&record),
        m_fileName(std::move(fileName)),
        m_read(std::make_shared<ReadGate>()),
        m_thread([this, camera = std::move(camera), entry = record.entry, stage = std::move(stage),
                  after = std::move(after), stopped = std::move(stopped)] {
          Result result;
          result.fileName = m_fileName;
          std::exception_ptr error;
          if (after) after->Wait();
          try {
            if (stopped()) {
              result.skipped = true;
            } else {
              result.raw = camera->ReadPictureFile(entry, kPictureRaw, &RawTransfer::Hold, this);
            }
          } catch (...) {
            error = std::current_exception();
          }
          m_read->Open();
          try {
            // Written here only while the importing thread is still busy
            // with pictures before; once it waits, it takes the RAW at once
            // and writes the file itself.
            bool waited = false;
            {
              std::lock_guard lock(m_mutex);
              waited = m_taking;
            }
            if (!error && !result.skipped && stage && !waited) {
              result.staged = stage(std::move(result.raw));
              // Flushed here too, beside the taker's work on the pictures
              // before, so that its flush at this picture's turn finds the
              // bytes on the disk.
              if (result.staged->file) result.staged->file->Flush();
            }
          } catch (...) {
            error = std::current_exception();
          }
          std::lock_guard lock(m_mutex);
          m_result = std::move(result);
          m_error = error;
          m_done = true;
          m_changed.notify_all();
        }) {}

  // Waits for the end of a transfer nobody takes any more; a file it wrote
  // goes with it.
  ~RawTransfer() { m_thread.join(); }
  RawTransfer(const RawTransfer&) = delete;
  RawTransfer& operator=(const RawTransfer&) = delete;

  const CameraImport::ImportRecord* Record() const { return m_record; }
  const fs::path& FileName() const { return m_fileName; }
  const std::shared_ptr<ReadGate>& ReadDone() const { return m_read; }

  // True once the transfer is over and wrote its picture's file and flushed
  // it: Take then returns at once.
  bool Ready() {
    std::lock_guard lock(m_mutex);
    return m_done && !m_error && !m_result.skipped && m_result.staged && m_result.staged->file;
  }

  // Passes the progress to `progress` on the calling thread as it comes,
  // and answers the result once the transfer is over, or raises what it
  // raised.
  Result Take(ProgressCallback progress, void* user) {
    std::unique_lock lock(m_mutex);
    m_taking = true;
    for (;;) {
      m_changed.wait(lock, [this] { return m_done || !m_fractions.empty(); });
      while (!m_fractions.empty()) {
        const float fraction = m_fractions.front();
        m_fractions.pop_front();
        lock.unlock();
        progress(user, fraction);
        lock.lock();
      }
      if (m_done) break;
    }
    if (m_error) std::rethrow_exception(m_error);
    return std::move(m_result);
  }

 private:
  static void Hold(void* self, float fraction) {
    auto* transfer = static_cast<RawTransfer*>(self);
    std::lock_guard lock(transfer->m_mutex);
    transfer->m_fractions.push_back(fraction);
    transfer->m_changed.notify_all();
  }

  const CameraImport::ImportRecord* const m_record;
  const fs::path m_fileName;
  const std::shared_ptr<ReadGate> m_read;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<float> m_fractions;
  Result m_result;
  std::exception_ptr m_error;
  bool m_done = false;
  bool m_taking = false;
  // Last: it starts once everything above is made.
  std::thread m_thread;
};

// A picture stored together with the one before it, its turn still to come.
struct StoredAhead {
  const CameraImport::ImportRecord* record = nullptr;
  // What its read reported, passed on at its turn.
  std::vector<float> progress;
  // Why it was not stored, raised at its turn; null when it was.
  std::exception_ptr failure;
};

// One picture's store after another, as SavePicture drives it: the RAW
// reads under way, their files written ahead of their turns, and the pictures
// stored together with the one before them. Its reads run beside the
// importing thread; everything else runs on it.
class ImportPipeline {
 public:
  explicit ImportPipeline(CameraThread& thread) : m_thread(thread) {}

  // The RAW reads under way, in storing order.
  std::deque<std::unique_ptr<RawTransfer>> transfers;
  // In storing order, right after the picture whose turn it is.
  std::deque<StoredAhead> storedAhead;

  bool IsStoredAhead(const CameraImport::ImportRecord& record) const {
    return !storedAhead.empty() && storedAhead.front().record == &record;
  }

  // The record's file under its temporary name, from the read started for
  // it or from one of its own, and the reads of the first pictures of
  // `upcoming` started behind it; `reserved` ends with the names given to
  // files not in place yet. Nothing when a stop came before the record's read
  // began.
  std::optional<StagedPicture> TakeTurn(CameraImport::ImportRecord& record, const fs::path& groupFolder,
                                        std::span<CameraImport::ImportRecord* const> upcoming,
                                        std::set<fs::path>& reserved);
  // Adds to `batch` the next pictures of `upcoming` whose files are written
  // and flushed already, in storing order, each with a place in
  // `storedAhead` that holds what its read reported, and starts the reads
  // behind them. Answers each one's record and file name.
  std::vector<std::pair<CameraImport::ImportRecord*, fs::path>> TakeReadyFollowers(
      PictureBatch& batch, const fs::path& groupFolder, std::span<CameraImport::ImportRecord* const> upcoming,
      std::set<fs::path>& reserved);
  // Once a picture is stored: its low-resolution thumbnail and the notices.
  void Announce(const CameraImport::ImportRecord& stored);

 private:
  // The camera's prefix may hold anything: the local name is made safe, and
  // two camera names made equal by it do not meet in one file.
  static fs::path ChooseName(const CameraImport::ImportRecord& picture, const fs::path& folder,
                             const std::set<fs::path>& reserved) {
    return ChooseFreePictureName(folder, CameraImport::LocalPictureFileName(picture.entry), reserved);
  }
  // The picture's file from its RAW, under its temporary name. Any thread.
  StagedPicture Stage(const CameraImport::ImportRecord& picture, const fs::path& folder, const fs::path& fileName,
                      std::vector<std::uint8_t>&& raw);
  // Starts the RAW reads of the first pictures of `next` (see TakeTurn).
  void ReadAhead(std::span<CameraImport::ImportRecord* const> next, const CameraImport::ImportRecord* previous,
                 const fs::path& groupFolder, std::set<fs::path>& reserved);

  CameraThread& m_thread;
};

// The import's counters live in a file that every change writes through to
// the disk. Those writes would wait behind the pictures' own bytes, so they
// go, in order, on a thread of their own, and what came while one was
// written goes in the next write; the destructor waits until all are
// written.
class CounterWriter {
 public:
  CounterWriter() = default;
  CounterWriter(const CounterWriter&) = delete;
  CounterWriter& operator=(const CounterWriter&) = delete;
  ~CounterWriter() { Finish(); }

  // Waits until every count is written.
  void Finish() {
    {
      std::lock_guard lock(m_mutex);
      m_closed = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) m_thread.join();
  }

  // `name` must outlive the writer. Not after Finish.
  void Increment(const char* name) {
    std::lock_guard lock(m_mutex);
    const auto same = std::find_if(m_counts.begin(), m_counts.end(),
                                   [name](const std::pair<const char*, qint64>& count) { return count.first == name; });
    if (same != m_counts.end()) {
      ++same->second;
    } else {
      m_counts.emplace_back(name, 1);
    }
    if (!m_thread.joinable()) {
      m_thread = std::thread([this] { Run(); });
    } else {
      m_changed.notify_all();
    }
  }

 private:
  void Run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
      m_changed.wait(lock, [this] { return m_closed || !m_counts.empty(); });
      if (m_counts.empty()) return;
      std::vector<std::pair<const char*, qint64>> counts;
      counts.swap(m_counts);
      lock.unlock();
      for (const auto& [name, count] : counts) MetricsManager::incrementCount(name, count);
      lock.lock();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  // In the order the counters were first named since the last write.
  std::vector<std::pair<const char*, qint64>> m_counts;
  bool m_closed = false;
  std::thread m_thread;
};

void CameraThread::RemoveAlreadyImported(std::vector<ImportRecord>& records) {
  LibraryDbThread& database = library->GetDbThread();
  std::erase_if(records, [&database](const ImportRecord& record) {
    const std::string id = record.UniqueId();
    return !id.empty() && database.IsPictureImported(id);
  });
}

void CameraThread::PreparePictures(const EventHandle& story, std::vector<ImportRecord>& records) {
  for (ImportRecord& record : records) {
    if (Stopped()) break;
    {
      std::lock_guard lock(mutex);
      if (imageProvider == nullptr || Stopped()) break;
    }
    PreparePicture(record, story, camera);
  }
}

void CameraThread::PreparePicture(ImportRecord& record, const EventHandle& story,
                                  const std::shared_ptr<Camera>& source) {
  const PictureEntry& entry = record.entry;
  try {
    record.preview = CameraImport::YuvPreviewToImage(source->ReadPictureFile(entry, kPicture128, nullptr, nullptr));
  } catch (const CameraError& e) {
    KLOG_ERROR(kAppLogModule, "Error reading thumbnail for %d/%d: %s", DirectoryOf(entry), FileOf(entry), e.what());
  }
  const QString url = AddPreviewImage(record.preview);
  if (url.isEmpty()) return;
  record.picture = CameraImport::NewPlaceholder(record, story.get(), url.toStdString(), now());
}

QString CameraThread::AddPreviewImage(const QImage& image) {
  std::lock_guard lock(mutex);
  if (imageProvider == nullptr || Stopped()) return {};
  return imageProvider->AddImage(image);
}

void CameraThread::TitleStory(const EventHandle& story, const std::vector<ImportRecord>& records) {
  library->InsertEvent(story, 0);
  // Records left without a picture by a cancel count for nothing here.
  const CameraImport::StoryFacts facts = CameraImport::CollectStoryFacts(records);
  const QString title = CameraImport::StoryTitle(facts);
  if (!title.isEmpty()) {
    story->SetTitle(title.toStdString());
    library->RefreshEvent(story);
  }
  const bool showNoStars = facts.starred == 0 && FirstNotice(kUseStarsKey);
  emit NotifyCameraHasStarredPics(facts.starred != 0, showNoStars);
  if (facts.starred > 0 && facts.starred < facts.pictures) story->SetSeeAllPicsFlag();
}

void CameraThread::ImportPictures(std::vector<ImportRecord>& records, const EventHandle& story) {
  std::vector<ImportRecord*> order;
  for (ImportRecord& record : records) {
    if (record.picture) order.push_back(&record);
  }
  std::sort(order.begin(), order.end(),
            [](const ImportRecord* a, const ImportRecord* b) { return CameraImport::ImportRecordLess(*a, *b); });
  picturesDone = 0;
  picturesTotal = static_cast<int>(order.size());
  {
    std::lock_guard lock(cleanupMutex);
    failedPictures.clear();
    importEvent.reset();
    waitingForEventRemoval = false;
  }

  int groupId = -1;
  fs::path groupFolder;
  const ImportRecord* previous = nullptr;
  bool importCounted = false;
  std::vector<PictureHandle> failed;
  CounterWriter counters;
  ImportPipeline pipeline(*this);
  // The first RAW comes over the link while its group is made; its file is
  // written at its turn, once the group's folder is known.
  if (!order.empty() && HasRaw(*order.front()) && !order.front()->picture->IsMarkedForDeletion() && !Stopped()) {
    pipeline.transfers.push_back(std::make_unique<RawTransfer>(camera, *order.front(), fs::path(),
                                                               RawTransfer::Stage(), nullptr,
                                                               [this] { return Stopped(); }));
  }
  for (std::size_t index = 0; index < order.size(); ++index) {
    ImportRecord* record = order[index];
    // A picture stored already has its turn even after a stop.
    const bool storedAhead = pipeline.IsStoredAhead(*record);
    if (Stopped() && !storedAhead) break;
    try {
      const PictureIdentity& identity = record->entry.identity;
      if (groupId == -1 || identity.directoryNumber != previous->entry.identity.directoryNumber ||
          identity.DirectorySuffix() != previous->entry.identity.DirectorySuffix()) {
        // A group that cannot be made fails this picture; the next one tries again.
        groupId = -1;
        groupId = library->GetDbThread().CreateImportGroup();
        groupFolder = library->GetImportGroupPath(groupId);
      }
      if (record->picture->IsMarkedForDeletion() && !storedAhead) {
        RecordDeletedPicture(*record);
      } else {
        SavePicture(*record, groupId, groupFolder, pipeline, std::span(order).subspan(index + 1));
        if (record->imported) {
          counters.Increment(MetricsManager::kPicturesImported);
          if (!importCounted) counters.Increment(MetricsManager::kNumberOfImports);
          importCounted = true;
        }
      }
    } catch (const std::exception& e) {
      KLOG_ERROR(kAppLogModule, "ImportPictures failed: %s", e.what());
      failed.push_back(record->picture);
    } catch (...) {
      KLOG_ERROR(kAppLogModule, "ImportPictures failed.");
      failed.push_back(record->picture);
    }
    previous = record;
    ++picturesDone;
  }
  // The camera is this thread's again.
  pipeline.transfers.clear();
  // Every count is in the file before the import is over.
  counters.Finish();

  std::vector<PictureHandle> toRemove;
  bool removeStory = false;
  {
    std::lock_guard lock(cleanupMutex);
    for (const PictureHandle& picture : failed) {
      picture->MarkForDeletion();
      // One the user took out meanwhile is answered by nobody: only the
      // story's own pictures are waited for.
      if (picture->GetEvent() == story) failedPictures.push_back(picture);
    }
    if (!failedPictures.empty()) {
      importEvent = story;
      toRemove = failedPictures;
    } else if (story->GetPictureCount() == 0) {
      // Every placeholder went while the import ran; with failed pictures
      // the last removal asks for the story's removal instead.
      importEvent = story;
      waitingForEventRemoval = true;
      removeStory = true;
    }
  }
  if (!toRemove.empty()) {
    connect(story.get(), &Event::RemoveCompleted, this, &CameraThread::PictureDeleted,
            static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::UniqueConnection));
    for (const PictureHandle& picture : toRemove) emit story->RemoveRequested(picture->GetPid());
  }
  if (removeStory) {
    connect(library, &Library::RemoveEventCompleted, this, &CameraThread::EventDeleted,
            static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::UniqueConnection));
    emit library->DeleteEmptyEventRequested(story->GetEid());
  }
  if (!failed.empty()) {
    errorOccurred = true;
    throw CameraError();
  }
}

namespace {

// RAWs read ahead of the picture being stored.
constexpr std::size_t kReadAhead = 4;

bool InOneGroup(const CameraImport::ImportRecord& a, const CameraImport::ImportRecord& b) {
  return a.entry.identity.directoryNumber == b.entry.identity.directoryNumber &&
         a.entry.identity.DirectorySuffix() == b.entry.identity.DirectorySuffix();
}

// What the picture's row keeps of the camera's picture and of its file.
void Describe(const CameraImport::ImportRecord& picture, int groupId, const fs::path& name) {
  Picture& row = *picture.picture;
  row.SetLambda(picture.entry.Lambda());
  row.SetLocation(groupId, name);
  row.SetImportId(picture.UniqueId());
}

}  // namespace

StagedPicture ImportPipeline::Stage(const CameraImport::ImportRecord& picture, const fs::path& folder,
                                    const fs::path& fileName, std::vector<std::uint8_t>&& raw) {
  StagedPicture staged;
  staged.fileName = fileName;
  // The bytes as they came over the link, without a copy.
  auto blob = std::make_shared<LFEIO::LfpBlob>(std::move(raw));
  LFEIO::Lfp container(folder / fileName);
  if (!picture.metadataText.empty()) {
    if (picture.metadataText.size() > std::numeric_limits<std::uint32_t>::max()) {
      throw LFEIO::LfpError("Metadata too large.");
    }
    LFEIO::CreateLfpFromMetadata(container, picture.metadataText.data(),
                                 static_cast<std::uint32_t>(picture.metadataText.size()), blob);
  }
  m_thread.WriteStarsMetadata(container, picture.entry.Value(kPictureStarred) != 0);
  staged.file = container.Stage();
  // The disk starts on the bytes while the rest goes on.
  if (staged.file) staged.file->StartWriteBack();
  return staged;
}

// The RAWs of the first pictures of `next` come over the link, one after the
// other, while the pictures before are written, flushed and stored; their
// files are written there too when they go into the group of `previous` and
// the importing thread is still busy. Their names are chosen now, beside
// those not in place yet.
void ImportPipeline::ReadAhead(std::span<CameraImport::ImportRecord* const> next,
                               const CameraImport::ImportRecord* previous, const fs::path& groupFolder,
                               std::set<fs::path>& reserved) {
  bool sameGroup = true;
  for (std::size_t i = 0; i < next.size() && i < kReadAhead; ++i) {
    const CameraImport::ImportRecord* picture = next[i];
    if (!HasRaw(*picture) || !picture->picture || picture->picture->IsMarkedForDeletion() || m_thread.Stopped()) break;
    sameGroup = sameGroup && InOneGroup(*previous, *picture);
    previous = picture;
    // Already under way.
    if (i < transfers.size()) {
      if (transfers[i]->Record() != picture) break;
      continue;
    }
    fs::path name;
    RawTransfer::Stage stageNext;
    if (sameGroup) {
      try {
        name = ChooseName(*picture, groupFolder, reserved);
      } catch (const fs::filesystem_error&) {
        // The picture chooses again at its turn, and fails there.
      }
    }
    if (!name.empty()) {
      reserved.insert(name);
      stageNext = [this, picture, groupFolder, name](std::vector<std::uint8_t>&& nextRaw) {
        return Stage(*picture, groupFolder, name, std::move(nextRaw));
      };
    }
    std::shared_ptr<ReadGate> after = transfers.empty() ? nullptr : transfers.back()->ReadDone();
    transfers.push_back(std::make_unique<RawTransfer>(m_thread.camera, *picture, name, std::move(stageNext),
                                                      std::move(after), [this] { return m_thread.Stopped(); }));
  }
}

std::optional<StagedPicture> ImportPipeline::TakeTurn(CameraImport::ImportRecord& record, const fs::path& groupFolder,
                                                      std::span<CameraImport::ImportRecord* const> upcoming,
                                                      std::set<fs::path>& reserved) {
  // Transfers started for records passed over (deleted meanwhile) are
  // dropped. A record with a RAW but no transfer reads it itself, once no
  // transfer uses the camera.
  std::unique_ptr<RawTransfer> transfer;
  const auto own = std::find_if(transfers.begin(), transfers.end(),
                                [&record](const std::unique_ptr<RawTransfer>& t) { return t->Record() == &record; });
  if (own != transfers.end()) {
    transfers.erase(transfers.begin(), own);
    transfer = std::move(transfers.front());
    transfers.pop_front();
  } else if (HasRaw(record)) {
    transfers.clear();
  }
  std::optional<StagedPicture> staged;
  std::vector<std::uint8_t> raw;
  fs::path chosenName;
  if (transfer) {
    RawTransfer::Result result = transfer->Take(&CameraThread::ImportProgressOf, &m_thread);
    transfer.reset();
    if (result.skipped) return std::nullopt;
    staged = std::move(result.staged);
    raw = std::move(result.raw);
    chosenName = std::move(result.fileName);
  } else if (HasRaw(record)) {
    raw = m_thread.camera->ReadPictureFile(record.entry, kPictureRaw, &CameraThread::ImportProgressOf, &m_thread);
  }
  for (const std::unique_ptr<RawTransfer>& t : transfers) {
    if (!t->FileName().empty()) reserved.insert(t->FileName());
  }
  fs::path fileName = staged ? staged->fileName : chosenName;
  if (fileName.empty()) fileName = ChooseName(record, groupFolder, reserved);
  reserved.insert(fileName);
  ReadAhead(upcoming, &record, groupFolder, reserved);
  if (!staged) staged = Stage(record, groupFolder, fileName, std::move(raw));
  return staged;
}

std::vector<std::pair<CameraImport::ImportRecord*, fs::path>> ImportPipeline::TakeReadyFollowers(
    PictureBatch& batch, const fs::path& groupFolder, std::span<CameraImport::ImportRecord* const> upcoming,
    std::set<fs::path>& reserved) {
  std::vector<std::pair<CameraImport::ImportRecord*, fs::path>> followers;
  while (followers.size() < upcoming.size() && !transfers.empty() &&
         transfers.front()->Record() == upcoming[followers.size()] && transfers.front()->Ready() &&
         !upcoming[followers.size()]->picture->IsMarkedForDeletion() && !m_thread.Stopped()) {
    CameraImport::ImportRecord* next = upcoming[followers.size()];
    StoredAhead& ahead = storedAhead.emplace_back();
    ahead.record = next;
    RawTransfer::Result result = transfers.front()->Take(
        [](void* list, float fraction) { static_cast<std::vector<float>*>(list)->push_back(fraction); },
        &ahead.progress);
    transfers.pop_front();
    batch.Add(*next->picture, std::move(result.staged->file));
    followers.emplace_back(next, std::move(result.staged->fileName));
  }
  if (!followers.empty()) ReadAhead(upcoming.subspan(followers.size()), followers.back().first, groupFolder, reserved);
  return followers;
}

// A picture without a preview has no low-resolution thumbnail; the save
// fails quietly and the thumbnail job makes the real one.
void ImportPipeline::Announce(const CameraImport::ImportRecord& stored) {
  const int pid = stored.picture->GetPid();
  const fs::path thumbnail = m_thread.library->GetLowResThumbnailPath(pid);
  stored.preview.save(QString::fromStdString(thumbnail.string()), "JPG", 100);
  emit m_thread.GenerateThumbnail(pid);
  emit m_thread.CheckForParallax(pid);
}

void CameraThread::SavePicture(ImportRecord& record, int groupId, const fs::path& groupFolder,
                               ImportPipeline& pipeline, std::span<ImportRecord* const> upcoming) {
  if (pipeline.IsStoredAhead(record)) {
    const StoredAhead ahead = std::move(pipeline.storedAhead.front());
    pipeline.storedAhead.pop_front();
    for (const float fraction : ahead.progress) AdvanceImportProgress(fraction);
    if (ahead.failure) std::rethrow_exception(ahead.failure);
    pipeline.Announce(record);
    return;
  }

  // `reserved`: the names of files not in place yet.
  std::set<fs::path> reserved;
  std::optional<StagedPicture> staged = pipeline.TakeTurn(record, groupFolder, upcoming, reserved);
  // Stopped: stored no more than a stop lets store.
  if (!staged) return;
  // This picture's bytes first, which fails it alone: meanwhile the next
  // ones' files finish, to go in with it.
  if (staged->file) staged->file->Flush();

  // The next pictures whose files are written and flushed already go in
  // with this one: their names take one flush of the folder, their rows one
  // transaction, where each would otherwise wait for commits of its own.
  // The folder's flush is best effort, as a file system may not flush
  // folders: the renamed files' bytes are on the disk already.
  PictureBatch batch(*library, groupFolder, FolderFlush::kBestEffort);
  batch.Add(*record.picture, std::move(staged->file));
  const std::size_t storedBefore = pipeline.storedAhead.size();
  const std::vector<std::pair<ImportRecord*, fs::path>> followers =
      pipeline.TakeReadyFollowers(batch, groupFolder, upcoming, reserved);
  batch.PublishFiles();

  {
    std::lock_guard lock(mutex);
    if (Stopped()) {
      // Nothing of the followers is kept: they have no turn any more.
      for (std::size_t i = 0; i < followers.size(); ++i) batch.Drop(i + 1);
      pipeline.storedAhead.resize(storedBefore);
      if (batch.Failure(0)) std::rethrow_exception(batch.Failure(0));
      return;
    }
    if (!batch.Failure(0)) Describe(record, groupId, staged->fileName);
    for (std::size_t i = 0; i < followers.size(); ++i) {
      if (!batch.Failure(i + 1)) Describe(*followers[i].first, groupId, followers[i].second);
    }
    // Each row and the camera's id of its picture in one transaction: one
    // commit's flushes for all.
    batch.StoreRows();
    for (std::size_t i = 0; i < followers.size(); ++i) {
      StoredAhead& ahead = pipeline.storedAhead[storedBefore + i];
      ahead.failure = batch.Failure(i + 1);
      if (ahead.failure) continue;
      library->RegisterPicture(followers[i].first->picture);
      followers[i].first->imported = true;
    }
    if (batch.Failure(0)) std::rethrow_exception(batch.Failure(0));
    library->RegisterPicture(record.picture);
    record.imported = true;
  }
  pipeline.Announce(record);
}

void CameraThread::RecordDeletedPicture(ImportRecord& record) {
  Picture& picture = *record.picture;
  picture.SetImportId(record.UniqueId());
  picture.MarkImported();
  library->SavePictureLocked(picture);
  record.imported = true;
  AdvanceImportProgress(0.1f);
}

void CameraThread::WriteStarsMetadata(LFEIO::Lfp& container, bool starred) {
  if (container.ReadMaster() == nullptr) container.SetMaster(std::make_unique<json::Value>(json::Value::object()));
  json::Value& master = *container.Master();
  json::Value& picture = master["picture"];
  if (!picture.is_object()) picture = json::Value::object();
  json::Value& views = picture["viewArray"];
  if (!views.is_array()) views = json::Value::array();
  json::Value stars = json::Value::object();
  stars["type"] = "com.kelvo.stars";
  stars["vendorContent"]["starred"] = starred;
  if (views.empty()) {
    views.push_back(std::move(stars));
  } else {
    views[0] = std::move(stars);
  }
}

void CameraThread::AdvanceImportProgress(float fraction) {
  emit Progress(uid, statusText,
                (static_cast<float>(picturesDone) + fraction) * 100.0f / static_cast<float>(picturesTotal));
}

void CameraThread::ImportProgressOf(void* self, float fraction) {
  static_cast<CameraThread*>(self)->AdvanceImportProgress(fraction);
}
