/*
 * Runs the server in this process against emulated cameras and checks the messages that arrive on
 * client sockets. A typical test plugs a camera, connects, takes the attach notice, sends encoded
 * requests and compares the headers that come back. The order matters as much as the content,
 * since replies and notices share one stream. Faults, delays, bad lengths and sudden disconnects
 * are then added, often with a second client or a follow-up request to show that the service still
 * works. The fixture's RunReady and RunUntil let the server catch up between steps.
 */
#include "kelvoservice/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "kelvoservice/device.h"
#include "kelvoservice/emulator/camera_emulator.h"
#include "kelvoservice/emulator/in_process_service.h"
#include "kelvoservice/server_client.h"
#include "kelvoservice/service_test_support.h"

namespace {

using namespace PipeProtocol;
using KelvoEmulator::InProcessService;
using ServiceTest::Block;
using ServiceTest::kNotify;
using ServiceTest::PathBytes;

// These serve as probes with known answers: the ready query returns 4 bytes, the open returns
// none, and the read that follows it returns 512. A reply's length thus shows which command was
// answered.
const CommandBlock kReadyQuery = Block({0xC6, 0, 4});
const CommandBlock kOpenInformation = Block({0xC2, 0, 0});
const CommandBlock kReadAtZero = Block({0xC4, 0, 1});

// In expected messages kind 2 is a finished request, 3 a failed one, 4 a camera attached and 5 a
// camera removed. Requests use some of the same numbers in the other direction, so H(2, ...)
// inside Raw is a request.
MessageHeader H(std::uint32_t kind, std::uint32_t sequence, std::uint32_t id, std::uint32_t length) {
  return {kind, sequence, id, length};
}

// Drops the bodies so that a whole exchange can be compared in one matcher; tests that care about
// the data look at the bodies separately.
std::vector<MessageHeader> Headers(const std::vector<Message>& messages) {
  std::vector<MessageHeader> headers;
  for (const Message& message : messages) headers.push_back(message.header);
  return headers;
}

// The length in the header and the number of bytes behind it are set apart from each other, which
// allows requests that EncodeRequest would not build, such as a huge length with no body at all.
std::vector<std::uint8_t> Raw(const MessageHeader& header, std::size_t bodyBytes = 0) {
  const auto bytes = EncodeHeader(header);
  std::vector<std::uint8_t> raw(bytes.begin(), bytes.end());
  raw.resize(raw.size() + bodyBytes, 0);
  return raw;
}

std::vector<std::uint8_t> Concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

class ServerTest : public ::testing::Test {
 protected:
  // Declared before the service, which is built from its path. Members are destroyed in reverse
  // order, so the service is gone before the directory.
  ServiceTest::TempDir dir;
  InProcessService service{dir.Path()};

