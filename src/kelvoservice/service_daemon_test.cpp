// The service programs run as systemd would run them: READY=1 and STOPPING=1
// on the test's own notification socket, cameras plugged through the
// emulator's control socket, SIGTERM at the end.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "kelvoservice/service_test_support.h"
#include "platform/local_socket.h"

namespace {

using namespace PipeProtocol;
using ServiceTest::Block;
using ServiceTest::Daemon;
using ServiceTest::kNotify;
using ServiceTest::ReceiveMessage;
using ServiceTest::SendAll;

// The entries, each "NAME=value", are added to the small environment that the Daemon constructor
// builds for the child; the test's own environment stays as it is.
Daemon::Options WithEnvironment(std::vector<std::string> environment) {
  Daemon::Options options;
  options.environment = std::move(environment);
  return options;
}

// Terminate has to come first: it waits for the exit, and SawStopping can then drain the
// notification socket without waiting, since a datagram stays queued after its sender has gone.
// The ASSERT leaves only this helper, not the calling test.
void ExpectCleanExit(Daemon& daemon) {
  const std::optional<int> status = daemon.Terminate();
  ASSERT_TRUE(status) << "the service did not stop";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status << "\n" << daemon.Errors();
  EXPECT_TRUE(daemon.SawStopping());
}

// The body is read too and dropped, so the next call starts at a header again. A closed connection
// or a timeout gives the type 0xDEAD, which no test here expects, so the comparison fails without
// touching an empty optional.
MessageHeader Next(int fd) {
  const std::optional<Message> message = ReceiveMessage(fd);
  return message ? message->header : MessageHeader{0xDEAD, 0, 0, 0};
}

TEST(ServiceDaemonTest, ServesEmulatedCamerasAndStopsCleanlyOnSigterm) {
  Daemon daemon(WithEnvironment({"KELVO_EMULATOR_CAMERAS=2"}));
  ASSERT_TRUE(daemon.WaitReady()) << daemon.Errors();
  const int fd = daemon.Connect();
  ASSERT_GE(fd, 0);
  // A new client first hears of the cameras already present. They are numbered from 1:
  // emulated/sg0 is camera 1 and emulated/sg1 is camera 2.
  EXPECT_EQ(Next(fd), (MessageHeader{4, kNotify, 1, 0}));
  EXPECT_EQ(Next(fd), (MessageHeader{4, kNotify, 2, 0}));
  // Sequence 1 to camera 2: the reply header repeats both numbers, so a client can match it to its
  // request.
  ASSERT_TRUE(SendAll(fd, EncodeRequest(kDataFromCamera, 1, 2, Block({0xC6, 0, 6}))));
  const std::optional<Message> battery = ReceiveMessage(fd);
  ASSERT_TRUE(battery);
  EXPECT_EQ(battery->header, (MessageHeader{2, 1, 2, 4}));
  // The new device becomes camera 3; the removal of emulated/sg0 further down names camera 1, with
  // type 5 instead of 4.
  EXPECT_EQ(daemon.Control("plug"), "ok emulated/sg2");
  EXPECT_EQ(Next(fd), (MessageHeader{4, kNotify, 3, 0}));
  EXPECT_EQ(daemon.Control("unplug emulated/sg0"), "ok");
  EXPECT_EQ(Next(fd), (MessageHeader{5, kNotify, 1, 0}));
  close(fd);
  ExpectCleanExit(daemon);
  // Read after the exit, when nothing more is written. No DEVICE ADD line stands between the first
  // two cameras, while for emulated/sg2 the monitor prints that line before it posts the event to
  // the server, which fixes the order.
  EXPECT_THAT(daemon.Output(), ::testing::HasSubstr("DeviceArrival: emulated/sg0\nDeviceArrival: emulated/sg1\n"));
  EXPECT_THAT(daemon.Output(), ::testing::HasSubstr("DEVICE ADD\nDeviceArrival: emulated/sg2\n"));
  EXPECT_THAT(daemon.Errors(), ::testing::HasSubstr("Client connected.\n"));
  EXPECT_THAT(daemon.Errors(), ::testing::HasSubstr("ServerClient shutdown.\n"));
}

TEST(ServiceDaemonTest, CommandLineWithASecondArgumentRunsAsAService) {
  Daemon::Options options;
  // Console mode needs "--commandline" as the only argument, so argc 2. Here argc is 3, and
  // READY=1, sent only in service mode, shows which mode was chosen.
  options.arguments = {"--commandline", "extra"};
  Daemon daemon(options);
  ASSERT_TRUE(daemon.WaitReady()) << daemon.Errors();
  ExpectCleanExit(daemon);
}

TEST(ServiceDaemonTest, StartUpFailureExitsNonZero) {
  Daemon::Options options;
  options.program = KELVO_SERVICE_DAEMON;
  // Daemon does not create a folder it is given, so the service finds no place for its socket.
  options.runtimeFolder = "/nonexistent/kelvo";
  Daemon daemon(options);
  // No signal is sent: the program has to end by itself, through the exception that
  // ServiceProgramMain turns into status 1.
  const std::optional<int> status = daemon.WaitExit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 1);
  EXPECT_THAT(daemon.Errors(), ::testing::HasSubstr("Exception: Failed to create named pipe.  errno = 0x2 (No such "
                                                    "file or directory)\n"));
}

