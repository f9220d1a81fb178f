#pragma once

// What a thumbnail job needs of the non-interactive image controller of one
// picture: the requests that build its stacks, depth map, perspective views
// and thumbnail, and the signals that report them. The application's image
// controller implements it.

#include <QImage>
#include <QObject>
#include <QString>

class ThumbnailController : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  ~ThumbnailController() override = default;

  virtual void SetOutputSize(int width, int height) = 0;
  virtual int GetEngineVersionMajor() const = 0;
  virtual int GetEngineVersionMinor() const = 0;
  // Processes from the raw light field again.
  virtual void Reprocess() = 0;
  virtual void RequestParallax() = 0;
  virtual void RequestThumbnail(float lambda) = 0;
  virtual void RequestThumbnailFromStack(float lambda) = 0;
  // Rebuilds the filtered stack and renders the thumbnail from it.
  virtual void ApplyFilter(bool interactive) = 0;
  virtual void CancelTasks() = 0;

 signals:
  void LoadError();
  void ThumbnailReady(const QImage& image);
  void Error();
  // The current stack was cached; whether perspective views are available.
  void StackCacheCompleted(const QString& path, bool parallaxAvailable);
  void StackError();
};