  // Lets the server register the camera before returning, so ids follow the order of the calls: 1,
  // 2, 3. A test that wants the arrival still pending calls Backend().Plug() instead.
  std::string Plug() {
    const std::string node = service.Backend().Plug();
    service.RunReady();
    return node;
  }
  KelvoEmulator::CameraEmulator& Camera(const std::string& node) { return *service.Backend().Camera(node); }
  // The count covers every message expected, notices included. EXPECT_TRUE is used because ASSERT
  // macros need a function that returns void.
  std::vector<Message> Exchange(int fd, const std::vector<std::uint8_t>& bytes, std::size_t replies) {
    EXPECT_TRUE(service.Send(fd, bytes));
    return service.Receive(fd, replies);
  }
  // True once the server has closed this client's connection.
  bool Closed(int fd) {
    // recv gives 0 at the end of the stream. A byte still waiting gives 1 and is consumed, so the
    // check moves past leftovers until the close shows.
    return service.RunUntil([&] {
      std::uint8_t byte;
      return recv(fd, &byte, 1, 0) == 0;
    });
  }
};

// Ids 1, 2 and 3 are given out and 2 is unplugged before the client connects, so it must hear of 1
// and 3. The request goes out before any notice is read, yet its reply has to come last.
TEST_F(ServerTest, NewClientHearsOfKnownCamerasInIdOrderBeforeAnyReply) {
  Plug();
  const std::string second = Plug();
  Plug();
  service.Backend().Unplug(second);
  service.RunReady();
  const int fd = service.Connect();
  const auto messages = Exchange(fd, EncodeRequest(kDataFromCamera, 1, 3, kReadyQuery), 3);
  EXPECT_THAT(Headers(messages), ::testing::ElementsAre(H(4, kNotify, 1, 0), H(4, kNotify, 3, 0), H(2, 1, 3, 4)));
}

TEST_F(ServerTest, EveryRequestKindIsRelayedAndAnsweredWithItsOwnSequence) {
  const std::string node = Plug();
  const int fd = service.Connect();
  service.Receive(fd, 1);
  const std::vector<std::uint8_t> clock = {0xE9, 0x07, 6, 0, 15, 0, 12, 0, 30, 0, 45, 0, 0x10, 0x00};
  // All four go out in one send, so the server has to find the borders between requests by itself.
  // The read depends on the open before it having been carried out.
  const auto stream = Concat({EncodeRequest(kNoData, 7, 1, kOpenInformation),
                              EncodeRequest(kDataFromCamera, 8, 1, kReadAtZero),
                              EncodeRequest(kDataToCamera, 9, 1, Block({0xC0, 0, 4}), clock),
                              EncodeRequest(kDataFromCamera, 10, 1, Block({0xC6, 0, 3}))});
  const auto replies = Exchange(fd, stream, 4);
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_THAT(Headers(replies),
              ::testing::ElementsAre(H(2, 7, 1, 0), H(2, 8, 1, 512), H(2, 9, 1, 0), H(2, 10, 1, 14)));
  // The text is taken from offset 256 of the 512-byte answer up to its first zero byte.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(replies[1].body.data() + 256)), Camera(node).serial);
  EXPECT_EQ(replies[3].body, clock);
  // The first two bytes sent, 0xE9 and 0x07, are low byte first: 0x07E9 is 2025.
  EXPECT_EQ(Camera(node).clock[0], 2025);
}

TEST_F(ServerTest, RequestsInEverySplitAreEachHandledOnce) {
  Plug();
  const std::vector<std::uint8_t> payload(100, 0x5A);
  const auto stream = Concat({EncodeRequest(kDataToCamera, 1, 1, Block({0xC0, 0, 1}), payload),
                              EncodeRequest(kDataFromCamera, 2, 1, kReadyQuery)});
  // The stream is 164 bytes: two headers and two command blocks of 16 bytes each, plus 100 of
  // payload. Cuts from 1 to 163 therefore fall in each header, block and payload, and on the
  // borders between them.
  for (std::size_t cut = 1; cut < stream.size(); ++cut) {
    SCOPED_TRACE(testing::Message() << "cut at " << cut);
    const int fd = service.Connect();
    service.Receive(fd, 1);
    ASSERT_TRUE(service.Send(fd, std::span(stream).first(cut)));
    // Makes the server take the first piece alone. Without this both pieces could be read together
    // and the cut would test nothing.
    service.RunReady();
    ASSERT_TRUE(service.Send(fd, std::span(stream).subspan(cut)));
    EXPECT_THAT(Headers(service.Receive(fd, 2)), ::testing::ElementsAre(H(2, 1, 1, 0), H(2, 2, 1, 4)));
    service.Disconnect(fd);
  }
  // One command string per round: a payload handled twice or lost in any of the 163 rounds would
  // change the total.
  EXPECT_EQ(Camera("emulated/sg0").commandStrings.size(), stream.size() - 1);
}

TEST_F(ServerTest, LengthsThatCannotHoldACommandBlockFailAndTheStreamGoesOn) {
  Plug();
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::vector<MessageHeader> replies;
  };
  // Sent right behind each bad request. Its reply with sequence 9 proves that the server skipped
  // exactly the bytes the bad header announced.
  const auto next = EncodeRequest(kDataFromCamera, 9, 1, kReadyQuery);
  const Case cases[] = {
      {"kind 2, length 0", Concat({Raw(H(2, 5, 1, 0)), next}), {H(3, 5, 1, 0), H(2, 9, 1, 4)}},
      {"kind 3, length 15", Concat({Raw(H(3, 5, 1, 15), 15), next}), {H(3, 5, 1, 0), H(2, 9, 1, 4)}},
      {"kind 4, length 1", Concat({Raw(H(4, 5, 1, 1), 1), next}), {H(3, 5, 1, 0), H(2, 9, 1, 4)}},
      {"kind 7, no reply", Concat({Raw(H(7, 5, 1, 16), 16), next}), {H(2, 9, 1, 4)}},
      {"kind 0, length 0", Concat({Raw(H(0, 5, 1, 0)), next}), {H(2, 9, 1, 4)}},
      {"unknown camera", Concat({EncodeRequest(kNoData, 5, 42, kOpenInformation), next}), {H(3, 5, 42, 0), H(2, 9, 1, 4)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = service.Connect();
    service.Receive(fd, 1);
    // The number of replies differs by case: kinds 0 and 7 are dropped in silence, so only the
    // follow-up answers. A failed reply repeats the camera id asked for, even 42, which does not
    // exist.
    EXPECT_THAT(Headers(Exchange(fd, c.bytes, c.replies.size())), ::testing::ElementsAreArray(c.replies));
    service.Disconnect(fd);
  }
}

TEST_F(ServerTest, LengthsNoRequestCanHaveCloseTheClientAlone) {
  Plug();
  const int other = service.Connect();
  service.Receive(other, 1);
  // The smallest length refused and the largest a header can hold. The header is sent without a
  // body, so the close has to come from the length alone.
  for (const std::uint32_t length : {kMaxRequestLength + 1, 0xFFFFFFFFu}) {
    SCOPED_TRACE(length);
    const int fd = service.Connect();
    service.Receive(fd, 1);
    ASSERT_TRUE(service.Send(fd, Raw(H(2, 1, 1, length))));
    EXPECT_TRUE(Closed(fd));
    service.Disconnect(fd);
  }
  // The client that was connected all along is still answered, and it is the one client left in
  // the count.
  EXPECT_THAT(Headers(Exchange(other, EncodeRequest(kDataFromCamera, 3, 1, kReadyQuery), 1)),
              ::testing::ElementsAre(H(2, 3, 1, 4)));
  EXPECT_EQ(service.Server().ClientCount(), 1u);
}

TEST_F(ServerTest, LargestPayloadIsTakenWhole) {
  const std::string node = Plug();
  KelvoEmulator::CameraEmulator& camera = Camera(node);
  const int fd = service.Connect();
  service.Receive(fd, 1);
  std::vector<std::uint8_t> payload(kMaxDataSize);
  // Since 7 is odd, the pattern runs through all 256 byte values before it repeats. A shift by
  // fewer than 256 bytes would show in the comparison below.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
  const auto stream = Concat({EncodeRequest(kNoData, 1, 1, Block({0xC1, 0, 0, 0, 1, 0})),
                              EncodeRequest(kDataToCamera, 2, 1, Block({0xC5}), payload)});
  // Taking off the first request's 32 bytes leaves a 16-byte header and a body of 65552: the
  // 16-byte command block and 65536 of data.
  EXPECT_EQ(stream.size() - 32, 16u + 65552u);
  EXPECT_THAT(Headers(Exchange(fd, stream, 2)), ::testing::ElementsAre(H(2, 1, 1, 0), H(2, 2, 1, 0)));
  EXPECT_EQ(camera.firmwareImage, payload);
}

TEST_F(ServerTest, CameraFailuresAnswerStatusThreeAndKeepTheCamera) {
  const std::string node = Plug();
  // One fault goes by opcode and hits the ready query, the other by command number and hits the
  // second command. The third request repeats the second and succeeds, so the failure did not
  // stick to the camera.
  Camera(node).faults.statusByOpcode[0xC6] = 0x02;
  Camera(node).faults.statusByCommand[2] = 0x08;
  const int fd = service.Connect();
  service.Receive(fd, 1);
  const auto stream = Concat({EncodeRequest(kDataFromCamera, 1, 1, kReadyQuery),
                              EncodeRequest(kNoData, 2, 1, kOpenInformation),
                              EncodeRequest(kNoData, 3, 1, kOpenInformation)});
  EXPECT_THAT(Headers(Exchange(fd, stream, 3)),
              ::testing::ElementsAre(H(3, 1, 1, 0), H(3, 2, 1, 0), H(2, 3, 1, 0)));
  EXPECT_EQ(service.Server().CameraCount(), 1u);
}

TEST_F(ServerTest, HandOverFailureRemovesTheCameraForEveryClient) {
  const std::string node = Plug();
  const int asking = service.Connect();
  const int watching = service.Connect();
  service.Receive(asking, 1);
  service.Receive(watching, 1);
  // Here the command cannot be handed over at all, unlike a command that runs and reports a bad
  // status. The server then gives up the camera rather than just the request.
  Camera(node).faults.handOverFailure = true;
  // The asking client gets its failed reply first and the notice after it. The other client made
  // no request, so it sees the notice alone.
  EXPECT_THAT(Headers(Exchange(asking, EncodeRequest(kNoData, 1, 1, kOpenInformation), 2)),
              ::testing::ElementsAre(H(3, 1, 1, 0), H(5, kNotify, 1, 0)));
  EXPECT_THAT(Headers(service.Receive(watching, 1)), ::testing::ElementsAre(H(5, kNotify, 1, 0)));
  // The id stays refused, and no second removal notice comes with the failure.
  EXPECT_THAT(Headers(Exchange(asking, EncodeRequest(kNoData, 2, 1, kOpenInformation), 1)),
              ::testing::ElementsAre(H(3, 2, 1, 0)));
  EXPECT_EQ(service.Server().CameraCount(), 0u);
}

TEST_F(ServerTest, DeviceThatCannotBeOpenedFailsThatRequestOnly) {
  const std::string node = Plug();
  Camera(node).faults.openFailure = true;
  const int fd = service.Connect();
  service.Receive(fd, 1);
  EXPECT_THAT(Headers(Exchange(fd, EncodeRequest(kNoData, 1, 1, kOpenInformation), 1)),
              ::testing::ElementsAre(H(3, 1, 1, 0)));
  // The same client and id succeed once the fault is gone, so a failed open is not remembered.
  Camera(node).faults.openFailure = false;
  EXPECT_THAT(Headers(Exchange(fd, EncodeRequest(kNoData, 2, 1, kOpenInformation), 1)),
              ::testing::ElementsAre(H(2, 2, 1, 0)));
  EXPECT_EQ(service.Server().CameraCount(), 1u);
}

TEST_F(ServerTest, RemovedCameraAnswersStatusThreeAndComesBackUnderANewId) {
  const std::string node = Plug();
  const int fd = service.Connect();
  service.Receive(fd, 1);
  // Makes the client open and keep camera 1, so the later request meets a device it already holds
  // and not an unknown id.
  Exchange(fd, EncodeRequest(kNoData, 1, 1, kOpenInformation), 1);
  const auto camera = service.Backend().Camera(node);
  // Nothing runs between the unplug and the plug, so both events are waiting when the request
  // arrives. The notices for 1 and 2 still come before the failed reply.
  service.Backend().Unplug(node);
  service.Backend().Plug(camera);
  EXPECT_THAT(Headers(Exchange(fd, EncodeRequest(kNoData, 2, 1, kOpenInformation), 3)),
              ::testing::ElementsAre(H(5, kNotify, 1, 0), H(4, kNotify, 2, 0), H(3, 2, 1, 0)));
  EXPECT_THAT(Headers(Exchange(fd, EncodeRequest(kNoData, 3, 2, kOpenInformation), 1)),
              ::testing::ElementsAre(H(2, 3, 2, 0)));
}

TEST_F(ServerTest, RebootDetachesAndReattachesTheCamera) {
  const std::string node = Plug();
  const int fd = service.Connect();
  service.Receive(fd, 1);
  // The reply to the reboot command is written before the camera goes. The same camera then
  // returns as 2, because its old id is not given out again.
  EXPECT_THAT(Headers(Exchange(fd, EncodeRequest(kNoData, 1, 1, Block({0xC0, 0, 3})), 3)),
              ::testing::ElementsAre(H(2, 1, 1, 0), H(5, kNotify, 1, 0), H(4, kNotify, 2, 0)));
  EXPECT_EQ(Camera(node).reboots, 1u);
}

TEST_F(ServerTest, OnlyCamerasAreRegisteredAndEachOnce) {
  struct Case {
    const char* vendor;
    const char* revision;
    bool camera;
  };
  // Vendor and revision must both match exactly: letter case, a missing character and an extra one
  // each rule a device out.
  const Case cases[] = {{"Kelvo", "M3Q", true}, {"KELVO", "M3Q", false}, {"kelvo", "M3Q", false},
                        {"Kelvo", "m3q", false}, {"Kelvo", "M3", false},  {"Kelvo", "", false},
                        {"Kelvo2", "M3Q", false}};
  const int fd = service.Connect();
  std::uint32_t expectedId = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.vendor << "/" << c.revision);
    auto camera = std::make_shared<KelvoEmulator::CameraEmulator>(dir.Path() / ("c" + std::to_string(expectedId)));
    camera->identity.vendor = c.vendor;
    camera->identity.revision = c.revision;
    const std::string node = service.Backend().Plug(camera);
    service.RunReady();
    // Announces a node the server has already seen. A second registration would show up as an
    // extra attach notice and move the marker's id.
    service.Backend().Announce(node);
    service.RunReady();
    service.Backend().Unplug(node);
    service.RunReady();
    // A marker camera after each case: its id shows whether the case took one.
    const std::string marker = Plug();
    // If the case takes id 1, its marker gets 2 and the next case starts at 3. If that next one is
    // refused, its marker gets 3 itself.
    const std::uint32_t id = c.camera ? expectedId + 1 : expectedId;
    std::vector<MessageHeader> expected;
    if (c.camera) expected = {H(4, kNotify, expectedId, 0), H(5, kNotify, expectedId, 0)};
    expected.push_back(H(4, kNotify, id, 0));
    EXPECT_THAT(Headers(service.Receive(fd, expected.size())), ::testing::ElementsAreArray(expected));
    service.Backend().Unplug(marker);
    // Takes the marker's removal notice, so that the next case starts with nothing waiting.
    service.Receive(fd, 1);
    expectedId = id + 1;
  }
}

