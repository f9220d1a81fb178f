/*
 * Checks how version tables are loaded, replaced, merged and stored, and what they answer for
 * cameras and for application 2.0.1. The first tests drive a table directly, through the compiled
 * text and hand-written replies; the last two reach it through the controller and through the
 * links handed to other parts. A simulated restart is a second table object that loads from the
 * same settings, so what one object stored is what the next one merges.
 */
#include "pcapp/shell/supported_versions.h"

#include <gtest/gtest.h>

#include <QSettings>

#include "pcapp/shell/application_parts.h"
#include "pcapp/shell/shell_test_support.h"

using ShellTest::Environment;
using ShellTest::MakeController;

namespace {

constexpr int kNothing = SupportedVersions::kNothingToDo;
constexpr int kApp = SupportedVersions::kUpdateApplication;
constexpr int kCamera = SupportedVersions::kUpdateCamera;

using ShellTest::Contains;

// Puts the entries, as raw JSON, inside the array: several are separated by commas within the one
// string, and an empty string gives an empty array.
QString Reply(const char* entries) { return QString(R"({"desktop_versions":[%1]})").arg(entries); }

// Gives the versions in stored order, so comparisons also check the sorting. Just the three
// numbers are kept, and a missing application gives "(none)" to tell it from one with an empty
// list.
std::vector<std::string> CameraVersionsOf(const SupportedVersions& table, const QString& app) {
  std::vector<std::string> texts;
  const SupportedVersions::TableType copy = table.Table();
  const auto found = copy.find(app);
  if (found == copy.end()) return {"(none)"};
  for (const CameraVersion& v : found->second.cameraVersions) {
    texts.push_back(std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.build));
  }
  return texts;
}

void ExpectChecks(const SupportedVersions& table, const std::vector<std::pair<const char*, int>>& checks) {
  for (const auto& [camera, want] : checks) {
    SCOPED_TRACE(camera);
    EXPECT_EQ(table.CheckCameraVersion(camera), want);
  }
}

TEST(SupportedVersionsTest, TheCompiledTableDecidesWhatMustBeUpdated) {
  Environment env;
  auto app = MakeController();
  SupportedVersions table("2.0.1");
  EXPECT_FALSE(table.HasVersionInformation());
  // No table yet: nothing to do, and the application counts as supported.
  EXPECT_EQ(table.CheckCameraVersion("1.0a60"), kNothing);
  EXPECT_TRUE(table.AppVersionSupported());
  table.LoadSupportedVersions();
  EXPECT_EQ(table.Table().size(), 11);
  EXPECT_TRUE(table.AppVersionSupported());
  // The compiled row for 2.0.1 ends at 1.1.1: 1.1.0 lies below it and asks for a camera update,
  // 1.1.2 and 1.2 lie above it and ask for a newer application. The in-house form 1.1.1i passes
  // without any comparison.
  ExpectChecks(table, {{"1.1.1", kNothing},
                       {"1.1.0", kCamera},
                       {"1.1.2", kApp},
                       {"1.2", kApp},
                       {"2.0", kApp},
                       {"1.1.1i", kNothing},
                       {"1.3.0dev", kNothing},
                       {"1.0a122", kCamera},
                       {"1.0aX", kNothing},
                       {"7", kNothing}});
  // The mixed-form comparison of 1.0a122 with 1.1.1 says so.
  EXPECT_TRUE(Contains(env.LogText(), "Comparison between Internal and External version numbers!"));
  // The flag after the numbers is "I" for an in-house build and a blank otherwise, which is why
  // the next text ends in two blanks.
  EXPECT_TRUE(Contains(env.LogText(), "Camera Version: (1.1.1) I"));
  EXPECT_TRUE(Contains(env.LogText(), "Camera Version: (1.1.0)  "));
  // Every row of the compiled table, in ascending order.
  EXPECT_EQ(CameraVersionsOf(table, "1.1.3"),
            (std::vector<std::string>{"1.0.68", "1.0.119", "1.0.122", "1.0.127", "1.0.137"}));
  EXPECT_EQ(CameraVersionsOf(table, "1.1.6"), (std::vector<std::string>{"1.0.3", "1.1.0", "1.1.1"}));
  const std::pair<const char*, bool> current[] = {{"1.0.0", false}, {"1.0.1", false}, {"1.1.0", false},
                                                  {"1.1.1", false}, {"1.1.2", false}, {"1.1.3", false},
                                                  {"1.1.4", false}, {"1.1.5", false}, {"1.1.6", true},
                                                  {"2.0.0", true},  {"2.0.1", true}};
  // Names the version in the trace, and asserts that the row exists before at(), which would throw
  // on a missing key.
  for (const auto& [version, isCurrent] : current) {
    SCOPED_TRACE(version);
    ASSERT_TRUE(table.Table().contains(version));
    EXPECT_EQ(table.Table().at(version).current, isCurrent);
  }
}

