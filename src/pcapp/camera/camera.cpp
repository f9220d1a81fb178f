/*
 * Turns the camera's operations into 16-byte command blocks and passes each one, with its data if
 * it has some, to the virtual Transfer that a transport supplies. Work on a file or a listing
 * starts with an open command carrying the path; the reads and writes after it carry just an
 * offset, so they rely on that open having gone out first. Answers land in local or caller
 * buffers, and their received length decides whether they are decoded, trimmed or refused.
 * Failures travel up as CameraError, which Remove alone turns into false.
 */
#include "pcapp/camera/camera.h"

#include <algorithm>
#include <bit>

#include "kelvoservice/protocol/pipe_protocol.h"
#include "pcapp/camera/internal/camera_commands.h"

using PipeProtocol::ReadU32;
using PipeProtocol::WriteU32;
using namespace CameraCommands;

namespace {

// Control sub-codes.
constexpr std::uint8_t kCommandString = 1;
constexpr std::uint8_t kFirmwareFinish = 2;
constexpr std::uint8_t kReboot = 3;
constexpr std::uint8_t kSetClock = 4;
constexpr std::uint8_t kDeletePicture = 5;
constexpr std::uint8_t kRemoveFile = 0xFE;
constexpr std::uint8_t kRemoveDirectory = 0xFF;

// Query sub-codes.
constexpr std::uint8_t kObjectSize = 0;
constexpr std::uint8_t kUpgradeStatus = 1;
constexpr std::uint8_t kConsoleLog = 2;
constexpr std::uint8_t kClock = 3;
constexpr std::uint8_t kReady = 4;
constexpr std::uint8_t kDoneCount = 5;
constexpr std::uint8_t kBattery = 6;

constexpr std::uint32_t kChunk = Camera::kChunkSize;
// A multiple of kChunk, which the modulo tests on offsets rely on: offsets grow by 65536, so every
// fourth chunk reports progress.
constexpr std::uint64_t kProgressStep = 262144;
// Listings and the picture index arrive whole, and a file's reads are sized
// by what the camera announces: a camera answering full chunks without end
// must not take the process's memory with it.
constexpr std::uint64_t kMaxObjectBytes = 64ull * 1024 * 1024;

using Block = Camera::CommandBlock;
using Direction = Camera::Direction;

// The block is taken by value, so a fresh Command can be patched and returned in one expression.
// Four bytes are written with no bounds check, so `at` may be 12 at most.
Block WithU32(Block block, std::size_t at, std::uint32_t value) {
  WriteU32(block.data() + at, value);
  return block;
}

// Offsets of the read and write commands stand at different bytes.
Block ReadAt(std::uint64_t offset) { return WithU32(Command(kRead, 1), 3, static_cast<std::uint32_t>(offset)); }
// The offset fills bytes 2 to 5 here but 3 to 6 in ReadAt, whose byte 2 holds a 1. The cast keeps
// 32 bits, so callers must keep offsets below 2^32.
Block WriteAt(std::uint64_t offset) { return WithU32(Command(kWrite), 2, static_cast<std::uint32_t>(offset)); }

// `size` is a copy because Transfer takes it by reference; whatever the transport writes back to
// it is dropped.
void SendData(Camera& camera, const Block& block, const std::uint8_t* data, std::uint32_t size) {
  // Transfer only reads the data of a command to the camera.
  camera.Transfer(block, Direction::ToCamera, size, const_cast<std::uint8_t*>(data));
}

// The count the transport reports is clamped to the room given, so callers may resize or index by
// the result. A request for 4 bytes that reports 10 returns 4.
std::uint32_t Receive(Camera& camera, const Block& block, std::uint8_t* data, std::uint32_t size) {
  std::uint32_t received = size;
  camera.Transfer(block, Direction::FromCamera, received, data);
  return std::min(received, size);
}

// A query whose answer must be exactly N bytes; `wrongSize` is the text of
// the error otherwise (none: the plain error).
template <std::size_t N>
std::array<std::uint8_t, N> QueryExactly(Camera& camera, std::uint8_t subCode, const char* wrongSize) {
  std::array<std::uint8_t, N> answer{};
  // Receive clamps to N, so this refuses short answers only; one reported as longer counts as N.
  if (Receive(camera, Command(kQuery, subCode), answer.data(), N) != N) {
    throw wrongSize ? CameraError(wrongSize) : CameraError();
  }
  return answer;
}

float FloatAt(const std::uint8_t* bytes) { return std::bit_cast<float>(ReadU32(bytes)); }

// Sends the data at rising offsets, the last chunk taking the rest: 150000 bytes go as 65536,
// 65536 and 18928. A length of 0 sends nothing. The offset has 64 bits so that adding a chunk near
// the top of the 32-bit range cannot wrap and restart the loop.
void WriteChunks(Camera& camera, const std::uint8_t* data, std::uint32_t length, ProgressCallback progress,
                 void* user) {
  for (std::uint64_t offset = 0; offset < length; offset += kChunk) {
    // Reported before the chunk is sent, so the fraction starts at 0 and never reaches 1: 1048576
    // bytes give 0, 0.25, 0.5 and 0.75.
    if (offset % kProgressStep == 0 && progress) progress(user, static_cast<float>(offset) / static_cast<float>(length));
    SendData(camera, WriteAt(offset), data + offset, static_cast<std::uint32_t>(std::min<std::uint64_t>(length - offset, kChunk)));
  }
}

// The two operations that answer a refusal with false rather than raising.
bool Remove(Camera& camera, std::uint8_t subCode, const std::string& path) {
  if (!camera.IsOpen()) return false;
  try {
    SendText(camera, Command(kControl, subCode), path);
    return true;
  } catch (const CameraError&) {
    // Only CameraError becomes false; another exception type still reaches the caller.
    return false;
  }
}

// A listing: u32 (unused), u32 entry count, 12-byte entries {attributes,
// size, name offset}, names ending in NUL. Every count, offset and name is
// checked against the bytes received.
std::vector<DirectoryEntry> DecodeListing(std::span<const std::uint8_t> listing) {
  const CameraError malformed("ListDirectory() listing malformed.");
  if (listing.size() < 8) throw malformed;
  const std::uint64_t count = ReadU32(listing.data() + 4);
  // `count` is widened to 64 bits so that 12 * count cannot wrap. Two entries need 8 + 24 = 32
  // bytes. The check also bounds the reserve below by what was really received.
  if (8 + 12 * count > listing.size()) throw malformed;
  std::vector<DirectoryEntry> entries;
  entries.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t* entry = listing.data() + 8 + 12 * i;
    const std::uint32_t nameAt = ReadU32(entry + 8);
    // Name offsets count from the start of the listing, not from the entry.
    if (nameAt >= listing.size()) throw malformed;
    const auto name = listing.begin() + nameAt;
    const auto end = std::find(name, listing.end(), std::uint8_t{0});
    // A name that runs to the end of the listing without a NUL is refused rather than cut.
    if (end == listing.end()) throw malformed;
    // The record holds attributes, then size, while DirectoryEntry takes size first, hence the
    // reads at 4 and then at 0.
    entries.push_back({std::string(name, end), ReadU32(entry + 4), ReadU32(entry)});
  }
  return entries;
}

}  // namespace

