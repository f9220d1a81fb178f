#include "pcapp/processing/export_controller.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QMetaObject>
#include <QQuickItem>
#include <QThreadPool>
#include <QTransform>
#include <QVariant>
#include <cerrno>
#include <exception>
#include <functional>
#include <system_error>
#include <utility>

#include "lfe/lfp/refocus_stack.h"
#include "pcapp/library/durable_file.h"
#include "pcapp/processing/application_hook.h"
#include "pcapp/processing/image_controller.h"
#include "pcapp/processing/lfe_manager.h"
#include "pcapp/processing/stack_cross_fade.h"
#include "util/thread_checker.h"

namespace {

constexpr int kExportSide = 1080;
constexpr int kProgressTickMs = 100;

bool IsFolder(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error) && !error;
}

void Connect(QObject* exporter, QObject* receiver, const char* progressSlot, const char* successSlot,
             const char* errorSlot) {
  if (!receiver) return;
  if (progressSlot) QObject::connect(exporter, SIGNAL(Progress(int, float)), receiver, progressSlot);
  if (successSlot) QObject::connect(exporter, SIGNAL(Success(int)), receiver, successSlot);
  if (errorSlot) QObject::connect(exporter, SIGNAL(Error(int)), receiver, errorSlot);
}

float Percent(std::size_t done, std::size_t count) { return float(done) / float(count) * 100.0f; }

// Writes `target` whole or not at all: `write` fills a temporary beside it,
// target + ".part", which is flushed and renamed over the target, so a kill or
// a full disk leaves the earlier file as it was. On failure the temporary
// goes; one that a killed export left behind goes before the write. Throws
// std::filesystem::filesystem_error, or what `write` throws.
void WriteWhole(const std::filesystem::path& target, const std::function<void(const std::filesystem::path&)>& write) {
  std::filesystem::path partial = target;
  partial += ".part";
  try {
    std::filesystem::remove(partial);
    write(partial);
    SyncFile(partial);
    RenameDurably(partial, target);
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    throw;
  }
}

[[noreturn]] void ThrowWriteError(const std::filesystem::path& path) {
  throw std::filesystem::filesystem_error("cannot write the image", path,
                                          std::error_code(EIO, std::generic_category()));
}

void CopyWhole(const std::filesystem::path& from, const std::filesystem::path& to) {
  WriteWhole(to, [&](const std::filesystem::path& partial) { std::filesystem::copy_file(from, partial); });
}

}  // namespace

std::string ExportFileName(const std::string& baseName, std::size_t index, std::size_t count,
                           const std::string& extension) {
  std::size_t digits = 0;
  for (std::size_t reach = 1; reach < count; reach *= 10) ++digits;
  std::string number = std::to_string(index);
  if (number.size() < digits) number.insert(0, digits - number.size(), '0');
  return baseName + number + extension;
}

void RegisterExportCancel(QQuickItem* root, int id, QObject* exporter) {
  if (!root) return;
  QMetaObject::invokeMethod(root, "setCancelSlot", Q_ARG(QVariant, QVariant(QString("export%1").arg(id))),
                            Q_ARG(QVariant, QVariant::fromValue(exporter)));
}

