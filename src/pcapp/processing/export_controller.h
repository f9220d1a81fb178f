#pragma once

// Exports of library pictures: as copies of their picture files (one job on
// a thread pool) or as JPEG images rendered from each picture's stored
// refocus stack at its lambda (a JpegExporter on the GUI thread, one picture
// at a time, each file written by a job on the engine manager's pool). Every
// export has an id, counted from 0 for both kinds, and reports its progress
// in percent, then Success or Error with that id. Each export object can be
// cancelled through its invokable CancelRequest, which the interface reaches
// through the progress bar it registers the object with.

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRunnable>
#include <QTimer>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pcapp/library/picture.h"

class IApplicationHook;
class ImageController;
class LFEManager;
class QQuickItem;
class QThreadPool;

// The name of the export's picture `index` of `count` in a folder: the base,
// the index filled on the left with "0" to the smallest number of digits d
// with 10^d not below `count` (none for one picture), then the extension
// (".lfp" or ".jpg").
std::string ExportFileName(const std::string& baseName, std::size_t index, std::size_t count,
                           const std::string& extension);

// Registers an export object with the interface's progress bar "export" + id,
// through the main view's root item's setCancelSlot; nothing without one.
void RegisterExportCancel(QQuickItem* root, int id, QObject* exporter);

namespace ExportControllerWorkers {

// Copies the pictures' files: into `destination` when it is a folder, or to
// `destination` itself for a single picture. Each copy takes its name only
// once it is whole; until then an earlier file of that name stays as it was.
// Runs on a pool, deleted by it.
class Export : public QObject, public QRunnable {
  Q_OBJECT

 public:
  Export(std::vector<PictureHandle> pictures, std::string baseName, std::filesystem::path destination, int id);
  void run() override;
  // Stops before the next copy; the export then reports Success.
  Q_INVOKABLE void CancelRequest();

  std::vector<PictureHandle> pictures;
  std::string baseName;
  std::filesystem::path destination;
  int id;
  // Set on the GUI thread while the job runs.
  std::atomic<bool> canceled{false};

 signals:
  void Success(int id);
  void Error(int id);
  void Progress(int id, float percent);
};

// Writes one image as a JPEG file at the writer's default quality, turned
// by `turns` quarter turns clockwise undone (-90 degrees each). The file
// appears only once it is whole.
class ExportJPEG : public QObject, public QRunnable {
  Q_OBJECT

 public:
  ExportJPEG(QImage image, std::filesystem::path target, int turns);
  void run() override;

  std::filesystem::path target;
  QImage image;
  int turns;

 signals:
  void Success();
  void Error();
};

}  // namespace ExportControllerWorkers

// One JPEG export, picture after picture: an image controller loads the
// picture's stored stacks, the exporter cross-fades the refocus stack at the
// picture's lambda into a 1080 x 1080 image and a job writes it. Deletes
// itself on every way it ends: after the last write (Success), on any
// failure (Error) and when cancelled (no further signal).
class JpegExporter : public QObject {
  Q_OBJECT

 public:
  // Each picture's controller gets `application` (may be null).
  JpegExporter(std::vector<PictureHandle> pictures, std::shared_ptr<LFEManager> manager, std::string baseName,
               std::filesystem::path destination, int id, QQuickItem* root, std::shared_ptr<IApplicationHook> application = nullptr);
  ~JpegExporter() override;

  // Starts the first picture; false (after Error) when there is none.
  bool Start();
  Q_INVOKABLE void CancelRequest();

  std::vector<PictureHandle> pictures;
  std::filesystem::path destination;
  std::string baseName;
  QTimer* progressTimer = nullptr;
  int id;
  bool canceled = false;
  std::vector<float> lambdas;
  int index = 0;
  std::vector<int> turns;
  std::shared_ptr<LFEManager> manager;
  const std::shared_ptr<IApplicationHook> application;
  QPointer<ImageController> controller;

 signals:
  void Progress(int id, float percent);
  void Success(int id);
  void Error(int id);

 public slots:
  void SlotStackLoadCompleted();
  void SlotImageReady(QImage exportedImage);
  void SlotWrite();
  void SlotWriteError();
  void SlotTimer();

 private:
  bool StartPicture(int picture);
  // The picture's stack is at hand (stored or just computed): render it once.
  void RenderPicture();
  // The controller failed the picture.
  void SlotControllerFailed();
  void DropController();
  // Ends the export: stops the timer, lets go of the controller, reports the
  // outcome (unless cancelled) and deletes the exporter.
  void End(bool success);

  bool rendered = false;
  bool ended = false;
};

class ExportController : public QObject {
  Q_OBJECT

 public:
  // The JPEG exports render on `manager` (none: they do not start); each
  // picture's image controller gets `application` (may be null).
  ExportController(QObject* parent, QThreadPool* pool, std::shared_ptr<LFEManager> manager = nullptr,
                   std::shared_ptr<IApplicationHook> application = nullptr);

  // Each connects the export's Progress(int,float), Success(int) and
  // Error(int) to the receiver's slots whose texts are given and answers its
  // id; the JPEG export answers -1 when it does not start (no pictures, or
  // no engine manager), and its id is used up all the same.
  int ExportLfp(const std::vector<PictureHandle>& pictures, const std::filesystem::path& destination,
                const std::string& baseName, QObject* receiver, const char* progressSlot, const char* successSlot,
                const char* errorSlot, QQuickItem* root);
  int ExportJpeg(const std::vector<PictureHandle>& pictures, const std::filesystem::path& destination,
                 const std::string& baseName, QObject* receiver, const char* progressSlot, const char* successSlot,
                 const char* errorSlot, QQuickItem* root);

  QThreadPool* pool;
  int nextId = 0;

 private:
  const std::shared_ptr<LFEManager> manager;
  const std::shared_ptr<IApplicationHook> application;
};
