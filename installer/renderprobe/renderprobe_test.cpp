/*
 * Tests the probe from the number formatting up to the built library and command. Buffers are
 * filled with a stale character first, so a write beyond the stated size shows up as a changed
 * character. Expected answers for the export and the command come from calling the probe in this
 * process, so the tests hold on machines with or without a capable adapter, as long as the
 * adapters stay the same meanwhile.
 */
#include "renderprobe/renderprobe.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "renderprobe/answer.h"
#include "renderprobe/vulkan_adapters.h"
#include "util/util_test_support.h"

namespace RenderProbe {
namespace {

constexpr char kStale = '#';

// A variable block of `blockSize` characters, all stale.
std::vector<char> StaleBlock(std::size_t blockSize) { return std::vector<char>(blockSize, kStale); }

// The first `size` characters of the block as written, and whether every
// character after them is still stale.
struct Written {
  std::string text;
  bool restUntouched;
};

// The block must hold at least `size` characters. The search for the NUL stops at `size`, so an
// unterminated variable comes back as `size` characters of text, one more than can be right, and
// the comparison fails.
Written Inspect(const std::vector<char>& block, int size) {
  const std::size_t n = static_cast<std::size_t>(size);
  Written written;
  written.text.assign(block.data(), strnlen(block.data(), n));
  written.restUntouched = true;
  // The NUL closes the text; what follows it inside the variable may stay as it was.
  for (std::size_t i = n; i < block.size(); ++i) written.restUntouched &= block[i] == kStale;
  return written;
}

TEST(RenderProbeAnswerTest, AnswerIsCutToTheStringSize) {
  struct Case {
    std::uint64_t value;
    int size;
    std::string want;
  };
  // The size includes the NUL: 1535 in 4 characters leaves room for "153". The largest 64-bit
  // value has 20 digits, so it is whole at 21 characters and loses its last digit at 20.
  const Case cases[] = {
      {1535, 1, ""},
      {1535, 2, "1"},
      {1535, 4, "153"},
      {1535, 5, "1535"},
      {1535, 1024, "1535"},
      {0, 2, "0"},
      {18446744073709551615u, 20, "1844674407370955161"},
      {18446744073709551615u, 21, "18446744073709551615"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " in " << c.size << " characters");
    std::vector<char> block = StaleBlock(1100);
    WriteAnswer(c.value, c.size, block.data());
    const Written written = Inspect(block, c.size);
    EXPECT_EQ(written.text, c.want);
    EXPECT_TRUE(written.restUntouched);
    EXPECT_EQ(block[c.want.size()], '\0');
  }
}

TEST(RenderProbeAnswerTest, NothingIsWrittenWithoutRoom) {
  // The writer and the export each check the size themselves, so both are called on the same
  // block, which must stay stale throughout.
  for (const int size : {0, -1, -1024}) {
    SCOPED_TRACE(size);
    std::vector<char> block = StaleBlock(16);
    WriteAnswer(1535, size, block.data());
    CheckForDirectX10(nullptr, size, block.data(), nullptr);
    EXPECT_EQ(block, StaleBlock(16));
  }
  // With a null buffer there is nothing to compare; returning without a crash is the test.
  WriteAnswer(1535, 1024, nullptr);
  CheckForDirectX10(nullptr, 1024, nullptr, nullptr);
}

TEST(RenderProbeExportTest, ReplacesTheFirstVariableWithTheAnswer) {
  const std::string answer = std::to_string(ProbeLargestMemoryMiB());
  for (const int size : {1, 2, 5, 1024}) {
    SCOPED_TRACE(testing::Message() << size << " characters");
    // Two variables: the second one must keep its contents.
    std::vector<char> block = StaleBlock(2 * static_cast<std::size_t>(size));
    CheckForDirectX10(nullptr, size, block.data(), nullptr);
    const Written first = Inspect(block, size);
    // A size of 1 leaves the empty text, and substr stops at the answer's end when the size is
    // larger than needed.
    EXPECT_EQ(first.text, answer.substr(0, static_cast<std::size_t>(size - 1)));
    EXPECT_TRUE(first.restUntouched);

    // The variable now holds an answer instead of stale characters; a second call must replace it,
    // not append to it.
    CheckForDirectX10(nullptr, size, block.data(), nullptr);
    const Written second = Inspect(block, size);
    EXPECT_EQ(second.text, first.text);
    EXPECT_TRUE(second.restUntouched);
  }
}

TEST(RenderProbeExportTest, LibraryExportsTheProbeAlone) {
  UtilTest::ChildProcess nm({RENDERPROBE_NM, "-D", "--defined-only", RENDERPROBE_LIBRARY}, {});
  const int status = nm.Wait();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << nm.Errors();
  std::vector<std::string> symbols;
  for (const std::string& line : UtilTest::SplitLines(nm.Output())) {
    std::istringstream fields(line);
    std::string address, type, name;
    // nm prints an address, a type letter and a name per symbol. The address varies between builds
    // and is dropped; T marks a global function.
    fields >> address >> type >> name;
    symbols.push_back(type + " " + name);
  }
  // Compared as a whole list, so an additional exported symbol fails as surely as a missing one.
  EXPECT_EQ(symbols, std::vector<std::string>{"T CheckForDirectX10"});
}

TEST(RenderProbeCommandTest, PrintsOneLineOfDigits) {
  UtilTest::ChildProcess command({RENDERPROBE_COMMAND}, {});
  const int status = command.Wait();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << UtilTest::DescribeWaitStatus(status) << "\n" << command.Errors();
  const std::string& output = command.Output();
  // Ends the test here on empty output, since back() and size() - 1 below need at least one
  // character.
  ASSERT_FALSE(output.empty());
  EXPECT_EQ(output.back(), '\n');
  const std::string digits = output.substr(0, output.size() - 1);
  EXPECT_FALSE(digits.empty());
  // Only the last newline was cut off, so a second line would leave a newline among the digits and
  // be found here.
  EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << output;
  EXPECT_EQ(digits, std::to_string(ProbeLargestMemoryMiB()));
}

}  // namespace
}  // namespace RenderProbe
