// Prints the graphics probe's answer for the install scripts: the memory in MiB
// of the best adapter able to run the program's rendering, 0 when none is.

#include <cstdio>
#include <vector>

#include "renderprobe/renderprobe.h"

int main() {
  // One variable, as large as the installer's strings.
  constexpr int kStringSize = 1024;
  std::vector<char> variables(kStringSize, '\0');
  CheckForDirectX10(nullptr, kStringSize, variables.data(), nullptr);
  std::printf("%s\n", variables.data());
  return 0;
}