namespace CameraCommands {

// Bytes not set here stay zero, byte 1 among them; WithU32 fills in further fields afterwards.
Camera::CommandBlock Command(std::uint8_t opcode, std::uint8_t byte2, std::uint8_t byte3) {
  Camera::CommandBlock block{};
  block[0] = opcode;
  block[2] = byte2;
  block[3] = byte3;
  return block;
}

void Send(Camera& camera, const Camera::CommandBlock& block) {
  std::uint32_t size = 0;
  camera.Transfer(block, Direction::None, size, nullptr);
}

// The terminating NUL is sent too, so an empty text is still one byte of data.
void SendText(Camera& camera, const Camera::CommandBlock& block, const std::string& text) {
  SendData(camera, block, reinterpret_cast<const std::uint8_t*>(text.c_str()), static_cast<std::uint32_t>(text.size() + 1));
}

// Reads the object opened just before until a chunk comes back short, which marks its end. An
// object of exactly 131072 bytes therefore takes three reads, the last one empty.
std::vector<std::uint8_t> ReadWhileFull(Camera& camera, const char* tooLarge) {
  std::vector<std::uint8_t> bytes;
  for (;;) {
    const std::size_t at = bytes.size();
    // Checked before each read, so a result may pass the limit by less than one chunk; a further
    // full chunk raises the error on the next round.
    if (at > kMaxObjectBytes) throw CameraError(tooLarge);
    // Zeroed, so what a short answer leaves unwritten is never stale.
    bytes.resize(at + kChunk);
    const std::uint32_t got = Receive(camera, ReadAt(at), bytes.data() + at, kChunk);
    bytes.resize(at + got);
    if (got != kChunk) return bytes;
  }
}

}  // namespace CameraCommands

