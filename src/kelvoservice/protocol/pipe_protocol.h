#pragma once

// The wire format between the application and the camera service: a byte
// stream of messages, each a 16-byte header (four little-endian u32: kind,
// sequence, camera id, body length) and the body it announces. Requests go to
// the service, replies and notifications come back; a reply carries its
// request's sequence, a notification the sequence 0xFFFFFFFF. The service and
// the application's pipe client both use these definitions.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace PipeProtocol {

constexpr std::size_t kHeaderSize = 16;
constexpr std::size_t kCommandBlockSize = 16;
// The largest data phase of one command, both ways.
constexpr std::uint32_t kMaxDataSize = 65536;
// The longest request body: a command block and the largest payload.
constexpr std::uint32_t kMaxRequestLength = kCommandBlockSize + kMaxDataSize;
constexpr std::uint32_t kNotificationSequence = 0xFFFFFFFF;

// Request kinds, toward the service.
constexpr std::uint32_t kDataToCamera = 2;
constexpr std::uint32_t kDataFromCamera = 3;
constexpr std::uint32_t kNoData = 4;
// Reply statuses, toward the application.
constexpr std::uint32_t kDone = 2;
constexpr std::uint32_t kFailed = 3;
// Notification kinds, toward the application.
constexpr std::uint32_t kCameraAttached = 4;
constexpr std::uint32_t kCameraRemoved = 5;

using CommandBlock = std::array<std::uint8_t, kCommandBlockSize>;

struct MessageHeader {
  std::uint32_t kind = 0;
  std::uint32_t sequence = 0;
  std::uint32_t cameraId = 0;
  std::uint32_t length = 0;
  friend bool operator==(const MessageHeader&, const MessageHeader&) = default;
};

// Little-endian u32 at `bytes`, and its inverse.
std::uint32_t ReadU32(const std::uint8_t* bytes);
void WriteU32(std::uint8_t* bytes, std::uint32_t value);

std::array<std::uint8_t, kHeaderSize> EncodeHeader(const MessageHeader& header);
// Decodes the first 16 bytes of `bytes`; the caller supplies at least 16.
MessageHeader DecodeHeader(const std::uint8_t* bytes);

// True for a request kind the service answers (2, 3 or 4).
bool IsRequestKind(std::uint32_t kind);
// True when a message toward the application is a notification rather than a reply.
bool IsNotification(const MessageHeader& header);

// One whole request: header (length 16 + payload size), command block, payload.
// Throws std::length_error for a payload above kMaxDataSize.
std::vector<std::uint8_t> EncodeRequest(std::uint32_t kind, std::uint32_t sequence, std::uint32_t cameraId,
                                        const CommandBlock& block, std::span<const std::uint8_t> payload = {});

// The reply the service sends for a request: status 2 with the data that came
// back (none for kinds 2 and 4), or status 3 without a body.
std::vector<std::uint8_t> EncodeReply(std::uint32_t status, std::uint32_t sequence, std::uint32_t cameraId,
                                      std::span<const std::uint8_t> data = {});
std::vector<std::uint8_t> EncodeNotification(std::uint32_t kind, std::uint32_t cameraId);

struct Message {
  MessageHeader header;
  std::vector<std::uint8_t> body;
};

// Splits a byte stream into whole messages, however the bytes arrive. The
// messages before a header announcing a body longer than the limit given at
// construction come out; at that header the stream is broken (Feed takes
// nothing more, Next answers nothing) and no such length is ever allocated.
class MessageReader {
 public:
  explicit MessageReader(std::uint32_t maxBodyLength);

  // Takes bytes; false once the stream is broken.
  bool Feed(std::span<const std::uint8_t> bytes);
  // The next whole message, in stream order.
  std::optional<Message> Next();
  bool IsBroken() const { return m_broken; }
  // Bytes taken but not yet part of a returned message.
  std::size_t Buffered() const { return m_buffer.size() - m_start; }

 private:
  std::uint32_t m_maxBodyLength;
  std::vector<std::uint8_t> m_buffer;
  std::size_t m_start = 0;
  bool m_broken = false;
};

// The application's order rule: with one request outstanding, the reply is
// the first message whose sequence equals the request's; every other message
// (notifications included) is read whole and passed over.
bool IsReplyTo(const MessageHeader& header, std::uint32_t sequence);

// "{kind, sequence, id, length}" with the sequence in hexadecimal when it is
// the notification value, for diagnostics and test messages.
std::string Describe(const MessageHeader& header);

}  // namespace PipeProtocol
