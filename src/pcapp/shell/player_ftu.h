#pragma once

// The player's part of the welcome tutorial: on each page change the tutorial
// dialog asks the controller to load that page into the player (the tutorial
// picture and its still image at the start, then each page's overlays and
// demonstration, and a clean-up at the end).

#include <memory>

#include <QImage>
#include <QString>
#include <QStringList>
#include <Qt>

class IApplicationHook;
class IPlayerImageSource;
class LFEManager;

// The player operations the tutorial uses.
class FtuPlayer {
 public:
  virtual ~FtuPlayer() = default;
  virtual void Show() = 0;
  virtual void SetImageController(std::shared_ptr<IPlayerImageSource> controller) = 0;
  virtual void SetStaticImage(const QImage& image, bool followsView) = 0;
  virtual void ShowStaticImage(bool on) = 0;
  virtual void StopScript() = 0;
  virtual void ClearOverlayImages() = 0;
  virtual void AddOverlayImage(const QImage& image, Qt::Alignment alignment, int x, int y, int id) = 0;
  virtual void StartRefocusDemo() = 0;
  virtual void StartPerspectiveDemo() = 0;
};

// Opens the tutorial picture: a picture outside any library, with perspective
// shift enabled, and its interactive image controller. Answers null (and says
// why in `error`) when the file is missing, unreadable or damaged.
class FtuPictureOpener {
 public:
  virtual ~FtuPictureOpener() = default;
  virtual std::shared_ptr<IPlayerImageSource> Open(const QString& path, QString& error) = 0;
};

// The program's: the tutorial picture opens like an imported picture outside
// any library, with perspective shift, on an interactive controller of
// `manager` that reaches the application through `application`. A damaged
// file is found by the controller's load, which reports it; the still image
// carries the tutorial meanwhile.
class ProgramFtuPictureOpener final : public FtuPictureOpener {
 public:
  ProgramFtuPictureOpener(std::shared_ptr<LFEManager> manager, std::shared_ptr<IApplicationHook> application);
  ~ProgramFtuPictureOpener() override;

  std::shared_ptr<IPlayerImageSource> Open(const QString& path, QString& error) override;

 private:
  const std::shared_ptr<LFEManager> m_manager;
  const std::shared_ptr<IApplicationHook> m_application;
};

// Where the tutorial picture is looked for, in order: beside the program,
// then in the installed data folder.
QStringList FtuPictureCandidates(const QString& programFolder);

// The tutorial picture to open: `installed` itself when the files of its
// processing ("-stk.lfp", "-stk-lq.lfp", "-dm.lfp", made with it at build
// time) lie beside it, none empty nor older than the picture, so that it is
// only read; otherwise a copy in `userFolder`, made when missing or unlike the
// installed file (size or modification time; the old copy's stacks go with
// it), whose first processing saves its stacks beside the copy for every
// later start. Nothing is ever written beside the installed picture. Empty,
// with the reason in `error`, when the copy cannot be made.
QString TutorialPictureToOpen(const QString& installed, const QString& userFolder, QString& error);

// Loads tutorial page `page` (-1 start, 0 welcome, 1 refocus, 2 perspective
// shift, 3 clean-up; other pages do nothing).
void LoadFtuPage(int page, bool firstUse, const QString& programFolder, FtuPlayer& player, FtuPictureOpener& opener);
