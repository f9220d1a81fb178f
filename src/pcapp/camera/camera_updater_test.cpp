// The firmware updater on its own: offered by the loopback firmware server,
// installing on an in-process emulated camera, its progress and its ends.

#include "pcapp/camera/camera_updater.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QSettings>
#include <atomic>
#include <mutex>

#include "json/json.h"
#include "pcapp/camera/camera_test_support.h"
#include "pcapp/camera/camera_thread.h"
#include "pcapp/camera/camera_thread_test_support.h"
#include "pcapp/library/library_folder.h"
#include "pcapp/server/server_session.h"
#include "pcapp/server/server_test_support.h"
#include "platform/credential_store.h"
#include "util/util_test_support.h"

namespace fs = std::filesystem;
using CameraThreadTest::Q;

namespace {

// An emulated camera the test can pull out.
class LosableCamera : public CameraTest::EmulatedCamera {
 public:
  using EmulatedCamera::EmulatedCamera;
  // The flag is atomic, so a test can set it on one thread while the transfer code asks on
  // another.
  bool IsLost() const override { return lost.load(); }
  std::atomic<bool> lost{false};
};

// One Progress signal without its uid, which Watch checks on arrival and does not store.
struct Report {
  QString shortText;
  QString text;
  float percentage;
};

// Everything an updater says, in order.
struct UpdaterRecord {
  std::vector<Report> progress;
  // A progress signal adds only the word "progress" here, which keeps its place among the other
  // events; its figures go to the vector above.
  std::vector<std::string> events;  // "offer 2.0 notes", "error text", "complete fwupdater", "done"
  // Called from inside the signal, after the report is stored, so a test can act at an exact point
  // of the course. May be empty.
  std::function<void(const Report&)> onProgress;

  // The connections have no receiver object, so they last as long as the updater and the slots run
  // directly in the emitting thread. They hold the address of this record, which therefore has to
  // stay in place until the updater is gone.
  void Watch(CameraUpdater& updater) {
    QObject::connect(&updater, &CameraUpdater::Progress, [this](QString uid, QString shortText, QString text,
                                                               float percentage) {
      EXPECT_EQ(uid, "fwupdater");
      progress.push_back({shortText, text, percentage});
      events.push_back("progress");
      // The reference points into the vector and is good only until the next report is stored.
      if (onProgress) onProgress(progress.back());
    });
    QObject::connect(&updater, &CameraUpdater::UpdateAvailable, [this](CameraUpdater*, QString version, QString notes) {
      events.push_back("offer " + version.toStdString() + " " + notes.toStdString());
    });
    QObject::connect(&updater, &CameraUpdater::Error, [this](QString text) { events.push_back("error " + text.toStdString()); });
    QObject::connect(&updater, &CameraUpdater::ProgressComplete,
                     [this](QString uid) { events.push_back("complete " + uid.toStdString()); });
    QObject::connect(&updater, &CameraUpdater::Done, [this] { events.push_back("done"); });
  }
  bool Has(const std::string& event) const { return std::find(events.begin(), events.end(), event) != events.end(); }
  // Compares floats exactly, so a test must name the very figure that the updater computes.
  bool HasPercentage(float value) const {
    return std::any_of(progress.begin(), progress.end(), [value](const Report& r) { return r.percentage == value; });
  }
};

// The one key that ties together the emulated camera, its entry in the update states and its
// library folder.
constexpr const char* kSerial = "UPD0000001";

class CameraUpdaterTest : public ::testing::Test {
 protected:
  // Points the endpoints at the loopback server, then prepares a camera whose upgrade reports one
  // half and then ends well. The three values of a script step are the progress, whether the
  // upgrade is over and whether it succeeded.
  void SetUp() override {
    ServerTest::UseEndpoints(server.BaseUrl());
    session = std::make_unique<ServerSession>();
    session->UseCredentialStore(std::make_shared<Platform::MemoryCredentialStore>());
    emulator.serial = kSerial;
    emulator.upgradeScript = {{0.5f, false, false}, {1.0f, true, true}};
    // Read after the serial is set, so that the block handed to the updater describes the camera
    // as configured here.
    camera->CameraInformation(information);
    // The update states are static and outlive the fixture; without this reset a test would start
    // from the state the one before it left.
    std::lock_guard lock(CameraThread::CameraUpdateStatesMutex());
    CameraThread::SetCameraUpdateState(kSerial, CameraThread::None);
  }

