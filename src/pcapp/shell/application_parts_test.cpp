// The program's composition: every part the controller calls down into is
// made, and each answers none for objects that are not the parts it serves.

#include "pcapp/shell/program.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QWidget>

#include "pcapp/library/picture.h"
#include "pcapp/shell/selection.h"
#include "pcapp/shell/shell_test_support.h"
#include "util/tar_writer.h"

namespace {

// Makes the parts through MakeProgramParts and checks that none is missing. The controller is
// declared first, since the parts are made from a reference to it, and so it is destroyed after
// them.
TEST(ApplicationPartsTest, EveryPartIsMadeForTheProgram) {
  ShellTest::Environment env;
  EXPECT_TRUE(ProgramLfeManagerFactory());
  auto app = ShellTest::MakeController();
  const ShellParts parts = MakeProgramParts(*app);
  EXPECT_NE(parts.startUp, nullptr);
  EXPECT_NE(parts.cameras, nullptr);
  EXPECT_NE(parts.exports, nullptr);
  EXPECT_NE(parts.processing, nullptr);
  EXPECT_NE(parts.viewer, nullptr);
  EXPECT_NE(parts.tutorialPicture, nullptr);
}

// Hands the parts a plain QObject or QWidget, or null, where they expect objects of their own, on
// a controller whose start-up has not run. Queries must answer none; the calls without an
// expectation pass by returning without a crash.
TEST(ApplicationPartsTest, ObjectsThatAreNotTheirPartsAndNoStartedControllerAnswerNone) {
  ShellTest::Environment env;
  auto app = ShellTest::MakeController();
  const ShellParts parts = MakeProgramParts(*app);
  QObject other;
  // A selection over a foreign object must answer like one over no object at all.
  const Selection selection(&other);
  EXPECT_TRUE(selection.SelectedPids().empty());
  EXPECT_TRUE(Selection().SelectedPids().empty());
  EXPECT_FALSE(selection.IsSelected(&other));
  EXPECT_EQ(selection.LastSelectedEventIndex(), -1);
  EXPECT_FALSE(parts.viewer->IsPictureViewer(&other));
  const PictureHandle picture(new Picture(nullptr, 0, "p.lfp", false, 0));
  EXPECT_FALSE(parts.viewer->ShowsPicture(&other, *picture));
  EXPECT_FALSE(parts.viewer->ShowsBrokenPicture(&other));
  // Before start-up nothing is queued and nothing is shown.
  EXPECT_EQ(parts.processing->ProcessPictures(1), 0);
  parts.processing->GenerateThumbnail(3);
  parts.processing->CancelPicture(picture);
  parts.processing->CancelAllProcessing();
  parts.processing->ShowProcessPicturesDialog(false);
  parts.exports->CancelAll();
  QWidget notAPlayer;
  parts.viewer->ClearPlayerImageController(&notAPlayer);
  parts.viewer->SuppressPerspective(nullptr);
  parts.viewer->PictureProcessed(&other);
  TarBall tarBall;
  parts.cameras->CollectLogs(&other, tarBall);
  // The null camera, library and jobs are not reached: the cast of the plain object to
  // CameraInterface fails first, and Attached returns.
  parts.cameras->Attached(&other, nullptr, nullptr, nullptr);
}

}  // namespace
