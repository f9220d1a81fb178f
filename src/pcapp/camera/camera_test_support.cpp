#include "pcapp/camera/camera_test_support.h"

#include <algorithm>
#include <sstream>

#include "util/log.h"

namespace CameraTest {

void EmulatedCamera::Transfer(const CommandBlock& block, Direction direction, std::uint32_t& size, std::uint8_t* data) {
  const bool toCamera = direction == Direction::ToCamera;
  const bool fromCamera = direction == Direction::FromCamera;
  const KelvoEmulator::CommandResult result =
      m_emulator.Execute(block, static_cast<KelvoEmulator::Direction>(direction),
                         toCamera ? std::span<const std::uint8_t>(data, size) : std::span<const std::uint8_t>(),
                         fromCamera ? size : 0);
  if (!result.handedOver || result.status != 0) throw CameraError();
  if (fromCamera) {
    size = static_cast<std::uint32_t>(std::min<std::size_t>(result.data.size(), size));
    std::copy_n(result.data.begin(), size, data);
  }
}

KelvoEmulator::BlockRecord Record(const std::string& hex, KelvoEmulator::Direction direction, std::uint32_t length) {
  KelvoEmulator::BlockRecord record;
  std::istringstream in(hex);
  std::size_t at = 0;
  for (std::string pair; in >> pair && at < record.block.size();) {
    record.block[at++] = static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16));
  }
  record.direction = direction;
  record.dataLength = length;
  return record;
}

std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const CameraError& error) {
    return error.what();
  }
  return {};
}

LogCapture::LogCapture() {
  static UtilTest::TempDir dir;
  static int count = 0;
  m_path = dir.Path() / ("log-" + std::to_string(++count) + ".txt");
  SetLogPath(m_path);
}

std::vector<UtilTest::LogLine> LogCapture::Lines(const std::string& module) const {
  std::vector<UtilTest::LogLine> lines;
  if (!std::filesystem::exists(m_path)) return lines;
  for (const std::string& text : UtilTest::SplitLines(UtilTest::ReadFile(m_path))) {
    std::optional<UtilTest::LogLine> parsed = UtilTest::ParseLogLine(text);
    if (parsed && parsed->module == module) lines.push_back(std::move(*parsed));
  }
  return lines;
}

std::vector<std::string> LogCapture::Messages(const std::string& module) const {
  std::vector<std::string> messages;
  for (const UtilTest::LogLine& line : Lines(module)) messages.push_back(line.message);
  return messages;
}

}  // namespace CameraTest