namespace ExportControllerWorkers {

Export::Export(std::vector<PictureHandle> pictures, std::string baseName, std::filesystem::path destination, int id)
    : pictures(std::move(pictures)), baseName(std::move(baseName)), destination(std::move(destination)), id(id) {
  setAutoDelete(true);
}

void Export::CancelRequest() { canceled = true; }

void Export::run() {
  // Handed over as the runnable the pool took.
  ThreadChecker::TakeOver(static_cast<QRunnable*>(this));
  try {
    const std::size_t count = pictures.size();
    if (IsFolder(destination)) {
      for (std::size_t i = 0; i < count && !canceled; ++i) {
        CopyWhole(pictures[i]->GetLfpPath(), destination / ExportFileName(baseName, i, count, ".lfp"));
        emit Progress(id, Percent(i + 1, count));
      }
      emit Success(id);
    } else if (count == 1) {
      CopyWhole(pictures[0]->GetLfpPath(), destination);
      emit Progress(id, 100.0f);
      emit Success(id);
    } else {
      emit Error(id);
    }
  } catch (const std::exception&) {
    emit Error(id);
  }
}

ExportJPEG::ExportJPEG(QImage image, std::filesystem::path target, int turns)
    : target(std::move(target)), image(std::move(image)), turns(turns) {
  setAutoDelete(true);
}

void ExportJPEG::run() {
  // Handed over as the runnable the pool took.
  ThreadChecker::TakeOver(static_cast<QRunnable*>(this));
  QImage turned = image;
  if (turns != 0) turned = image.transformed(QTransform().rotate(-90.0 * turns), Qt::FastTransformation);
  try {
    WriteWhole(target, [&](const std::filesystem::path& partial) {
      // Encoded first, then written unbuffered with every write and the
      // close checked: the image writer's own file left the failure of its
      // last, buffered write unreported, which on a full disk passed a cut
      // file for a whole one.
      QByteArray jpeg;
      QBuffer buffer(&jpeg);
      if (!buffer.open(QIODevice::WriteOnly) || !turned.save(&buffer, "jpeg")) ThrowWriteError(partial);
      QFile file(QString::fromStdWString(partial.wstring()));
      if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered) ||
          file.write(jpeg) != jpeg.size())
        ThrowWriteError(partial);
      file.close();
      if (file.error() != QFileDevice::NoError) ThrowWriteError(partial);
    });
  } catch (const std::exception&) {
    emit Error();
    return;
  }
  emit Success();
}

}  // namespace ExportControllerWorkers

// --- JPEG export ---------------------------------------------------------------

JpegExporter::JpegExporter(std::vector<PictureHandle> pictures, std::shared_ptr<LFEManager> manager,
                           std::string baseName, std::filesystem::path destination, int id, QQuickItem* root,
                           std::shared_ptr<IApplicationHook> application)
    : pictures(std::move(pictures)),
      destination(std::move(destination)),
      baseName(std::move(baseName)),
      id(id),
      manager(std::move(manager)),
      application(std::move(application)) {
  for (const PictureHandle& picture : this->pictures) {
    lambdas.push_back(picture ? picture->GetLambda() : 0.0f);
    turns.push_back(picture ? picture->GetTurns() : 0);
  }
  RegisterExportCancel(root, id, this);
}

JpegExporter::~JpegExporter() { DropController(); }

bool JpegExporter::Start() {
  progressTimer = new QTimer(this);
  progressTimer->setSingleShot(false);
  connect(progressTimer, &QTimer::timeout, this, &JpegExporter::SlotTimer);
  if (!StartPicture(0)) {
    End(false);
    return false;
  }
  return true;
}

bool JpegExporter::StartPicture(int picture) {
  if (picture < 0 || std::size_t(picture) >= pictures.size() || !manager) return false;
  index = picture;
  rendered = false;
  controller = new ImageController(manager, pictures[std::size_t(picture)], 0, application);
  connect(controller, &ImageController::HighQualityStackLoadCompleted, this, &JpegExporter::SlotStackLoadCompleted);
  // A picture without stored stacks is reprocessed: its new stack serves.
  connect(controller, &ImageController::StackCompleted, this, &JpegExporter::SlotStackLoadCompleted);
  for (auto failed : {&ImageController::Error, &ImageController::LoadError, &ImageController::StackError})
    connect(controller, failed, this, &JpegExporter::SlotControllerFailed);
  // Nothing is shown while the stacks load: straight to the full ones.
  controller->SetPreviewLowQualityStacks(false);
  controller->SetOutputSize(kExportSide, kExportSide);
  controller->SetRefocusType(2);
  controller->SetHighQualityRefocus(false);
  controller->SetDisplayMode(1);
  controller->SetLambda(lambdas[std::size_t(picture)]);
  progressTimer->start(kProgressTickMs);
  return true;
}

void JpegExporter::SlotTimer() { emit Progress(id, Percent(std::size_t(index), pictures.size())); }

void JpegExporter::SlotStackLoadCompleted() { RenderPicture(); }

