/*
 * Drives one upload as a chain of asynchronous steps. Start picks the entry point from the ids
 * already held, each finished reply lands in NetworkFinished, and m_state tells which answer that
 * reply carries. For each picture NextPicture leads through UpdateStack and a background rewrite
 * to UploadPicture, whose post ends in NetworkFinished again, which moves m_index on. Fail leaves
 * m_state, the ids and m_index as they are, so a later Start goes on from the same step.
 */
#include "pcapp/server/upload_request.h"

#include <cmath>
#include <exception>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include "json/json.h"
#include "pcapp/library/picture_jobs.h"
#include "pcapp/processing/stack_controller.h"
#include "pcapp/server/form_body.h"
#include "pcapp/server/reply_readers.h"
#include "pcapp/server/request_session.h"
#include "util/log.h"

namespace {

// AddRateSample takes its mean over at most this many samples; the 101st pushes out the oldest, so
// the estimate follows a change of speed.
constexpr std::size_t kMaxRateSamples = 100;
// The estimate's margin per picture of the list, for the replies and the
// form's own lines.
constexpr qint64 kMarginPerPicture = 1024 * 100;

class ElapsedClock : public UploadClock {
 public:
  void Start() override { m_timer.start(); }
  qint64 ElapsedMs() const override { return m_timer.isValid() ? m_timer.elapsed() : 0; }

 private:
  QElapsedTimer m_timer;
};

// The clock reading of a UTC time, in the service's form.
std::string UtcText(const QDateTime& time) {
  // Only formats: the Z is appended whatever the time's zone, so a caller with a zoned time
  // converts it first. 22:05:09 at +02:00 must come in as 20:05:09.
  return time.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")).toStdString() + "Z";
}

}  // namespace

UploadRequest::UploadRequest(IRequestSession* session, QString address, std::shared_ptr<IPictureJobs> pictureJobs)
    : ServerRequest(session, std::move(address)),
      m_pictures(std::make_shared<std::vector<PictureHandle>>()),
      m_pictureTimer(std::make_unique<ElapsedClock>()),
      m_thumbnailJobManager(std::move(pictureJobs)) {
  m_info.uid = uid();
  if (m_thumbnailJobManager) {
    connect(m_thumbnailJobManager.get(), &IPictureJobs::ThumbnailGenerated, this,
            &UploadRequest::CheckProcessedPicture);
    connect(m_thumbnailJobManager.get(), &IPictureJobs::ThumbnailCanceled, this, &UploadRequest::SkipPicture);
  }
}

UploadRequest::~UploadRequest() {
  // A rewrite still running reports to nobody; it holds the temporary
  // folder, which goes with its file once that rewrite has ended.
  if (m_thumbnailJobManager) disconnect(m_thumbnailJobManager.get(), nullptr, this, nullptr);
}

void UploadRequest::SetName(const QString& name) {
  m_name = name;
  m_info.name = name;
}

void UploadRequest::SetDescription(const QString& description) { m_description = description; }

void UploadRequest::SetPublic(bool isPublic) { m_public = isPublic; }

void UploadRequest::SetFacebookMessage(const QString& message) {
  m_facebookMessage = message;
  // Qt tells a null string from an empty one, and the empty one still counts as a post.
  // CreateUploadRecord makes the same test.
  m_info.postedToFacebook = !message.isNull();
}

void UploadRequest::SetClock(std::unique_ptr<UploadClock> clock) { m_pictureTimer = std::move(clock); }

QString UploadRequest::TemporaryFolder() const { return m_temporaryFolder ? m_temporaryFolder->path() : QString(); }

// Waiting for a thumbnail report does not count as busy: a Start then runs NextPicture again,
// which looks at the same picture afresh.
bool UploadRequest::Busy() const { return m_rewriting || (Reply() && !Reply()->isFinished()); }

PictureHandle UploadRequest::Current() const {
  return m_index < m_pictures->size() ? (*m_pictures)[m_index] : PictureHandle();
}

