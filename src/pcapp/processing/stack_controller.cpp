/*
 * Writes a picture's stored refocus stack to a target file with a new default lambda and a number
 * of quarter turns, on a pool thread. UpdateStack reads the paths and the parallax state from the
 * picture on the calling thread and passes them to a worker. The worker loads the stack, turns its
 * images, depth and parallax viewpoints by the same angle, saves them, and answers with Done or
 * Error. Two free helpers fit a size and translate turn counts.
 */
#include "pcapp/processing/stack_controller.h"

#include <QImage>
#include <QPointF>
#include <QThreadPool>
#include <QTransform>
#include <memory>
#include <utility>

#include "json/json.h"
#include "lfe/filters/scale_image.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/lfp/edof_parallax_stack.h"
#include "lfe/lfp/lfp.h"
#include "lfe/lfp/lfp_error.h"
#include "lfe/lfp/refocus_stack.h"
#include "lfe/lfp/view_parameter.h"
#include "pcapp/processing/lfe_types.h"
#include "util/thread_checker.h"
#include "util/user_folders.h"

namespace {

// The rewritten depth image's side.
constexpr int kDepthSide = 20;

// The stack's images turned; an odd number of turns also swaps the display
// size, so that the file describes the images it holds.
template <class Stack>
void TurnImages(Stack& stack, const QTransform& rotation, int turns) {
  // Quarter turns move whole pixels, so the fast transformation loses nothing to smoothing.
  for (auto& entry : stack.images) entry.second = entry.second.transformed(rotation, Qt::FastTransformation);
  if (turns % 2 != 0) std::swap(stack.displayWidth, stack.displayHeight);
}

}  // namespace

StackController::StackController(PictureHandle picture) : picture(std::move(picture)) {}

StackController::~StackController() = default;

void StackController::UpdateStack(QString targetPath, float lambda, int turns, QObject* receiver, const char* doneSlot,
                                  const char* errorSlot, std::shared_ptr<const void> held) {
  const QString stackPath = QString::fromStdString(picture->GetCurrentStackPath().string());
  const QString lfpPath = QString::fromStdString(picture->GetLfpPath().string());
  const bool withParallax = picture->IsParallaxEnabled() && picture->IsParallaxReady();
  auto* worker = new UpdateStackWorker(lfpPath, stackPath, lambda, turns, std::move(targetPath), withParallax, receiver,
                                       doneSlot, errorSlot);
  // Everything the worker needs is set before start, since a pool thread may run it at once.
  worker->held = std::move(held);
  ThreadChecker::HandOff(worker);
  QThreadPool::globalInstance()->start(worker, 0);
}

UpdateStackWorker::UpdateStackWorker(QString lfpPath, QString stackPath, float lambda, int turns, QString targetPath,
                                     bool withParallax, QObject* receiver, const char* doneSlot, const char* errorSlot)
    : lfpPath(std::move(lfpPath)),
      stackPath(std::move(stackPath)),
      lambda(lambda),
      targetPath(std::move(targetPath)),
      turns(turns),
      withParallax(withParallax) {
  // The signals are emitted on the pool thread, so Qt's automatic connection queues the slot for a
  // receiver living in another thread.
  if (receiver != nullptr && doneSlot != nullptr) connect(this, SIGNAL(Done(QString)), receiver, doneSlot);
  if (receiver != nullptr && errorSlot != nullptr) connect(this, SIGNAL(Error()), receiver, errorSlot);
}

UpdateStackWorker::~UpdateStackWorker() = default;

void UpdateStackWorker::run() {
  ThreadChecker::TakeOver(this);
  const bool written = Write();
  // Nothing is written any more: whoever waits on what was held may have it
  // before they hear of the end.
  held.reset();
  if (written) {
    emit Done(targetPath);
  } else {
    emit Error();
  }
}

bool UpdateStackWorker::Write() {
  // Every failure, whatever raised it, is the upload's Error: nothing may
  // leave a pool thread, and the upload waits for an answer.
  try {
    const std::wstring stackFile = stackPath.toStdWString();
    const SharedQRefocusStackPtr refocus = LFEIO::QRefocusStack::Load(stackFile, -1, nullptr);
    if (!refocus) return false;
    refocus->defaultLambda = lambda;
    QTransform rotation;
    // Qt's y axis points down, so a negative angle turns counterclockwise: one turn is -90 degrees
    // and brings the right edge to the top.
    rotation.rotate(turns * -90.0);
    if (turns != 0) {
      TurnImages(*refocus, rotation, turns);
      if (refocus->depthImage) {
        LFE::ThreadStatusBoolPtr never(nullptr);
        // Shrunk to a square before turning, so the result has the same size for any number of
        // turns. An unturned stack keeps its depth image as loaded.
        LFE::Image<LFE::Color1<float>> small(kDepthSide, kDepthSide);
        LFE::ScaleImage(false)(*refocus->depthImage, small, never);
        auto turned = std::make_shared<LFE::Image<LFE::Color1<float>>>(kDepthSide, kDepthSide);
        LFE::ReorientObject(TurnsToOrientation(turns), TurnsToOrientation(0)).Transform(small, *turned, never);
        refocus->depthImage = std::move(turned);
      }
    }
    StackTurned();

    LFEIO::Lfp target(ToFilesystemPath(targetPath));
    LFEIO::Lfp source(ToFilesystemPath(lfpPath));
    source.Load();
    const json::Value* master = source.ReadMaster();
    if (master == nullptr) throw LFEIO::LfpError();
    target.SetMaster(std::make_unique<json::Value>(*master));
    refocus->Save(target, true);

    const SharedQEdofParallaxStackPtr parallax = LFEIO::QEdofParallaxStack::Load(stackFile, -1, nullptr);
    // A stack without parallax images is still a success; only this part is left out.
    if (withParallax && parallax) {
      if (turns != 0) {
        for (auto& entry : parallax->images) {
          // The viewpoints turn about the origin with their images: one turn takes (0.5, 0.2) to
          // (0.2, -0.5).
          const QPointF mapped = rotation.map(QPointF(entry.first.x, entry.first.y));
          entry.first = LFE::NormPoint2F(static_cast<float>(mapped.x()), static_cast<float>(mapped.y()));
        }
        TurnImages(*parallax, rotation, turns);
      }
      parallax->Save(target, true);
      if (const SharedViewParameterPtr parameters = LFEIO::ViewParameter::Load(stackFile)) parameters->Save(target);
    }
    // Comes last, so that a failure in any step above returns false with the target uncommitted.
    target.Commit();
    return true;
  } catch (...) {
    return false;
  }
}

// The longer side becomes `side` and the other is scaled with it, its fraction dropped: 400 x 300
// into 100 gives 100 x 75. Width and height must be positive.
void FitSize(int width, int height, int side, int* outWidth, int* outHeight) {
  if (height < width) {
    *outWidth = side;
    *outHeight = static_cast<int>(static_cast<float>(side) / static_cast<float>(width) * static_cast<float>(height));
  } else {
    *outHeight = side;
    *outWidth = static_cast<int>(static_cast<float>(side) / static_cast<float>(height) * static_cast<float>(width));
  }
}

// Matches Write's counterclockwise angle: one turn of -90 degrees is Rotate270, three are
// Rotate90. Keep turns within 0 to 3, as any other count is upright here, while the image rotation
// accepts any number.
LFE::ImageOrientation TurnsToOrientation(int turns) {
  switch (turns) {
    case 1:
      return LFE::OrientationRotate270;
    case 2:
      return LFE::OrientationRotate180;
    case 3:
      return LFE::OrientationRotate90;
    default:
      return LFE::OrientationUpright;
  }
}
