// The import step of the camera thread: the new pictures of the camera
// become placeholders of a new story at once (their previews through the
// image provider), then one by one picture files in import groups of the
// library, rows of its database and low-resolution thumbnails. Pictures that
// fail are taken out of the story again, and an empty story leaves the
// library. While one picture's file goes to the disk, the next one's RAW
// comes over the link.

#include <QDateTime>
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>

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
#include "pcapp/server/metrics_manager.h"
#include "util/log.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kModule = "ostrevin";
constexpr const char* kUseStarsKey = "Camera/useStarsInlineShown";

int DirectoryOf(const PictureEntry& entry) { return static_cast<int>(entry.identity.directoryNumber); }
int FileOf(const PictureEntry& entry) { return static_cast<int>(entry.identity.fileNumber); }

}  // namespace

// The RAW file of one picture read from the camera on a thread of its own.
// The progress it reports is held and handed over, in order, to the thread
// that takes the bytes, so the import's signals come in the order of a
// picture-by-picture import. The camera is used by this thread alone from
// the construction until Take returns or the object is destroyed.
class RawTransfer {
 public:
  RawTransfer(std::shared_ptr<Camera> camera, const CameraImport::ImportRecord& record)
      : m_record(&record), m_thread([this, camera = std::move(camera), entry = record.entry] {
          try {
            std::vector<std::uint8_t> bytes = camera->ReadPictureFile(entry, kPictureRaw, &RawTransfer::Hold, this);
            std::lock_guard lock(m_mutex);
            m_bytes = std::move(bytes);
          } catch (...) {
            std::lock_guard lock(m_mutex);
            m_error = std::current_exception();
          }
          std::lock_guard lock(m_mutex);
          m_done = true;
          m_changed.notify_all();
        }) {}

  // Waits for the end of a read nobody takes any more.
  ~RawTransfer() { m_thread.join(); }
  RawTransfer(const RawTransfer&) = delete;
  RawTransfer& operator=(const RawTransfer&) = delete;

  const CameraImport::ImportRecord* Record() const { return m_record; }

  // Passes the progress to `progress` on the calling thread as it comes,
  // and answers the bytes once the read is over, or raises what the read
  // raised.
  std::vector<std::uint8_t> Take(ProgressCallback progress, void* user) {
    std::unique_lock lock(m_mutex);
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
    return std::move(m_bytes);
  }

 private:
  static void Hold(void* self, float fraction) {
    auto* transfer = static_cast<RawTransfer*>(self);
    std::lock_guard lock(transfer->m_mutex);
    transfer->m_fractions.push_back(fraction);
    transfer->m_changed.notify_all();
  }

  const CameraImport::ImportRecord* const m_record;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<float> m_fractions;
  std::vector<std::uint8_t> m_bytes;
  std::exception_ptr m_error;
  bool m_done = false;
  // Last: it starts once everything above is made.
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
    KLOG_ERROR(kModule, "Error reading thumbnail for %d/%d: %s", DirectoryOf(entry), FileOf(entry), e.what());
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
  std::unique_ptr<RawTransfer> transfer;
  for (std::size_t index = 0; index < order.size(); ++index) {
    ImportRecord* record = order[index];
    if (Stopped()) break;
    try {
      const PictureIdentity& identity = record->entry.identity;
      if (groupId == -1 || identity.directoryNumber != previous->entry.identity.directoryNumber ||
          identity.DirectorySuffix() != previous->entry.identity.DirectorySuffix()) {
        // A group that cannot be made fails this picture; the next one tries again.
        groupId = -1;
        groupId = library->GetDbThread().CreateImportGroup();
        groupFolder = library->GetImportGroupPath(groupId);
      }
      if (record->picture->IsMarkedForDeletion()) {
        RecordDeletedPicture(*record);
      } else {
        SavePicture(*record, groupId, groupFolder, transfer, index + 1 < order.size() ? order[index + 1] : nullptr);
        if (record->imported) {
          MetricsManager::incrementCount(MetricsManager::kPicturesImported);
          if (!importCounted) MetricsManager::incrementCount(MetricsManager::kNumberOfImports);
          importCounted = true;
        }
      }
    } catch (const std::exception& e) {
      KLOG_ERROR(kModule, "ImportPictures failed: %s", e.what());
      failed.push_back(record->picture);
    } catch (...) {
      KLOG_ERROR(kModule, "ImportPictures failed.");
      failed.push_back(record->picture);
    }
    previous = record;
    ++picturesDone;
  }
  // The camera is this thread's again.
  transfer.reset();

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

bool HasRaw(const CameraImport::ImportRecord& record) { return record.entry.Value(kPictureRaw) != 0; }

}  // namespace

void CameraThread::SavePicture(ImportRecord& record, int groupId, const fs::path& groupFolder,
                               std::unique_ptr<RawTransfer>& transfer, const ImportRecord* next) {
  const PictureEntry& entry = record.entry;
  // A read started for another record (one deleted meanwhile) is dropped.
  if (transfer && transfer->Record() != &record) transfer.reset();
  // The camera's prefix may hold anything: the local name is made safe, and
  // two camera names made equal by it do not meet in one file.
  const fs::path fileName = ChooseFreePictureName(groupFolder, CameraImport::LocalPictureFileName(entry));
  auto blob = std::make_shared<LFEIO::LfpBlob>(0);
  if (HasRaw(record)) {
    std::vector<std::uint8_t> raw;
    if (transfer) {
      raw = transfer->Take(&CameraThread::ImportProgressOf, this);
      transfer.reset();
    } else {
      raw = camera->ReadPictureFile(entry, kPictureRaw, &CameraThread::ImportProgressOf, this);
    }
    blob->Write(raw.data(), 1, static_cast<std::int64_t>(raw.size()));
  }
  // The link is free: the next picture's RAW comes over it while this one is
  // written and flushed.
  if (next != nullptr && HasRaw(*next) && next->picture && !next->picture->IsMarkedForDeletion() && !Stopped()) {
    transfer = std::make_unique<RawTransfer>(camera, *next);
  }
  LFEIO::Lfp container(groupFolder / fileName);
  if (!record.metadataText.empty()) {
    if (record.metadataText.size() > std::numeric_limits<std::uint32_t>::max()) {
      throw LFEIO::LfpError("Metadata too large.");
    }
    LFEIO::CreateLfpFromMetadata(container, record.metadataText.data(),
                                 static_cast<std::uint32_t>(record.metadataText.size()), blob);
  }
  WriteStarsMetadata(container, entry.Value(kPictureStarred) != 0);
  container.Commit();

  Picture& picture = *record.picture;
  {
    std::lock_guard lock(mutex);
    if (Stopped()) return;
    picture.SetLambda(entry.Lambda());
    picture.SetLocation(groupId, fileName);
    picture.SetImportId(record.UniqueId());
    picture.MarkImported();
    library->SavePictureLocked(picture);
    library->RegisterPicture(record.picture);
    record.imported = true;
  }
  // A picture without a preview has no low-resolution thumbnail; the save
  // fails quietly and the thumbnail job makes the real one.
  const fs::path thumbnail = library->GetLowResThumbnailPath(picture.GetPid());
  record.preview.save(QString::fromStdString(thumbnail.string()), "JPG", 100);
  emit GenerateThumbnail(picture.GetPid());
  emit CheckForParallax(picture.GetPid());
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