  // The check offers `image` (its hash by sha1sum) as version 2.0; an
  // updater waits with the offer made.
  CameraUpdater* Offered(const QByteArray& image) {
    const fs::path file = dir.Path() / "fw.bin";
    UtilTest::WriteFile(file, image.toStdString());
    // sha1sum prints 40 hexadecimal digits and then the file name, so the first 40 characters are
    // the digest.
    const std::string sum = CameraThreadTest::Run({"sha1sum", file.string()});
    const std::string hash = "sha1-" + sum.substr(0, 40);
    json::Value offer = {{"url", (server.BaseUrl() + "fw.bin").toStdString()},
                         {"hash", hash},
                         {"release", {{"version", "2.0"}, {"url", "https://kelvo.example/notes"}}}};
    // Both answers are scripted before the updater exists, because the tests make no separate call
    // to start the check.
    server.Script("/camera-update", json::Value::array({{{"body_json", offer}}}));
    server.Script("/fw.bin", json::Value::array({{{"body_b64", ServerTest::Base64(image)}}}));
    // The tests do not delete the updater. It goes away by itself after its end, and they wait for
    // that through `live`, a QPointer that turns null when the object is destroyed.
    auto* updater = new CameraUpdater(camera, information, folder, nullptr, session.get());
    live = updater;
    record.Watch(*updater);
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(ServerTest::WaitUntil([this] { return record.Has("offer 2.0 https://kelvo.example/notes"); }));
    return updater;
  }

  // Takes the states' mutex itself, so the caller must not be holding it.
  int State() {
    std::lock_guard lock(CameraThread::CameraUpdateStatesMutex());
    return CameraThread::GetCameraUpdateState(kSerial);
  }