CameraError::CameraError() : m_what("Camera error.") {}

CameraError::CameraError(const std::string& text) : m_what("Camera error: " + text) {}

Camera::~Camera() = default;

bool Camera::IsReady() {
  return ReadU32(QueryExactly<4>(*this, kReady, "IsReady() response size incorrect.").data()) != 0;
}

bool Camera::RemoveDirectory(const std::string& path) { return Remove(*this, kRemoveDirectory, path); }

bool Camera::RemoveFile(const std::string& path) { return Remove(*this, kRemoveFile, path); }

std::vector<std::uint8_t> Camera::ReadFile(const std::string& path, ProgressCallback progress, void* user) {
  std::vector<std::uint8_t> bytes;
  ReadFileInto(path, bytes, progress, user);
  return bytes;
}

void Camera::ReadFileInto(const std::string& path, std::vector<std::uint8_t>& bytes, ProgressCallback progress,
                          void* user) {
  bytes.clear();
  if (!IsOpen()) return;
  SendText(*this, Command(kOpen, kFile), path);
  // The size answer's own length is not looked at: a short one reads as
  // the zeros it did not overwrite.
  std::uint8_t sizeAnswer[4] = {};
  Receive(*this, Command(kQuery, kObjectSize), sizeAnswer, 4);
  const std::uint32_t fileSize = ReadU32(sizeAnswer);

  // The announced size is capped here so that a huge claim does not allocate up front; larger
  // files still grow as data arrives. The extra chunk leaves room for the full-chunk resize of the
  // last read.
  bytes.reserve(std::min<std::uint64_t>(fileSize, kMaxObjectBytes) + kChunk);
  // Reads go on only while what came stays within the announced size, so a
  // camera answering full chunks for ever cannot grow the result past it;
  // offsets therefore stay below 2^32.
  for (std::uint64_t offset = 0;; offset += kChunk) {
    if (offset % kProgressStep == 0 && progress && fileSize != 0) {
      progress(user, static_cast<float>(offset) / static_cast<float>(fileSize));
    }
    bytes.resize(offset + kChunk);
    const std::uint32_t got = Receive(*this, ReadAt(offset), bytes.data() + offset, kChunk);
    bytes.resize(offset + got);
    // Reaching the announced size exactly does not stop the loop: a 131072-byte file gets a third
    // read, which ends it by coming back short.
    if (got != kChunk || bytes.size() > fileSize) break;
  }
  if (bytes.size() < fileSize) throw CameraError("ReadFile() truncated.");
  // Drops whatever arrived beyond the announced size, so a file announced as 0 bytes ends up empty
  // even if its one read returned data.
  bytes.resize(fileSize);
}

// The open carries a 1 in byte 3, which the open for reading does not pass. Open, chunks and close
// must keep this order; a length of 0 sends just the open and the close.
void Camera::WriteFile(const std::string& path, const std::uint8_t* data, std::uint32_t length,
                       ProgressCallback progress, void* user) {
  SendText(*this, Command(kOpen, kFile, 1), path);
  WriteChunks(*this, data, length, progress, user);
  Send(*this, Command(kClose));
}

// The begin command states the total length in bytes 2 to 5 before any data. The chunks use the
// same write command as WriteFile, and the finish command goes out only once all of them were
// accepted.
void Camera::UploadFirmware(const std::uint8_t* image, std::uint32_t length, ProgressCallback progress, void* user) {
  Send(*this, WithU32(Command(kFirmwareBegin), 2, length));
  WriteChunks(*this, image, length, progress, user);
  Send(*this, Command(kControl, kFirmwareFinish));
}

void Camera::UpgradeStatus(float& progress, bool& done, bool& success) {
  // A short answer throws here, before any of the three outputs is assigned.
  const auto answer = QueryExactly<12>(*this, kUpgradeStatus, "UpgradeStatus() response size incorrect.");
  progress = FloatAt(answer.data());
  done = ReadU32(answer.data() + 4) != 0;
  success = ReadU32(answer.data() + 8) != 0;
}