void UploadRequest::Start() {
  // A restart while a post or a rewrite runs would send the picture twice;
  // after a cancel there is nothing left to do.
  if (m_state == kCanceled || Busy()) return;
  m_failed = false;
  // ComputeTotalBytes only adds, so a restart keeps the total it has; a second run over the same
  // list would double it.
  if (m_totalBytes == 0) ComputeTotalBytes();
  UpdateProgress();
  // The ids tell how far the upload got. After a failed record post the story id is set and the
  // upload id is not, so only the record is posted again.
  if (m_storyId.isEmpty()) {
    CreateStory();
  } else if (!m_uploadId.isEmpty()) {
    NextPicture();
  } else {
    CreateUploadRecord();
  }
}

void UploadRequest::ComputeTotalBytes() {
  for (const PictureHandle& picture : *m_pictures) {
    std::error_code error;
    // This overload reports through the error code instead of throwing. A file whose size cannot
    // be read is left out of the total, which shortens the estimate but does not stop the upload.
    const std::uintmax_t size = std::filesystem::file_size(picture->GetCurrentStackPath(), error);
    if (error) {
      KLOG_ERROR(kAppLogModule, "[upload] error with cached stack: %s", error.message().c_str());
      continue;
    }
    m_totalBytes += static_cast<qint64>(size);
  }
}

void UploadRequest::UpdateProgress() {
  const int count = static_cast<int>(m_pictures->size());
  m_progressText =
      QCoreApplication::translate("UploadRequest", "Uploading %1 of %n", nullptr, count).arg(m_index + 1);
  // An empty list is at its start.
  const float percentage = count > 0 ? float(m_index) / float(count) * 100.0f : 0.0f;
  emit Progress(uid(), m_progressText, percentage);
}

void UploadRequest::CreateStory() {
  // An exception from building or sending the body becomes a failure signal here, since Qt does
  // not support exceptions that leave a slot.
  try {
    json::Value body;
    json::Value& story = json::EditMember(body, "story");
    json::EditMember(story, "name") = m_name.toStdString();
    json::EditMember(story, "description") = m_description.toStdString();
    json::EditMember(story, "is_public") = m_public;
    json::EditMember(body, "auth_token") = Session()->GetAuthToken().toLocal8Bit().toStdString();
    PostJson(BaseAddress() + "stories.json", body);
  } catch (const std::exception& e) {
    Fail(QString::fromLocal8Bit(e.what()));
  }
}

void UploadRequest::CreateUploadRecord() {
  try {
    json::Value body;
    json::Value& upload = json::EditMember(body, "upload");
    json::EditMember(upload, "picture_count") = m_pictures->size();
    if (!m_facebookMessage.isNull()) {
      json::EditMember(upload, "post_to_facebook") = true;
      json::EditMember(upload, "facebook_message") = m_facebookMessage.toStdString();
    }
    json::EditMember(body, "auth_token") = Session()->GetAuthToken().toLocal8Bit().toStdString();
    PostJson(BaseAddress() + "uploads.json", body);
  } catch (const std::exception& e) {
    Fail(QString::fromLocal8Bit(e.what()));
  }
}

void UploadRequest::NetworkFinishedInternal() {
  // After a cancel, the end of the reply that was still running ends the
  // request, whatever it brought (an error or a sign-in demand included).
  if (m_state == kCanceled) {
    EmitComplete();
    return;
  }
  ServerRequest::NetworkFinishedInternal();
}

void UploadRequest::NetworkErrorInternal(QNetworkReply::NetworkError code) {
  // A cancelled upload asks the user for nothing any more.
  if (m_state == kCanceled) return;
  ServerRequest::NetworkErrorInternal(code);
}