  // Members are built in this order and destroyed in reverse: the emulator needs the path of
  // `dir`, and the camera needs the emulator.
  ServerTest::LoopbackServer server;
  UtilTest::TempDir dir;
  KelvoEmulator::CameraEmulator emulator{dir.Path() / "camera"};
  std::shared_ptr<LosableCamera> camera = std::make_shared<LosableCamera>(emulator);
  CameraUpdater::InformationBlock information{};
  fs::path folder = GetCameraDirectory(Q(kSerial));
  std::unique_ptr<ServerSession> session;
  UpdaterRecord record;
  QPointer<CameraUpdater> live;
};

// Builds the leading text, a NUL and then filler up to `size` bytes. The filler shifts by one with
// each block of 256, giving 13 at i = 1 but 14 at i = 257, so a swapped or repeated block shows
// when the images are compared.
QByteArray Image(const std::string& leading, int size = 300000) {
  QByteArray image = QByteArray::fromStdString(leading);
  image.append('\0');
  for (int i = static_cast<int>(image.size()); i < size; ++i) image.append(static_cast<char>(i * 13 + (i >> 8)));
  return image;
}

TEST(CameraUpdaterFullBurnTest, ReadsTheLeadingJsonOnly) {
  struct Case {
    const char* name;
    QByteArray image;
    bool fullBurn;
  };
  // Only a real JSON true in an object counts, not 1 or "true". The row with the inner NUL passes
  // its length, 21, because a QByteArray made from a plain C string would stop at the NUL.
  const Case cases[] = {
      {"true", Image(R"({"fullBurn": true})"), true},
      {"false", Image(R"({"fullBurn": false})"), false},
      {"no JSON", Image("FWIMAGE"), false},
      {"member missing", Image(R"({"version": "2.0"})"), false},
      {"a number", Image(R"({"fullBurn": 1})"), false},
      {"a text", Image(R"({"fullBurn": "true"})"), false},
      {"not an object", Image("[true]"), false},
      {"true only past the NUL", QByteArray("FW\0{\"fullBurn\": true}", 21), false},
      {"no NUL at all", QByteArray(R"({"fullBurn": true})"), true},
      {"empty", QByteArray(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CameraUpdater::IsFullBurn(c.image), c.fullBurn) << c.name;
  }
}

// Calls the slot directly, without a transfer. The share is 30 * received / total, so 512 of 1024
// gives 15; a total of 0 or -1 gives no report at all.
TEST_F(CameraUpdaterTest, DownloadProgressIsAShareOfThirtyWhenTheTotalIsKnown) {
  CameraUpdater* updater = Offered(Image("{}", 1000));
  struct Case {
    qint64 received;
    qint64 total;
    std::optional<float> percentage;
  };
  const Case cases[] = {{512, 1024, 15.0f}, {1024, 1024, 30.0f}, {0, 1024, 0.0f}, {10, 0, std::nullopt},
                        {10, -1, std::nullopt}, {0, 0, std::nullopt}};
  for (const Case& c : cases) {
    // Cleared for each case, so that the size of 1 checked below counts this call alone.
    record.progress.clear();
    updater->SlotDownloadProgress(c.received, c.total);
    if (c.percentage) {
      ASSERT_EQ(record.progress.size(), 1u) << c.received << "/" << c.total;
      EXPECT_EQ(record.progress[0].percentage, *c.percentage);
      EXPECT_EQ(record.progress[0].shortText, "Upgrading Camera");
      EXPECT_EQ(record.progress[0].text, "Downloading");
    } else {
      EXPECT_TRUE(record.progress.empty()) << c.received << "/" << c.total;
    }
  }
  // The offer is not taken up in this test, so the updater has to be ended by hand.
  updater->Finish();
}

// The whole course from the offer: download, install, status, reboot and
// the state the next attach finds.
TEST_F(CameraUpdaterTest, InstallsWhatItDownloadedWithItsProgressAndLeavesTheState) {
  struct Case {
    const char* name;
    std::string leading;
    bool success;
    // A normal install gives 80 here, which fits 60 + 40 * p; a full burn gives only 65, as its
    // last report stands at 70 and not at 100.
    float polled;  // the report after p = 0.5
    int state;
    // The last events in order. A full burn ends without "complete fwupdater", since its state is
    // still pending then.
    std::vector<std::string> tail;
  };
  const Case cases[] = {
      {"normal", R"({"version": "2.0"})", true, 80, CameraThread::Updated, {"progress", "complete fwupdater", "done"}},
      {"full burn", R"({"fullBurn": true})", true, 65, CameraThread::FullBurnPending, {"progress", "done"}},
      {"status failed", R"({"version": "2.0"})", false, 80, CameraThread::None, {"error Upgrade failed.", "done"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The lock has its own block because State() takes the same mutex later in this pass.
      std::lock_guard lock(CameraThread::CameraUpdateStatesMutex());
      CameraThread::SetCameraUpdateState(kSerial, CameraThread::None);
    }
    // Assigned in place, which also drops `onProgress`. The updater of the pass before is already
    // gone, so no slot still writes here.
    record = {};
    // Gives the camera a folder B with one file, so that the backup of a full burn has something
    // to copy; the full-burn branch below checks that package.
    fs::create_directories(emulator.Root() / "B");
    UtilTest::WriteFile(emulator.Root() / "B" / "SETTINGS.BIN", "settings");
    emulator.upgradeScript = {{0.5f, false, false}, {1.0f, true, c.success}};
    // The emulator's counter runs on through the cases, so only the difference is compared.
    const std::uint32_t reboots = emulator.reboots;
    const QByteArray image = Image(c.leading);
    CameraUpdater* updater = Offered(image);
    // Emitting the signal from outside stands for the user accepting the offer.
    emit updater->DoInstall();
    // Waits for both, because "done" is emitted while the updater still exists; the next pass must
    // not begin before it is destroyed.
    ASSERT_TRUE(ServerTest::WaitUntil([this] { return record.Has("done") && !live; }));

    EXPECT_EQ(emulator.firmwareImage, std::vector<std::uint8_t>(image.begin(), image.end()));
    EXPECT_EQ(emulator.firmwareLength, static_cast<std::uint32_t>(image.size()));
    // Fatal, because the iterator arithmetic below would step before the beginning if there were
    // fewer events.
    ASSERT_GE(record.events.size(), c.tail.size());
    EXPECT_EQ(std::vector<std::string>(record.events.end() - static_cast<std::ptrdiff_t>(c.tail.size()),
                                       record.events.end()),
              c.tail);
    EXPECT_TRUE(record.HasPercentage(c.polled));
    EXPECT_TRUE(record.HasPercentage(15.0f) || record.HasPercentage(30.0f));  // the download
    // The stages share one scale, so the percentage may stand still from one report to the next
    // but may not fall.
    for (std::size_t i = 1; i < record.progress.size(); ++i) {
      EXPECT_GE(record.progress[i].percentage, record.progress[i - 1].percentage) << i;
    }
    EXPECT_EQ(State(), c.state);
    EXPECT_EQ(emulator.reboots - reboots, c.success ? 1u : 0u);
    // The cases share the folder. The failed one runs after the full burn, so it also checks that
    // the marker file left there is gone.
    EXPECT_EQ(fs::exists(folder / CameraThread::kFullBurnPendingFile), c.state == CameraThread::FullBurnPending);
    const Report& last = record.progress.back();
    if (c.state == CameraThread::Updated) {
      EXPECT_EQ(last.shortText, "Upgrade Complete");
      EXPECT_EQ(last.text, "Done");
      EXPECT_EQ(last.percentage, 100.0f);
    } else if (c.state == CameraThread::FullBurnPending) {
      EXPECT_EQ(last.text, "Rebooting");
      EXPECT_EQ(last.percentage, 70.0f);
      const auto backingUp = std::find_if(record.progress.begin(), record.progress.end(),
                                          [](const Report& r) { return r.text == "Backing up"; });
      ASSERT_NE(backingUp, record.progress.end());
      // The backup starts at 30, where the share of the download ends.
      EXPECT_EQ(backingUp->percentage, 30.0f);
      EXPECT_TRUE(CameraFiles(nullptr, folder).IsPackageComplete("B"));
    } else {
      // Nothing more after the failed status.
      EXPECT_EQ(last.percentage, c.polled);
    }
  }
}

TEST_F(CameraUpdaterTest, ACancelOnceTheInstallationBeganIsIgnored) {
  CameraUpdater* updater = Offered(Image("{}"));
  bool cancelled = false;
  // Cancels from inside the first "Installing" report, so the timing does not depend on the test's
  // polling. The flag limits this to one call and later proves that the point was reached.
  record.onProgress = [&](const Report& report) {
    if (report.text == "Installing" && !cancelled) {
      cancelled = true;
      updater->SlotCancelDownload(true);
    }
  };
  emit updater->DoInstall();
  ASSERT_TRUE(ServerTest::WaitUntil([this] { return record.Has("done") && !live; }));
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(record.Has("error Download canceled"));
  EXPECT_TRUE(record.Has("complete fwupdater"));
  EXPECT_EQ(State(), CameraThread::Updated);
}

TEST_F(CameraUpdaterTest, ACancelWhileDownloadingEndsIt) {
  // The argument decides only whether the cancel is reported as an error; both ways end with
  // "done" and leave the camera without an image.
  for (const bool error : {true, false}) {
    SCOPED_TRACE(error);
    record = {};
    CameraUpdater* updater = Offered(Image("{}"));
    emit updater->DoInstall();
    // Called with no wait after the start, so that the download is still under way.
    updater->SlotCancelDownload(error);
    ASSERT_TRUE(ServerTest::WaitUntil([this] { return !live && session->RunningRequestUids().isEmpty(); }));
    EXPECT_EQ(record.Has("error Download canceled"), error);
    EXPECT_TRUE(record.Has("done"));
    EXPECT_TRUE(emulator.firmwareImage.empty());
  }
}

// The cancel ends the transfer itself, not only the updater: a server that
// never answers keeps the download listed until the cancel aborts it.
TEST_F(CameraUpdaterTest, ACancelWhileDownloadingAbortsTheTransfer) {
  CameraUpdater* updater = Offered(Image("{}"));
  // Replaces the answer that Offered scripted, so it has to come after that call and before the
  // install begins.
  server.Script("/fw.bin", ServerTest::Json(R"([{"silent": true}])"));
  emit updater->DoInstall();
  // The request must be seen running first; otherwise the empty list awaited below could also mean
  // that it had not started.
  ASSERT_TRUE(ServerTest::WaitUntil([this] { return !session->RunningRequestUids().isEmpty(); }));
  updater->SlotCancelDownload(true);
  EXPECT_TRUE(ServerTest::WaitUntil([this] { return !live && session->RunningRequestUids().isEmpty(); }))
      << session->RunningRequestUids().join(' ').toStdString();
  EXPECT_TRUE(record.Has("error Download canceled"));
  EXPECT_TRUE(emulator.firmwareImage.empty());
}

// A camera pulled out while it installs answers no status: the poll ends.
TEST_F(CameraUpdaterTest, ACameraLostWhileInstallingFailsTheUpgrade) {
  // No step of this script is a final one, so the poll can end only through the loss of the
  // camera.
  emulator.upgradeScript = {{0.2f, false, false}};
  CameraUpdater* updater = Offered(Image("{}"));
  record.onProgress = [&](const Report& report) {
    // 68 is the report for p = 0.2, as 60 + 40 * 0.2, so the camera disappears once the
    // installation is being polled.
    if (report.percentage >= 68.0f) camera->lost = true;
  };
  emit updater->DoInstall();
  ASSERT_TRUE(ServerTest::WaitUntil([this] { return record.Has("done") && !live; }));
  EXPECT_TRUE(record.Has("error Upgrade failed."));
  EXPECT_EQ(emulator.reboots, 0u);
  EXPECT_EQ(State(), CameraThread::None);
}

}  // namespace
