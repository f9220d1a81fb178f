/*
 * Checks the wire format against literal bytes and numbers, then the stream reader and the reply
 * rule. The reader tests build their input with the encoders, so a change to the format shows
 * first in the tests that compare fixed values.
 */
#include "kelvoservice/protocol/pipe_protocol.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace PipeProtocol;

TEST(PipeProtocolTest, HeadersAreFourLittleEndianWords) {
  const MessageHeader header{3, 0x01020304, 0xA0B0C0D0, 65552};
  const auto bytes = EncodeHeader(header);
  // The length 65552 is 0x00010010, hence the last four bytes 10 00 01 00. The values of the
  // middle words have four different bytes each, so a swapped order cannot pass.
  const std::array<std::uint8_t, 16> expected = {3, 0, 0, 0, 4, 3, 2, 1, 0xD0, 0xC0, 0xB0, 0xA0, 0x10, 0x00, 0x01, 0x00};
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(DecodeHeader(bytes.data()), header);
}

TEST(PipeProtocolTest, RequestsRepliesAndNotificationsCarryTheirLengths) {
  CommandBlock block{};
  block[0] = 0xC5;
  const std::vector<std::uint8_t> payload(65536, 0x11);
  const auto request = EncodeRequest(kDataToCamera, 7, 2, block, payload);
  ASSERT_EQ(request.size(), 16u + 16u + 65536u);
  EXPECT_EQ(DecodeHeader(request.data()), (MessageHeader{2, 7, 2, 65552}));
  EXPECT_EQ(request[16], 0xC5);
  EXPECT_EQ(DecodeHeader(EncodeRequest(kNoData, 8, 2, block).data()), (MessageHeader{4, 8, 2, 16}));
  // One byte past the limit must throw, while the full 65536 bytes above are accepted.
  EXPECT_THROW(EncodeRequest(kDataToCamera, 1, 1, block, std::vector<std::uint8_t>(65537)), std::length_error);

  const std::vector<std::uint8_t> data(100, 0x22);
  const auto reply = EncodeReply(kDone, 9, 2, data);
  ASSERT_EQ(reply.size(), 116u);
  EXPECT_EQ(DecodeHeader(reply.data()), (MessageHeader{2, 9, 2, 100}));
  EXPECT_EQ(EncodeReply(kFailed, 9, 2).size(), 16u);
  const auto attached = EncodeNotification(kCameraAttached, 3);
  EXPECT_EQ(DecodeHeader(attached.data()), (MessageHeader{4, 0xFFFFFFFF, 3, 0}));
  EXPECT_TRUE(IsNotification(DecodeHeader(attached.data())));
}

TEST(PipeProtocolTest, ReaderTakesMessagesInAnySplit) {
  std::vector<std::uint8_t> stream;
  const auto append = [&stream](const std::vector<std::uint8_t>& bytes) {
    stream.insert(stream.end(), bytes.begin(), bytes.end());
  };
  append(EncodeNotification(kCameraAttached, 1));
  std::vector<std::uint8_t> data(300);
  // The counting pattern, which wraps to 0 at index 256, makes a shifted or reordered body compare
  // unequal.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
  append(EncodeReply(kDone, 1, 1, data));
  append(EncodeReply(kFailed, 2, 1));
  // The stream is 16 + 316 + 16 = 348 bytes, and both ends are included, so one piece is empty in
  // the first and last rounds. A cut at 20 leaves four bytes of the second header waiting in the
  // reader between the two feeds.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    MessageReader reader(kMaxDataSize);
    std::vector<Message> messages;
    for (const auto piece : {std::span(stream).first(cut), std::span(stream).subspan(cut)}) {
      ASSERT_TRUE(reader.Feed(piece));
      while (auto message = reader.Next()) messages.push_back(std::move(*message));
    }
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].header, (MessageHeader{4, kNotificationSequence, 1, 0}));
    EXPECT_EQ(messages[1].body, data);
    EXPECT_EQ(messages[2].header, (MessageHeader{3, 2, 1, 0}));
    EXPECT_EQ(reader.Buffered(), 0u);
  }
}

TEST(PipeProtocolTest, ReaderRefusesABodyAboveItsLimitBeforeTakingIt) {
  // The first length is just one above the limit; the second is the largest the field can hold.
  for (const std::uint32_t length : {65537u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(length);
    MessageReader reader(kMaxDataSize);
    ASSERT_TRUE(reader.Feed(EncodeNotification(kCameraAttached, 1)));
    const auto header = EncodeHeader({kDone, 1, 1, length});
    // Feed still succeeds here because it does not look at headers; the refusal comes from Next.
    ASSERT_TRUE(reader.Feed(header));
    // The notification ahead of the bad header must still come out, although both are already
    // buffered.
    ASSERT_TRUE(reader.Next());
    EXPECT_FALSE(reader.Next());
    EXPECT_TRUE(reader.IsBroken());
    EXPECT_EQ(reader.Buffered(), 0u);
    EXPECT_FALSE(reader.Feed(EncodeNotification(kCameraAttached, 2)));
  }
}

TEST(PipeProtocolTest, ReplyIsTheFirstMessageWithTheRequestsSequence) {
  struct Case {
    MessageHeader header;
    bool reply;
  };
  // The request's sequence is 5 throughout. The first two rows put 5 in the camera id instead, to
  // show that the id is not mistaken for the sequence.
  const Case cases[] = {
      {{4, kNotificationSequence, 5, 0}, false},  // attached, even for sequence 5's camera
      {{5, kNotificationSequence, 5, 0}, false},
      {{2, 4, 5, 0}, false},  // an older sequence
      {{2, 5, 5, 10}, true},
      {{3, 5, 9, 0}, true},  // the camera id does not decide
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe(c.header));
    EXPECT_EQ(IsReplyTo(c.header, 5), c.reply);
  }
  EXPECT_EQ(Describe({4, kNotificationSequence, 1, 0}), "{4, 0xFFFFFFFF, 1, 0}");
}

}  // namespace