TEST(ServiceDaemonTest, StopDuringASlowTransferDeliversWhatFinishedAndExitsZero) {
  Daemon daemon(WithEnvironment({"KELVO_EMULATOR_CAMERAS=2"}));
  ASSERT_TRUE(daemon.WaitReady()) << daemon.Errors();
  // Keeps the command for camera 2 busy during the steps below, while camera 1 still answers at
  // its usual speed.
  ASSERT_EQ(daemon.Control("latency emulated/sg1 600000"), "ok");
  const int slow = daemon.Connect();
  const int fast = daemon.Connect();
  ASSERT_TRUE(SendAll(slow, EncodeRequest(kNoData, 1, 2, Block({0xC2, 0, 0}))));
  ASSERT_TRUE(SendAll(fast, EncodeRequest(kNoData, 1, 1, Block({0xC2, 0, 0}))));
  // The fast camera's reply comes behind the notifications while the slow one works.
  Next(fast);
  Next(fast);
  EXPECT_EQ(Next(fast), (MessageHeader{2, 1, 1, 0}));
  // Makes sure the slow command is still in the camera when SIGTERM follows; otherwise the test
  // could pass with nothing left to interrupt.
  EXPECT_THAT(daemon.Control("state emulated/sg1"), ::testing::HasSubstr(" inflight=1 "));
  ExpectCleanExit(daemon);
  // Closed only after the exit, so the stop meets a client that is still connected and waiting.
  close(slow);
  close(fast);
}

// Clients come from other processes: each of them runs in a child that
// reports through its exit status.
int InChild(const std::function<bool()>& body) {
  const pid_t child = fork();
  // The child must not return into the test: it would run the remaining steps a second time, and
  // its copy of the Daemon would kill the service on destruction. _exit also skips flushing the
  // stdio buffers copied from the parent.
  if (child == 0) _exit(body() ? 0 : 1);
  int status = 0;
  waitpid(child, &status, 0);
  // This is the raw wait status: 0 when the body returned true, 256 (exit code 1 shifted by 8
  // bits) when it returned false.
  return status;
}

TEST(ServiceDaemonTest, PeersOfOtherAccountsAreRefusedUnlessAtTheConsole) {
  if (geteuid() != 0) GTEST_SKIP() << "connecting as another account needs root";
  Daemon daemon(WithEnvironment({"KELVO_EMULATOR_CAMERAS=1"}));
  ASSERT_TRUE(daemon.WaitReady()) << daemon.Errors();
  const std::string socketPath = daemon.SocketPath();
  const auto asNobody = [&socketPath](bool admitted) {
    return InChild([&] {
      // The group goes first, because after setuid the process is no longer root and may not
      // change it. Both precede the connect, so the service sees uid 65534 as its peer.
      if (setgid(65534) != 0 || setuid(65534) != 0) return false;
      const int fd = Platform::ConnectToLocalSocket(socketPath);
      if (fd < 0) return false;
      timeval limit{20, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      // A refused peer can still connect; the refusal shows as a close with no byte sent. With the
      // receive limit above, silence counts as a failure instead of hanging the child.
      if (!admitted) return ServiceTest::ReceivesEndOfStream(fd);
      const std::optional<Message> first = ReceiveMessage(fd);
      return first && first->header == MessageHeader{4, kNotify, 1, 0};
    });
  };
  // The same account is tried three times: with no console user set, as the console user, and
  // after that user is cleared, so admission has to follow the current state at each connection.
  EXPECT_EQ(asNobody(false), 0);
  ASSERT_EQ(daemon.Control("user 65534"), "ok");
  EXPECT_EQ(asNobody(true), 0);
  ASSERT_EQ(daemon.Control("user none"), "ok");
  EXPECT_EQ(asNobody(false), 0);
  ExpectCleanExit(daemon);
  EXPECT_THAT(daemon.Errors(), ::testing::HasSubstr("Client refused: uid 65534\n"));
}

TEST(ServiceDaemonTest, ThousandConnectionsLeaveOthersAnsweredAndMemoryBounded) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < 1100) {
    // A hard limit of 524288 gives 4096 here, one of 1024 gives 1024, and the test is then
    // skipped. This precedes the Daemon, whose child inherits the limits.
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur < 1100) GTEST_SKIP() << "too few descriptors for the test itself";
  Daemon daemon(WithEnvironment({"KELVO_EMULATOR_CAMERAS=1"}));
  ASSERT_TRUE(daemon.WaitReady()) << daemon.Errors();
  const int worker = daemon.Connect();
  // Hearing of the camera shows that the service has accepted this client, so its cost is already
  // in the baseline taken next.
  EXPECT_EQ(Next(worker), (MessageHeader{4, kNotify, 1, 0}));
  const long before = daemon.ResidentKiB();
  std::vector<int> idle;
  for (int i = 0; i < 1000; ++i) {
    const int fd = daemon.Connect();
    ASSERT_GE(fd, 0) << "connection " << i;
    idle.push_back(fd);
  }
  ASSERT_TRUE(SendAll(worker, EncodeRequest(kDataFromCamera, 1, 1, Block({0xC6, 0, 4}))));
  EXPECT_EQ(Next(worker), (MessageHeader{2, 1, 1, 4}));
  // Every idle one was accepted and told of the camera.
  EXPECT_EQ(Next(idle.back()), (MessageHeader{4, kNotify, 1, 0}));
  const long after = daemon.ResidentKiB();
  // 64 MiB over 1000 connections allows about 65 KiB for each.
  EXPECT_LT(after - before, 64 * 1024) << before << " KiB before, " << after << " KiB after";
  for (const int fd : idle) close(fd);
  ExpectCleanExit(daemon);
}

