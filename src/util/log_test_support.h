#pragma once

// The log as the tests read it back.

#include <filesystem>
#include <string>

#include "util/log.h"
#include "util/util_test_support.h"

namespace UtilTest {

// The text of this process's log file, empty while there is none.
inline std::string ReadLog() {
  const std::filesystem::path file = GetLogDirectory() / "log.txt";
  return std::filesystem::exists(file) ? ReadFile(file) : std::string();
}

}  // namespace UtilTest