void UploadRequest::NetworkFinished() {
  if (m_state == kCanceled) {
    EmitComplete();
    return;
  }
  try {
    const QByteArray body = ReadReplyBody();
    // The early return keeps m_state and m_index, so a Start after the failure repeats the same
    // post.
    if (ReplyError() != QNetworkReply::NoError) {
      Fail(ReplyErrorString());
      return;
    }
    switch (m_state) {
      case kCreatingStory: {
        const CreatedRecord story = ReadCreatedRecord(body, "story");
        // Without an id of ours every picture would go to a story that is
        // not this one.
        if (story.id.isEmpty()) {
          Fail(QStringLiteral("The server's reply holds no valid story id."));
          return;
        }
        // Set before the url, because GetStoryUrl builds the fallback address from this id: id 42
        // without a url gives "stories/42" after the base address.
        m_storyId = story.id.toLatin1();
        m_info.url = story.url.isEmpty() ? GetStoryUrl() : story.url;
        m_state = kCreatingRecord;
        CreateUploadRecord();
        break;
      }
      case kCreatingRecord: {
        const CreatedRecord upload = ReadCreatedRecord(body, "upload");
        if (upload.id.isEmpty()) {
          Fail(QStringLiteral("The server's reply holds no valid upload id."));
          return;
        }
        m_uploadId = upload.id.toLatin1();
        m_state = kRecordCreated;
        NextPicture();
        // A listener of the signals sent by NextPicture may cancel the upload, so the phase moves
        // on only if it still stands; setting it blindly would undo the cancel.
        if (m_state == kRecordCreated) m_state = kPostingPictures;
        break;
      }
      case kRecordCreated:
        NextPicture();
        if (m_state == kRecordCreated) m_state = kPostingPictures;
        break;
      case kPostingPictures:
        ++m_index;
        NextPicture();
        break;
      default:
        break;
    }
  } catch (const std::exception& e) {
    Fail(QString::fromLocal8Bit(e.what()));
  }
}

void UploadRequest::NetworkError(QNetworkReply::NetworkError) {}

void UploadRequest::RemoveTemporaryFile() {
  if (m_temporaryFile.isEmpty()) return;
  QFile::remove(m_temporaryFile);
  // The empty name also says that no rewrite is expected: UploadPicture drops a report that comes
  // while it is empty.
  m_temporaryFile.clear();
}

// Starts at most one picture per call; the loop itself turns only for pictures marked for
// deletion. When the index runs off the list the upload is finished, which for an empty list is at
// once.
void UploadRequest::NextPicture() {
  m_waiting = false;
  RemoveTemporaryFile();
  while (m_index < m_pictures->size()) {
    // Started before the wait and the rewrite, so the first rate sample of a picture covers that
    // time too.
    m_pictureTimer->Start();
    UpdateProgress();
    const PictureHandle picture = Current();
    if (picture->IsMarkedForDeletion()) {
      ++m_index;
      RemoveTemporaryFile();
      continue;
    }
    if (picture->IsProcessing()) {
      // The thumbnail job manager's report starts the rewrite, or skips it.
      m_waiting = true;
    } else {
      UpdateStack(picture);
    }
    return;
  }
  FinishUpload();
}

void UploadRequest::CheckProcessedPicture(QVariant qpid) {
  if (m_state == kCanceled || !m_waiting || !qpid.isValid()) return;
  const PictureHandle picture = Current();
  if (!picture) return;
  bool ok = false;
  const int pid = qpid.toInt(&ok);
  // UpdateStack clears m_waiting, so a second report for the same pid is turned away above and
  // cannot start the rewrite twice.
  if (ok && pid == picture->GetPid()) UpdateStack(picture);
}

void UploadRequest::SkipPicture(int pid) {
  if (m_state == kCanceled || !m_waiting) return;
  const PictureHandle picture = Current();
  if (!picture || pid != picture->GetPid()) return;
  ++m_index;
  NextPicture();
}