TEST(SupportedVersionsTest, AStoredReplyIsMergedOverTheCompiledTableAtTheNextStart) {
  Environment env;
  auto app = MakeController();
  {
    SupportedVersions table("2.0.1");
    table.LoadSupportedVersions();
    const QString reply = Reply(R"({"version":"2.0.1","camera_versions":["1.1.2"],"current":false})");
    // Replaces without merging but stores the text, so the settings hold the reply alone and not
    // the table built from it.
    table.SetSupportedVersions(reply, false, true);
    // The reply replaces the whole table.
    EXPECT_EQ(table.Table().size(), 1);
    EXPECT_FALSE(table.AppVersionSupported());
    EXPECT_EQ(QSettings().value("Versions/supportedVersions").toString(), reply);
  }
  // Stands for the next start: the compiled table is loaded first and the stored reply is merged
  // over it. The count is 11 again because the reply's only version already has a compiled row.
  SupportedVersions restarted("2.0.1");
  restarted.LoadSupportedVersions();
  EXPECT_EQ(restarted.Table().size(), 11);
  // true AND false; the lists joined.
  EXPECT_FALSE(restarted.AppVersionSupported());
  EXPECT_EQ(CameraVersionsOf(restarted, "2.0.1"), (std::vector<std::string>{"1.1.1", "1.1.2"}));
  // The joined list now ends at 1.1.2, so 1.1.3 is the first of these to need a newer application.
  ExpectChecks(restarted, {{"1.1.1", kNothing}, {"1.1.2", kNothing}, {"1.1.3", kApp}, {"1.0.9", kCamera}});
}

TEST(SupportedVersionsTest, WithoutThisApplicationInTheTableTheApplicationMustBeUpdated) {
  Environment env;
  auto app = MakeController();
  SupportedVersions table("2.0.1");
  table.SetSupportedVersions(Reply(R"({"version":"3.0.0","camera_versions":["2.0"],"current":true})"), false, true);
  EXPECT_FALSE(table.AppVersionSupported());
  // The missing row is noticed before any version is compared, so even the old 0.1 asks for an
  // application update. An in-house build is let through earlier still.
  ExpectChecks(table, {{"1.1.1", kApp}, {"2.0", kApp}, {"0.1", kApp}, {"1.1.1i", kNothing}});
  EXPECT_TRUE(Contains(env.LogText(), "App Version not found in the Supported Versions Matrix. App Version = (2.0.1)"));
}

