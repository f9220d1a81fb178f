// Runs what the camera tests must see from a process of its own, so that
// they can kill it at any moment:
//   import <library> <camera id>
//       opens the library, prints "importing", then runs the camera thread
//       on the camera of that id (of the service KELVO_CAMERA_SOCKET names)
//       again and again; each run imports the camera's pictures without an
//       identity into a new story, as it does at every attach. The imported
//       pictures stay on the camera.

#include <QCoreApplication>
#include <QEventLoop>
#include <QSettings>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "pcapp/camera/camera_image_provider.h"
#include "pcapp/camera/camera_thread.h"
#include "pcapp/camera/wincommcamera.h"
#include "pcapp/library/library.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kPlenty = std::uintmax_t{1} << 40;

int Import(const fs::path& root, std::uint32_t cameraId) {
  QSettings().setValue("Preferences/Camera/DeleteAfterImport", 2);
  Library library(root);
  library.SetFreeSpaceQuery([](const fs::path&) { return kPlenty; });
  library.NextPid();  // waits for the open
  CameraImageProvider provider;
  const auto camera = std::make_shared<WinCommCamera>(cameraId);
  std::printf("importing\n");
  std::fflush(stdout);
  for (;;) {
    auto* thread = new CameraThread(camera, &library, &provider, nullptr, nullptr);
    thread->SetFreeSpaceQuery([](const fs::path&) { return kPlenty; });
    QEventLoop loop;
    QObject::connect(thread, &CameraThread::DoneWithCamera, &loop, &QEventLoop::quit);
    thread->start();
    loop.exec();
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  QCoreApplication::setOrganizationName("Kelvo, Inc.");
  QCoreApplication::setApplicationName("Kelvo");
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "import" && argc == 4) return Import(argv[2], static_cast<std::uint32_t>(std::stoul(argv[3])));
  std::fprintf(stderr, "usage: %s import <library> <camera id>\n", argv[0]);
  return 2;
}
