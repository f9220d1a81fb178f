/*
 * Puts one ImageController behind the ThumbnailController interface. Requests go down through
 * m_controller, and its signals come back up through connections made once in the constructor. A
 * separate function wraps the engine manager as a callable that scores stack files.
 */
#include "pcapp/ui/image_thumbnail_controller.h"

#include <utility>

#include "pcapp/processing/image_controller.h"
#include "pcapp/processing/lfe_manager.h"

ImageThumbnailController::ImageThumbnailController(std::shared_ptr<LFEManager> manager, PictureHandle picture,
                                                   IApplicationHook* application)
    : m_controller(std::make_unique<ImageController>(std::move(manager), std::move(picture), 0, application)) {
  // Each signal is connected straight to the signal of the same name here, so listeners need to
  // know only the ThumbnailController.
  ImageController* c = m_controller.get();
  connect(c, &ImageController::LoadError, this, &ThumbnailController::LoadError);
  connect(c, &ImageController::ThumbnailReady, this, &ThumbnailController::ThumbnailReady);
  connect(c, &ImageController::Error, this, &ThumbnailController::Error);
  connect(c, &ImageController::StackCacheCompleted, this, &ThumbnailController::StackCacheCompleted);
  connect(c, &ImageController::StackError, this, &ThumbnailController::StackError);
}

// Defined here because the header only declares ImageController, and unique_ptr needs the complete
// type to delete it.
ImageThumbnailController::~ImageThumbnailController() = default;

void ImageThumbnailController::SetOutputSize(int width, int height) { m_controller->SetOutputSize(width, height); }

// A static call: the version does not depend on this picture's controller.
int ImageThumbnailController::GetEngineVersionMajor() const { return ImageController::GetEngineVersionMajor(); }

int ImageThumbnailController::GetEngineVersionMinor() const { return ImageController::GetEngineVersionMinor(); }

void ImageThumbnailController::Reprocess() { m_controller->Reprocess(); }

void ImageThumbnailController::RequestParallax() { m_controller->RequestParallax(); }

void ImageThumbnailController::RequestThumbnail(float lambda) { m_controller->RequestThumbnail(lambda); }

void ImageThumbnailController::RequestThumbnailFromStack(float lambda) {
  m_controller->RequestThumbnailFromStack(lambda);
}

void ImageThumbnailController::ApplyFilter(bool interactive) { m_controller->ApplyFilter(interactive); }

void ImageThumbnailController::CancelTasks() { m_controller->CancelTasks(); }

std::function<float(const std::filesystem::path&)> StackParallaxQualityOf(std::shared_ptr<LFEManager> manager) {
  // The callable owns a share of the manager, which therefore lives as long as a copy of the
  // callable does.
  return [manager = std::move(manager)](const std::filesystem::path& stack) {
    return GetStackParallaxQuality(manager, QString::fromStdString(stack.string()));
  };
}
