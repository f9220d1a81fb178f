#pragma once

// Publishes a selection of library pictures as a new story: the story
// ("stories.json"), then the upload record ("uploads.json", the picture count
// and the optional Facebook message), then for each picture in list order:
// wait until it is processed, rewrite its stack into a temporary picture file
// with its refocus depth and rotation, and post that file ("pictures.json").
//
// A failed phase stays where it stopped: Restart resumes it (the story, the
// record, or the current picture with a new temporary file), pictures before
// it are not sent again. Cancel ends the request at once, or after the reply
// still running. Every temporary file lies in a private folder (mode 0700)
// of the request's own, removed with the request, or after the rewrite that
// still runs then. Everything runs on the
// thread that created the request; the stack rewrite reports back to it
// through queued calls.

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QVariant>

#include "pcapp/library/picture.h"
#include "pcapp/server/server_request.h"
#include "pcapp/server/server_session.h"

class FormBody;
class IPictureJobs;
class QTemporaryDir;
class StackController;

// The picture timer of the time estimate; tests replace it.
class UploadClock {
 public:
  virtual ~UploadClock() = default;
  virtual void Start() = 0;
  // Milliseconds since the last Start; 0 before the first.
  virtual qint64 ElapsedMs() const = 0;
};

class UploadRequest : public ServerRequest {
  Q_OBJECT

 public:
  // The uid goes into the info. `pictureJobs`, the application's thumbnail
  // job manager on the requests' thread, is kept for the life of the request
  // and tells which pictures still processing are done or dropped; without
  // it an upload waits for such a picture until it is cancelled.
  UploadRequest(IRequestSession* session, QString address, std::shared_ptr<IPictureJobs> pictureJobs = nullptr);
  // Removes the request's temporary folder and everything in it, or leaves
  // that to the rewrite still running.
  ~UploadRequest() override;

  void SetName(const QString& name);
  void SetDescription(const QString& description);
  void SetPublic(bool isPublic);
  // A null text: no Facebook post; any other (the empty one too) is posted.
  void SetFacebookMessage(const QString& message);
  // The list the session fills before the start.
  std::shared_ptr<std::vector<PictureHandle>> GetPictures() const { return m_pictures; }
  // Neither failed nor cancelled.
  bool IsActive() const { return !m_failed && m_state != kCanceled; }

  // For tests: the clock of the time estimate, and the private folder of the
  // temporary files (empty before the first rewrite).
  void SetClock(std::unique_ptr<UploadClock> clock);
  QString TemporaryFolder() const;

  // The phases.
  static constexpr int kCreatingStory = 0;
  static constexpr int kCreatingRecord = 1;
  static constexpr int kRecordCreated = 2;
  static constexpr int kPostingPictures = 3;
  static constexpr int kCanceled = 4;

 signals:
  void Progress(QString uid, QString text, float percentage);
  void UploadTimeRemaining(QString uid, int seconds);
  void UploadFailure(QString uid, QString name, QString errorMessage);
  void UploadComplete(ServerSession::UploadInfo info);
  void UploadCanceled(ServerSession::UploadInfo info);

 public slots:
  void Start() override;
  void Cancel() override;
  void NetworkFinished() override;
  // Failures are read from the reply at its end.
  void NetworkError(QNetworkReply::NetworkError code) override;
  void NetworkUploadProgress(qint64 bytesSent, qint64 bytesTotal) override;
  // The rewrite wrote the current picture's temporary file.
  virtual void UploadPicture(QString refocusStackPath);
  void ImageControllerError();
  void UpdateStack(PictureHandle picture);
  // The thumbnail job manager finished the picture of this pid.
  void CheckProcessedPicture(QVariant qpid);
  // The thumbnail job manager dropped the picture of this pid.
  void SkipPicture(int pid);

 protected slots:
  // After a cancel the end of the running reply, whatever it brought,
  // completes the request; its errors ask the user for nothing.
  void NetworkFinishedInternal() override;
  void NetworkErrorInternal(QNetworkReply::NetworkError code) override;

 protected:
  virtual void FinishUpload();

 private:
  void ComputeTotalBytes();
  void UpdateProgress();
  void CreateStory();
  void CreateUploadRecord();
  void NextPicture();
  // A new unique file name in the private folder; empty (with the reason in
  // `error`) when the folder cannot be made.
  QString MakeTemporaryStackPath(QString& error);
  QString GetStoryUrl() const;
  // Adds a rate in bytes per second and answers the harmonic mean of the
  // samples held.
  float AddRateSample(float bytesPerSecond);
  void Fail(const QString& message);
  void RemoveTemporaryFile();
  // The picture at the index; null after the last.
  PictureHandle Current() const;
  // True while a reply or a rewrite of this request runs.
  bool Busy() const;

  int m_state = kCreatingStory;
  QString m_name;
  QString m_description;
  QString m_facebookMessage;
  QByteArray m_storyId;
  qint64 m_lastBytesSent = 0;
  bool m_public = false;
  ServerSession::UploadInfo m_info;
  std::shared_ptr<std::vector<PictureHandle>> m_pictures;
  std::size_t m_index = 0;
  QByteArray m_uploadId;
  std::unique_ptr<FormBody> m_form;
  QString m_progressText;
  std::unique_ptr<StackController> m_stackController;
  std::unique_ptr<UploadClock> m_pictureTimer;
  qint64 m_totalBytes = 0;
  qint64 m_sentBytes = 0;
  std::deque<float> m_rateSamples;
  QString m_temporaryFile;
  const std::shared_ptr<IPictureJobs> m_thumbnailJobManager;
  bool m_failed = false;

  // The private folder of the temporary files, made at the first rewrite.
  // Every rewrite holds it too: a cancelled request may go while its rewrite
  // still writes there, and the folder must not be removed under that write.
  std::shared_ptr<QTemporaryDir> m_temporaryFolder;
  int m_temporaryCount = 0;
  bool m_rewriting = false;
  // Waiting for the thumbnail job manager's report on the current picture.
  bool m_waiting = false;
};