void JpegExporter::RenderPicture() {
  if (rendered || ended || !controller) return;
  rendered = true;
  const SharedQRefocusStackPtr stack = controller->refocusStack;
  QImage image;
  try {
    if (stack && !stack->images.empty())
      image = CrossFadeRefocusStack(*stack, controller->lambda, kExportSide, kExportSide);
  } catch (const std::exception&) {
    image = QImage();
  }
  // A stack without images has no picture to export.
  if (image.isNull()) {
    End(false);
    return;
  }
  SlotImageReady(image);
}

void JpegExporter::SlotControllerFailed() {
  if (!rendered) End(false);
}

void JpegExporter::SlotImageReady(QImage exportedImage) {
  if (ended) return;
  if (canceled) {
    End(false);
    return;
  }
  std::filesystem::path target;
  if (IsFolder(destination))
    target = destination / ExportFileName(baseName, std::size_t(index), pictures.size(), ".jpg");
  else if (pictures.size() == 1)
    target = destination;
  if (target.empty()) {
    End(false);
    return;
  }
  try {
    auto* job = new ExportControllerWorkers::ExportJPEG(exportedImage, target, turns[std::size_t(index)]);
    // By name, as every job that a pool thread deletes: a connection to a
    // member pointer holds a slot object that each queued call shares, and
    // whichever of the pool thread (deleting the job) and this thread (done
    // with the call) lets go last frees it. Qt orders the two by a count the
    // thread checker cannot see; a connection by name shares nothing.
    connect(job, SIGNAL(Success()), this, SLOT(SlotWrite()));
    connect(job, SIGNAL(Error()), this, SLOT(SlotWriteError()));
    manager->StartRunnable(job);
  } catch (const std::exception&) {
    End(false);
    return;
  }
  DropController();
}

void JpegExporter::SlotWrite() {
  if (ended) return;
  if (canceled) {
    End(false);
    return;
  }
  ++index;
  if (std::size_t(index) >= pictures.size()) {
    End(true);
    return;
  }
  if (!StartPicture(index)) End(false);
}

void JpegExporter::SlotWriteError() { End(false); }

void JpegExporter::CancelRequest() {
  if (progressTimer) progressTimer->stop();
  canceled = true;
  if (controller) controller->CancelTasks();
  End(false);
}

void JpegExporter::DropController() {
  if (!controller) return;
  // Its owner cancels it before letting it go: destruction cancels nothing.
  controller->CancelTasks();
  controller->disconnect(this);
  controller->deleteLater();
  controller = nullptr;
}

void JpegExporter::End(bool success) {
  if (ended) return;
  ended = true;
  if (progressTimer) progressTimer->stop();
  DropController();
  if (!canceled) {
    if (success)
      emit Success(id);
    else
      emit Error(id);
  }
  deleteLater();
}

// --- the controller ------------------------------------------------------------------

ExportController::ExportController(QObject* parent, QThreadPool* pool, std::shared_ptr<LFEManager> manager,
                                   std::shared_ptr<IApplicationHook> application)
    : QObject(parent), pool(pool), manager(std::move(manager)), application(std::move(application)) {}

int ExportController::ExportLfp(const std::vector<PictureHandle>& pictures, const std::filesystem::path& destination,
                                const std::string& baseName, QObject* receiver, const char* progressSlot,
                                const char* successSlot, const char* errorSlot, QQuickItem* root) {
  const int id = nextId++;
  auto* job = new ExportControllerWorkers::Export(pictures, baseName, destination, id);
  Connect(job, receiver, progressSlot, successSlot, errorSlot);
  RegisterExportCancel(root, id, job);
  ThreadChecker::HandOff(static_cast<QRunnable*>(job));
  (pool ? pool : QThreadPool::globalInstance())->start(job, 0);
  return id;
}

int ExportController::ExportJpeg(const std::vector<PictureHandle>& pictures, const std::filesystem::path& destination,
                                 const std::string& baseName, QObject* receiver, const char* progressSlot,
                                 const char* successSlot, const char* errorSlot, QQuickItem* root) {
  const int id = nextId++;
  auto* exporter = new JpegExporter(pictures, manager, baseName, destination, id, root, application);
  // Its child, so that none outlives the controller.
  exporter->setParent(this);
  Connect(exporter, receiver, progressSlot, successSlot, errorSlot);
  return exporter->Start() ? id : -1;
}