TEST_F(ServerTest, ArrivalLaunchesWithoutClientsAndIsAnnouncedWithThem) {
  testing::internal::CaptureStderr();
  Plug();
  // With no client connected the server tries to start an application. That attempt fails here for
  // want of a user token, and its message is the proof that it was made.
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              ::testing::HasSubstr("Failed to get user token to launch application."));
  const int first = service.Connect();
  const int second = service.Connect();
  testing::internal::CaptureStderr();
  Plug();
  EXPECT_THAT(testing::internal::GetCapturedStderr(), ::testing::Not(::testing::HasSubstr("user token")));
  // Camera 1 is told to each client on connecting and camera 2 on arrival, so both streams look
  // alike although the causes differ.
  EXPECT_THAT(Headers(service.Receive(first, 2)), ::testing::ElementsAre(H(4, kNotify, 1, 0), H(4, kNotify, 2, 0)));
  EXPECT_THAT(Headers(service.Receive(second, 2)), ::testing::ElementsAre(H(4, kNotify, 1, 0), H(4, kNotify, 2, 0)));
}

TEST_F(ServerTest, ClientThatNeverReadsIsNoLongerReadAndOthersAreServed) {
  Plug();
  const int greedy = service.Connect();
  const int polite = service.Connect();
  std::vector<std::uint8_t> stream;
  // At 65536 bytes a reply, 200 of them come to about 13 MB, well over the 4 MiB that may wait for
  // one client. Reading has to pause long before the last request.
  constexpr std::uint32_t kRequests = 200;
  for (std::uint32_t i = 1; i <= kRequests; ++i) {
    const auto request = EncodeRequest(kDataFromCamera, i, 1, kReadAtZero);
    stream.insert(stream.end(), request.begin(), request.end());
  }
  // Every read of this file answers the largest reply.
  ServiceTest::WriteFile(dir.Path() / "camera-0" / "A" / "BIG.BIN", std::string(70000, 'x'));
  service.Receive(polite, 1);
  // The file has 70000 bytes, more than the 65536 a reply can carry, so a read from its start
  // fills the reply.
  std::vector<std::uint8_t> openBig = EncodeRequest(kDataToCamera, 1000, 1, Block({0xC2, 0, 1}), PathBytes("A:\\BIG.BIN"));
  ASSERT_TRUE(service.Send(greedy, openBig));
  ASSERT_TRUE(service.Send(greedy, stream));
  const auto client = service.ClientOf(greedy);
  ASSERT_TRUE(service.RunUntil([&] { return client->IsReadPaused(); }));
  EXPECT_LE(client->TransfersInFlight(), KelvoService::kMaxTransfersInFlight);
  // The bound is checked before a request is read, so the queue may pass it; the test allows for
  // one full message more.
  EXPECT_LE(client->QueuedBytes(), KelvoService::kMaxQueuedBytes + kHeaderSize + kMaxDataSize);
  EXPECT_THAT(Headers(Exchange(polite, EncodeRequest(kDataFromCamera, 1, 1, kReadyQuery), 1)),
              ::testing::ElementsAre(H(2, 1, 1, 4)));
  // Reading again drains the queue and the rest is answered.
  const auto replies = service.Receive(greedy, kRequests + 2);
  ASSERT_EQ(replies.size(), kRequests + 2);
  EXPECT_EQ(replies.back().header, H(2, kRequests, 1, kMaxDataSize));
}

