#pragma once

// The thumbnail jobs' controller made of the application's image controller:
// one background (class 0) image controller for one picture, its requests
// passed on and its signals relayed. Also the depth score the thumbnail
// provider reads from a stack file, measured by the engine manager.

#include <filesystem>
#include <functional>
#include <memory>

#include "pcapp/library/picture.h"
#include "pcapp/processing/jobs/thumbnail_controller.h"

class IApplicationHook;
class ImageController;
class LFEManager;

class ImageThumbnailController : public ThumbnailController {
  Q_OBJECT

 public:
  // `application` goes to the image controller (may be null).
  ImageThumbnailController(std::shared_ptr<LFEManager> manager, PictureHandle picture,
                           IApplicationHook* application = nullptr);
  // Cancels nothing: the worker cancels a job it stops (CancelTasks) and
  // lets a finished one go with what is left of it (a lazy save) running.
  ~ImageThumbnailController() override;

  void SetOutputSize(int width, int height) override;
  int GetEngineVersionMajor() const override;
  int GetEngineVersionMinor() const override;
  void Reprocess() override;
  void RequestParallax() override;
  void RequestThumbnail(float lambda) override;
  void RequestThumbnailFromStack(float lambda) override;
  void ApplyFilter(bool interactive) override;
  void CancelTasks() override;

  ImageController& Controller() const { return *m_controller; }

 private:
  std::unique_ptr<ImageController> m_controller;
};

// The depth score of a stack file (0..1, -1 when it holds no lambdas) as the
// thumbnail provider asks for it; -1 without a manager.
std::function<float(const std::filesystem::path&)> StackParallaxQualityOf(std::shared_ptr<LFEManager> manager);
