/*
 * Plays a camera in memory: it takes 16-byte command blocks and maps the camera's drives to
 * folders under a host directory. Execute records the block, applies any planned fault, then
 * dispatches on the first byte to Control for actions, Open for choosing an object or Query for
 * state. One object is open at a time and its bytes sit in m_objectBytes: a reader opens, asks for
 * the size and fetches chunks, while a writer opens, sends chunks and closes. Written bytes reach
 * the host file only in CommitWrite, and firmware mode diverts them to firmwareImage.
 */
#include "kelvoservice/emulator/camera_emulator.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <system_error>
#include <utility>

#include "kelvoservice/emulator/camera_storage.h"
#include "kelvoservice/protocol/pipe_protocol.h"

namespace KelvoEmulator {

namespace fs = std::filesystem;
using PipeProtocol::ReadU32;
using PipeProtocol::WriteU32;

namespace {

// The most data one command moves: longer replies are cut to it, longer writes are refused.
constexpr std::uint32_t kChunk = 65536;
// Files and firmware images grow only this far: offsets come from the host.
constexpr std::uint64_t kMaxObjectBytes = 64ull * 1024 * 1024;

// Gives exactly `width` characters, cutting or filling with spaces: "Kelvo" at width 8 gets three
// spaces.
std::string Padded(const std::string& text, std::size_t width) {
  std::string padded = text.substr(0, width);
  padded.resize(width, ' ');
  return padded;
}

// Stops at the first NUL, or takes all the bytes when there is none, so the host may send text
// with or without a terminator.
std::string TextOf(std::span<const std::uint8_t> bytes) {
  const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  return std::string(bytes.begin(), end);
}

// The command was handed over but ended with an error status and no data. A failed hand-over
// differs in having false in front.
CommandResult Refused() { return {true, kCheckCondition, {}}; }

// A reply longer than the host's room is cut and still counts as success.
CommandResult Answer(std::vector<std::uint8_t> data, std::uint32_t maxOut) {
  if (data.size() > maxOut) data.resize(maxOut);
  return {true, 0, std::move(data)};
}

std::vector<std::uint8_t> U32Bytes(std::uint32_t value) {
  std::vector<std::uint8_t> bytes(4);
  WriteU32(bytes.data(), value);
  return bytes;
}

// Gives nothing for a missing file, a folder, a file over 64 MiB or a short read. An empty file is
// valid and gives an empty vector.
std::optional<std::vector<std::uint8_t>> ReadHostFile(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return std::nullopt;
  const std::uintmax_t size = fs::file_size(path, error);
  if (error || size > kMaxObjectBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) return std::nullopt;
  return bytes;
}

}  // namespace

std::string Identity::PaddedVendor() const { return Padded(vendor, 8); }
std::string Identity::PaddedProduct() const { return Padded(product, 16); }
std::string Identity::PaddedRevision() const { return Padded(revision, 4); }

// Creates the drive folders so that paths on them resolve from the start, and sets the clock to
// the current time in UTC.
CameraEmulator::CameraEmulator(fs::path root) : m_root(std::move(root)) {
  for (const char drive : kDriveLetters) fs::create_directories(m_root / std::string(1, drive));
  using namespace std::chrono;
  const auto now = system_clock::now();
  // Whole days since the epoch give the date; what remains of `now` gives the time of day.
  const auto days = floor<std::chrono::days>(now);
  const year_month_day date(days);
  const hh_mm_ss time(floor<milliseconds>(now - days));
  clock = {static_cast<std::uint16_t>(static_cast<int>(date.year())),
           static_cast<std::uint16_t>(static_cast<unsigned>(date.month())),
           static_cast<std::uint16_t>(static_cast<unsigned>(date.day())),
           static_cast<std::uint16_t>(time.hours().count()),
           static_cast<std::uint16_t>(time.minutes().count()),
           static_cast<std::uint16_t>(time.seconds().count()),
           static_cast<std::uint16_t>(time.subseconds().count())};
}

CommandResult CameraEmulator::Execute(std::span<const std::uint8_t, 16> block, Direction direction,
                                      std::span<const std::uint8_t> dataIn, std::uint32_t maxOut) {
  // Counted before any fault or refusal, so the keys of statusByCommand start at 1 and include
  // commands that fail.
  ++commandsReceived;
  BlockRecord record;
  std::copy(block.begin(), block.end(), record.block.begin());
  record.direction = direction;
  if (direction == Direction::ToCamera) record.dataLength = static_cast<std::uint32_t>(dataIn.size());
  if (direction == Direction::FromCamera) record.dataLength = maxOut;
  blockRecord.push_back(record);
  if (blockRecord.size() > kBlockRecordLimit) blockRecord.pop_front();
  // Faults are tried from the broadest to the narrowest: hand-over, command number, opcode, query.
  // Each returns before the dispatch, so a faulted command is recorded but changes no other state
  // and does not raise doneCount.
  if (faults.handOverFailure) return {false, 0, {}};
  const std::uint8_t opcode = block[0];
  if (const auto found = faults.statusByCommand.find(commandsReceived); found != faults.statusByCommand.end()) {
    return {true, found->second, {}};
  }
  if (const auto found = faults.statusByOpcode.find(opcode); found != faults.statusByOpcode.end()) {
    return {true, found->second, {}};
  }
  // block[2] is compared for opcode 0xC6 only, since other opcodes use that byte differently.
  if (const auto found = faults.statusByQuery.find(block[2]); opcode == 0xC6 && found != faults.statusByQuery.end()) {
    return {true, found->second, {}};
  }
  maxOut = std::min(maxOut, kChunk);
  // Refusal is the default: a case that breaks out before setting `result` refuses the command.
  CommandResult result = Refused();
  switch (opcode) {
    case 0xC0:
      result = Control(block, direction, dataIn);
      break;
    case 0xC1:
      if (direction != Direction::None) break;
      // Starts a new exchange and drops an earlier image. From here on 0xC5 fills firmwareImage,
      // until Control's sub-code 2 ends the mode.
      firmwareLength = ReadU32(block.data() + 2);
      firmwareImage.clear();
      firmwareFinished = false;
      m_firmwareMode = true;
      result = {};
      break;
    case 0xC2:
      result = Open(block, direction, dataIn);
      break;
    case 0xC3:
      if (direction != Direction::None) break;
      // Closing is what saves a file being written; for other objects CommitWrite does nothing.
      CommitWrite();
      m_object = Object::None;
      result = {};
      break;
    case 0xC4: {
      if (direction != Direction::FromCamera || block[2] != 1 || m_object == Object::None) break;
      const std::uint64_t offset = ReadU32(block.data() + 3);
      // Both ends are held to the object's size. With 100 bytes, offset 80 and room for 64, bytes
      // 80 to 99 are returned; offset 150 gives an empty success, not an error.
      const std::uint64_t begin = std::min<std::uint64_t>(offset, m_objectBytes.size());
      const std::uint64_t end = std::min<std::uint64_t>(begin + maxOut, m_objectBytes.size());
      result = {true, 0, std::vector<std::uint8_t>(m_objectBytes.begin() + static_cast<std::ptrdiff_t>(begin),
                                                   m_objectBytes.begin() + static_cast<std::ptrdiff_t>(end))};
      break;
    }
    case 0xC5: {
      if (direction != Direction::ToCamera || dataIn.size() > kChunk) break;
      std::vector<std::uint8_t>* target = nullptr;
      // Firmware mode wins even if a file is open for writing.
      if (m_firmwareMode) {
        target = &firmwareImage;
      } else if (m_object == Object::WriteFile) {
        target = &m_objectBytes;
      }
      // Held in 64 bits, so that adding the length to an offset near 2^32 cannot wrap past the
      // limit check.
      const std::uint64_t offset = ReadU32(block.data() + 2);
      if (!target || offset + dataIn.size() > kMaxObjectBytes) break;
      // Grows but never shrinks, so chunks may come in any order and may overlap. A gap left
      // before the offset is filled with zeros.
      if (target->size() < offset + dataIn.size()) target->resize(static_cast<std::size_t>(offset + dataIn.size()));
      std::copy(dataIn.begin(), dataIn.end(), target->begin() + static_cast<std::ptrdiff_t>(offset));
      result = {};
      break;
    }
    case 0xC6:
      result = Query(block[2], direction, maxOut);
      break;
    default:
      break;
  }
  // Raised after the handler has run, so the query that reports doneCount does not include itself:
  // after three successes it answers 3, and the next one 4.
  if (result.status == 0) ++doneCount;
  const auto answer = answerOverrides.find({opcode, block[2]});
  // Applied after the handler, whose side effects therefore still happen, and only to successful
  // reads. Replacement bytes come first, then the size: 4 bytes with a size of 10 gain six zeros.
  // The host's room limits the outcome last.
  if (answer != answerOverrides.end() && result.status == 0 && direction == Direction::FromCamera) {
    if (answer->second.bytes) result.data = *answer->second.bytes;
    if (answer->second.size) result.data.resize(*answer->second.size, 0);
    if (result.data.size() > maxOut) result.data.resize(maxOut);
  }
  return result;
}

// Carries out the action in block[2]. Each action accepts one direction only, and a wrong
// direction or a wrong data length is refused before anything changes.
CommandResult CameraEmulator::Control(std::span<const std::uint8_t, 16> block, Direction direction,
                                      std::span<const std::uint8_t> dataIn) {
  const bool withData = direction == Direction::ToCamera;
  const bool without = direction == Direction::None;
  switch (block[2]) {
    case 1:
      if (!withData) return Refused();
      commandStrings.push_back(TextOf(dataIn));
      consoleLog += "> " + commandStrings.back() + "\n";
      return {};
    case 2:
      // Ends an exchange, so it is refused unless 0xC1 began one. The upgrade script restarts at
      // its first step and the next reboot may burn.
      if (!without || !m_firmwareMode) return Refused();
      m_firmwareMode = false;
      firmwareFinished = true;
      m_upgradeStep = 0;
      m_burnOnReboot = true;
      return {};
    case 3:
      // The wipe below needs fullBurnWipes, a script whose last step is done and successful, and
      // an image that asks for a full burn. The burn flag is used up by this reboot even if one of
      // them is missing.
      if (!without) return Refused();
      ++reboots;
      rebootPending = true;
      // Only the first reboot after the exchange installs what it wrote.
      if (std::exchange(m_burnOnReboot, false) && fullBurnWipes && !upgradeScript.empty() && upgradeScript.back().done &&
          upgradeScript.back().success && SaysFullBurn(firmwareImage)) {
        // The burn leaves the drives' folders and no file in them.
        for (const char* drive : {"B", "C"}) {
          std::error_code error;
          // Collected first and removed afterwards, because deleting entries during the walk could
          // disturb the iterator.
          std::vector<std::filesystem::path> files;
          for (const auto& entry : std::filesystem::recursive_directory_iterator(m_root / drive, error)) {
            if (!entry.is_directory()) files.push_back(entry.path());
          }
          for (const auto& file : files) std::filesystem::remove(file, error);
        }
        ++wipes;
      }
      return {};
    case 4:
      if (!withData || dataIn.size() != 14) return Refused();
      for (std::size_t i = 0; i < clock.size(); ++i) {
        // Seven 16-bit values, low byte first: E9 07 is 0x07E9, the year 2025.
        clock[i] = static_cast<std::uint16_t>(dataIn[2 * i] | dataIn[2 * i + 1] << 8);
      }
      return {};
    case 5: {
      if (!withData || dataIn.size() != 24) return Refused();
      std::array<std::uint8_t, 24> identity;
      std::copy(dataIn.begin(), dataIn.end(), identity.begin());
      return DeletePicture(m_root, identity) ? CommandResult{} : Refused();
    }
    case 0xFE:
    case 0xFF: {
      if (!withData) return Refused();
      const std::optional<fs::path> path = HostPath(m_root, TextOf(dataIn));
      std::error_code error;
      // A path that maps to no host path is refused, and so is a drive root, which must stay in
      // place for later commands.
      if (!path || IsDriveRoot(TextOf(dataIn))) return Refused();
      // 0xFE removes only a regular file and 0xFF only a folder. fs::remove does not delete a
      // folder that still has entries, so that is refused too.
      const bool wanted = block[2] == 0xFE ? fs::is_regular_file(*path, error) : fs::is_directory(*path, error);
      return wanted && fs::remove(*path, error) ? CommandResult{} : Refused();
    }
    default:
      return Refused();
  }
}

CommandResult CameraEmulator::Open(std::span<const std::uint8_t, 16> block, Direction direction,
                                   std::span<const std::uint8_t> dataIn) {
  // A pending write is saved and the former object dropped before the request is checked, so even
  // a refused open leaves nothing open.
  CommitWrite();
  m_object = Object::None;
  m_objectBytes.clear();
  const std::uint8_t object = block[2];
  if (object == 0 || object == 2) {
    if (direction != Direction::None) return Refused();
    if (object == 0) {
      m_objectBytes = informationOverride ? *informationOverride : InformationBlock();
      m_object = Object::Information;
    } else if (pictureIndexOverride) {
      m_objectBytes = *pictureIndexOverride;
      m_object = Object::PictureIndex;
    } else {
      // Marks are kept in memory by picture key and laid over what the folders hold each time the
      // index is opened. Pictures without an entry keep the values FindPictures gave them.
      std::vector<PictureFiles> pictures = FindPictures(m_root);
      for (PictureFiles& picture : pictures) {
        const auto marks = pictureMarks.find(picture.Key());
        if (marks == pictureMarks.end()) continue;
        picture.starred = marks->second.starred;
        picture.lambda = marks->second.lambda;
      }
      m_objectBytes = BuildPictureIndex(pictures);
      m_object = Object::PictureIndex;
    }
    return {};
  }
  // Both remaining objects are named by a path, which has to arrive as data.
  if ((object != 1 && object != 3) || direction != Direction::ToCamera) return Refused();
  const std::string cameraPath = TextOf(dataIn);
  const std::optional<fs::path> path = HostPath(m_root, cameraPath);
  if (!path) return Refused();
  std::error_code error;
  if (object == 3) {
    std::optional<std::vector<std::uint8_t>> listing = BuildListing(*path, IsDriveRoot(cameraPath));
    if (!listing) return Refused();
    m_objectBytes = std::move(*listing);
    m_object = Object::Listing;
    return {};
  }
  if (block[3] == 1) {
    // A new file needs an existing parent folder and may not take the place of a folder. An
    // existing file is accepted and stays as it is until the commit.
    if (IsDriveRoot(cameraPath) || !fs::is_directory(path->parent_path(), error) || fs::is_directory(*path, error)) {
      return Refused();
    }
    // m_objectBytes was cleared above, so the chunks build the whole new content; closing without
    // sending any leaves an empty file.
    m_writePath = *path;
    m_object = Object::WriteFile;
    return {};
  }
  std::optional<std::vector<std::uint8_t>> content = ReadHostFile(*path);
  if (!content) return Refused();
  m_objectBytes = std::move(*content);
  m_object = Object::ReadFile;
  return {};
}

// Replaces the host file with the collected bytes. Going back to Object::None keeps a second call
// from writing again, so Open and close can both call it freely.
void CameraEmulator::CommitWrite() {
  if (m_object != Object::WriteFile) return;
  std::ofstream out(m_writePath, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(m_objectBytes.data()), static_cast<std::streamsize>(m_objectBytes.size()));
  m_object = Object::None;
}

bool CameraEmulator::SaysFullBurn(const std::vector<std::uint8_t>& image) {
  // The leading text as far as its NUL; a member "fullBurn" whose value is
  // the literal true (the emulator reads no more JSON than that).
  const auto end = std::find(image.begin(), image.end(), std::uint8_t{0});
  const std::string text(image.begin(), end);
  std::size_t at = text.find("\"fullBurn\"");
  if (at == std::string::npos) return false;
  // Steps over the member name with its two quotes: 8 + 2 characters.
  at += 10;
  const auto skipBlanks = [&text](std::size_t i) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
    return i;
  };
  at = skipBlanks(at);
  if (at >= text.size() || text[at] != ':') return false;
  at = skipBlanks(at + 1);
  // `at` is at most the text's size here, which compare accepts; a text that ends after the colon
  // simply does not match.
  return text.compare(at, 4, "true") == 0;
}