TEST_F(ServerTest, DisconnectsAtAnyPointLeaveTheOthersRunning) {
  const std::string node = Plug();
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::uint32_t latencyMs;
  };
  std::vector<std::uint8_t> many;
  for (std::uint32_t i = 1; i <= 40; ++i) {
    const auto request = EncodeRequest(kDataFromCamera, i, 1, kReadAtZero);
    many.insert(many.end(), request.begin(), request.end());
  }
  // 332 bytes in all: header, command block and 300 of payload. Cutting at 9 stops inside the
  // header and cutting at 100 inside the payload.
  const auto whole = EncodeRequest(kDataToCamera, 1, 1, Block({0xC0, 0, 1}), std::vector<std::uint8_t>(300, 'a'));
  const Case cases[] = {
      {"mid-header", std::vector<std::uint8_t>(whole.begin(), whole.begin() + 9), 0},
      {"mid-body", std::vector<std::uint8_t>(whole.begin(), whole.begin() + 100), 0},
      {"replies queued", Concat({EncodeRequest(kNoData, 1, 1, kOpenInformation), many}), 0},
      {"transfers in flight", Concat({EncodeRequest(kNoData, 1, 1, kOpenInformation), many}), 20},
  };
  const int other = service.Connect();
  service.Receive(other, 1);
  std::uint32_t sequence = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A delay of 20 ms keeps commands running at the moment of the disconnect. With 0 they can
    // finish first, so that replies are what is left waiting.
    Camera(node).timing.latencyMs = c.latencyMs;
    const int fd = service.Connect();
    ASSERT_TRUE(service.Send(fd, c.bytes));
    service.RunReady();
    service.Disconnect(fd);
    // Waits until the server has noticed the disconnect; before that, the probe below would say
    // nothing about its effects.
    ASSERT_TRUE(service.RunUntil([&] { return service.Server().ClientCount() == 1; }));
    Camera(node).timing.latencyMs = 0;
    // A new sequence for each case, so a late reply to an earlier probe cannot pass for this one.
    ++sequence;
    EXPECT_THAT(Headers(Exchange(other, EncodeRequest(kDataFromCamera, sequence, 1, kReadyQuery), 1)),
                ::testing::ElementsAre(H(2, sequence, 1, 4)));
  }
  // Commands of clients that have gone must still finish, or they would be left pending in the
  // backend.
  ASSERT_TRUE(service.RunUntil([&] { return service.Backend().CommandsInFlight() == 0; }));
}

