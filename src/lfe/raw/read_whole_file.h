#pragma once

#include <memory>

namespace LFE {

// Reads a whole regular file into a new array with a zero byte after the
// data, so that text can be parsed in place. "I/O error (0104)" when the file
// cannot be opened or is not a regular file (a folder, a device, a pipe);
// "I/O error (0105)" when it holds more than the int range of bytes (tested
// before anything is allocated) or fewer bytes arrive than it holds. On
// failure `data` and `length` are left as they were.
void ReadWholeFile(const char* path, std::unique_ptr<char[]>& data, int& length);

}  // namespace LFE
