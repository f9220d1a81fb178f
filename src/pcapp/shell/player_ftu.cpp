/*
 * Drives the player through the pages of the tutorial and decides which file the tutorial picture
 * is read from. AppController::LoadPlayerFtu wraps the player in an adapter and hands it, with the
 * configured opener, to LoadFtuPage. Page -1 goes to Start, which picks a candidate path, has it
 * opened and gives the player the controller and the still image; pages 0 to 3 first clear what
 * the page before left. The program's opener passes its path through TutorialPictureToOpen, so
 * that processing saves its stacks beside a per-user copy and not beside the installed picture.
 */
#include "pcapp/shell/player_ftu.h"

#include <QFileInfo>
#include <filesystem>
#include <system_error>
#include <utility>

#include "pcapp/library/library_folder.h"
#include "pcapp/library/picture.h"
#include "pcapp/player/player.h"
#include "pcapp/processing/image_controller.h"
#include "pcapp/processing/player_interface.h"
#include "pcapp/shell/app_controller.h"
#include "pcapp/shell/application_parts.h"
#include "util/log.h"
#include "util/user_folders.h"

namespace {

// Appended to a folder name with nothing in between, so it has to begin with a slash.
constexpr char kPictureInResources[] = "/Resources/lfp/ftu_parallax.lfp";
constexpr int kTopCentre = Qt::AlignTop | Qt::AlignHCenter;        // 0x24
constexpr int kBottomCentre = Qt::AlignBottom | Qt::AlignHCenter;  // 0x44

void Overlay(FtuPlayer& player, const char* image, int alignment, int x, int y) {
  player.AddOverlayImage(QImage(QString::fromLatin1(image)), Qt::Alignment(alignment), x, y, 0);
}

// Expects FtuPictureCandidates to return at least one path. A picture that fails to open costs
// only the controller: the still image is set and shown on both branches.
void Start(const QString& programFolder, FtuPlayer& player, FtuPictureOpener& opener) {
  player.Show();
  const QStringList candidates = FtuPictureCandidates(programFolder);
  // With no candidate on disk the first one stays chosen, so the opener still gets a path to
  // report as missing and the log names the preferred place.
  QString path = candidates.front();
  for (const QString& candidate : candidates) {
    if (QFileInfo::exists(candidate)) {
      path = candidate;
      break;
    }
  }
  QString error;
  std::shared_ptr<IPlayerImageSource> controller = opener.Open(path, error);
  if (controller) {
    player.SetImageController(controller);
    // Reapplies the depth the controller already has, once the player holds it: a controller at
    // 2.5 is set to 2.5 again.
    controller->setLambda(controller->GetCurrentLambda());
  } else {
    // The still image carries the tutorial on its own.
    KLOG_ERROR(kAppLogModule, "Cannot open the tutorial picture %s: %s", qPrintable(path), qPrintable(error));
  }
  player.SetStaticImage(QImage(QStringLiteral(":/images/ftu_parallax-thumb.jpg")), false);
  player.ShowStaticImage(true);
}

// The program's player, shown through the controller (which places it).
class ProgramFtuPlayer final : public FtuPlayer {
 public:
  // Keeps plain references, so both objects must outlive the adapter; LoadPlayerFtu builds it on
  // the stack for a single call.
  ProgramFtuPlayer(AppController& app, Player& player) : m_app(app), m_player(player) {}
  void Show() override { m_app.ShowPlayer(); }
  void SetImageController(std::shared_ptr<IPlayerImageSource> controller) override {
    m_player.SetImageController(std::move(controller));
  }
  void SetStaticImage(const QImage& image, bool followsView) override { m_player.SetStaticImage(image, followsView); }
  void ShowStaticImage(bool on) override { m_player.ShowStaticImage(on); }
  void StopScript() override { m_player.StopScript(); }
  void ClearOverlayImages() override { m_player.ClearOverlayImages(); }
  void AddOverlayImage(const QImage& image, Qt::Alignment alignment, int x, int y, int id) override {
    m_player.addOverlayImage(image, alignment, x, y, id);
  }
  void StartRefocusDemo() override { m_player.StartRefocusDemo(); }
  void StartPerspectiveDemo() override { m_player.StartPerspectiveDemo(); }

 private:
  AppController& m_app;
  Player& m_player;
};

}  // namespace

ProgramFtuPictureOpener::ProgramFtuPictureOpener(std::shared_ptr<LFEManager> manager,
                                                 std::shared_ptr<IApplicationHook> application)
    : m_manager(std::move(manager)), m_application(std::move(application)) {}

ProgramFtuPictureOpener::~ProgramFtuPictureOpener() = default;

// The checks run in order and the first that fails gives the reason; a null result therefore comes
// with `error` filled in, here or by TutorialPictureToOpen.
std::shared_ptr<IPlayerImageSource> ProgramFtuPictureOpener::Open(const QString& path, QString& error) {
  const QFileInfo file(path);
  if (!file.exists()) {
    error = QStringLiteral("no such file");
  } else if (!file.isReadable()) {
    error = QStringLiteral("not readable");
  } else if (!m_manager) {
    error = QStringLiteral("no engine to process it");
  } else {
    // Only named here; the folder is made when a copy is needed, so a picture with its processed
    // files leaves no trace in the user's data.
    const QString userFolder = QString::fromStdString((GetUserDataPath() / "tutorial").string());
    const QString opened = TutorialPictureToOpen(file.absoluteFilePath(), userFolder, error);
    if (opened.isEmpty()) return nullptr;
    PictureHandle picture(new Picture(ToFilesystemPath(opened)));
    // Set before the controller receives the picture, so the controller starts with perspective
    // shift already on.
    picture->SetParallaxEnabled(true);
    return std::make_shared<ImageController>(m_manager, std::move(picture), 1, m_application);
  }
  return nullptr;
}