void Camera::CameraInformation(std::span<std::uint8_t, 512> buffer) {
  Send(*this, Command(kOpen, kInformationBlock));
  std::array<std::uint8_t, 512> answer{};
  if (Receive(*this, ReadAt(0), answer.data(), 512) != 512) {
    throw CameraError("CameraInformation() response size incorrect.");
  }
  std::copy(answer.begin(), answer.end(), buffer.begin());
}

// The record is a u32 version, a u32 flag and then the text. An answer of exactly 8 bytes gives an
// empty text, and one chunk is the most that is fetched.
std::string Camera::ConsoleLog(bool& flag) {
  std::vector<std::uint8_t> answer(kChunk);
  const std::uint32_t got = Receive(*this, Command(kQuery, kConsoleLog), answer.data(), kChunk);
  // The size first: the version of an answer too short to hold one is not read.
  if (got <= 7) throw CameraError("ConsoleLog() return size incorrect.");
  if (ReadU32(answer.data()) != 1) throw CameraError("ConsoleLog() version incorrect.");
  flag = ReadU32(answer.data() + 4) != 0;
  return std::string(answer.begin() + 8, answer.begin() + got);
}

void Camera::Reboot() { Send(*this, Command(kControl, kReboot)); }

void Camera::GetClock(CameraClock& clock) {
  const auto answer = QueryExactly<14>(*this, kClock, nullptr);
  std::uint16_t* const fields[] = {&clock.year,   &clock.month,  &clock.day,         &clock.hour,
                                   &clock.minute, &clock.second, &clock.milliseconds};
  // Low byte first: the bytes E8 07 give 0x07E8, or 2024. The pointer list above is in wire order
  // and must match the list in SetClock.
  for (std::size_t i = 0; i < 7; ++i) *fields[i] = static_cast<std::uint16_t>(answer[2 * i] | answer[2 * i + 1] << 8);
}

// Packs the fields in the order GetClock unpacks them; their ranges are not checked.
void Camera::SetClock(const CameraClock& clock) {
  const std::uint16_t fields[] = {clock.year,   clock.month,  clock.day,         clock.hour,
                                  clock.minute, clock.second, clock.milliseconds};
  std::uint8_t record[14];
  for (std::size_t i = 0; i < 7; ++i) {
    record[2 * i] = static_cast<std::uint8_t>(fields[i]);
    record[2 * i + 1] = static_cast<std::uint8_t>(fields[i] >> 8);
  }
  SendData(*this, Command(kControl, kSetClock), record, sizeof record);
}

std::vector<DirectoryEntry> Camera::ListDirectory(const std::string& path) {
  SendText(*this, Command(kOpen, kListing), path);
  return DecodeListing(ReadWhileFull(*this, "ListDirectory() listing too large."));
}

void Camera::ListFilesRecursive(const std::string& path, std::vector<CameraFile>& files) {
  // Each listing is received whole before the loop starts, so the opens sent for subfolders cannot
  // disturb it.
  for (const DirectoryEntry& entry : ListDirectory(path)) {
    const std::string full = path + "\\" + entry.name;
    if (entry.attributes & kCameraAttributeDirectory) {
      // Following "." would list the same folder again without end. An entry with both the
      // directory and the volume label bit is treated as a directory.
      if (entry.name != "." && entry.name != "..") ListFilesRecursive(full, files);
    } else if (!(entry.attributes & kCameraAttributeVolumeLabel)) {
      files.push_back({full, entry.size});
    }
  }
}

std::uint32_t Camera::GetDoneCmdCount() {
  return ReadU32(QueryExactly<4>(*this, kDoneCount, "GetDoneCmdCount() response size incorrect").data());
}

void Camera::DeletePicture(const PictureIdentity& identity) {
  const std::array<std::uint8_t, 24> bytes = identity.Bytes();
  SendData(*this, Command(kControl, kDeletePicture), bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

void Camera::SendCommandString(const std::string& text) { SendText(*this, Command(kControl, kCommandString), text); }

float Camera::BatteryLevel() {
  return FloatAt(QueryExactly<4>(*this, kBattery, "BatteryLevel() response size incorrect").data());
}

bool Camera::IsProductionCamera() const { return false; }
