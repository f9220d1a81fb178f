#pragma once

// Connects the picture view's items (the large picture and the carousel) to
// the application: the player widget, the thumbnail scheduler, the player's
// visibility and the icon settings, the engine's image controller, and the
// controller's calls into the viewer and the player.

#include <memory>

class AppController;
class IApplicationHook;
class LFEManager;
class ThumbnailJobManager;
class Picture;
class QObject;
class QWidget;
struct ViewerHost;

// What the controller asks of the picture view's large picture and of the
// player. Each answers false or does nothing for an item that is no picture
// viewer, or without a player. GUI thread.
class IViewerParts {
 public:
  virtual ~IViewerParts() = default;

  virtual bool IsPictureViewer(QObject* item) = 0;
  // Connects the viewer's image controller to the player.
  virtual void ConnectPlayer(QObject* viewer) = 0;
  // Whether the viewer shows this picture now.
  virtual bool ShowsPicture(QObject* viewer, const Picture& picture) = 0;
  // Whether the viewer shows a broken picture, which the view marks itself
  // where the player would cover the mark.
  virtual bool ShowsBrokenPicture(QObject* viewer) = 0;
  // Tells the viewer that its picture was processed.
  virtual void PictureProcessed(QObject* viewer) = 0;
  // Gives the player no image controller.
  virtual void ClearPlayerImageController(QWidget* player) = 0;
  // The player drops its perspective views.
  virtual void SuppressPerspective(QWidget* player) = 0;
};

// The program's: the picture viewer items and the player widget.
class ViewerParts final : public IViewerParts {
 public:
  bool IsPictureViewer(QObject* item) override;
  void ConnectPlayer(QObject* viewer) override;
  bool ShowsPicture(QObject* viewer, const Picture& picture) override;
  bool ShowsBrokenPicture(QObject* viewer) override;
  void PictureProcessed(QObject* viewer) override;
  void ClearPlayerImageController(QWidget* player) override;
  void SuppressPerspective(QWidget* player) override;
};

// What the items call up to: the player widget and the thumbnail jobs (each
// none once gone), the player's placing and the icon settings answered by
// `app`, which outlives the items (they go with its main window); their
// engine controllers run on `manager` (none: the items open nothing), reach
// the application through `application` and ask the jobs for a changed
// picture's thumbnail.
std::shared_ptr<const ViewerHost> MakeViewerHost(AppController& app, QWidget* player,
                                                 std::weak_ptr<ThumbnailJobManager> jobs,
                                                 std::shared_ptr<LFEManager> manager,
                                                 std::shared_ptr<IApplicationHook> application);
// The large picture of the picture view `pictureView` once its carousel
// exists; else null.
QObject* MainPictureOf(QObject* pictureView);
// Hands the host to every picture viewer and carousel under `root`.
void ConnectViewerItems(QObject* root, const std::shared_ptr<const ViewerHost>& host);