TEST(ServiceDaemonTest, ClientThatNeverReadsDoesNotGrowTheService) {
  Daemon daemon(WithEnvironment({"KELVO_EMULATOR_CAMERAS=1"}));
  ASSERT_TRUE(daemon.WaitReady()) << daemon.Errors();
  // The emulated camera serves this folder as its drive A, so the file is "A:\BIG.BIN" in the
  // request below.
  ServiceTest::WriteFile(daemon.RuntimeFolder() / "camera-0" / "A" / "BIG.BIN", std::string(65536, 'b'));
  const int greedy = daemon.Connect();
  const int polite = daemon.Connect();
  EXPECT_EQ(Next(polite), (MessageHeader{4, kNotify, 1, 0}));
  const long before = daemon.ResidentKiB();
  ASSERT_TRUE(SendAll(greedy, EncodeRequest(kDataToCamera, 1, 1, Block({0xC2, 0, 1}), ServiceTest::PathBytes("A:\\BIG.BIN"))));
  // 64 MiB of replies asked for; the socket takes a little, the service at most its limits.
  const int flags = fcntl(greedy, F_GETFL);
  // Once the service stops reading and the socket is full, a blocking send would hang the test;
  // now it fails and ends the loop.
  fcntl(greedy, F_SETFL, flags | O_NONBLOCK);
  std::uint32_t sent = 0;
  for (std::uint32_t i = 2; i < 1026; ++i) {
    const auto request = EncodeRequest(kDataFromCamera, i, 1, Block({0xC4, 0, 1}));
    // A partly sent request ends the loop as well. The stream then stops in mid-request, so
    // nothing more may be sent on this socket.
    if (send(greedy, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) break;
    ++sent;
  }
  // Guards the test itself: 100 requests are well beyond the 16 transfers one client may hold, so
  // the limit was really reached.
  EXPECT_GT(sent, 100u);
  for (std::uint32_t round = 1; round <= 3; ++round) {
    ASSERT_TRUE(SendAll(polite, EncodeRequest(kDataFromCamera, round, 1, Block({0xC6, 0, 4}))));
    EXPECT_EQ(Next(polite), (MessageHeader{2, round, 1, 4}));
  }
  const long after = daemon.ResidentKiB();
  // The 1024 replies would take 64 MiB, so a service that queued them all would exceed these 48
  // MiB.
  EXPECT_LT(after - before, 48 * 1024) << before << " KiB before, " << after << " KiB after";
  // The client leaves with replies unread and requests pending; the polite client's next round
  // trip shows that the camera is free for others again.
  close(greedy);
  ASSERT_TRUE(SendAll(polite, EncodeRequest(kDataFromCamera, 9, 1, Block({0xC6, 0, 4}))));
  EXPECT_EQ(Next(polite), (MessageHeader{2, 9, 1, 4}));
  close(polite);
  ExpectCleanExit(daemon);
}

// Many clients ask for far more than they read: the service keeps what all
// of them hold bounded, goes on answering the others, and gives the memory
// back once they have gone.
TEST(ServiceDaemonTest, SilentClientsHoldBoundedMemoryAndGiveItBackWhenTheyGo) {
  Daemon daemon(WithEnvironment({"KELVO_EMULATOR_CAMERAS=1"}));
  ASSERT_TRUE(daemon.WaitReady()) << daemon.Errors();
  ServiceTest::WriteFile(daemon.RuntimeFolder() / "camera-0" / "A" / "BIG.BIN", std::string(65536, 'b'));
  const int polite = daemon.Connect();
  EXPECT_EQ(Next(polite), (MessageHeader{4, kNotify, 1, 0}));
  std::uint32_t sequence = 0;
  const auto roundTrip = [&] {
    ++sequence;
    ASSERT_TRUE(SendAll(polite, EncodeRequest(kDataFromCamera, sequence, 1, Block({0xC6, 0, 4}))));
    EXPECT_EQ(Next(polite), (MessageHeader{2, sequence, 1, 4}));
  };
  const auto doneCommands = [&] {
    const std::string state = daemon.Control("state emulated/sg0");
    const std::size_t at = state.find(" done=");
    // The 6 skips " done=", so atol starts at the first digit. Without that field the result is -1
    // each time, and settle ends in its failure.
    return at == std::string::npos ? -1L : std::atol(state.c_str() + at + 6);
  };
  // Once a round trip of the polite client is the only command the camera
  // did meanwhile, the service reads no other client any more.
  const auto settle = [&] {
    long last = doneCommands();
    for (int i = 0; i < 5000; ++i) {
      roundTrip();
      const long done = doneCommands();
      // With 40 commands done before and 41 after, only the round trip ran and all is at rest; 47
      // would mean that six commands of other clients ran too, so it tries again from 47.
      if (done == last + 1) return;
      last = done;
    }
    ADD_FAILURE() << "the camera never came to rest";
  };
  // Each of the three memory readings follows a settle, so they compare the service in the same
  // resting state.
  settle();
  const long before = daemon.ResidentKiB();
  std::vector<int> silent;
  for (int c = 0; c < 32; ++c) {
    const int fd = daemon.Connect();
    ASSERT_GE(fd, 0);
    silent.push_back(fd);
    ASSERT_TRUE(
        SendAll(fd, EncodeRequest(kDataToCamera, 1, 1, Block({0xC2, 0, 1}), ServiceTest::PathBytes("A:\\BIG.BIN"))));
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    // 64 KiB asked for by each; as much as the socket takes.
    for (std::uint32_t i = 2; i < 1026; ++i) {
      const auto request = EncodeRequest(kDataFromCamera, i, 1, Block({0xC4, 0, 1}));
      if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) break;
    }
  }
  settle();
  const long held = daemon.ResidentKiB();
  for (const int fd : silent) close(fd);
  // Closing returns at once, while the service may still be working through what the clients had
  // sent; the reading has to wait for that.
  settle();
  const long after = daemon.ResidentKiB();
  std::printf("resident: %ld KiB before, %ld KiB with 32 silent clients, %ld KiB after they went\n", before, held,
              after);
  // Each client alone may hold 16 transfers or 4 MiB; together they hold
  // about 64 MiB, not 32 times that. The address sanitizer's allocator keeps
  // freed memory in quarantine, so there the resident size tells nothing.
#ifndef KELVO_ASAN
  EXPECT_LT(held - before, 96 * 1024) << before << " KiB before, " << held << " KiB with the silent clients";
  EXPECT_LT(after - before, 4 * 1024) << before << " KiB before, " << after << " KiB after they went";
#endif
  close(polite);
  ExpectCleanExit(daemon);
}

