/*
 * Runs the tasks that compute, save and load a picture's depth map and compares the signal each
 * one sends and the lines it logs with what is expected. One test goes through the manager's
 * launch calls and waits for the client's events; the others build a task directly, set its
 * canceled flag and run it on the test's own thread. In the tables, Error(true) stands for a
 * cancellation and Error(false) for a failure. The load table depends on a save that worked, since
 * its edited files start as copies of that saved file.
 */
#include <gtest/gtest.h>

#include <QString>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "json/json.h"
#include "lfe/lfp/lfp.h"
#include "lfe/refocus/depth_map_state.h"
#include "pcapp/processing/depth_state.h"
#include "pcapp/processing/lfe_workers.h"
#include "pcapp/processing/tasks_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace TasksTest;

// A depth computation that is cancelled the moment its engine work returns.
class CanceledOnceComputed : public LFEWorkers::ComputeDepthMap {
 public:
  using ComputeDepthMap::ComputeDepthMap;

 protected:
  // Sets the flag between the engine's work and the task's report, so the row that uses this class
  // passes only if the task looks at the flag again after computing and drops the finished result.
  void EngineWorkReturned() override { canceled = true; }
};

TEST(DepthMapTasksTest, DepthComputationsEndAsTheirRowSays) {
  const Processed& planes = ProcessedTwoPlanes();
  struct Row {
    const char* what;
    bool canceled;
    bool cancelOnceComputed;
    bool lightfield;
    const char* signal;
    std::vector<std::string> lines;
  };
  // A computation logs its start line even when it was canceled beforehand, and then a line for
  // the cancellation. The load and save tasks below differ: canceled before the start, they log
  // nothing.
  const Row rows[] = {
      {"canceled before the start",
       true,
       false,
       true,
       "Error(true)",
       {"INFO Computing depth map for P.", "INFO Depth map canceled for P."}},
      {"canceled once the engine finished",
       false,
       true,
       true,
       "Error(true)",
       {"INFO Computing depth map for P.", "INFO Depth map canceled for P."}},
      {"no light field",
       false,
       false,
       false,
       "Error(false)",
       {"INFO Computing depth map for P.", "ERROR Error computing depth map for P: The task has no light field"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Rig rig;
    const LogWatch log;
    Client client;
    const SharedRgbHexLightfieldPtr lightfield = row.lightfield ? planes.lightfield : nullptr;
    // Both classes take the same arguments through the inherited constructors, so the row changes
    // only the moment of cancellation, not the input.
    std::unique_ptr<LFEWorkers::ComputeDepthMap> task =
        row.cancelOnceComputed
            ? std::make_unique<CanceledOnceComputed>(rig.manager, "P", lightfield, planes.metadata, rig.pool)
            : std::make_unique<LFEWorkers::ComputeDepthMap>(rig.manager, "P", lightfield, planes.metadata, rig.pool);
    // Has to come before the run: RunHere works through the task on this thread, which leaves no
    // later point to set the flag from here.
    task->canceled = row.canceled;
    RunHere(*task, client, &Client::SlotDepth);
    EXPECT_EQ(client.events, std::vector<std::string>{row.signal});
    EXPECT_EQ(log.Lines(), row.lines);
  }
}

TEST(DepthMapTasksTest, ASavedDepthMapLoadsBackAndHoldsOnlyItsImages) {
  const Processed& basic = ProcessedBasic();
  Rig rig;
  const PictureHandle picture = rig.AddPicture("IMG_0003.lfp", BasicPicture().metadata, BasicPicture().raw);
  const QString target = QString::fromStdString(picture->GetDepthMapPath().string());
  const LogWatch log;
  Client client;
  // The load reads the file this save writes, so it may be launched only after the first event has
  // arrived. Events add up in the one client, which is why the second wait asks for 2 and looks at
  // events[1].
  rig.manager->LaunchSaveDepthMap(basic.depth, target, picture, &client, SLOT(SlotPath(QString)), SLOT(SlotError(bool)),
                                  0);
  ASSERT_TRUE(client.WaitFor(1));
  ASSERT_EQ(client.events[0], "Done");
  EXPECT_EQ(client.path, target);
  rig.manager->LaunchLoadDepthMap(target, "P", &client, SLOT(SlotDepth(SharedDepthStatePtr)), SLOT(SlotError(bool)), 0);
  ASSERT_TRUE(client.WaitFor(2));
  ASSERT_EQ(client.events[1], "Done");
  const std::string t = target.toStdString();
  EXPECT_EQ(log.Lines(),
            (std::vector<std::string>{"INFO Saving Depth Map to " + t, "INFO Done Saving Depth Map to " + t,
                                      "INFO Loading Depth Map from " + t, "INFO Done Loading Depth Map from " + t}));

  // Exact comparison is fair even for the lambdas and the pixels: the maps are stored raw, so the
  // way through the file must lose nothing.
  const LFE::DepthMapState& saved = *basic.depth->state;
  const LFE::DepthMapState& loaded = *client.depth->state;
  EXPECT_EQ(loaded.Width(), saved.Width());
  EXPECT_EQ(loaded.Height(), saved.Height());
  EXPECT_EQ(loaded.MinLambda(), saved.MinLambda());
  EXPECT_EQ(loaded.MaxLambda(), saved.MaxLambda());
  EXPECT_TRUE(SamePixels(*loaded.depthMap, *saved.depthMap));
  EXPECT_TRUE(SamePixels(*loaded.confidenceMap, *saved.confidenceMap));
  EXPECT_TRUE(SamePixels(*client.depth->depthMap, *loaded.depthMap));
  // Equal pixels at different addresses: the handed-on depth map has to be a copy, not a second
  // handle to the state's own image.
  EXPECT_NE(client.depth->depthMap->Row(0), loaded.depthMap->Row(0));
  EXPECT_TRUE(client.depth->image.isNull());

  // Read by the independent reader: the picture's master with the depth-map
  // entry after its own entries, and as chunks only the entry's two images.
  const json::Value written = Describe(picture->GetDepthMapPath());
  json::Value pictureMaster = Describe(picture->GetLfpPath())["master"];
  json::Value master = written["master"];
  ASSERT_TRUE(master.is_object()) << json::Write(written);
  json::Value& entries = master["picture"]["accelerationArray"];
  ASSERT_EQ(entries.size(), pictureMaster["picture"]["accelerationArray"].size() + 1);
  // Copied, not referenced, because the erase that follows destroys the element. With the last
  // entry gone the rest must equal the picture's master: if the picture has 2 entries, the file
  // has 3, and the first 2 are compared.
  const json::Value entry = entries.back();
  entries.erase(entries.size() - 1);
  EXPECT_EQ(master, pictureMaster);
  EXPECT_EQ(entry["type"], "com.kelvo.acceleration.depthMap");
  // A multiset, so that an image stored twice shows up as a difference instead of collapsing into
  // one id.
  std::multiset<std::string> chunks;
  for (const json::Value& chunk : written["chunks"]) {
    if (chunk["kind"] == "content") chunks.insert(chunk["id"].get<std::string>());
  }
  EXPECT_EQ(chunks,
            (std::multiset<std::string>{entry["vendorContent"]["depthMap"]["imageRef"].get<std::string>(),
                                        entry["vendorContent"]["confidenceMap"]["imageRef"].get<std::string>()}));
}

// Writes the depth's file for the picture, on this thread.
void SaveHere(Rig& rig, const PictureHandle& picture, const SharedDepthStatePtr& depth, const QString& target,
              bool canceled, Client& client) {
  LFEWorkers::SaveDepthMap task(rig.manager, "P", depth, target, picture);
  task.canceled = canceled;
  RunHere(task, client, &Client::SlotPath);
}

using FileEdit = std::function<void(const fs::path&)>;

// Changes the depth-map entry's vendor content in place.
FileEdit EditEntry(std::function<void(json::Value&)> edit) {
  // Keeps the edit by value, since the returned function runs after the argument is gone. It takes
  // the last acceleration entry, so it relies on the save appending the depth map's entry behind
  // the picture's own.
  return [edit](const fs::path& file) {
    LFEIO::Lfp lfp(file);
    lfp.Load();
    edit((*lfp.Master())["picture"]["accelerationArray"].back()["vendorContent"]);
    lfp.Commit();
  };
}

TEST(DepthMapTasksTest, DepthMapFilesLoadOrFailAsTheirRowSays) {
  Rig rig;
  const PictureHandle picture = rig.AddPicture("IMG_0004.lfp", BasicPicture().metadata, BasicPicture().raw);
  const fs::path saved = picture->GetDepthMapPath();
  Client saving;
  SaveHere(rig, picture, ProcessedBasic().depth, QString::fromStdString(saved.string()), false, saving);
  // Stops here if the save failed, because the rows that copy this file would then fail for the
  // wrong reason.
  ASSERT_EQ(saving.events, std::vector<std::string>{"Done"});

  struct Row {
    const char* what;
    FileEdit make;  // makes the file to load at the path given, from `saved`
    bool canceled;
    const char* signal;
  };
  // An empty edit leaves the copy as saved. The path is captured by reference, which is fine while
  // the rows live inside this test; the edit is captured by value because the argument is a
  // temporary.
  const auto copy = [&](const FileEdit& edit) {
    return [&saved, edit](const fs::path& file) {
      fs::copy_file(saved, file);
      if (edit) edit(file);
    };
  };
  const std::string noChunk = "sha1-0000000000000000000000000000000000000000";
  // Each edited file differs from the good one in a single value, so a row that fails points at
  // one check. For example, doubling the height makes a map of 100 rows claim 200 that its image
  // lacks, and 1e300 is a valid double but far above the largest float, about 3.4e38.
  const Row rows[] = {
      {"the saved file", copy({}), false, "Done"},
      {"no file", [](const fs::path&) {}, false, "Error(false)"},
      {"an empty file", [](const fs::path& file) { UtilTest::WriteFile(file, ""); }, false, "Error(false)"},
      {"a damaged file", [](const fs::path& file) { UtilTest::WriteFile(file, "\x89LFP\r\n\x1a\n and then nothing"); },
       false, "Error(false)"},
      {"a picture file without depth-map entry",
       [&](const fs::path& file) { fs::copy_file(picture->GetLfpPath(), file); }, false, "Error(false)"},
      {"a depth image that names no chunk",
       copy(EditEntry([&](json::Value& v) { v["depthMap"]["imageRef"] = noChunk; })), false, "Error(false)"},
      {"a confidence image that names no chunk",
       copy(EditEntry([&](json::Value& v) { v["confidenceMap"]["imageRef"] = noChunk; })), false, "Error(false)"},
      {"a depth image not stored raw",
       copy(EditEntry([](json::Value& v) { v["depthMap"]["representation"] = "jpeg"; })), false, "Error(false)"},
      {"a size its images do not hold",
       copy(EditEntry([](json::Value& v) { v["height"] = 2 * v["height"].get<int>(); })), false, "Error(false)"},
      {"a huge size", copy(EditEntry([](json::Value& v) { v["width"] = 1e9; })), false, "Error(false)"},
      {"a size of 0", copy(EditEntry([](json::Value& v) { v["width"] = 0; })), false, "Error(false)"},
      {"a size that is no number", copy(EditEntry([](json::Value& v) { v["width"] = "wide"; })), false, "Error(false)"},
      {"a lambda beyond a float", copy(EditEntry([](json::Value& v) { v["maxLambda"] = 1e300; })), false,
       "Error(false)"},
      {"no maximum lambda", copy(EditEntry([](json::Value& v) { json::RemoveMember(v, "maxLambda"); })), false,
       "Error(false)"},
      {"canceled before the start", copy({}), true, "Error(true)"},
  };
  // Numbers the files loaded-0, loaded-1 and so on, as all rows share one folder and copy_file
  // throws when its target already exists.
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path file = rig.dir.Path() / ("loaded-" + std::to_string(n++) + "-dm.lfp");
    row.make(file);
    const LogWatch log;
    Client client;
    LFEWorkers::LoadDepthMap task(rig.manager, "P", QString::fromStdString(file.string()));
    task.canceled = row.canceled;
    RunHere(task, client, &Client::SlotDepth);
    EXPECT_EQ(client.events, std::vector<std::string>{row.signal});
    std::vector<std::string> lines;
    // A load that fails logs its start line and nothing more, while a canceled one logs nothing.
    // The closing line is expected exactly when a depth reached the client.
    if (!row.canceled) lines.push_back("INFO Loading Depth Map from " + file.string());
    if (client.depth) lines.push_back("INFO Done Loading Depth Map from " + file.string());
    EXPECT_EQ(log.Lines(), lines);
  }
}

TEST(DepthMapTasksTest, DepthMapSavesFailAsTheirRowSays) {
  const SharedDepthStatePtr depth = ProcessedBasic().depth;
  struct Row {
    const char* what;
    bool pictureFile;
    bool targetFolder;
    bool depth;
    bool canceled;
    const char* signal;
    const char* line;  // after the start line
  };
  // A missing picture file and a missing target folder end in the same message; a missing depth
  // has its own. The canceled row has no line at all.
  const Row rows[] = {
      {"canceled before the start", true, true, true, true, "Error(true)", nullptr},
      {"no picture file", false, true, true, false, "Error(false)", "ERROR Lfp exception saving Depth Map to {T}."},
      {"no folder for the depth-map file", true, false, true, false, "Error(false)",
       "ERROR Lfp exception saving Depth Map to {T}."},
      {"no depth", true, true, false, false, "Error(false)", "ERROR Error saving Depth Map to {T}."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Built anew for each row, because one row deletes the picture's file and would spoil it for
    // the next.
    Rig rig;
    const PictureHandle picture = rig.AddPicture("IMG_0005.lfp", BasicPicture().metadata, BasicPicture().raw);
    if (!row.pictureFile) fs::remove(picture->GetLfpPath());
    // The folder "gone" is not created here, so the task has nowhere to put its file.
    const fs::path target = row.targetFolder ? picture->GetDepthMapPath() : rig.dir.Path() / "gone" / "IMG_0005-dm.lfp";
    const LogWatch log;
    Client client;
    SaveHere(rig, picture, row.depth ? depth : nullptr, QString::fromStdString(target.string()), row.canceled, client);
    EXPECT_EQ(client.events, std::vector<std::string>{row.signal});
    std::vector<std::string> lines;
    if (!row.canceled) lines.push_back("INFO Saving Depth Map to " + target.string());
    if (row.line != nullptr) {
      // The path is known only at run time, so it replaces the three characters of {T}. Every line
      // in the table must contain that mark, or replace throws.
      std::string line = row.line;
      lines.push_back(line.replace(line.find("{T}"), 3, target.string()));
    }
    EXPECT_EQ(log.Lines(), lines);
    // However the save ends in these rows, it must leave no file at the target, not even a partial
    // one.
    EXPECT_FALSE(fs::exists(target));
  }
}

}  // namespace