TEST(SupportedVersionsTest, ATextThatCannotBeReadChangesNothingAndIsNotStored) {
  Environment env;
  auto app = MakeController();
  SupportedVersions table("2.0.1");
  table.LoadSupportedVersions();
  struct Case {
    QString text;
    const char* logged;
  };
  // The cases cover broken JSON, each member missing in turn, members of the wrong type, and a bad
  // element after a good one.
  const Case cases[] = {
      {R"({"desktop_versions":[{"version":"2.0.1",)", "SetSupportedVersions error: "},
      {Reply(R"({"version":"2.0.1","camera_versions":["1.1.1"]})"),
       "SetSupportedVersions error: Object member not found: current"},
      {Reply(R"({"current":true,"camera_versions":["1.1.1"]})"),
       "SetSupportedVersions error: Object member not found: version"},
      {Reply(R"({"version":"2.0.1","current":true})"),
       "SetSupportedVersions error: Object member not found: camera_versions"},
      {Reply(R"({"version":"2.0.1","camera_versions":"1.1.1","current":true})"), "SetSupportedVersions error: "},
      {Reply(R"({"version":"2.0.1","camera_versions":[111],"current":true})"), "SetSupportedVersions error: "},
      {Reply(R"({"version":2,"camera_versions":["1.1.1"],"current":true})"), "SetSupportedVersions error: "},
      {Reply(R"({"version":"2.0.1","camera_versions":["1.1.1"],"current":"yes"})"), "SetSupportedVersions error: "},
      // A good entry before a bad one is not kept either.
      {Reply(R"({"version":"9.9.9","camera_versions":["1.1"],"current":true},7)"), "SetSupportedVersions error: "},
      {R"({"versions":[]})", "SetSupportedVersions error: Object member not found: desktop_versions"},
      {"", "SetSupportedVersions error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    // The log keeps growing, so each case searches only the part written after this point;
    // otherwise an earlier case's message could satisfy it.
    const std::string before = env.LogText();
    // Asks for storing on purpose: the settings are written only after the whole text has been
    // read, so a failed text must leave the key absent.
    table.SetSupportedVersions(c.text, false, true);
    EXPECT_EQ(table.Table().size(), 11);
    EXPECT_FALSE(table.Table().contains("9.9.9"));
    EXPECT_FALSE(QSettings().contains("Versions/supportedVersions"));
    EXPECT_TRUE(Contains(env.LogText().substr(before.size()), c.logged));
  }
  // A bad stored reply is logged at start and leaves the compiled table.
  QSettings().setValue("Versions/supportedVersions", "[1,");
  // The compiled table is already in place when the merge of the stored text fails, so all its
  // rows remain.
  SupportedVersions restarted("2.0.1");
  restarted.LoadSupportedVersions();
  EXPECT_EQ(restarted.Table().size(), 11);
}

TEST(SupportedVersionsTest, ACameraMatrixExtendsTheTableInOrder) {
  Environment env;
  auto app = MakeController();
  SupportedVersions table("2.0.1");
  table.LoadSupportedVersions();
  EXPECT_EQ(table.CheckCameraVersion("1.1.2"), kApp);
  // The text lists 1.1.2 before 1.1.1, and the table already has 1.1.1: the result must be sorted
  // and hold 1.1.1 once.
  table.SetSupportedVersions(Reply(R"({"version":"2.0.1","camera_versions":["1.1.2","1.1.1"],"current":true})"),
                             true, false);
  EXPECT_EQ(CameraVersionsOf(table, "2.0.1"), (std::vector<std::string>{"1.1.1", "1.1.2"}));
  EXPECT_EQ(table.CheckCameraVersion("1.1.2"), kNothing);
  EXPECT_EQ(table.Table().size(), 11);
  EXPECT_TRUE(table.AppVersionSupported());
  EXPECT_FALSE(QSettings().contains("Versions/supportedVersions"));
  // One text that names a version twice: current only when both say so.
  table.SetSupportedVersions(Reply(R"({"version":"2.0.1","camera_versions":["1.1.3"],"current":true},
                                     {"version":"2.0.1","camera_versions":["1.1.0"],"current":false})"),
                             false, false);
  // The second entry finds the first in the table being built: true and false give false, and
  // 1.1.0 gains 1.1.3 from it.
  EXPECT_FALSE(table.AppVersionSupported());
  EXPECT_EQ(CameraVersionsOf(table, "2.0.1"), (std::vector<std::string>{"1.1.0", "1.1.3"}));
}

TEST(SupportedVersionsTest, AnEmptyCameraListIsLoggedAndLetsEveryCameraPass) {
  Environment env;
  auto app = MakeController();
  SupportedVersions table("2.0.1");
  table.SetSupportedVersions(Reply(R"({"version":"2.0.1","camera_versions":[],"current":true})"), false, false);
  EXPECT_TRUE(Contains(env.LogText(), "SetSupportedVersions error: Empty Suuported Camera Versions array for "
                                      "Ostrevin version: 2.0.1"));
  // An empty list is logged as an error but does not reject the text, so the entry and its current
  // flag are still taken.
  EXPECT_TRUE(table.AppVersionSupported());
  // With no versions listed there is nothing to compare with, so old and new cameras alike get no
  // update request.
  ExpectChecks(table, {{"0.1", kNothing}, {"9.9", kNothing}, {"1.0a5", kNothing}});
  // An empty list of desktop versions empties the table.
  table.SetSupportedVersions(Reply(""), false, false);
  // The text is valid, so its empty table replaces the old one, and the checks then behave as
  // before any load.
  EXPECT_FALSE(table.HasVersionInformation());
}

TEST(SupportedVersionsTest, TheControllerAnswersFromItsTableOnceStartUpHasLoadedIt) {
  Environment env;
  auto app = MakeController();
  // Before start-up the controller's table is empty, which counts as supported and not as out of
  // date.
  EXPECT_FALSE(app->HasVersionInformation());
  EXPECT_TRUE(app->appVersionSupported());
  ShellTest::RunStartUp(*app, [&] {
    EXPECT_TRUE(app->HasVersionInformation());
    EXPECT_EQ(app->CheckCameraVersion("1.1.0"), kCamera);
    // Replaces rather than merges, so the flag comes from this text alone.
    app->SetSupportedVersions(Reply(R"({"version":"2.0.1","camera_versions":["1.1.1"],"current":false})"), false,
                              true);
    EXPECT_FALSE(app->appVersionSupported());
  });
}

// The camera threads and the version check hold the table they were handed,
// and may outlive the controller: they reach it while it lives, and once it
// is gone every version passes and nothing is merged.
TEST(SupportedVersionsTest, ThePartsBelowReachTheControllersTableOnlyWhileItLives) {
  Environment env;
  // Held outside the inner block, so the links are still there after the controller is destroyed.
  const auto links = std::make_shared<ApplicationLinks>();
  {
    auto app = MakeController({}, links);
    ShellTest::RunStartUp(*app, [&] {
      EXPECT_EQ(links->CheckCameraVersion("1.1.0"), kCamera);
      // Merging adds 1.1.0 to the list for 2.0.1, so the controller's own answer changes from a
      // camera update to nothing to do: both sides use one table.
      links->SetSupportedVersions(Reply(R"({"version":"2.0.1","camera_versions":["1.1.0"],"current":true})"), true,
                                 false);
      EXPECT_EQ(app->CheckCameraVersion("1.1.0"), kNothing);
    });
  }
  EXPECT_EQ(links->CheckCameraVersion("1.1.0"), kNothing);
  // Asks for storing, so the absent settings key shows that the call had no effect once the
  // controller was gone.
  links->SetSupportedVersions(Reply(R"({"version":"2.0.1","camera_versions":[],"current":false})"), false, true);
  EXPECT_FALSE(QSettings().contains("Versions/supportedVersions"));
  EXPECT_EQ(links->CurrentPlayer(), nullptr);
  EXPECT_EQ(links->GetLfeManager(), nullptr);
}

}  // namespace
