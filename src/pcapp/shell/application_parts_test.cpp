// The program's own parts behind the controller's hooks: every hook is set,
// and each answers none for objects that are not the parts it serves.

#include "pcapp/shell/application_parts.h"

#include <gtest/gtest.h>

#include <QObject>
#include <functional>
#include <string>
#include <vector>

#include "pcapp/shell/shell_hooks.h"

namespace {

class ApplicationPartsTest : public testing::Test {
 protected:
  void SetUp() override {
    m_saved = GetShellHooks();
    GetShellHooks() = ShellHooks();
    InstallApplicationParts();
  }
  void TearDown() override { GetShellHooks() = m_saved; }

 private:
  ShellHooks m_saved;
};

template <class... Hook>
std::vector<std::string> Unset(const std::vector<std::string>& names, const Hook&... hooks) {
  std::vector<std::string> unset;
  std::size_t i = 0;
  ((hooks ? void() : unset.push_back(names[i]), ++i), ...);
  return unset;
}

TEST_F(ApplicationPartsTest, EveryHookIsSetInTheProgram) {
  const ShellHooks& h = GetShellHooks();
  EXPECT_EQ(Unset({"CreateLfeManager", "RegisterLfeMetaTypes", "IsReady", "DeletePicture", "IsProcessing",
                   "ListenForCameraAttach", "CollectCameraLogs", "CameraAttached", "GenerateThumbnail",
                   "ReprocessPicture", "CancelPicture", "CancelAllProcessing",
                   "PrioritizePicture", "CancelExports", "StartExport", "GetSelectedPictures", "IsSelected",
                   "GetLastSelectedEventIndex", "IsPictureViewer", "ConnectPlayer", "ClearPlayerImageController",
                   "ViewerShowsPicture", "ViewerPictureProcessed", "SuppressPerspective", "ViewerShowsBrokenPicture",
                   "ProcessPictures", "ShowProcessPicturesDialog"},
                  h.CreateLfeManager, h.RegisterLfeMetaTypes, h.IsReady, h.DeletePicture, h.IsProcessing,
                  h.ListenForCameraAttach, h.CollectCameraLogs, h.CameraAttached, h.GenerateThumbnail,
                  h.ReprocessPicture, h.CancelPicture, h.CancelAllProcessing,
                  h.PrioritizePicture, h.CancelExports, h.StartExport, h.GetSelectedPictures, h.IsSelected,
                  h.GetLastSelectedEventIndex, h.IsPictureViewer, h.ConnectPlayer, h.ClearPlayerImageController,
                  h.ViewerShowsPicture, h.ViewerPictureProcessed, h.SuppressPerspective, h.ViewerShowsBrokenPicture,
                  h.ProcessPictures, h.ShowProcessPicturesDialog),
            std::vector<std::string>());
}

TEST_F(ApplicationPartsTest, ObjectsThatAreNotTheirPartsAndNoControllerAnswerNone) {
  const ShellHooks& h = GetShellHooks();
  QObject other;
  EXPECT_TRUE(h.GetSelectedPictures(&other).empty());
  EXPECT_TRUE(h.GetSelectedPictures(nullptr).empty());
  EXPECT_FALSE(h.IsSelected(&other, &other));
  EXPECT_EQ(h.GetLastSelectedEventIndex(&other), -1);
  EXPECT_FALSE(h.IsPictureViewer(&other));
  // Without an application controller nothing starts and nothing is shown.
  EXPECT_EQ(h.StartExport({}, "/nowhere", QByteArray(), true), -1);
  EXPECT_EQ(h.ProcessPictures(nullptr, nullptr, 1), 0);
  h.CancelExports();
  h.ShowProcessPicturesDialog(nullptr, false);
  h.ClearPlayerImageController();
  h.SuppressPerspective();
}

}  // namespace
