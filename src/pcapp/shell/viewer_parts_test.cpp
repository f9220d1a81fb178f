#include "pcapp/shell/viewer_parts.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <vector>

#include "pcapp/player/player.h"
#include "pcapp/processing/lfe_manager.h"
#include "pcapp/processing/player_interface.h"
#include "pcapp/shell/app_controller.h"
#include "pcapp/shell/application_parts.h"
#include "pcapp/shell/shell_test_support.h"
#include "pcapp/ui/viewer_host.h"

namespace {

// The picture view opens its pictures on the engine: one controller that the
// viewer drives and the player draws from, known to both by its picture.
TEST(ViewerPartsTest, ThePictureViewOpensAPictureOnAnEngineControllerThePlayerDrawsFrom) {
  ShellTest::Environment env;
  auto app = ShellTest::MakeController(ShellTest::PlainLfeManager());
  ShellTest::RunStartUp(*app, [&] {
    const std::shared_ptr<const ViewerHost> made = MakeViewerHost(*app, app->GetPlayer(), app->GetThumbnailJobManager(),
                                                                  app->GetLfeManager(), app->Links());
    const ViewerHost& host = *made;
    ASSERT_TRUE(host.makeController);
    const PictureHandle picture(
        new Picture((app->applicationDirPath() + "/Resources/lfp/ftu_parallax.lfp").toStdString()));
    EXPECT_EQ(host.makeController(nullptr), nullptr);
    const std::shared_ptr<ViewerImageController> controller = host.makeController(picture);
    ASSERT_NE(controller, nullptr);
    const auto source = std::dynamic_pointer_cast<IPlayerImageSource>(controller);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->GetPicture(), picture.get());
    // Its readiness for filters reaches whoever follows it as a player.
    QObject follower;
    std::vector<bool> ready;
    source->ConnectReadyForFilters(&follower, [&](bool r) { ready.push_back(r); });
    emit controller->Signals().readyForFilters(true);
    EXPECT_EQ(ready, std::vector<bool>{true});

    // The engine controller's reports reach the viewer.
    QSignalSpy lambdas(&controller->Signals(), &ImageControllerSignals::LambdaChanged);
    controller->SetLambda(0.25f);
    ASSERT_EQ(lambdas.count(), 1);
    EXPECT_FLOAT_EQ(lambdas.at(0).at(0).toFloat(), 0.25f);
    EXPECT_FLOAT_EQ(source->GetCurrentLambda(), 0.25f);

    // The player knows it as the controller of the picture it shows.
    auto* player = qobject_cast<Player*>(app->GetPlayer());
    ASSERT_NE(player, nullptr);
    player->SetImageController(source);
    EXPECT_TRUE(player->IsShowingPicture(source.get()));
    player->SetImageController(nullptr);

    // The viewer hands the controller to the player as it is: the player
    // draws from that very controller.
    ASSERT_EQ(host.player(), static_cast<ViewerPlayer*>(player));
    host.player()->SetImageController(controller);
    EXPECT_EQ(player->ImageController(), source);
    host.player()->SetImageController(nullptr);
    EXPECT_EQ(player->ImageController(), nullptr);
    controller->CancelTasks();
  });
}

}  // namespace
