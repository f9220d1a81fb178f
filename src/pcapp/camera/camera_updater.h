#pragma once

// Offers and installs new firmware for one attached camera. The camera
// thread makes it on its own thread and runs its event loop for it; the
// updater asks the web service whether newer firmware exists, relays an offer
// through the thread (UpdateAvailable), and once the camera item emits
// DoInstall downloads the image, installs it (backing up package "B" first
// when the image asks for a full burn), watches the camera's upgrade status,
// reboots the camera and records in the update-state table what its next
// attach must do. Every way out goes through Finish: Done, a deferred delete,
// and the end of the thread's event loop.
//
// Threads: the object lives on the camera thread and its slots run in that
// thread's event loop (DoInstall and the cancel come queued from the
// interface thread, the web service's answers from its own). SlotUpdate
// blocks the camera thread for the whole installation.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "pcapp/camera/camera_files.h"

class Camera;
class CameraThread;
class ServerSession;

class CameraUpdater : public QObject {
  Q_OBJECT

 public:
  using InformationBlock = std::array<std::uint8_t, 512>;

  // Copies the camera handle and the information block and makes the
  // updater's own view of the camera's packages in `folder`. With a web
  // service the firmware check starts; without one the updater finishes at
  // once (the thread's loop then exits as soon as it starts).
  CameraUpdater(std::shared_ptr<Camera> camera, const InformationBlock& information, std::filesystem::path folder,
                CameraThread* thread, ServerSession* webService);
  ~CameraUpdater() override;

  // Done, deferred deletion, and the end of the thread's event loop.
  void Finish();
  // Whether the image's leading text (up to its first NUL byte, or all of it
  // without one) is a JSON object whose member "fullBurn" is true.
  static bool IsFullBurn(const QByteArray& image);
  bool IsCancelable() const { return cancelable; }
  const std::shared_ptr<Camera>& CameraHandle() const { return camera; }

 signals:
  void CancelableChanged(bool cancelable);
  void DoInstall();
  void Done();
  void Error(QString text);
  void Progress(QString uid, QString shortText, QString text, float percentage);
  void ProgressComplete(QString uid);
  void UpdateAvailable(CameraUpdater* cameraUpdater, QString version, QString relnotes);

 public slots:
  void SlotFinish();
  void SlotUpdateAvailable(QString url, QString hash, QString version, QString relnotes);
  void SlotDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);
  void SlotUpdate(QByteArray update);
  void SlotDownloadError(QString error);
  void SlotCancelDownload(bool error);
  void SlotInstall();

 private:
  // The progress function of the backup (percent) and of the upload (a
  // fraction): value x progressScale + progressOffset under stepText.
  void ReportProgress(float value);
  static void ReportProgressOf(void* self, float value);
  // Opens the camera, retrying every 2 s; false once the camera is lost.
  bool OpenCamera();
  void Install(const QByteArray& image, bool fullBurn);
  void Failed();

  std::shared_ptr<Camera> camera;
  InformationBlock cameraInfo;
  CameraFiles files;
  CameraThread* thread;
  float progressScale = 0;
  float progressOffset = 0;
  QString stepText;
  QString firmwareUrl;
  QString firmwareHash;
  bool cancelable = true;
  QPointer<ServerSession> webService;
  QString downloadRequestId;
  // Set by the first Finish; the camera item may finish from its thread.
  std::atomic<bool> finished{false};
};
