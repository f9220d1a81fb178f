#pragma once

// The rewrite of a picture's stored stacks before an upload: a new stack
// file whose refocus stack shows the picture's current refocus depth first
// and whose images (and, with finished perspective processing, perspective
// views) carry the picture's current rotation. StackController starts it on
// Qt's global thread pool; UpdateStackWorker does it and reports Done with
// the written file's path, or Error.

#include <QObject>
#include <QRunnable>
#include <QString>
#include <cstdint>
#include <memory>

#include "lfe/foundation/orientation.h"
#include "pcapp/library/picture.h"

class StackController : public QObject {
  Q_OBJECT

 public:
  explicit StackController(PictureHandle picture);
  StackController(const StackController&) = delete;
  StackController& operator=(const StackController&) = delete;
  ~StackController() override;

  // Reads the picture's paths and perspective flags here, on the caller's
  // thread, then rewrites its current stack into `targetPath` on the global
  // pool at priority 0, with `lambda` as the default lambda and `turns`
  // quarter turns. Returns at once; the result reaches the receiver's
  // slots (SLOT() texts, either may be null) as Done(QString) or Error().
  // `held` is kept by the rewrite until it has ended, whatever became of the
  // receiver meanwhile: the folder it writes into, say.
  void UpdateStack(QString targetPath, float lambda, int turns, QObject* receiver, const char* doneSlot,
                   const char* errorSlot, std::shared_ptr<const void> held = nullptr);

  PictureHandle picture;
};

class UpdateStackWorker : public QObject, public QRunnable {
  Q_OBJECT

 public:
  // Connects Done to `doneSlot` and Error to `errorSlot` of the receiver,
  // each when given, with automatic connections (queued across threads).
  UpdateStackWorker(QString lfpPath, QString stackPath, float lambda, int turns, QString targetPath, bool withParallax,
                    QObject* receiver, const char* doneSlot, const char* errorSlot);
  ~UpdateStackWorker() override;

  // Emits exactly one of Done and Error; nothing raised leaves it.
  void run() override;

  QString lfpPath;
  QString stackPath;
  float lambda;
  QString targetPath;
  std::int32_t turns;
  bool withParallax;
  // Released once the target is written or has failed, before Done or Error.
  std::shared_ptr<const void> held;

 signals:
  void Done(QString targetPath);
  void Error();

 protected:
  // Called once the refocus stack has been turned, before the target is
  // written. Does nothing; tests override it to fail there.
  virtual void StackTurned() {}

 private:
  // The rewrite itself; false on any failure.
  bool Write();
};

// The size that fits width x height into a square of `side`: the longer side
// (height on a tie) becomes `side`, the other is scaled and truncated.
void FitSize(int width, int height, int side, int* outWidth, int* outHeight);

// The orientation of a picture turned by `turns` quarter turns: 1 -> 8,
// 2 -> 3, 3 -> 6, anything else upright (1).
LFE::ImageOrientation TurnsToOrientation(int turns);