TEST(ServiceDaemonTest, CameraArrivingWithoutClientsStartsTheApplication) {
  Daemon daemon;
  ASSERT_TRUE(daemon.WaitReady()) << daemon.Errors();
  const std::filesystem::path fifo = daemon.RuntimeFolder() / "launched";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::filesystem::path script = daemon.RuntimeFolder() / "kelvo.sh";
  // Opening and writing the FIFO lets the test wait for the launch itself, and the text tells
  // which account the script ran under.
  ServiceTest::WriteFile(script, "#!/bin/sh\nid -u > '" + fifo.string() + "'\n");
  chmod(script.c_str(), 0755);
  // The daemon reads its configuration file at each launch.
  const std::filesystem::path config = daemon.RuntimeFolder().parent_path() / "kelvoservice.conf";
  ServiceTest::WriteFile(config, "ApplicationPath=" + script.string() + "\n");
  chmod(config.c_str(), 0644);
  // The console user and the configuration must be in place before the plug, because the arrival
  // sets off the launch. Choosing the test's own account lets the script write to the FIFO, which
  // has mode 0600.
  ASSERT_EQ(daemon.Control("user " + std::to_string(geteuid())), "ok");
  ASSERT_EQ(daemon.Control("plug"), "ok emulated/sg0");
  EXPECT_EQ(ServiceTest::ReadFifo(fifo), std::to_string(geteuid()) + "\n");
  ExpectCleanExit(daemon);
  EXPECT_THAT(daemon.Output(), ::testing::HasSubstr("Launching application...\n"));
}

}  // namespace
