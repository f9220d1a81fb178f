/*
 * Exercises WinCommCamera against two kinds of peer: a socket whose other end the test writes by
 * hand, and an emulated service run as a daemon. The hand-written streams pin down message
 * framing, sequence numbers and what closes a connection, while the daemon tests check the effect
 * of camera commands on real folders and state lines. Tests that use the listener first point
 * KELVO_CAMERA_SOCKET at a socket, then start ListenForCameraAttach, and TearDown stops it.
 * Cameras and lost notices reach the test through Attached and LostCount, which lock their own
 * mutex and wake a waiting test.
 */
#include "pcapp/camera/wincommcamera.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "kelvoservice/protocol/pipe_protocol.h"
#include "kelvoservice/service_test_support.h"
#include "pcapp/camera/camera_test_support.h"
#include "platform/local_socket.h"

namespace {

using namespace PipeProtocol;
using Bytes = std::vector<std::uint8_t>;
using CameraTest::ErrorOf;
using Direction = Camera::Direction;

// The left side is taken by value, so a chain such as header + body + header grows a copy and
// leaves its operands unchanged.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Builds the 16 header bytes with the encoder of the protocol itself. Its byte order is therefore
// not proved by the streams made here, but by the literal bytes expected in the first test.
Bytes HeaderBytes(std::uint32_t kind, std::uint32_t sequence, std::uint32_t id, std::uint32_t length) {
  const auto header = EncodeHeader({kind, sequence, id, length});
  return Bytes(header.begin(), header.end());
}

// Counts up from `first` and wraps at 256: Filled(600, 3) runs from 3 to 255, then from 0 again. A
// lost or doubled byte therefore shows up in a comparison.
Bytes Filled(std::size_t size, std::uint8_t first) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

// Bytes waiting to be read on a socket.
int Pending(int fd) {
  // Starting from zero makes a failed ioctl count as nothing waiting.
  int pending = 0;
  ioctl(fd, FIONREAD, &pending);
  return pending;
}

// What the camera sent, as far as it is there.
Bytes Drain(int fd) {
  Bytes bytes(static_cast<std::size_t>(Pending(fd)));
  // The buffer has exactly the size reported as waiting, so the recv finds its bytes there and
  // does not block. With nothing waiting it is skipped and the result is empty.
  if (!bytes.empty()) {
    EXPECT_EQ(recv(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }
  return bytes;
}

// A camera on one end of a socket pair; the test is the service on the other.
class FakeServiceTest : public ::testing::Test {
 protected:
  // The camera gets id 7 and an end that is already connected, so these tests need no Open.
  // cameraEnd is a second look at the descriptor handed to the camera, and the fixture does not
  // close it.
  FakeServiceTest() {
    int ends[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    camera = std::make_unique<WinCommCamera>(7, ends[0]);
    cameraEnd = ends[0];
    service = ends[1];
  }
  ~FakeServiceTest() override {
    // The camera goes first, while its peer is still there.
    camera.reset();
    close(service);
  }
  // A failed assertion leaves only this helper; the test that called it runs on.
  void Serve(const Bytes& bytes) { ASSERT_TRUE(ServiceTest::SendAll(service, bytes)); }

  CameraTest::LogCapture log;
  std::unique_ptr<WinCommCamera> camera;
  int cameraEnd = -1;  // the camera's, for looking at what it has yet to read
  int service = -1;
};

// The three replies are written before the first request. Each Transfer then finds its answer
// waiting, and one thread can play both sides, provided the camera numbers its requests 1, 2, 3.
TEST_F(FakeServiceTest, RequestsCarryKindSequenceIdAndLengthAndNumberFromOne) {
  const Camera::CommandBlock read = ServiceTest::Block({0xC4, 0, 1, 0, 0, 1});
  Serve(HeaderBytes(2, 1, 7, 0) + HeaderBytes(2, 2, 7, 0) + HeaderBytes(2, 3, 7, 0));
  std::uint32_t size = 0;
  camera->Transfer(ServiceTest::Block({0xC3}), Direction::None, size, nullptr);
  Bytes payload = {'A', ':', 0};
  size = 3;
  camera->Transfer(ServiceTest::Block({0xC2, 0, 1}), Direction::ToCamera, size, payload.data());
  Bytes data(512);
  size = 512;
  camera->Transfer(read, Direction::FromCamera, size, data.data());
  // The size goes in as the room asked for and comes back as the bytes received: 512 in, 0 out,
  // because reply 3 has no body.
  EXPECT_EQ(size, 0u);
  // A request is a 16-byte header followed by the 16-byte command block and any payload. The
  // length counts what follows the header, so the write with 3 bytes of payload says 19. The kind
  // follows the direction: 4 for none, 2 to the camera, 3 from it. The 512 bytes asked of the read
  // appear nowhere in its message.
  EXPECT_EQ(Drain(service), (Bytes{4, 0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0, 16, 0, 0, 0, 0xC3, 0, 0, 0, 0, 0, 0, 0,
                                   0, 0, 0, 0, 0, 0, 0, 0,
                                   2, 0, 0, 0, 2, 0, 0, 0, 7, 0, 0, 0, 19, 0, 0, 0, 0xC2, 0, 1, 0, 0, 0, 0, 0,
                                   0, 0, 0, 0, 0, 0, 0, 0, 'A', ':', 0,
                                   3, 0, 0, 0, 3, 0, 0, 0, 7, 0, 0, 0, 16, 0, 0, 0, 0xC4, 0, 1, 0, 0, 1, 0, 0,
                                   0, 0, 0, 0, 0, 0, 0, 0}));
  // Data to the camera above the largest data phase never goes out.
  Bytes large(65537);
  // One byte over the limit of 65536.
  size = 65537;
  EXPECT_EQ(ErrorOf([&] { camera->Transfer(read, Direction::ToCamera, size, large.data()); }), "Camera error.");
  // Nothing was sent and the camera is still open, so the size is refused before the connection is
  // touched.
  EXPECT_EQ(Pending(service), 0);
  EXPECT_TRUE(camera->IsOpen());
}

TEST_F(FakeServiceTest, RepliesAreFoundPastOtherMessagesAndFitTheSizeAsked) {
  struct Case {
    const char* name;
    Bytes stream;        // what the service sends before and with the reply to sequence 1
    std::uint32_t asked;
    std::string error;   // "": none
    Bytes data;          // what lands in the buffer
    bool openAfter;
    std::vector<std::string> log;
  };
  const Bytes ten = Filled(10, 1);
  // Longer than the 512 asked for: the case expects the first 512 bytes in the buffer and a camera
  // that stays open.
  const Bytes six = Filled(600, 3);
  // A refusal (kind 3) arrives whole, so the camera stays open after it. After a length above
  // 65536 or a stream that stops early, the start of the next header is unknown, and the camera
  // has to be closed. Lengths are logged as signed numbers, which turns 0xFFFFFFFF into -1, and
  // bytesRead=0 shows that the body of an oversized message is not begun.
  const Case cases[] = {
      {"10 bytes to a read of 512", HeaderBytes(2, 1, 7, 10) + ten, 512, "", ten, true, {}},
      {"600 bytes to a read of 512", HeaderBytes(2, 1, 7, 600) + six, 512, "", Bytes(six.begin(), six.begin() + 512),
       true, {}},
      {"an empty answer", HeaderBytes(2, 1, 7, 0), 512, "", {}, true, {}},
      {"notifications first", HeaderBytes(4, kNotificationSequence, 9, 0) + HeaderBytes(5, kNotificationSequence, 9, 0) +
           HeaderBytes(2, 1, 7, 10) + ten, 512, "", ten, true, {}},
      {"a stale reply with its body first", HeaderBytes(2, 0, 7, 600) + six + HeaderBytes(2, 1, 7, 10) + ten, 512, "",
       ten, true, {}},
      {"a notification with a body", HeaderBytes(4, kNotificationSequence, 9, 3) + Bytes{1, 2, 3} +
           HeaderBytes(2, 1, 7, 10) + ten, 512, "", ten, true, {}},
      {"a refusal", HeaderBytes(3, 1, 7, 0), 512, "Camera error.", {}, true, {"Transfer failed!"}},
      {"a reply above 65536 bytes", HeaderBytes(2, 1, 7, 65537) + ten, 512, "Camera error.", {}, false,
       {"Failed to read from service: response.size=65537, bytesRead=0"}},
      {"a notification above 65536 bytes", HeaderBytes(4, kNotificationSequence, 9, 0xFFFFFFFFu), 512, "Camera error.",
       {}, false, {"Failed to read from service: response.size=-1, bytesRead=0"}},
      {"the end inside a body", HeaderBytes(2, 1, 7, 100) + ten, 512, "Camera error.", {}, false,
       {"Failed to read from service: response.size=100, bytesRead=10"}},
      {"the end inside a header", Bytes{2, 0, 0, 0, 1}, 512, "Camera error.", {}, false,
       {"Failed to read header from service: sizeof(response)=16, bytesRead=5, error=0"}},
      {"the end before any reply", HeaderBytes(4, kNotificationSequence, 9, 0), 512, "Camera error.", {}, false,
       {"Failed to read header from service: sizeof(response)=16, bytesRead=0, error=0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    // A new camera for each case restarts the numbering at 1, and a connection closed by one case
    // cannot affect the next.
    WinCommCamera fresh(7, ends[0]);
    ASSERT_TRUE(ServiceTest::SendAll(ends[1], c.stream));
    // Only the sending side is shut. The camera can still send its request, while a stream that is
    // too short ends in end-of-file instead of leaving Transfer waiting.
    shutdown(ends[1], SHUT_WR);
    // Captured anew for each case, so that the exact comparison below is not mixed with lines from
    // earlier cases.
    const CameraTest::LogCapture caseLog;
    // The filler differs from the ten bytes expected in most cases, so bytes that were never
    // written do not pass for data.
    Bytes data(c.asked, 0xEE);
    std::uint32_t size = c.asked;
    EXPECT_EQ(ErrorOf([&] { fresh.Transfer(ServiceTest::Block({0xC4, 0, 1}), Direction::FromCamera, size, data.data()); }),
              c.error);
    // After an error neither the size nor the buffer is checked; callers get the exception alone.
    if (c.error.empty()) {
      EXPECT_EQ(size, c.data.size());
      EXPECT_EQ(Bytes(data.begin(), data.begin() + size), c.data);
    }
    EXPECT_EQ(fresh.IsOpen(), c.openAfter);
    EXPECT_EQ(caseLog.Messages("wincomm"), c.log);
    for (const UtilTest::LogLine& line : caseLog.Lines("wincomm")) {
      EXPECT_EQ(line.level, "ERROR");
      EXPECT_EQ(line.file, "wincommcamera.cpp");
    }
    close(ends[1]);
  }
}

TEST_F(FakeServiceTest, AReplySplitAcrossWritesIsJoined) {
  // 16 bytes of notification, 16 of reply header and 10 of body make 42. The cuts at 7 and 23 fall
  // 7 bytes into each header, and the cut at 36 falls 4 bytes into the body.
  const Bytes reply = HeaderBytes(4, kNotificationSequence, 9, 0) + HeaderBytes(2, 1, 7, 10) + Filled(10, 1);
  Bytes data(512);
  std::uint32_t size = 512;
  // Transfer blocks until the reply is complete, so it needs a thread of its own. `size` and
  // `data` belong to that thread until the join.
  std::thread transfer([&] { camera->Transfer(ServiceTest::Block({0xC4, 0, 1}), Direction::FromCamera, size, data.data()); });
  // Each piece goes only once the camera has read the one before, so its
  // reads see a header and a body cut where these cuts fall.
  for (const auto& [from, to] : {std::pair{0, 7}, {7, 23}, {23, 36}, {36, 42}}) {
    Serve(Bytes(reply.begin() + from, reply.begin() + to));
    while (Pending(cameraEnd) > 0) std::this_thread::yield();
  }
  transfer.join();
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(Bytes(data.begin(), data.begin() + 10), Filled(10, 1));
  // One request of 16 + 16 bytes: the partial reads did not make the camera ask again.
  EXPECT_EQ(Drain(service).size(), 32u);
}

// The longest a wait may take before it counts as failed. The waits end as soon as their condition
// holds, so a generous value costs time in failing runs only.
constexpr auto kLimit = std::chrono::seconds(20);
namespace fs = std::filesystem;

// The cameras the listener hands over, in order. The callback also reads the
// list, which it could not if it ran under the list lock.
class Attached {
 public:
  static void Callback(std::shared_ptr<WinCommCamera> camera, void* receiver) {
    auto& attached = *static_cast<Attached*>(receiver);
    // Done before m_mutex is taken and before the camera is queued, so a test that has got a
    // camera from Next can read the result. An empty error means that the lookup found a camera.
    attached.listed = ErrorOf([] { FindSupportedCamera(); }).empty();
    std::lock_guard lock(attached.m_mutex);
    attached.m_cameras.push_back(std::move(camera));
    attached.m_changed.notify_all();
  }
  // The next camera, or null when none came in time.
  std::shared_ptr<WinCommCamera> Next() {
    std::unique_lock lock(m_mutex);
    // The condition is tested before sleeping, so a camera handed over before this call is
    // returned at once.
    if (!m_changed.wait_for(lock, kLimit, [this] { return !m_cameras.empty(); })) return nullptr;
    auto camera = std::move(m_cameras.front());
    m_cameras.pop_front();
    return camera;
  }
  // Atomic because the callback writes it while the test reads it without the mutex. It holds the
  // result of the latest callback.
  std::atomic<bool> listed{false};

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<std::shared_ptr<WinCommCamera>> m_cameras;
};

// Counts lost callbacks of one camera; each reads the lost flag, which it
// could not under the list lock.
struct LostCount {
  static void Callback(void* user) {
    auto& lost = *static_cast<LostCount*>(user);
    // Read before this struct's own mutex is taken, so that no camera call is made while holding
    // it.
    const bool flagged = lost.camera->IsLost();
    std::lock_guard lock(lost.mutex);
    lost.flagged = flagged;
    ++lost.count;
    lost.changed.notify_all();
  }
  // True as soon as the count is reached or passed. A test for exactly one callback must therefore
  // also compare `count` itself, after something later has shown that no more are on their way.
  bool WaitFor(int count) {
    std::unique_lock lock(mutex);
    // The parameter hides the member of the same name, hence this->count.
    return changed.wait_for(lock, kLimit, [&] { return this->count >= count; });
  }
  // To be set before the callback is registered, since the callback dereferences it.
  WinCommCamera* camera = nullptr;
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
  bool flagged = false;
};

// Polls the log until `message` stands there `times` times.
bool WaitForLog(const CameraTest::LogCapture& log, const std::string& message, std::size_t times = 1) {
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::vector<std::string> messages = log.Messages("wincomm");
    // Whole messages are compared, so a line that merely begins with `message` does not count.
    if (static_cast<std::size_t>(std::count(messages.begin(), messages.end(), message)) >= times) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Looks once and does not wait. It suits messages logged before the call under test returned; for
// those written by another thread at its own pace there is WaitForLog.
bool Logged(const CameraTest::LogCapture& log, const std::string& message) {
  const std::vector<std::string> messages = log.Messages("wincomm");
  return std::find(messages.begin(), messages.end(), message) != messages.end();
}

// Aims the cameras at a socket and stops the listener after each test.
class ServiceConnectionTest : public ::testing::Test {
 protected:
  // The last argument replaces a value that is already set. Call this before the listener starts
  // or a camera opens.
  void UseSocket(const std::string& path) { setenv("KELVO_CAMERA_SOCKET", path.c_str(), 1); }
  void TearDown() override {
    // The listener is stopped while the variable still points at the test's socket, and only then
    // is the variable removed.
    WinCommCamera::StopListenerThread();
    unsetenv("KELVO_CAMERA_SOCKET");
  }
  CameraTest::LogCapture log;
};

// The emulated service with its cameras plugged through the control socket.
class EmulatedServiceTest : public ServiceConnectionTest {
 protected:
  void SetUp() override {
    // The daemon has to be ready first; otherwise the listener would begin with a failed attempt
    // and a wait before the next. A failure here skips the test body.
    ASSERT_TRUE(daemon.WaitReady()) << daemon.Errors();
    UseSocket(daemon.SocketPath());
    ListenForCameraAttach(&Attached::Callback, &attached);
  }
  // Plugs a camera into the service and waits for the listener to hand it over.
  std::shared_ptr<WinCommCamera> Plug() {
    // Nodes count from 0 and camera ids from 1, so in a new daemon the first plug gives
    // emulated/sg0 with id 1, the second emulated/sg1 with id 2. The result is null when the
    // listener hands nothing over in time.
    const std::string answer = daemon.Control("plug");
    EXPECT_EQ(answer.rfind("ok emulated/sg", 0), 0u) << answer;
    return attached.Next();
  }
  // The host folder of a node's drives, from its state line.
  fs::path Root(const std::string& node) {
    const std::string state = daemon.Control("state " + node);
    const std::size_t at = state.find(" root=");
    // Skips the six characters of " root=" and takes the rest of the line, so a folder name with
    // spaces survives. This relies on root being the last field.
    return at == std::string::npos ? fs::path() : fs::path(state.substr(at + 6));
  }
  std::string StateField(const std::string& node, const std::string& name) {
    std::istringstream state(daemon.Control("state " + node));
    // Splits the line at white space and returns what follows "name=" in the first word that
    // begins with it. A value holding a space would be cut short, and a missing field gives an
    // empty string.
    for (std::string word; state >> word;) {
      if (word.rfind(name + "=", 0) == 0) return word.substr(name.size() + 1);
    }
    return {};
  }
  ServiceTest::Daemon daemon;
  Attached attached;
};

TEST_F(EmulatedServiceTest, PluggedCamerasAnswerEveryCommandOnTheirDrives) {
  // Two cameras are plugged and the second does the work. A command sent under the wrong id would
  // miss the emulated/sg1 folder and state that the checks below look at.
  const std::shared_ptr<WinCommCamera> first = Plug();
  const std::shared_ptr<WinCommCamera> camera = Plug();
  ASSERT_TRUE(first && camera);
  EXPECT_EQ(first->CameraId(), 1u);
  EXPECT_EQ(camera->CameraId(), 2u);
  EXPECT_TRUE(attached.listed);
  EXPECT_FALSE(camera->IsOpen());
  EXPECT_EQ(camera->GetVendorName(), "");
  EXPECT_TRUE(camera->IsCameraLinkUp() && camera->IsCameraSupported() && !camera->IsProductionCamera());
  ASSERT_TRUE(camera->Open());
  // Opening twice is allowed: the second call also returns true and just logs that the pipe is
  // open.
  EXPECT_TRUE(camera->Open());
  EXPECT_TRUE(Logged(log, "Pipe successfully opened!"));
  EXPECT_TRUE(Logged(log, "Pipe already open!"));
  ASSERT_TRUE(first->Open());
  EXPECT_TRUE(first->IsReady());

  const std::string node = "emulated/sg1";
  const fs::path root = Root(node);
  ASSERT_FALSE(root.empty());
  EXPECT_TRUE(camera->IsReady());

  // More than the 65536 bytes one data phase can hold, so writing and reading this file each take
  // several transfers.
  const Bytes note = Filled(70000, 5);
  camera->WriteFile("A:\\NOTE.BIN", note.data(), static_cast<std::uint32_t>(note.size()), nullptr, nullptr);
  EXPECT_EQ(fs::file_size(root / "A" / "NOTE.BIN"), note.size());
  EXPECT_EQ(camera->ReadFile("A:\\NOTE.BIN", nullptr, nullptr), note);
  const std::vector<DirectoryEntry> listing = camera->ListDirectory("A:");
  EXPECT_NE(std::find(listing.begin(), listing.end(), DirectoryEntry{"NOTE.BIN", 70000, 0x20}), listing.end());
  EXPECT_TRUE(camera->RemoveFile("A:\\NOTE.BIN"));
  EXPECT_FALSE(fs::exists(root / "A" / "NOTE.BIN"));
  fs::create_directories(root / "B" / "OLD");
  EXPECT_TRUE(camera->RemoveDirectory("B:\\OLD"));
  EXPECT_FALSE(fs::exists(root / "B" / "OLD"));

  // Blocks as the emulator received them through the service.
  ASSERT_EQ(daemon.Control("clear-blocks " + node), "ok");
  camera->WriteFile("A:\\E", nullptr, 0, nullptr, nullptr);
  // An empty file takes two blocks with no data between them. The first carries 5 bytes, the four
  // characters of the path and a closing zero; the second carries none.
  EXPECT_EQ(daemon.Control("blocks " + node),
            "ok 2 c2000101000000000000000000000000/1/5 c3000000000000000000000000000000/0/0");

  fs::create_directories(root / "I" / "DCIM" / "100ABCDE");
  ServiceTest::WriteFile(root / "I" / "DCIM" / "100ABCDE" / "IMG_0042.RAW", "raw");
  ServiceTest::WriteFile(root / "I" / "DCIM" / "100ABCDE" / "IMG_0042.JPG", "jpeg");
  // Two files that differ in their extension alone make one picture, and kPictureJpg then picks
  // which of them is read.
  const std::vector<PictureEntry> pictures = camera->GetPictureList();
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_EQ(camera->ReadPictureFile(pictures[0], kPictureJpg, nullptr, nullptr), (Bytes{'j', 'p', 'e', 'g'}));
  std::vector<CameraFile> files;
  camera->ListFilesRecursive("I:", files);
  EXPECT_EQ(files, (std::vector<CameraFile>{{"I:\\DCIM\\100ABCDE\\IMG_0042.JPG", 4},
                                            {"I:\\DCIM\\100ABCDE\\IMG_0042.RAW", 3}}));
  camera->DeletePicture(pictures[0].identity);
  EXPECT_FALSE(fs::exists(root / "I" / "DCIM" / "100ABCDE" / "IMG_0042.RAW"));

  // A leap day, checked in the emulator's state as well as through GetClock, so that matching
  // mistakes in setting and getting would not cancel out.
  camera->SetClock({2024, 2, 29, 12, 30, 15, 250});
  EXPECT_EQ(StateField(node, "clock"), "2024,2,29,12,30,15,250");
  CameraClock clock;
  camera->GetClock(clock);
  EXPECT_EQ(clock, (CameraClock{2024, 2, 29, 12, 30, 15, 250}));

  ASSERT_EQ(daemon.Control("battery " + node + " 55.5"), "ok");
  // 55.5 has an exact float value, which is why plain equality works.
  EXPECT_EQ(camera->BatteryLevel(), 55.5f);
  ASSERT_EQ(daemon.Control("info " + node + " SKU-1 SN42 1.0a60"), "ok");
  std::array<std::uint8_t, 512> information{};
  camera->CameraInformation(information);
  EXPECT_STREQ(reinterpret_cast<const char*>(information.data() + 256), "SN42");
  EXPECT_STREQ(reinterpret_cast<const char*>(information.data() + 384), "1.0a60");
  camera->SendCommandString("led on");
  // Starts as true so that the false expected below must have been written by ConsoleLog.
  bool flag = true;
  EXPECT_EQ(camera->ConsoleLog(flag), "> led on\n");
  EXPECT_FALSE(flag);
  EXPECT_EQ(StateField(node, "strings"), "1");

  // Each step gives progress, done and success. The one UpgradeStatus call below meets the first
  // step, 0.5:0:0, and done and success start as true so that leaving them unset would fail.
  ASSERT_EQ(daemon.Control("upgrade " + node + " 0.5:0:0 1:1:1"), "ok");
  const Bytes image = Filled(300000, 9);
  camera->UploadFirmware(image.data(), static_cast<std::uint32_t>(image.size()), nullptr, nullptr);
  EXPECT_EQ(StateField(node, "firmware"), "300000");
  EXPECT_EQ(StateField(node, "finished"), "1");
  float progress = 0;
  bool done = true;
  bool success = true;
  camera->UpgradeStatus(progress, done, success);
  EXPECT_EQ(std::make_tuple(progress, done, success), std::make_tuple(0.5f, false, false));
  EXPECT_GT(camera->GetDoneCmdCount(), 20u);

  // Odd answers through the service.
  ASSERT_EQ(daemon.Control("answer " + node + " 0xC6 6 size 2"), "ok");
  EXPECT_EQ(ErrorOf([&] { camera->BatteryLevel(); }), "Camera error: BatteryLevel() response size incorrect");
  ASSERT_EQ(daemon.Control("answer " + node + " clear"), "ok");
  ASSERT_EQ(daemon.Control("index " + node + " 020000003000000000000000"), "ok");
  EXPECT_EQ(ErrorOf([&] { camera->GetPictureList(); }), "Camera error: DcfHeader version != 1");
  ASSERT_EQ(daemon.Control("fault " + node + " opcode 0xC6 2"), "ok");
  EXPECT_EQ(ErrorOf([&] { camera->IsReady(); }), "Camera error.");
  EXPECT_TRUE(Logged(log, "Transfer failed!"));
  ASSERT_EQ(daemon.Control("fault " + node + " clear"), "ok");
  // Works again without another Open: a refused command leaves the connection usable.
  EXPECT_TRUE(camera->IsReady());

  // A reboot detaches the camera: it is lost, and comes back as a new one.
  LostCount lost;
  lost.camera = camera.get();
  // Registered before the reboot, as the loss may be reported at any moment after it.
  camera->ListenForCameraLost(&LostCount::Callback, &lost);
  camera->Reboot();
  ASSERT_TRUE(lost.WaitFor(1));
  const std::shared_ptr<WinCommCamera> again = attached.Next();
  ASSERT_TRUE(again);
  // Ids 1 and 2 were used above, and an id is not given again: the same node returns as camera 3.
  EXPECT_EQ(again->CameraId(), 3u);
  EXPECT_EQ(StateField(node, "reboots"), "1");
}

TEST_F(EmulatedServiceTest, UnpluggingReportsTheCameraLostOnce) {
  const std::shared_ptr<WinCommCamera> camera = Plug();
  const std::shared_ptr<WinCommCamera> other = Plug();
  ASSERT_TRUE(camera && other);
  ASSERT_TRUE(camera->Open());
  EXPECT_TRUE(camera->IsReady());
  LostCount lost;
  lost.camera = camera.get();
  camera->ListenForCameraLost(&LostCount::Callback, &lost);
  // Both cameras are attached and the one plugged first is found. Once it is lost, the same call
  // gives the other.
  EXPECT_EQ(FindSupportedCamera(), camera);

  ASSERT_EQ(daemon.Control("unplug emulated/sg0"), "ok");
  ASSERT_TRUE(lost.WaitFor(1));
  EXPECT_TRUE(lost.flagged);
  // The next attach shows the listener past the removal.
  ASSERT_TRUE(Plug());
  EXPECT_EQ(lost.count, 1);
  EXPECT_TRUE(camera->IsLost());
  EXPECT_FALSE(other->IsLost());
  // Registering too late raises an error instead of waiting for a callback that would not come.
  EXPECT_EQ(ErrorOf([&] { camera->ListenForCameraLost(&LostCount::Callback, &lost); }),
            "Camera error: ListenForCameraLost : Camera already disconnected");
  EXPECT_EQ(FindSupportedCamera(), other);
  // The service refuses commands for a camera this connection used and lost.
  EXPECT_EQ(ErrorOf([&] { camera->IsReady(); }), "Camera error.");
}

TEST_F(EmulatedServiceTest, ACameraPluggedDuringALongReadIsAnnouncedBetweenRepliesAndTheReadGoesOn) {
  const std::shared_ptr<WinCommCamera> camera = Plug();
  ASSERT_TRUE(camera && camera->Open());
  // 4 MiB is 64 times the largest data phase, so many replies are still to come when the first
  // progress call plugs the second camera.
  const Bytes content = Filled(4 * 1024 * 1024, 1);
  ServiceTest::WriteFile(Root("emulated/sg0") / "A" / "LONG.BIN", std::string(content.begin(), content.end()));
  struct Plugger {
    ServiceTest::Daemon* daemon;
    std::string answer;
    static void Progress(void* user, float fraction) {
      auto& self = *static_cast<Plugger*>(user);
      // The stored answer doubles as the flag that the plug was done, so later progress calls
      // leave the daemon alone. A fraction above zero means that the read is under way.
      if (fraction > 0 && self.answer.empty()) self.answer = self.daemon->Control("plug");
    }
  } plugger{&daemon, {}};
  // Comparing the whole content would show notification bytes that had slipped into the file data.
  EXPECT_EQ(camera->ReadFile("A:\\LONG.BIN", &Plugger::Progress, &plugger), content);
  EXPECT_EQ(plugger.answer, "ok emulated/sg1");
  const std::shared_ptr<WinCommCamera> plugged = attached.Next();
  ASSERT_TRUE(plugged);
  EXPECT_EQ(plugged->CameraId(), 2u);
  EXPECT_TRUE(camera->IsReady());
}

TEST_F(ServiceConnectionTest, ADaemonKilledDuringAReadRaisesInsteadOfHanging) {
  ServiceTest::Daemon daemon;
  ASSERT_TRUE(daemon.WaitReady()) << daemon.Errors();
  UseSocket(daemon.SocketPath());
  Attached attached;
  ListenForCameraAttach(&Attached::Callback, &attached);
  ASSERT_EQ(daemon.Control("plug"), "ok emulated/sg0");
  const std::shared_ptr<WinCommCamera> camera = attached.Next();
  ASSERT_TRUE(camera && camera->Open());
  const std::string state = daemon.Control("state emulated/sg0");
  const fs::path root = state.substr(state.find(" root=") + 6);
  // 16 times the largest data phase, so the file cannot be complete when the first transfer
  // reports progress.
  ServiceTest::WriteFile(root / "A" / "LONG.BIN", std::string(1024 * 1024, 'x'));
  struct Killer {
    pid_t pid;
    static void Progress(void* user, float fraction) {
      // SIGKILL cannot be caught, so the daemon sends no farewell and the camera just finds its
      // connection closed.
      if (fraction > 0) kill(static_cast<Killer*>(user)->pid, SIGKILL);
    }
  } killer{daemon.Pid()};
  EXPECT_EQ(ErrorOf([&] { camera->ReadFile("A:\\LONG.BIN", &Killer::Progress, &killer); }), "Camera error.");
  EXPECT_FALSE(camera->IsOpen());
  // Whole messages are compared here. The line Transfer logs for a cut connection goes on with
  // sizes, as in the table of replies above, and would not match this one.
  EXPECT_TRUE(WaitForLog(log, "Failed to read header from service"));
}

TEST_F(ServiceConnectionTest, ClientsStartedBeforeTheServiceRetryEveryTwoSecondsAndThenConnect) {
  ServiceTest::TempDir dir;
  const fs::path runtime = dir.Path() / "run";
  fs::create_directory(runtime);
  // The folder exists but the socket does not yet, so the first attempts to connect must fail.
  UseSocket((runtime / "kelvocamera").string());
  Attached attached;
  ListenForCameraAttach(&Attached::Callback, &attached);
  // Made without a connection. Id 1 is the one the emulator will give its first camera, so IsReady
  // at the end has a camera to answer it.
  WinCommCamera early(1);
  std::atomic<bool> opened{false};
  // Open does not return while it retries, so it runs beside the test, which still has to start
  // the service.
  std::thread opener([&] { opened = early.Open(); });
  // Both the listener and the camera have failed and are waiting to retry.
  EXPECT_TRUE(WaitForLog(log, "pipe not found, retrying in 2 seconds...", 2));
  // Error 2 is ENOENT: there is no such socket.
  EXPECT_TRUE(Logged(log, "Failed to open pipe for camera, error: 2"));
  ServiceTest::Daemon::Options options;
  // The daemon gets the folder the clients already aim at. Its one camera is there from the start,
  // so no plug command is needed.
  options.runtimeFolder = runtime;
  options.environment = {"KELVO_EMULATOR_CAMERAS=1"};
  ServiceTest::Daemon daemon(options);
  ASSERT_TRUE(daemon.WaitReady()) << daemon.Errors();
  // The join comes before `opened` is read and before `early` is used from this thread.
  opener.join();
  EXPECT_TRUE(opened);
  const std::shared_ptr<WinCommCamera> camera = attached.Next();
  ASSERT_TRUE(camera);
  EXPECT_EQ(camera->CameraId(), 1u);
  EXPECT_TRUE(Logged(log, "pipe connected!"));
  EXPECT_TRUE(Logged(log, "Pipe successfully opened!"));
  EXPECT_TRUE(early.IsReady());
}

TEST_F(ServiceConnectionTest, ASocketServedByAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to serve a socket as another user";
  ServiceTest::TempDir dir;
  const fs::path folder = dir.Path() / "open";
  fs::create_directory(folder);
  // The child creates its socket here after giving up root, so the folder must be writable for
  // other users.
  fs::permissions(folder, fs::perms::all);
  const std::string path = (folder / "kelvocamera").string();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    // Only system calls until the end: the parent has threads.
    char byte = 0;
    // The group goes first: once the user id is given up, the process may no longer change its
    // group.
    if (setgid(65534) != 0 || setuid(65534) != 0 || Platform::ListenOnLocalSocket(path) < 0) _exit(1);
    // Sent after the socket is listening, so the byte tells the parent that it can connect.
    if (write(ready[1], &byte, 1) != 1) _exit(1);
    for (;;) pause();
  }
  // With the parent's copy of the write end closed, a child that exits early makes the read below
  // return 0 instead of waiting for ever.
  close(ready[1]);
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the other user's server did not start";
  UseSocket(path);
  WinCommCamera camera(1);
  // Unlike for a missing socket, Open gives up instead of retrying, so it can run on the test's
  // own thread. Error 13, logged below, is EACCES.
  EXPECT_FALSE(camera.Open());
  EXPECT_FALSE(camera.IsOpen());
  EXPECT_TRUE(Logged(log, "Failed to open pipe for camera, error: 13"));
  Attached attached;
  ListenForCameraAttach(&Attached::Callback, &attached);
  EXPECT_TRUE(WaitForLog(log, "Failed to open connection to service: d"));
  kill(child, SIGKILL);
  // Collects the killed child so that it does not stay behind as a zombie.
  waitpid(child, nullptr, 0);
  close(ready[0]);
}

// A service made by the test: the listener connects, the test writes notifications.
class FakeListenerServiceTest : public ServiceConnectionTest {
 protected:
  // The socket listens before the listener thread starts. A connection made early waits in the
  // backlog until Accept takes it.
  void SetUp() override {
    m_listenFd = Platform::ListenOnLocalSocket((dir.Path() / "fake.sock").string());
    ASSERT_GE(m_listenFd, 0);
    UseSocket((dir.Path() / "fake.sock").string());
  }
  void TearDown() override {
    // `connection` is still -1 when Accept did not get one. The listening socket is closed last,
    // after the base class has stopped the thread that connects to it.
    if (connection >= 0) close(connection);
    ServiceConnectionTest::TearDown();
    close(m_listenFd);
  }
  // The listener's connection, once it came.
  void Accept() {
    // accept4 alone could block for ever; the poll limits the wait to 20000 ms, the same 20
    // seconds as kLimit.
    pollfd waiting{m_listenFd, POLLIN, 0};
    ASSERT_EQ(poll(&waiting, 1, 20000), 1);
    connection = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(connection, 0);
  }
  // To the listener, kind 4 attaches the camera with this id and kind 5 removes it. The length in
  // the header is taken from the body.
  void Notify(std::uint32_t kind, std::uint32_t id, const Bytes& body = {}) {
    ASSERT_TRUE(ServiceTest::SendAll(connection, HeaderBytes(kind, kNotificationSequence, id,
                                                              static_cast<std::uint32_t>(body.size())) + body));
  }
  ServiceTest::TempDir dir;
  int connection = -1;

 private:
  int m_listenFd = -1;
};

TEST_F(FakeListenerServiceTest, ARemovedCameraIsLostOnceAndASecondRemovalDoesNothing) {
  Attached attached;
  ListenForCameraAttach(&Attached::Callback, &attached);
  Accept();
  Notify(4, 7);
  const std::shared_ptr<WinCommCamera> camera = attached.Next();
  ASSERT_TRUE(camera);
  EXPECT_EQ(camera->CameraId(), 7u);
  LostCount lost;
  lost.camera = camera.get();
  camera->ListenForCameraLost(&LostCount::Callback, &lost);
  Notify(9, 7, {1, 2, 3});  // another kind, with a body, is read whole and passed over
  Notify(5, 7);
  Notify(5, 7);
  Notify(5, 99);
  // Serves as a marker: notifications are handled in order, so once camera 8 is handed over, the
  // second removal of 7 and the removal of the unknown 99 are done and the count of 1 is final.
  Notify(4, 8);
  const std::shared_ptr<WinCommCamera> next = attached.Next();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->CameraId(), 8u);
  EXPECT_EQ(lost.count, 1);
  EXPECT_TRUE(camera->IsLost());
  EXPECT_FALSE(next->IsLost());
  EXPECT_EQ(FindSupportedCamera(), next);
  // A notification announcing a body too long to take ends the listener,
  // after what came before it.
  Notify(4, 9);
  // Only the header is sent. Its 70000 is above the limit of 65536, so the listener has to stop
  // without waiting for the body.
  ASSERT_TRUE(ServiceTest::SendAll(connection, HeaderBytes(4, kNotificationSequence, 10, 70000)));
  EXPECT_TRUE(WaitForLog(log, "Failed to read from service"));
  const std::shared_ptr<WinCommCamera> last = attached.Next();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->CameraId(), 9u);
}

TEST_F(FakeListenerServiceTest, CameraUsersAndTheListenerShareTheListSafely) {
  Attached attached;
  ListenForCameraAttach(&Attached::Callback, &attached);
  Accept();
  struct Counter {
    std::atomic<int> calls{0};
    static void Callback(void* user) { ++static_cast<Counter*>(user)->calls; }
  } counter;
  std::atomic<bool> done{false};
  // Used by the thread alone until the join, and by the test after it, so it needs no lock.
  std::set<std::uint32_t> registered;
  std::thread user([&] {
    while (!done) {
      try {
        const std::shared_ptr<Camera> camera = FindSupportedCamera();
        auto& winComm = static_cast<WinCommCamera&>(*camera);
        if (!winComm.IsLost()) {
          // The camera can be removed between IsLost and this call, which then throws. The insert
          // comes afterwards, so a failed registration is not counted. One camera may be
          // registered many times while it stays listed; the set keeps it once, and the final
          // comparison thus also demands a single callback for it.
          winComm.ListenForCameraLost(&Counter::Callback, &counter);
          registered.insert(winComm.CameraId());
        }
      } catch (const CameraError&) {
        // Not listed yet, or lost between the two calls.
      }
    }
  });
  constexpr std::uint32_t kCameras = 300;
  // Attach and removal follow each other directly, to make the thread's lookup and registration
  // meet removals at changing points.
  for (std::uint32_t id = 1; id <= kCameras; ++id) {
    Notify(4, id);
    Notify(5, id);
  }
  // Stays attached and marks the end: once it is handed over, the 300 removals before it have been
  // handled.
  Notify(4, 1000);
  std::vector<std::shared_ptr<WinCommCamera>> cameras;
  // Runs to kCameras inclusive: 300 short-lived cameras and then number 1000, 301 in all.
  for (std::uint32_t i = 0; i <= kCameras; ++i) cameras.push_back(attached.Next());
  ASSERT_TRUE(cameras.back());
  EXPECT_EQ(cameras.back()->CameraId(), 1000u);
  done = true;
  user.join();
  // Every camera registered before its removal heard of it once, and only those.
  for (std::uint32_t i = 0; i < kCameras; ++i) EXPECT_TRUE(cameras[i]->IsLost());
  // Camera 1000 was not removed, so a registration for it brings no callback and must not be
  // counted.
  registered.erase(1000);
  EXPECT_EQ(counter.calls, static_cast<int>(registered.size()));
}

}  // namespace