QString UploadRequest::MakeTemporaryStackPath(QString& error) {
  if (!m_temporaryFolder || !m_temporaryFolder->isValid()) {
    // The system's folder as a canonical path: empty when it does not exist,
    // and an empty path would name the current folder.
    const QString system = QDir::tempPath();
    if (system.isEmpty() || !QDir(system).exists()) {
      const QString named = system.isEmpty() ? qEnvironmentVariable("TMPDIR") : system;
      KLOG_ERROR(kAppLogModule, "[upload] temporary directory not found: %s", named.toLocal8Bit().constData());
      error = "Temporary folder not found: " + named;
      return {};
    }
    // Private to the user (mkdtemp's mode 0700): nobody else can plant a
    // file or a link under a name the rewrite is about to write.
    m_temporaryFolder = std::make_shared<QTemporaryDir>(system + "/kelvo-upload-XXXXXX");
    if (!m_temporaryFolder->isValid()) {
      error = "Cannot create a temporary folder in " + system + ": " + m_temporaryFolder->errorString();
      m_temporaryFolder.reset();
      return {};
    }
  }
  // The count never goes back, so a repeated picture gets a new name: if the post of picture-2.lfp
  // fails, the restart writes picture-3.lfp, and a late report for the old name no longer matches.
  return m_temporaryFolder->filePath(QStringLiteral("picture-%1.lfp").arg(++m_temporaryCount));
}

void UploadRequest::UpdateStack(PictureHandle picture) {
  if (m_state == kCanceled || !picture || picture != Current()) return;
  m_waiting = false;
  // Tested again although NextPicture has looked: the picture may have been marked while its
  // thumbnail report was awaited. NextPicture and this method call each other until a usable
  // picture or the end is reached.
  if (picture->IsBroken() || picture->IsMarkedForDeletion()) {
    ++m_index;
    NextPicture();
    return;
  }
  QString error;
  const QString path = MakeTemporaryStackPath(error);
  if (path.isEmpty()) {
    Fail(error);
    return;
  }
  m_temporaryFile = path;
  m_stackController = std::make_unique<StackController>(picture);
  m_rewriting = true;
  m_stackController->UpdateStack(path, picture->GetLambda(), picture->GetTurns(), this,
                                 SLOT(UploadPicture(QString)), SLOT(ImageControllerError()), m_temporaryFolder);
}

void UploadRequest::UploadPicture(QString refocusStackPath) {
  // Only the rewrite of the current picture's file posts: one of an earlier
  // rewrite (before a restart) is stale.
  if (m_temporaryFile.isEmpty() || refocusStackPath != m_temporaryFile) return;
  m_rewriting = false;
  if (m_state == kCanceled) return;
  const PictureHandle picture = Current();
  if (!picture) return;
  try {
    m_form = std::make_unique<FormBody>(FormBody::kMultipart);
    m_form->AddField("auth_token", Session()->GetAuthToken().toLocal8Bit().toStdString());
    m_form->AddField("picture[upload_id]", m_uploadId.toStdString());
    m_form->AddField("picture[story_id]", m_storyId.toStdString());
    m_form->AddField("picture[caption]", picture->GetCaption());
    const QDateTime imported = picture->GetImportTime();
    if (imported.isValid()) m_form->AddField("picture[import_time]", UtcText(imported));
    const QDateTime captured = picture->GetDate();
    if (captured.isValid()) m_form->AddField("picture[capture_time]", UtcText(captured.toUTC()));
    m_form->AddFile("picture[asset]", refocusStackPath.toStdString(), "application/octet-stream");
    m_form->Finish();
    // Each post counts its bytes from zero; without the reset the first increment of this picture
    // could come out negative.
    m_lastBytesSent = 0;
    Post(BaseAddress() + "pictures.json", QString::fromStdString(m_form->ContentType()), m_form->Body());
  } catch (const std::exception& e) {
    Fail(QString::fromLocal8Bit(e.what()));
  }
}