CommandResult CameraEmulator::Query(std::uint8_t subCode, Direction direction, std::uint32_t maxOut) {
  if (direction != Direction::FromCamera) return Refused();
  switch (subCode) {
    case 0:
      return Answer(U32Bytes(static_cast<std::uint32_t>(m_objectBytes.size())), maxOut);
    case 1: {
      // Reported until the exchange is finished, or when there is no script: no progress, not
      // done, no success.
      UpgradeStatus status{0.0f, false, false};
      if (firmwareFinished && !upgradeScript.empty()) {
        // Each poll moves one step on and the last entry repeats: with three entries, the polls
        // see 0, 1, 2, 2.
        status = upgradeScript[std::min(m_upgradeStep, upgradeScript.size() - 1)];
        ++m_upgradeStep;
      }
      std::vector<std::uint8_t> bytes(12);
      // The progress is copied as the float's own bytes; the two flags follow as 32-bit numbers,
      // which makes 12 bytes.
      std::memcpy(bytes.data(), &status.progress, 4);
      WriteU32(bytes.data() + 4, status.done);
      WriteU32(bytes.data() + 8, status.success);
      return Answer(std::move(bytes), maxOut);
    }
    case 2: {
      std::vector<std::uint8_t> bytes(8);
      WriteU32(bytes.data(), 1);
      WriteU32(bytes.data() + 4, consoleLogFlag);
      // The log is cut to its first 65528 bytes, so that it fits into one chunk together with the
      // 8 bytes before it.
      bytes.insert(bytes.end(), consoleLog.begin(), consoleLog.begin() + std::min<std::size_t>(consoleLog.size(), kChunk - 8));
      return Answer(std::move(bytes), maxOut);
    }
    case 3: {
      std::vector<std::uint8_t> bytes(14);
      for (std::size_t i = 0; i < clock.size(); ++i) {
        // Low byte first, the same layout that Control's sub-code 4 takes when the clock is set.
        bytes[2 * i] = static_cast<std::uint8_t>(clock[i]);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(clock[i] >> 8);
      }
      return Answer(std::move(bytes), maxOut);
    }
    case 4: {
      // Compared before counting this poll: with readyAfterPolls at 2 the answers are 0, 0, 1, and
      // with 0 the first is already 1.
      const bool ready = m_readyPolls >= readyAfterPolls;
      ++m_readyPolls;
      return Answer(U32Bytes(ready ? 1 : 0), maxOut);
    }
    case 5:
      return Answer(U32Bytes(doneCount), maxOut);
    case 6: {
      std::vector<std::uint8_t> bytes(4);
      std::memcpy(bytes.data(), &batteryPercent, 4);
      return Answer(std::move(bytes), maxOut);
    }
    default:
      return Refused();
  }
}

// Three text fields at fixed places, 256 + 128 + 128 = 512 bytes. Shorter texts are followed by
// zeros; a text that fills its field has no NUL after it.
std::vector<std::uint8_t> CameraEmulator::InformationBlock() const {
  std::vector<std::uint8_t> bytes(512, 0);
  const auto put = [&bytes](std::size_t at, const std::string& text, std::size_t room) {
    // Limited to the field's room, so a long text cannot run into the next field or past the
    // block.
    std::memcpy(bytes.data() + at, text.data(), std::min(text.size(), room));
  };
  put(0, sku, 256);
  put(256, serial, 128);
  put(384, firmwareVersion, 128);
  return bytes;
}

}  // namespace KelvoEmulator