TEST_F(ServerTest, ASocketThatCannotJoinThePortIsClosedAndTheServerGoesOn) {
  Plug();
  int ends[2];
  // Non-blocking, so that the recv below returns an error instead of hanging if the server leaves
  // its end open.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), 0);
  // The port refuses a descriptor it lists already.
  ASSERT_TRUE(service.Port().Attach(ends[1]));
  testing::internal::CaptureStderr();
  EXPECT_EQ(service.Server().AddClient(ends[1]), nullptr);
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              ::testing::HasSubstr("Failed to connect pipe to IOCompletionPort."));
  std::uint8_t byte;
  EXPECT_EQ(recv(ends[0], &byte, 1, 0), 0) << "the connection stays open";
  // AddClient has closed the socket, but the entry this test made in the port remains. The number
  // can come back with the next connection, which the port would then refuse.
  service.Port().Detach(ends[1]);
  close(ends[0]);
  EXPECT_EQ(service.Server().ClientCount(), 0u);
  const int client = service.Connect();
  EXPECT_EQ(Headers(service.Receive(client, 1)), std::vector<MessageHeader>{H(4, kNotify, 1, 0)});
  EXPECT_EQ(Headers(Exchange(client, EncodeRequest(kDataFromCamera, 5, 1, kReadyQuery), 1)),
            std::vector<MessageHeader>{H(2, 5, 1, 4)});
}

