/*
 * Tests the Linux side of the platform layer: the translation of SCSI commands to and from sg
 * headers, the device that sends them, error texts, sysfs name parsing and the completion port.
 * The header and parsing tests are plain input and output tables. The device and port tests use a
 * FIFO or a socket pair in place of hardware and drive both ends from one thread, so the order of
 * their steps decides what each side can see.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "platform/completion_port.h"
#include "platform/scsi_transfer.h"
#include "platform/sg_io_header.h"
#include "platform/sysfs_identity.h"
#include "platform/system_error.h"

namespace {

using Platform::CompletionPort;
using Platform::Overlapped;

TEST(SgIoHeaderTest, EveryFieldIsFilledForEachDirection) {
  struct Case {
    Platform::ScsiDirection direction;
    std::size_t size;
    int sgDirection;
    unsigned length;
  };
  const Case cases[] = {
      {Platform::ScsiDirection::ToDevice, 100, SG_DXFER_TO_DEV, 100},
      {Platform::ScsiDirection::FromDevice, 65536, SG_DXFER_FROM_DEV, 65536},
      {Platform::ScsiDirection::None, 0, SG_DXFER_NONE, 0},
      {Platform::ScsiDirection::None, 12, SG_DXFER_NONE, 0},  // data of a no-data command never moves
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sgDirection);
    Platform::ScsiTransfer transfer;
    for (std::size_t i = 0; i < 16; ++i) transfer.cdb[i] = static_cast<std::uint8_t>(0xC0 + i);
    transfer.direction = c.direction;
    transfer.data.assign(c.size, 0x33);
    sg_io_hdr_t header;
    // Filled with a non-zero pattern so that a field the function forgets to set shows up in the
    // checks below.
    std::memset(&header, 0xAB, sizeof header);
    int marker = 0;
    Platform::FillSgIoHeader(transfer, &marker, header);
    EXPECT_EQ(header.interface_id, 'S');
    EXPECT_EQ(header.dxfer_direction, c.sgDirection);
    // The length is fixed at 8, although the loop above filled sixteen bytes of the command.
    EXPECT_EQ(header.cmd_len, 8);
    EXPECT_EQ(header.cmdp, transfer.cdb.data());
    EXPECT_EQ(header.mx_sb_len, 0);
    EXPECT_EQ(header.sbp, nullptr);
    EXPECT_EQ(header.iovec_count, 0);
    EXPECT_EQ(header.dxfer_len, c.length);
    EXPECT_EQ(header.dxferp, c.length ? static_cast<void*>(transfer.data.data()) : nullptr);
    EXPECT_EQ(header.timeout, 100000u);
    EXPECT_EQ(header.flags, 0u);
    EXPECT_EQ(header.pack_id, 0);
    EXPECT_EQ(header.usr_ptr, &marker);
    EXPECT_EQ(header.status, 0);
    EXPECT_EQ(header.host_status, 0);
    EXPECT_EQ(header.driver_status, 0);
    EXPECT_EQ(header.resid, 0);
  }
}

TEST(SgIoHeaderTest, ResultTakesTheThreeStatusesAndAClampedCount) {
  struct Case {
    unsigned length;
    int resid;
    unsigned char status;
    unsigned short host;
    unsigned short driver;
    std::uint32_t moved;
    bool succeeded;
  };
  // The moved count is length less residue, held between 0 and the length: 65536 - 65436 = 100,
  // while 100 + 5 is cut to 100 and 100 - 200 is raised to 0. The last three rows show that any
  // one non-zero status alone makes the transfer fail.
  const Case cases[] = {
      {65536, 65436, 0, 0, 0, 100, true}, {65536, 0, 0, 0, 0, 65536, true}, {100, -5, 0, 0, 0, 100, true},
      {100, 200, 0, 0, 0, 0, true},       {0, 0, 2, 0, 0, 0, false},        {16, 0, 0, 7, 0, 16, false},
      {16, 0, 0, 0, 8, 16, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " less " << c.resid);
    sg_io_hdr_t header{};
    header.dxfer_len = c.length;
    header.resid = c.resid;
    header.status = c.status;
    header.host_status = c.host;
    header.driver_status = c.driver;
    Platform::ScsiTransfer transfer;
    Platform::TakeSgIoResult(header, transfer);
    EXPECT_EQ(transfer.transferred, c.moved);
    EXPECT_EQ(transfer.Succeeded(), c.succeeded);
  }
}

// A FIFO stands in for the sg node, and the test for its driver: the device
// writes each command into it and reads each completion from it, and the
// test takes the command off and answers it when it likes. The answer comes
// after CancelAll, when the owner has freed the buffer; reading it would be
// the moment the real driver copies the reply into that buffer.
TEST(ScsiGenericDeviceTest, NoReplyIsReadAfterCancelAllReportedTheCommandsCancelled) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char folder[] = "/tmp/kelvo-sg-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string node = std::string(folder) + "/sg0";
  ASSERT_EQ(mkfifo(node.c_str(), 0600), 0);
  // Opened for both reading and writing, so on Linux the open succeeds with no peer and the FIFO
  // never reports end of file when the device closes its end.
  const int driver = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(driver, 0);
  {
    // The port is declared before the device so that it is destroyed after it; the device keeps a
    // reference to the port.
    CompletionPort port;
    const std::shared_ptr<Platform::ScsiGenericDevice> device = Platform::ScsiGenericDevice::Open(node, port);
    ASSERT_TRUE(device);
    auto transfer = std::make_unique<Platform::ScsiTransfer>();
    transfer->direction = Platform::ScsiDirection::FromDevice;
    transfer->data.assign(64, 0);
    Overlapped overlapped;
    ASSERT_TRUE(device->Submit(*transfer, &overlapped));
    sg_io_hdr_t command;
    // The command is taken off before the port is waited on. Left in the FIFO, it would be
    // readable by the device too and look like its own completion.
    ASSERT_EQ(read(driver, &command, sizeof command), static_cast<ssize_t>(sizeof command));
    EXPECT_EQ(command.usr_ptr, &overlapped);
    EXPECT_EQ(command.dxferp, transfer->data.data());

    device->CancelAll();
    const auto cancelled = port.Wait(std::chrono::seconds(10));
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->overlapped, &overlapped);
    EXPECT_EQ(cancelled->error, ECANCELED);
    // Frees the buffer as an owner may do once the cancelled packet has arrived; the reply below
    // still carries its address.
    transfer.reset();

    sg_io_hdr_t reply = command;
    reply.resid = 0;
    ASSERT_EQ(write(driver, &reply, sizeof reply), static_cast<ssize_t>(sizeof reply));
    EXPECT_FALSE(port.Wait(std::chrono::milliseconds(0)));
    int unread = 0;
    // FIONREAD gives the bytes still waiting in the FIFO. One full header means that nobody has
    // read the reply.
    ASSERT_EQ(ioctl(driver, FIONREAD, &unread), 0);
    EXPECT_EQ(unread, static_cast<int>(sizeof reply)) << "the device read a reply into a freed buffer";

    Platform::ScsiTransfer later;
    Overlapped laterOverlapped;
    errno = 0;
    // The descriptor is gone after CancelAll, and EBADF is not among the errors that put a command
    // in the backlog, so Submit refuses it and no packet follows.
    EXPECT_FALSE(device->Submit(later, &laterOverlapped));
    EXPECT_EQ(errno, EBADF);
  }
  close(driver);
  unlink(node.c_str());
  rmdir(folder);
}

TEST(SystemErrorTest, TextCarriesTheErrnoInHexadecimalAndItsDescription) {
  EXPECT_STREQ(Platform::SystemError("Device::Open() failed.", ENOENT).what(),
               "Device::Open() failed.  errno = 0x2 (No such file or directory)");
  // EPIPE is 32, hence 0x20. With an empty message the two separating spaces disappear as well.
  EXPECT_STREQ(Platform::SystemError("", EPIPE).what(), "errno = 0x20 (Broken pipe)");
  EXPECT_EQ(Platform::SystemError("x", EACCES).Error(), EACCES);
}

TEST(SysfsIdentityTest, SgNumbersAndTrimming) {
  EXPECT_EQ(Platform::ScsiGenericNumber("/dev/sg12"), 12u);
  EXPECT_EQ(Platform::ScsiGenericNumber("sg0"), 0u);
  // Refused in turn: no digits, another device kind, a letter after the number, a number of nine
  // digits, and a trailing slash.
  for (const char* name : {"/dev/sg", "/dev/sda", "/dev/sg1a", "sg123456789", "/dev/sg1/"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(Platform::ScsiGenericNumber(name));
  }
  EXPECT_EQ(Platform::TrimSpaces("  M3Q  "), "M3Q");
  EXPECT_EQ(Platform::TrimSpaces("    "), "");
  // Only spaces are trimmed; a newline counts as content.
  EXPECT_EQ(Platform::TrimSpaces("Kelvo\n"), "Kelvo\n");
}

// Gives each test a connected, non-blocking socket pair: ends[0] is attached to the port under
// test and ends[1] plays the peer through plain system calls.
class CompletionPortTest : public ::testing::Test {
 protected:
  CompletionPort port;
  int ends[2] = {-1, -1};

  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends), 0);
    ASSERT_TRUE(port.Attach(ends[0]));
  }
  void TearDown() override {
    // Detached before the close, so the port does not hold a descriptor number that the system
    // could hand out again.
    port.Detach(ends[0]);
    close(ends[0]);
    close(ends[1]);
  }
  CompletionPort::Packet Next() {
    const auto packet = port.Wait(std::chrono::seconds(10));
    EXPECT_TRUE(packet);
    // EXPECT does not leave the function, so a timeout returns an empty packet and the caller's
    // checks fail without reading an empty optional.
    return packet.value_or(CompletionPort::Packet{});
  }
};

TEST_F(CompletionPortTest, ReadsFinishWithWhatArrivedAndEndOfStreamAsBrokenPipe) {
  Overlapped read;
  char buffer[16] = {};
  ASSERT_TRUE(port.Read(ends[0], buffer, sizeof buffer, &read));
  // A zero wait only polls: the read has started, but no byte has arrived to finish it.
  EXPECT_FALSE(port.Wait(std::chrono::milliseconds(0)));
  ASSERT_EQ(write(ends[1], "abcdef", 6), 6);
  CompletionPort::Packet packet = Next();
  EXPECT_EQ(packet.overlapped, &read);
  // Six bytes finish a read that offered sixteen; the port does not wait for the buffer to fill.
  EXPECT_EQ(packet.bytes, 6u);
  EXPECT_EQ(packet.error, 0);
  EXPECT_EQ(std::string(buffer, 6), "abcdef");
  ASSERT_TRUE(port.Read(ends[0], buffer, sizeof buffer, &read));
  errno = 0;
  // One read is already outstanding on this descriptor, and a second is refused instead of queued.
  EXPECT_FALSE(port.Read(ends[0], buffer, sizeof buffer, &read));
  EXPECT_EQ(errno, EBUSY);
  // Closes only the peer's sending side, which ends the stream for the read still pending.
  shutdown(ends[1], SHUT_WR);
  packet = Next();
  EXPECT_EQ(packet.error, EPIPE);
}

TEST_F(CompletionPortTest, WritesFinishWhenEveryByteIsOut) {
  // At 4 MiB this is more than the default socket buffers hold, so the write can finish only while
  // the peer drains.
  std::vector<std::uint8_t> big(4 * 1024 * 1024, 0x42);
  Overlapped write;
  ASSERT_TRUE(port.Write(ends[0], big.data(), static_cast<std::uint32_t>(big.size()), &write));
  std::size_t drained = 0;
  std::optional<CompletionPort::Packet> packet;
  // One thread plays both sides, so neither step may block: the socket returns at once when empty
  // and the port is only polled. The loop ends when the packet has come and every byte has been
  // drained.
  while (!packet || drained < big.size()) {
    std::uint8_t sink[65536];
    const ssize_t got = read(ends[1], sink, sizeof sink);
    if (got > 0) drained += static_cast<std::size_t>(got);
    if (!packet) packet = port.Wait(std::chrono::milliseconds(0));
  }
  EXPECT_EQ(drained, big.size());
  EXPECT_EQ(packet->bytes, big.size());
  EXPECT_EQ(packet->error, 0);
  close(ends[1]);
  // A fresh socket takes the closed one's place so that TearDown still has a descriptor of its own
  // to close.
  ends[1] = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_TRUE(port.Write(ends[0], big.data(), static_cast<std::uint32_t>(big.size()), &write));
  EXPECT_EQ(Next().error, EPIPE);
}

TEST_F(CompletionPortTest, DetachFinishesWhatWasStartedAsCancelledInOrderBehindEarlierPackets) {
  Overlapped posted, read;
  char buffer[4];
  // Posted before the detach, so it must come out ahead of the cancelled read.
  port.Post(&posted, 7, 3);
  ASSERT_TRUE(port.Read(ends[0], buffer, sizeof buffer, &read));
  port.Detach(ends[0]);
  CompletionPort::Packet first = Next();
  EXPECT_EQ(first.overlapped, &posted);
  EXPECT_EQ(first.key, 7u);
  EXPECT_EQ(first.bytes, 3u);
  CompletionPort::Packet second = Next();
  EXPECT_EQ(second.overlapped, &read);
  EXPECT_EQ(second.error, ECANCELED);
  EXPECT_FALSE(port.Read(ends[0], buffer, sizeof buffer, &read));
  // Attached again to show that this is allowed, and so that TearDown detaches an attached
  // descriptor.
  ASSERT_TRUE(port.Attach(ends[0]));
}

TEST_F(CompletionPortTest, TimersRunInDeadlineOrderAndCancelledOnesNever) {
  std::vector<int> order;
  const auto now = CompletionPort::Clock::now();
  // The timers are added out of deadline order (20, 10, then 0 ms), so the order of adding cannot
  // pass for the right one.
  port.AddTimer(now + std::chrono::milliseconds(20), [&] { order.push_back(2); });
  const auto cancelled = port.AddTimer(now + std::chrono::milliseconds(10), [&] { order.push_back(9); });
  port.AddTimer(now, [&] { order.push_back(1); });
  port.CancelTimer(cancelled);
  Overlapped done;
  // The latest timer posts the packet that ends the wait, so every earlier deadline has passed by
  // then; a 9 in the list would mean that the cancelled timer ran.
  port.AddTimer(now + std::chrono::milliseconds(30), [&] { port.Post(&done, 0, 0); });
  EXPECT_EQ(Next().overlapped, &done);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

}  // namespace
