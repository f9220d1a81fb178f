#pragma once

// An emulated camera for tests: it answers the camera's vendor command blocks
// (opcodes 0xC0 to 0xC6) from its own state and from folders of the host that
// stand for its drives. Written from the command tables alone; it shares no
// code with the application's camera link. The in-process plug is Execute;
// the emulated service plugs the same object in as a device.

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kelvoservice/emulator/camera_storage.h"

namespace KelvoEmulator {

// Data direction of a command, numbered as the command set numbers it.
enum class Direction : int { None = 0, ToCamera = 1, FromCamera = 2 };

// The SCSI status of a command the camera refuses.
constexpr std::uint8_t kCheckCondition = 0x02;

// What the device reports about itself: vendor "Kelvo" padded to 8
// characters and revision "M3Q" padded to 4 make a camera; anything else is
// another storage device.
struct Identity {
  std::string vendor = "Kelvo";
  std::string product = "Light Field";
  std::string revision = "M3Q";
  std::string PaddedVendor() const;    // to 8 characters
  std::string PaddedProduct() const;   // to 16 characters
  std::string PaddedRevision() const;  // to 4 characters
};

struct CommandResult {
  // False when the command could not even be handed to the device.
  bool handedOver = true;
  std::uint8_t status = 0;
  // For a command from the camera: what it returned (at most the size asked for).
  std::vector<std::uint8_t> data;
};

// One answer of the firmware upgrade status query.
struct UpgradeStatus {
  float progress = 1.0f;
  bool done = true;
  bool success = true;
};

// Faults to inject.
struct FaultPlan {
  std::map<std::uint8_t, std::uint8_t> statusByOpcode;    // every command of the opcode fails so
  std::map<std::uint64_t, std::uint8_t> statusByCommand;  // the n-th command (from 1) fails so
  std::map<std::uint8_t, std::uint8_t> statusByQuery;     // every query (0xC6) of the sub-code fails so
  bool handOverFailure = false;                           // no command can be handed over
  bool openFailure = false;                               // the device node cannot be opened
};

// How long the device takes: a fixed latency per command, and a cap on the
// bytes per second of its data phases (0: none).
struct Timing {
  std::uint32_t latencyMs = 0;
  std::uint64_t bytesPerSecond = 0;
};

// An answer the camera gives in place of its own, for tests of what the host
// makes of odd answers: these bytes as they stand, or its own answer cut or
// padded with zeros to this size. Never longer than the host asked for.
struct AnswerOverride {
  std::optional<std::vector<std::uint8_t>> bytes;
  std::optional<std::uint32_t> size;
};

// What the camera's user set on a picture.
struct PictureMarks {
  bool starred = false;
  float lambda = 0.0f;
};

// One command block as the host sent it: the size is the data sent (to the
// camera) or the most asked for (from the camera), 0 without data.
struct BlockRecord {
  std::array<std::uint8_t, 16> block{};
  Direction direction = Direction::None;
  std::uint32_t dataLength = 0;
  friend bool operator==(const BlockRecord&, const BlockRecord&) = default;
};

class CameraEmulator {
 public:
  // The block record keeps the latest this many blocks.
  static constexpr std::size_t kBlockRecordLimit = 1024;

  // The drives are the folders A, B, C and I under `root`, made when missing.
  explicit CameraEmulator(std::filesystem::path root);

  // Runs one command block with its data phase. `dataIn` is what the host
  // sends (direction ToCamera); up to `maxOut` bytes come back for
  // FromCamera. A command the camera cannot do, or given the wrong direction,
  // answers kCheckCondition.
  CommandResult Execute(std::span<const std::uint8_t, 16> block, Direction direction,
                        std::span<const std::uint8_t> dataIn, std::uint32_t maxOut);

  const std::filesystem::path& Root() const { return m_root; }
  Identity identity;
  FaultPlan faults;
  Timing timing;
  // The ready query answers "not ready" this many times first.
  std::uint32_t readyAfterPolls = 0;
  float batteryPercent = 87.5f;
  // Texts of the information block at bytes 0, 256 and 384; a text as long
  // as its field (256, 128, 128 bytes) or longer fills it without a NUL.
  std::string sku = "KLV-M3Q-16";
  std::string serial = "A000000001";
  std::string firmwareVersion = "1.2.3";
  // The console log record's flag and text; command strings are appended as
  // "> <text>\n".
  std::uint32_t consoleLogFlag = 0;
  std::string consoleLog;
  // Answers of the upgrade status query after a firmware finish, in turn;
  // the last one repeats. Before any finish: {0, not done, not successful}.
  std::vector<UpgradeStatus> upgradeScript = {UpgradeStatus{}};
  // Answers in place of the camera's own, by opcode and byte 2 (the
  // sub-code or object), for commands from the camera that succeed.
  std::map<std::pair<std::uint8_t, std::uint8_t>, AnswerOverride> answerOverrides;
  // Served when the picture index is opened, instead of the index of the
  // pictures on drive I.
  std::optional<std::vector<std::uint8_t>> pictureIndexOverride;
  // Served when the information block is opened, instead of the one made
  // of the three texts.
  std::optional<std::vector<std::uint8_t>> informationOverride;
  // The starred flag and lambda (field types 5 and 6 of the index) of
  // pictures on drive I, by identity; pictures not listed have 0 and 0.
  std::map<PictureKey, PictureMarks> pictureMarks;
  // Every block received, the oldest dropped beyond kBlockRecordLimit.
  std::deque<BlockRecord> blockRecord;

  // State the commands leave, for tests to look at.
  std::array<std::uint16_t, 7> clock{};  // UTC: year, month, day, hour, minute, second, ms
  std::uint64_t commandsReceived = 0;
  std::uint32_t doneCount = 0;
  std::vector<std::string> commandStrings;
  std::vector<std::uint8_t> firmwareImage;  // what the last firmware exchange wrote
  std::uint32_t firmwareLength = 0;         // as announced by firmware begin
  bool firmwareFinished = false;
  std::uint32_t reboots = 0;
  // Set by a reboot command until the plug takes it (detach, then re-attach).
  bool rebootPending = false;
  // A full burn rewrites the camera's storage: the first reboot after a finished
  // firmware exchange whose status script ends in success, of an image
  // whose leading text (up to its first NUL) says "fullBurn": true, empties
  // drives B and C (when this is set) and counts in `wipes`.
  bool fullBurnWipes = true;
  std::uint32_t wipes = 0;

 private:
  enum class Object { None, Information, ReadFile, WriteFile, PictureIndex, Listing };

  CommandResult Control(std::span<const std::uint8_t, 16> block, Direction direction,
                        std::span<const std::uint8_t> dataIn);
  CommandResult Open(std::span<const std::uint8_t, 16> block, Direction direction, std::span<const std::uint8_t> dataIn);
  CommandResult Query(std::uint8_t subCode, Direction direction, std::uint32_t maxOut);
  void CommitWrite();
  std::vector<std::uint8_t> InformationBlock() const;
  static bool SaysFullBurn(const std::vector<std::uint8_t>& image);

  std::filesystem::path m_root;
  Object m_object = Object::None;
  std::vector<std::uint8_t> m_objectBytes;
  std::filesystem::path m_writePath;
  bool m_firmwareMode = false;
  std::size_t m_upgradeStep = 0;
  bool m_burnOnReboot = false;
  std::uint32_t m_readyPolls = 0;
};

}  // namespace KelvoEmulator