TEST_F(ServerTest, RemovingAClientThatIsNotListedIsALogicError) {
  const int fd = service.Connect();
  // This shared pointer keeps the object alive after the first removal, so the second call gets a
  // valid client that is just not listed.
  const auto client = service.ClientOf(fd);
  service.Server().RemoveClient(*client);
  try {
    service.Server().RemoveClient(*client);
    FAIL() << "no error";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "RemoveClient() on non-existing client.");
  }
}

TEST(ServerTeardownTest, CommandsStillInFlightAreReleasedWithTheServer) {
  ServiceTest::TempDir dir;
  // Held by pointer instead of through the fixture, so that the service can be destroyed in the
  // middle of the test.
  auto service = std::make_unique<InProcessService>(dir.Path());
  const std::string node = service->Backend().Plug();
  service->RunReady();
  // A minute is far longer than the test runs, so the command is sure to be unfinished when the
  // service goes.
  service->Backend().Camera(node)->timing.latencyMs = 60000;
  const int fd = service->Connect();
  ASSERT_TRUE(service->Send(fd, EncodeRequest(kNoData, 1, 1, kOpenInformation)));
  ASSERT_TRUE(service->RunUntil([&] { return service->Backend().CommandsInFlight() == 1; }));
  testing::internal::CaptureStderr();
  service.reset();
  // The client's destructor prints this text. A pending command that still held its client would
  // keep the destructor from running and the text from appearing.
  EXPECT_THAT(testing::internal::GetCapturedStderr(), ::testing::HasSubstr("ServerClient shutdown.\n"));
}

TEST(IoOperationTest, CompletionsOfAFinishedOperationAreDroppedWithTheirText) {
  int calls = 0;
  KelvoService::IoOperation operation([&calls](KelvoService::IoOperation&) { ++calls; });
  testing::internal::CaptureStderr();
  // The operation is still pending, so this prints the first line and changes nothing. Complete(5,
  // 9) then makes the first call, and the next two completions are dropped with a line each. After
  // the second Reset, Error(32) makes the second call.
  operation.Reset();
  operation.Complete(5, 9);
  operation.Complete(6, 9);
  operation.Error(32);
  operation.Reset();
  operation.Error(32);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "IoOperation::Reset expected status != kPending, instead status = 0\n"
            "IoOperation::Complete expected status == kPending, instead status = 1\n"
            "IoOperation::Error expected status == kPending, instead status = 1\n");
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(operation.status, KelvoService::IoOperation::kFailed);
  EXPECT_EQ(operation.errorCode, 32u);
  // The 5 bytes of the first completion must not survive into the failure that follows it.
  EXPECT_EQ(operation.byteCount, 0u);
}

}  // namespace