// Does nothing when the player widget is not a Player or no opener is configured, and that holds
// for pages that open no picture too.
void AppController::LoadPlayerFtu(int page) {
  Player* player = qobject_cast<Player*>(m_player);
  if (!player) return;
  FtuPictureOpener* opener = m_parts.tutorialPicture.get();
  if (!opener) return;
  ProgramFtuPlayer ftuPlayer(*this, *player);
  LoadFtuPage(page, m_firstUse, applicationDirPath(), ftuPlayer, *opener);
}

namespace {

// The tutorial needs exactly these of a picture's processed files.
constexpr const char* kTutorialProcessedEndings[] = {"-stk.lfp", "-stk-lq.lfp", "-dm.lfp"};

// Whether the processed files beside `picture` are there, whole and made
// after it (a picture replaced since would be shown with another's stacks).
bool ProcessedBeside(const std::filesystem::path& picture) {
  namespace fs = std::filesystem;
  // The error_code overloads turn a missing or unreadable file into a plain "no" where the others
  // would throw.
  std::error_code failed;
  const auto made = fs::last_write_time(picture, failed);
  if (failed) return false;
  for (const char* ending : kTutorialProcessedEndings) {
    // stem() drops the last extension: "ftu_parallax.lfp" gives "ftu_parallax-stk.lfp".
    const fs::path file = picture.parent_path() / (picture.stem().string() + ending);
    const auto size = fs::file_size(file, failed);
    if (failed || size == 0) return false;
    const auto time = fs::last_write_time(file, failed);
    // Equal times pass, so files written within the same clock tick as the picture still count as
    // made from it.
    if (failed || time < made) return false;
  }
  return true;
}

}  // namespace

QString TutorialPictureToOpen(const QString& installed, const QString& userFolder, QString& error) {
  namespace fs = std::filesystem;
  const fs::path source = ToFilesystemPath(installed);
  if (ProcessedBeside(source)) return installed;
  const fs::path folder = ToFilesystemPath(userFolder);
  const fs::path copy = folder / source.filename();
  std::error_code failed;
  const auto size = fs::file_size(source, failed);
  // Read only when the size was, so `failed` keeps the first error for the message below.
  const auto time = failed ? fs::file_time_type() : fs::last_write_time(source, failed);
  if (failed) {
    error = QString::fromStdString(failed.message());
    return QString();
  }
  std::error_code differs;
  // Each call resets `differs`, hence a check straight after each. A missing copy is no error
  // here, it just fails the comparison and is made below. The times must be equal, not merely
  // newer, so an older installed picture also replaces the copy.
  if (fs::file_size(copy, differs) == size && !differs && fs::last_write_time(copy, differs) == time && !differs)
    return QString::fromStdString(copy.string());
  try {
    CreatePrivateFolders(folder);
    // The stacks of an earlier copy belong to another picture.
    for (const char* ending : kDerivedPictureFileEndings) fs::remove(folder / (copy.stem().string() + ending));
    // Whole or not at all: a copy cut short would pass for the picture.
    const fs::path partial = folder / (copy.filename().string() + ".part");
    // A ".part" file left by an interrupted run is overwritten; without the option copy_file would
    // fail on it.
    fs::copy_file(source, partial, fs::copy_options::overwrite_existing);
    // The comparison above relies on this: with the time of copying instead, each start would take
    // the copy for another picture and delete its stacks. It is set before the rename, so the
    // final name never appears with the wrong time.
    fs::last_write_time(partial, time);
    // The stacks go before the new copy takes its name. If the run stops in between, the old copy
    // still differs from the installed file and the next start tries again.
    fs::rename(partial, copy);
  } catch (const fs::filesystem_error& e) {
    error = QString::fromLocal8Bit(e.what());
    return QString();
  }
  return QString::fromStdString(copy.string());
}

// The order is the preference, since Start takes the first that exists. For "/opt/bin" the second
// is "/opt/bin/../share/kelvo/Resources/lfp/ftu_parallax.lfp".
QStringList FtuPictureCandidates(const QString& programFolder) {
  return {programFolder + kPictureInResources, programFolder + "/../share/kelvo" + kPictureInResources};
}

void LoadFtuPage(int page, bool firstUse, const QString& programFolder, FtuPlayer& player, FtuPictureOpener& opener) {
  if (page == -1) {
    Start(programFolder, player, opener);
    return;
  }
  // Leaves before the clearing below, so an unknown page keeps the running script and the overlays
  // as they are.
  if (page < 0 || page > 3) return;
  // Clearing comes before the page's own calls; otherwise overlays would pile up from page to
  // page.
  player.StopScript();
  player.ClearOverlayImages();
  switch (page) {
    case 0:
      Overlay(player, ":/images/parallaxFTU_welcome_header_bg.png", kTopCentre, 0, 0);
      // On first use the welcome page shows the header alone, without badge or demonstration.
      if (!firstUse) {
        Overlay(player, ":/images/parallaxFTU_newBadge.png", kBottomCentre, 0, 25);
        player.StartPerspectiveDemo();
      }
      break;
    case 1:
      Overlay(player, ":/images/parallaxFTU_graphic_1.png", kBottomCentre, 0, 25);
      player.StartRefocusDemo();
      break;
    case 2:
      Overlay(player, ":/images/parallaxFTU_graphic_3.png", kBottomCentre, 0, 25);
      player.StartPerspectiveDemo();
      break;
    // Page 3 ends here: the clearing above is all it does.
    default:
      break;
  }
}
