#pragma once

// The item behind the one picture the picture view shows large. It draws
// nothing itself: it holds the picture's interactive image controller, hands
// it to the player widget that draws over the scene where this item lies,
// forwards turns, refocus depth, display mode, scrim and busy state, writes
// lambda, turns and filter back to the picture, and writes the picture's
// thumbnail when it is closed.
//
// The player, the controller factory and the thumbnail scheduler come from
// the viewer host (viewer_host.h), read each time they are needed. GUI
// thread only.

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QQuickItem>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <memory>
#include <vector>

#include "pcapp/library/picture.h"
#include "pcapp/ui/viewer_host.h"

class ViewerImageController;

class PictureViewer : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QUrl pictureThumbnail READ pictureThumbnail WRITE setPictureThumbnail)
  Q_PROPERTY(int pictureTurns READ pictureTurns)
  Q_PROPERTY(float pictureLambda READ pictureLambda WRITE setPictureLambda)
  Q_PROPERTY(QVariant picturePtr READ picturePtr WRITE setPicturePtr)
  Q_PROPERTY(bool processing READ processing WRITE setProcessing)
  Q_PROPERTY(QColor scrimColor READ scrimColor WRITE setScrimColor)
  Q_PROPERTY(qreal scrimOpacity READ scrimOpacity WRITE setScrimOpacity NOTIFY scrimOpacityChanged)
  Q_PROPERTY(bool proModeEnabled READ proModeEnabled WRITE setProModeEnabled)
  Q_PROPERTY(bool inEdofMode READ inEdofMode WRITE setInEdofMode NOTIFY inEdofModeChanged)
  Q_PROPERTY(bool edofBusy READ edofBusy NOTIFY edofBusyChanged)
  Q_PROPERTY(bool filterInProgress READ filterInProgress NOTIFY filterInProgressChanged)
  Q_PROPERTY(bool scrimVisible READ scrimVisible NOTIFY scrimVisibilityChanged)

 public:
  static constexpr int kOutputSize = 1080;

  explicit PictureViewer(QQuickItem* parent = nullptr);
  ~PictureViewer() override;

  // What the viewer calls up to: the player, its controllers, the thumbnail
  // jobs that lend it a worker, the counters. Connects the worker requests
  // and the player's filter readiness.
  void SetHost(std::shared_ptr<const ViewerHost> host);

  QUrl pictureThumbnail() const { return m_pictureThumbnail; }
  void setPictureThumbnail(const QUrl& url);
  int pictureTurns() const { return m_pictureTurns; }
  float pictureLambda() const { return m_pictureLambda; }
  void setPictureLambda(float lambda);
  // A bool: whether a picture is shown.
  QVariant picturePtr() const { return QVariant(static_cast<bool>(m_picture)); }
  void setPicturePtr(const QVariant& value);
  bool processing() const { return m_processing; }
  void setProcessing(bool processing);
  QColor scrimColor() const { return m_scrimColor; }
  void setScrimColor(const QColor& color);
  qreal scrimOpacity() const { return m_scrimOpacity; }
  void setScrimOpacity(qreal opacity);
  bool proModeEnabled() const { return m_proModeEnabled; }
  void setProModeEnabled(bool on) { m_proModeEnabled = on; }
  // The all-in-focus mode is not offered: both read false for ever.
  bool inEdofMode() const { return false; }
  void setInEdofMode(bool) {}
  bool edofBusy() const { return false; }
  bool filterInProgress() const { return m_filterInProgress; }
  bool scrimVisible() const { return m_scrimVisible; }

  // A new reference to the picture shown, or none.
  PictureHandle GetPicture() const { return m_picture; }
  // The view marks a broken picture itself; the player, over the view,
  // stays hidden meanwhile.
  bool ShowsBrokenPicture() const { return m_picture && m_picture->IsBroken(); }
  bool IsShowingPicture(const PictureHandle& picture) const;
  // The picture's processing finished: load its stacks, or open it when it
  // waited for that.
  void OnPictureProcessed();
  // Gives the player this viewer's controller (or none) and redraws it.
  void ConnectPlayer();
  void SetTurns(int turns);

  // For tests: the state behind the QML surface.
  int DisplayMode() const { return m_displayMode; }
  int RefocusType() const { return m_refocusType; }
  bool IsBusy() const { return m_busy; }
  bool HighQualityRefocus() const { return m_highQualityRefocus; }
  std::shared_ptr<ViewerImageController> Controller() const { return m_controller; }
  QImage MainImage() const { return m_mainImage; }

  Q_INVOKABLE QString updateThumbnail();
  Q_INVOKABLE void setSize(int width, int height);
  Q_INVOKABLE void toggleDepth();
  Q_INVOKABLE void toggleHighQualityRefocus();
  Q_INVOKABLE void toggleRefocusType();
  Q_INVOKABLE void incrementTurns() { SetTurns(m_pictureTurns + 1); }
  Q_INVOKABLE void decrementTurns() { SetTurns(m_pictureTurns - 1); }
  Q_INVOKABLE QPointF getScenePos() const;
  Q_INVOKABLE QString closePicture();
  Q_INVOKABLE void setLambda(float lambda);
  Q_INVOKABLE QString getInfoText() const;
  Q_INVOKABLE bool fullSizeImageExists() const;
  Q_INVOKABLE void applyFilterToPicture(const QString& filterName);
  Q_INVOKABLE void setBusyProgress(bool busy, float progress);

 signals:
  void picturePathChanged();
  void scrimOpacityChanged();
  void infoText(QString text);
  // Declared for QML; the viewer emits neither demodStatus nor releaseWorker
  // (the player releases the lent worker), nor the three after them.
  void demodStatus(QString status);
  void resized();
  void reserveWorker();
  void releaseWorker();
  void mainPicImageUpdated();
  void inEdofModeChanged();
  void edofBusyChanged();
  void fireFocusAnimation(int x, int y);
  void filterInProgressChanged();
  void scrimVisibilityChanged();

 public slots:
  void SlotImageUpdated(const QImage& image);
  void SlotDepthMapImageUpdated(const QImage& image);
  void SlotPictureCompleted() {}
  void SlotImageAnimationStateChanged(bool animating);
  void SlotFilterStatus(PictureHandle picture, bool running);
  void SlotLambdaChanged(float lambda);
  void SlotLoadError();
  void SlotResized();
  void SlotScrimVisibilityChanged(bool readyForFilters);

 protected:
  QSGNode* updatePaintNode(QSGNode* node, UpdatePaintNodeData*) override;

 private:
  const ViewerHost& Host() const { return m_host ? *m_host : NoViewerHost(); }
  ViewerPlayer* HostPlayer() const;
  void CountUse(const char* name) const;
  void ShowPicture(const PictureHandle& picture);
  // A broken picture is shown broken, any other gets its controller.
  void Open();
  void OpenController();
  void ShowBroken();
  void SetBusy(bool busy);
  void SetFilterInProgress(bool running);
  void SavePendingLambda();
  bool WriteThumbnail();

  std::shared_ptr<const ViewerHost> m_host;
  std::vector<QMetaObject::Connection> m_hostConnections;
  std::shared_ptr<ViewerImageController> m_controller;
  QImage m_mainImage;
  int m_sizeWidth = 0;
  int m_sizeHeight = 0;
  QUrl m_pictureThumbnail;
  int m_pictureTurns = 0;
  PictureHandle m_picture;
  bool m_processing = false;
  QColor m_scrimColor{QStringLiteral("#FFFFFF")};
  qreal m_scrimOpacity = 0;
  bool m_thumbnailDirty = false;
  bool m_imageAnimating = false;
  bool m_resizePending = false;
  bool m_proModeEnabled = false;
  bool m_busy = false;
  bool m_pendingSave = false;
  bool m_highQualityRefocus = false;
  bool m_firstFilterOfVisit = false;
  int m_displayMode = 1;
  int m_refocusType = 2;
  QTimer m_resizeTimer;
  float m_pictureLambda = 0;
  bool m_pendingOpen = false;
  bool m_filterInProgress = false;
  bool m_scrimVisible = false;
};
