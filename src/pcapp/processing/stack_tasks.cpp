// The stack tasks: loading a picture's stored stacks and view parameters, and
// writing them at full size and at a third of it.

#include <QImage>
#include <memory>
#include <string>
#include <utility>

#include "json/json.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/lfp/edof_parallax_stack.h"
#include "lfe/lfp/lfp.h"
#include "lfe/lfp/lfp_error.h"
#include "lfe/lfp/refocus_stack.h"
#include "lfe/lfp/view_parameter.h"
#include "pcapp/processing/internal/task_support.h"
#include "pcapp/processing/lfe_manager.h"
#include "pcapp/processing/lfe_workers.h"
#include "pcapp/processing/task_table.h"
#include "util/log.h"
#include "util/user_folders.h"

namespace LFEWorkers {

namespace {

using TaskSupport::kModule;
using TaskSupport::Require;
using TaskTable::FixedReservation;
using TaskTable::StackLoadReservation;
using TaskTable::StackSaveReservation;
using TaskTable::TaskClass;

// The stack loaders store the JPEG writer's default quality in what they
// return, and decode on the loading thread (no engine pool).
constexpr int kDefaultQuality = -1;

std::wstring WideText(const QString& path) { return path.toStdWString(); }

SharedQRefocusStackPtr ReadRefocusStack(const QString& path) {
  return LFEIO::QRefocusStack::Load(WideText(path), kDefaultQuality, nullptr);
}

SharedQEdofParallaxStackPtr ReadParallaxStack(const QString& path) {
  return LFEIO::QEdofParallaxStack::Load(WideText(path), kDefaultQuality, nullptr);
}

SharedViewParameterPtr ReadViewParameters(const QString& path) { return LFEIO::ViewParameter::Load(WideText(path)); }

std::int64_t Images(const auto& stack) { return stack ? static_cast<std::int64_t>(stack->images.size()) : 0; }

// A deep copy of a depth image, or null.
std::shared_ptr<LFE::Image<LFE::Color1<float>>> CopyDepth(
    const std::shared_ptr<LFE::Image<LFE::Color1<float>>>& depth) {
  return depth ? std::shared_ptr<LFE::Image<LFE::Color1<float>>>(depth->Clone()) : nullptr;
}

// `small`'s images: each of `stack`'s, in order, scaled to small's display
// size without keeping the aspect ratio, with its lambda or coordinate.
template <class Stack>
void AppendScaled(const Stack& stack, Stack& small) {
  small.images.reserve(stack.images.size());
  for (const auto& [key, image] : stack.images) {
    small.images.emplace_back(
        key, image.scaled(small.displayWidth, small.displayHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  }
}

// A new, empty stack file with a copy of the picture file's master document.
void StartStackFile(LFEIO::Lfp& file, const PictureHandle& picture) {
  LFEIO::Lfp source(Require(picture, "The task has no picture").GetLfpPath());
  source.Load();
  const json::Value* master = source.ReadMaster();
  if (master == nullptr) throw LFEIO::LfpError();
  file.SetMaster(std::make_unique<json::Value>(*master));
}

// The log lines of a stack load (information, error, information).
struct LoadTexts {
  const char* loading;
  const char* failed;
  const char* done;
};

// What the three loads share: the cancel flag before and after, and the
// failure path. `read` reads the file, calls EngineWorkReturned once it has
// read it, and returns false when the load failed; `deliver` emits Done.
template <class Task, class Read, class Deliver>
void RunStackLoad(Task& task, const LoadTexts& texts, Read&& read, Deliver&& deliver) {
  if (task.IsCanceled()) {
    emit task.Error(true);
    return;
  }
  const char* shown = task.name.c_str();
  try {
    KLOG_INFO(kModule, texts.loading, shown);
    if (!read()) {
      KLOG_ERROR(kModule, texts.failed, shown);
      emit task.Error(false);
      return;
    }
    if (task.IsCanceled()) {
      emit task.Error(true);
      return;
    }
    KLOG_INFO(kModule, texts.done, shown);
    deliver();
  } catch (...) {
    // Only memory can run out here: the readers raise nothing.
    KLOG_ERROR(kModule, texts.failed, shown);
    emit task.Error(false);
  }
}

// What the two saves share: the cancel flag first, the first log line
// (with the file's path, as every line of a save) and the failure rows.
// `save(shown)` writes the file and emits Done. `canceledText`, when set,
// is logged (error) for a cancellation inside.
template <class Task, class Save>
void RunStackSave(Task& task, const QString& path, const char* canceledText, Save&& save) {
  if (task.IsCanceled()) {
    emit task.Error(true);
    return;
  }
  const std::string target = path.toStdString();
  const char* shown = target.c_str();
  try {
    KLOG_INFO(kModule, "Saving stack to %s", shown);
    save(shown);
  } catch (const LFE::CancelException&) {
    if (canceledText != nullptr) KLOG_ERROR(kModule, "%s", canceledText);
    emit task.Error(true);
  } catch (const LFEIO::LfpError&) {
    KLOG_ERROR(kModule, "Lfp exception saving refocus stack to %s.", shown);
    emit task.Error(false);
  } catch (...) {
    KLOG_ERROR(kModule, "Error saving stack to %s.", shown);
    emit task.Error(false);
  }
}

}  // namespace

LoadImageStack::LoadImageStack(std::shared_ptr<LFEManager> manager, std::string name, QString path, bool withParallax)
    : LFEWorker(std::move(manager), std::move(name), FixedReservation(TaskClass::LoadImageStack)),
      path(std::move(path)),
      withParallax(withParallax) {}

LoadImageStack::~LoadImageStack() = default;

void LoadImageStack::run() {
  CompletedNotifier completed(this);
  SharedQRefocusStackPtr refocus;
  SharedQEdofParallaxStackPtr parallax;
  SharedViewParameterPtr parameters;
  static constexpr LoadTexts kTexts = {"Loading cached stack %s.", "Error loading cached stack %s.",
                                       "Done loading cached stack %s."};
  RunStackLoad(
      *this, kTexts,
      [&] {
        refocus = ReadRefocusStack(path);
        if (!refocus) return false;
        if (withParallax) {
          parallax = ReadParallaxStack(path);
          if (parallax) parameters = ReadViewParameters(path);
        }
        if (!parallax) KLOG_ERROR(kModule, "Error loading cached parallax stack %s.", name.c_str());
        EngineWorkReturned();
        return true;
      },
      [&] { emit Done(refocus, parallax, parameters, QImage()); });
}

LoadRefocusStack::LoadRefocusStack(std::shared_ptr<LFEManager> manager, std::string name, QString path, bool lowQuality)
    : LFEWorker(std::move(manager), std::move(name), StackLoadReservation(TaskClass::LoadRefocusStack, lowQuality)),
      path(std::move(path)),
      lowQuality(lowQuality) {}

LoadRefocusStack::~LoadRefocusStack() = default;

void LoadRefocusStack::run() {
  CompletedNotifier completed(this);
  SharedQRefocusStackPtr refocus;
  static constexpr LoadTexts kTexts = {"Loading cached refocus stack %s.", "Error loading cached refocus stack %s.",
                                       "Done loading cached refocus stack %s."};
  RunStackLoad(
      *this, kTexts,
      [&] {
        refocus = ReadRefocusStack(path);
        EngineWorkReturned();
        return bool(refocus);
      },
      [&] { emit Done(refocus, QImage()); });
}

LoadParallaxStack::LoadParallaxStack(std::shared_ptr<LFEManager> manager, std::string name, QString path,
                                     bool lowQuality)
    : LFEWorker(std::move(manager), std::move(name), StackLoadReservation(TaskClass::LoadParallaxStack, lowQuality)),
      path(std::move(path)),
      lowQuality(lowQuality) {}

LoadParallaxStack::~LoadParallaxStack() = default;

void LoadParallaxStack::run() {
  CompletedNotifier completed(this);
  SharedQEdofParallaxStackPtr parallax;
  SharedViewParameterPtr parameters;
  static constexpr LoadTexts kTexts = {"Loading cached parallax stack %s.", "Error loading cached parallax stack %s.",
                                       "Done loading cached parallax stack %s."};
  RunStackLoad(
      *this, kTexts,
      [&] {
        // A file without a parallax stack is answered, not failed.
        parallax = ReadParallaxStack(path);
        if (parallax) {
          parameters = ReadViewParameters(path);
        } else {
          KLOG_ERROR(kModule, kTexts.failed, name.c_str());
        }
        EngineWorkReturned();
        return true;
      },
      [&] { emit Done(parallax, parameters); });
}

SaveImageStack::SaveImageStack(std::shared_ptr<LFEManager> manager, std::string name,
                               SharedQRefocusStackPtr refocusStack, SharedQEdofParallaxStackPtr parallaxStack,
                               SharedViewParameterPtr viewParameters, QString path, QString lowQualityPath,
                               PictureHandle picture)
    : LFEWorker(std::move(manager), std::move(name),
                StackSaveReservation(TaskClass::SaveImageStack, Images(refocusStack), Images(parallaxStack))),
      refocusStack(std::move(refocusStack)),
      parallaxStack(std::move(parallaxStack)),
      viewParameters(std::move(viewParameters)),
      path(std::move(path)),
      lowQualityPath(std::move(lowQualityPath)),
      picture(std::move(picture)) {}

SaveImageStack::~SaveImageStack() = default;

void SaveImageStack::run() {
  CompletedNotifier completed(this);
  RunStackSave(*this, path, nullptr, [&](const char* shown) {
    // Without a refocus stack there is nothing a stack file could be read
    // back as; it is refused before anything is written.
    const LFEIO::QRefocusStack& refocus = Require(refocusStack, "The task has no refocus stack");
    LFEIO::Lfp file(ToFilesystemPath(path));
    StartStackFile(file, picture);
    if (parallaxStack) {
      parallaxStack->Save(file, true);
    } else if (picture->IsParallaxEnabled()) {
      KLOG_ERROR(kModule, "MISSING Parallax Stack when saving assets for picture: %s.", shown);
    }
    refocus.Save(file, true);
    if (viewParameters) viewParameters->Save(file);
    file.Commit();

    // Its signals reach no one: its outcome is its own log lines.
    SaveLowQualityImageStack lowQuality(manager, name, refocusStack, parallaxStack, viewParameters, lowQualityPath,
                                        picture);
    lowQuality.run();

    KLOG_INFO(kModule, "Done Saving stack to %s", shown);
    emit Done(path);
  });
}

SaveLowQualityImageStack::SaveLowQualityImageStack(std::shared_ptr<LFEManager> manager, std::string name,
                                                   SharedQRefocusStackPtr refocusStack,
                                                   SharedQEdofParallaxStackPtr parallaxStack,
                                                   SharedViewParameterPtr viewParameters, QString path,
                                                   PictureHandle picture)
    : LFEWorker(std::move(manager), std::move(name),
                StackSaveReservation(TaskClass::SaveLowQualityImageStack, Images(refocusStack), Images(parallaxStack))),
      refocusStack(std::move(refocusStack)),
      parallaxStack(std::move(parallaxStack)),
      viewParameters(std::move(viewParameters)),
      path(std::move(path)),
      picture(std::move(picture)) {}

SaveLowQualityImageStack::~SaveLowQualityImageStack() = default;

void SaveLowQualityImageStack::run() {
  CompletedNotifier completed(this);
  RunStackSave(*this, path, "Stack save canceled, which should not be possible.", [&](const char* shown) {
    LFEIO::Lfp file(ToFilesystemPath(path));
    std::unique_ptr<LFEIO::QRefocusStack> refocus;
    if (refocusStack) {
      refocus = std::make_unique<LFEIO::QRefocusStack>(refocusStack->displayWidth / 3, refocusStack->displayHeight / 3,
                                                       refocusStack->defaultLambda, kDefaultQuality);
      refocus->depthImage = CopyDepth(refocusStack->depthImage);
      AppendScaled(*refocusStack, *refocus);
    }
    std::unique_ptr<LFEIO::QEdofParallaxStack> parallax;
    if (parallaxStack) {
      parallax = std::make_unique<LFEIO::QEdofParallaxStack>(parallaxStack->displayWidth / 3,
                                                             parallaxStack->displayHeight / 3, kDefaultQuality);
      parallax->depthImage = CopyDepth(parallaxStack->depthImage);
      AppendScaled(*parallaxStack, *parallax);
    }
    StartStackFile(file, picture);
    if (parallax) {
      parallax->Save(file, false);
    } else if (picture->IsParallaxEnabled()) {
      KLOG_ERROR(kModule, "MISSING Parallax Stack when saving assets for picture: %s.", shown);
    }
    if (refocus) {
      refocus->Save(file, false);
    } else {
      KLOG_ERROR(kModule, "MISSING Refocus Stack when saving assets for picture: %s.", shown);
    }
    if (viewParameters) {
      LFEIO::ViewParameter parameters = *viewParameters;
      if (parallax) {
        // The pitch ratio is in pixels of the display: it shrinks with it.
        parameters.pitchRatio.x = parameters.pitchRatio.x / static_cast<float>(parallaxStack->displayWidth) *
                                  static_cast<float>(parallax->displayWidth);
        parameters.pitchRatio.y = parameters.pitchRatio.y / static_cast<float>(parallaxStack->displayHeight) *
                                  static_cast<float>(parallax->displayHeight);
      }
      parameters.Save(file);
    } else {
      KLOG_ERROR(kModule, "MISSING view parameters when saving assets for picture: %s.", shown);
    }
    file.Commit();
    KLOG_INFO(kModule, "Done Saving stack to %s", shown);
    emit Done(path);
  });
}

}  // namespace LFEWorkers