void UploadRequest::ImageControllerError() {
  m_rewriting = false;
  if (m_state == kCanceled) return;
  const PictureHandle picture = Current();
  if (!picture) return;
  Fail("Error processing image: " + QString::fromStdString(picture->GetLfpPath().string()));
}

void UploadRequest::NetworkUploadProgress(qint64 bytesSent, qint64 bytesTotal) {
  if (m_state != kRecordCreated && m_state != kPostingPictures) return;
  if (bytesTotal < 1 || bytesSent >= bytesTotal) return;
  const qint64 elapsed = m_pictureTimer->ElapsedMs();
  // Returning before m_lastBytesSent changes keeps the bytes of a short interval for the next
  // sample, which then spans both.
  if (elapsed <= 1000) return;
  const std::size_t count = m_pictures->size();
  if (m_index >= count) return;
  const float n = float(count);
  const float done = 100.0f * float(m_index) / n;
  const float next = 100.0f * float(m_index + 1) / n;
  // The bytes of this post move the bar inside the picture's own share: the second of three with
  // 100 of 1000 bytes sent gives 33.33 + 0.1 * 33.33 = 36.67.
  emit Progress(uid(), m_progressText, done + float(bytesSent) / float(bytesTotal) * (next - done));

  const qint64 increment = bytesSent - m_lastBytesSent;
  const float sample = float(increment) / (float(elapsed) * 0.001f);
  m_sentBytes += increment;
  // A rate of nothing (or a report that went back) says nothing of the time
  // left, and would hold the mean at 0 for the next hundred samples.
  if (sample > 0.0f && std::isfinite(sample)) {
    const float rate = AddRateSample(sample);
    const qint64 remaining =
        static_cast<qint64>(double(m_totalBytes - m_sentBytes) + double(count) * double(kMarginPerPicture));
    const double seconds = double(remaining) / double(rate);
    if (rate > 0.0f && std::isfinite(seconds)) {
      // Converting a double outside the range of int is undefined, so the value is clamped first.
      // A negative remainder, when more was sent than the sizes and the margin foresaw, becomes 0.
      const int clamped = seconds >= double(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                          : seconds <= 0.0                                   ? 0
                                                                             : static_cast<int>(seconds);
      emit UploadTimeRemaining(uid(), clamped);
    }
  }
  // Moved on after a zero sample too, so the next rate covers only what follows this report.
  m_lastBytesSent = bytesSent;
  m_pictureTimer->Start();
}

float UploadRequest::AddRateSample(float bytesPerSecond) {
  if (m_rateSamples.size() >= kMaxRateSamples) m_rateSamples.pop_front();
  m_rateSamples.push_back(bytesPerSecond);
  float reciprocals = 0.0f;
  // Each sample must be above zero, which the caller checks before it adds one. Rates of 100 and
  // 300 bytes per second give 2 / (1/100 + 1/300) = 150, nearer the slow one than the plain mean
  // of 200.
  for (const float sample : m_rateSamples) reciprocals += 1.0f / sample;
  return float(m_rateSamples.size()) / reciprocals;
}

QString UploadRequest::GetStoryUrl() const { return BaseAddress() + "stories/" + QString::fromLatin1(m_storyId); }

void UploadRequest::Fail(const QString& message) {
  KLOG_ERROR(kAppLogModule, "[upload]: failed: %s", message.toLocal8Bit().constData());
  m_failed = true;
  emit UploadFailure(uid(), m_name, message);
}

void UploadRequest::Cancel() {
  const bool first = m_state != kCanceled;
  // The state changes before the signal goes out, so a listener that calls back in finds the
  // upload cancelled. A second Cancel emits no second UploadCanceled.
  m_state = kCanceled;
  m_waiting = false;
  if (first) emit UploadCanceled(m_info);
  // A reply still running ends the request when it ends.
  if (!Reply() || Reply()->isFinished()) EmitComplete();
}

void UploadRequest::FinishUpload() {
  RemoveTemporaryFile();
  emit UploadComplete(m_info);
  EmitComplete();
}
