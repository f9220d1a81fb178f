#pragma once

// Operations of parts of the application that this program does not link
// yet, reached through hooks named after them. An empty hook does nothing, or
// answers false, none or 0. The program and the tests set them before the
// application controller is built; they are read on the GUI thread.

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <vector>

#include "pcapp/library/picture.h"

class AppView;
class Camera;
class LFEManager;
class Library;
class QObject;
class QThreadPool;
class TarBall;

struct ShellHooks {
  // The engine task manager, made once on the processing pool with the memory
  // budget; it keeps the pool as long as it lives.
  std::function<std::shared_ptr<LFEManager>(std::shared_ptr<QThreadPool> pool, qint64 budget)> CreateLfeManager;
  // Registers the engine's result types for queued signals.
  std::function<void()> RegisterLfeMetaTypes;

  // Deletes the cookies of the embedded browser's profiles among the
  // descendants of the main view's root.
  std::function<void(QObject* root)> DeleteWebCookies;

  // Whether the library has finished loading.
  std::function<bool(Library& library)> IsReady;
  // Removes a picture from its story and queues its deletion.
  std::function<void(Library& library, int pid)> DeletePicture;
  // Whether the picture still waits for its processed assets.
  std::function<bool(Library& library, int pid)> IsProcessing;

  // Starts listening for cameras; `attached` runs on the listener's thread for
  // each camera that arrives. Throws a standard exception when it cannot start.
  std::function<void(std::function<void(std::shared_ptr<Camera>)> attached)> ListenForCameraAttach;
  // The camera item adds the logs of each attached camera to the archive,
  // as "cam" + number from 1 + "/" + file name.
  std::function<void(QObject* cameraItem, TarBall& tarBall)> CollectCameraLogs;
  // The camera item takes an attached camera and starts its thread.
  std::function<void(QObject* cameraItem, std::shared_ptr<Camera> camera, Library* library)> CameraAttached;

  // Thumbnail jobs: one picture's thumbnail, cancelling one picture's
  // processing (at quit the controller drops the job manager, which stops
  // its workers).
  std::function<void(int pid)> GenerateThumbnail;
  // The user asked for the picture to be processed again (also after its
  // thumbnail could not be written).
  std::function<void(int pid)> ReprocessPicture;
  std::function<void(int pid)> CancelPicture;
  // Cancels all queued and running picture processing; moves a processing
  // picture to the front of the queue.
  std::function<void()> CancelAllProcessing;
  std::function<void(int pid)> PrioritizePicture;
  // Cancels the exports that run.
  std::function<void()> CancelExports;
  // Starts exporting the pictures as light-field files or JPEG images: one
  // picture to the file `target` (empty prefix), several into the folder
  // `target` under numbered names after the UTF-8 prefix. Progress reaches
  // the controller's export slots. Answers the export's id, -1 when it could
  // not start.
  std::function<int(const std::vector<PictureHandle>& pictures, const QString& target, const QByteArray& prefix,
                    bool jpeg)>
      StartExport;

  // The pictures selected in a selection helper, in picture order.
  std::function<std::vector<int>(QObject* selectHelper)> GetSelectedPictures;
  // Whether the item is one of the helper's selected items.
  std::function<bool(QObject* selectHelper, QObject* item)> IsSelected;
  // The story index of the selected picture that comes last; -1 for none.
  std::function<int(QObject* selectHelper)> GetLastSelectedEventIndex;
  // Whether a QML item is a picture viewer; connecting its image controller to the player.
  std::function<bool(QObject* item)> IsPictureViewer;
  std::function<void(QObject* pictureViewer)> ConnectPlayer;
  // Gives the player no image controller.
  std::function<void()> ClearPlayerImageController;
  // Whether the picture viewer shows this picture now; telling it that its
  // picture was processed; the player drops its perspective views.
  std::function<bool(QObject* pictureViewer, const Picture& picture)> ViewerShowsPicture;
  std::function<void(QObject* pictureViewer)> ViewerPictureProcessed;
  std::function<void()> SuppressPerspective;
  // Whether the picture viewer shows a broken picture, which the view marks
  // itself where the player would cover the mark.
  std::function<bool(QObject* pictureViewer)> ViewerShowsBrokenPicture;

  // Queues perspective processing of a kind of pictures (1: the selection);
  // answers 0, or the megabytes of disk space missing.
  std::function<int(AppView* view, Library* library, int kind)> ProcessPictures;
  // Opens the process-pictures dialog for the selection.
  std::function<void(AppView* view, bool firstUse)> ShowProcessPicturesDialog;
};

// The hooks in force.
ShellHooks& GetShellHooks();
