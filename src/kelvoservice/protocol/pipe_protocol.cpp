/*
 * Turns requests, replies and notifications into bytes and cuts a received stream back into
 * messages. The encoders share one path that writes the header and then up to two body parts. On
 * the receiving side, bytes go in through Feed and Next is called until it returns nothing. The
 * reader keeps one buffer and a start offset, so a partial message waits there for the next Feed.
 */
#include "kelvoservice/protocol/pipe_protocol.h"

#include <algorithm>
#include <stdexcept>

namespace PipeProtocol {

std::uint32_t ReadU32(const std::uint8_t* bytes) {
  // Each byte is widened before its shift; otherwise it would be promoted to a signed int, and a
  // top byte of 0x80 or more would reach the sign bit. D0 C0 B0 A0 reads as 0xA0B0C0D0.
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

void WriteU32(std::uint8_t* bytes, std::uint32_t value) {
  bytes[0] = static_cast<std::uint8_t>(value);
  bytes[1] = static_cast<std::uint8_t>(value >> 8);
  bytes[2] = static_cast<std::uint8_t>(value >> 16);
  bytes[3] = static_cast<std::uint8_t>(value >> 24);
}

std::array<std::uint8_t, kHeaderSize> EncodeHeader(const MessageHeader& header) {
  std::array<std::uint8_t, kHeaderSize> bytes{};
  WriteU32(bytes.data(), header.kind);
  WriteU32(bytes.data() + 4, header.sequence);
  WriteU32(bytes.data() + 8, header.cameraId);
  WriteU32(bytes.data() + 12, header.length);
  return bytes;
}

MessageHeader DecodeHeader(const std::uint8_t* bytes) {
  return {ReadU32(bytes), ReadU32(bytes + 4), ReadU32(bytes + 8), ReadU32(bytes + 12)};
}

bool IsRequestKind(std::uint32_t kind) { return kind == kDataToCamera || kind == kDataFromCamera || kind == kNoData; }

// The kind cannot decide this alone: 4 is a no-data request in one direction and an attached
// camera in the other.
bool IsNotification(const MessageHeader& header) { return header.sequence == kNotificationSequence; }

namespace {

std::vector<std::uint8_t> Encode(const MessageHeader& header, std::span<const std::uint8_t> first,
                                 std::span<const std::uint8_t> second) {
  std::vector<std::uint8_t> bytes(kHeaderSize + first.size() + second.size());
  const auto encoded = EncodeHeader(header);
  std::copy(encoded.begin(), encoded.end(), bytes.begin());
  std::copy(first.begin(), first.end(), bytes.begin() + kHeaderSize);
  std::copy(second.begin(), second.end(), bytes.begin() + static_cast<std::ptrdiff_t>(kHeaderSize + first.size()));
  return bytes;
}

}  // namespace

std::vector<std::uint8_t> EncodeRequest(std::uint32_t kind, std::uint32_t sequence, std::uint32_t cameraId,
                                        const CommandBlock& block, std::span<const std::uint8_t> payload) {
  // Checked before the size is narrowed to 32 bits for the header, and before anything is
  // allocated.
  if (payload.size() > kMaxDataSize) throw std::length_error("Request payload above 65536 bytes.");
  const MessageHeader header{kind, sequence, cameraId, static_cast<std::uint32_t>(kCommandBlockSize + payload.size())};
  return Encode(header, block, payload);
}

std::vector<std::uint8_t> EncodeReply(std::uint32_t status, std::uint32_t sequence, std::uint32_t cameraId,
                                      std::span<const std::uint8_t> data) {
  if (data.size() > kMaxDataSize) throw std::length_error("Reply data above 65536 bytes.");
  const MessageHeader header{status, sequence, cameraId, static_cast<std::uint32_t>(data.size())};
  return Encode(header, data, {});
}

std::vector<std::uint8_t> EncodeNotification(std::uint32_t kind, std::uint32_t cameraId) {
  return Encode({kind, kNotificationSequence, cameraId, 0}, {}, {});
}

MessageReader::MessageReader(std::uint32_t maxBodyLength) : m_maxBodyLength(maxBodyLength) {}

bool MessageReader::Feed(std::span<const std::uint8_t> bytes) {
  if (m_broken) return false;
  // Drop what was handed out before growing, so a long stream does not
  // accumulate consumed bytes.
  if (m_start > 0 && m_start * 2 >= m_buffer.size()) {
    // Waiting until at least half the buffer is consumed means an erase moves no more bytes than
    // it drops. With 100 bytes and a start of 40 nothing moves; with a start of 60 the last 40 do.
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_start));
    m_start = 0;
  }
  m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
  return true;
}

std::optional<Message> MessageReader::Next() {
  if (m_broken || Buffered() < kHeaderSize) return std::nullopt;
  const MessageHeader header = DecodeHeader(m_buffer.data() + m_start);
  // Past a refused header there is no known place where the next message begins, so the state is
  // final.
  if (header.length > m_maxBodyLength) {
    m_broken = true;
    m_buffer.clear();
    m_start = 0;
    return std::nullopt;
  }
  // The subtraction cannot wrap, since a whole header is known to be buffered. For a 300-byte
  // body, 315 buffered bytes give 299 and the message waits; nothing is consumed, so the header is
  // decoded again next time.
  if (Buffered() - kHeaderSize < header.length) return std::nullopt;
  Message message{header, {}};
  const auto body = m_buffer.begin() + static_cast<std::ptrdiff_t>(m_start + kHeaderSize);
  message.body.assign(body, body + header.length);
  m_start += kHeaderSize + header.length;
  if (m_start == m_buffer.size()) {
    m_buffer.clear();
    m_start = 0;
  }
  return message;
}

bool IsReplyTo(const MessageHeader& header, std::uint32_t sequence) {
  // The second test matters when the sequence asked for is itself 0xFFFFFFFF: then no message
  // counts as a reply.
  return header.sequence == sequence && !IsNotification(header);
}

std::string Describe(const MessageHeader& header) {
  std::string text = "{" + std::to_string(header.kind) + ", ";
  text += IsNotification(header) ? std::string("0xFFFFFFFF") : std::to_string(header.sequence);
  text += ", " + std::to_string(header.cameraId) + ", " + std::to_string(header.length) + "}";
  return text;
}

}  // namespace PipeProtocol
