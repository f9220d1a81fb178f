/*
 * Builds container bytes field by field without the library's writer, and runs the Python tool as
 * a second reader. FileHeader and Chunk join an 8-byte magic with big-endian numbers; the computed
 * ids do come from the library's SHA-1. DescribeWithPython turns the tool's output into a JSON
 * value for the tests to compare.
 */
#include "lfe/lfp/lfp_test_support.h"

#include <sys/wait.h>

#include "lfe/lfp/chunk_id.h"
#include "util/util_test_support.h"

namespace LfpTest {

std::filesystem::path TestData() { return KELVO_LFP_TESTDATA; }

namespace {

std::string BigEndian(unsigned long long value, int bytes) {
  std::string out(static_cast<std::size_t>(bytes), '\0');
  for (int i = bytes - 1; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<char>(value & 0xFF);
    value >>= 8;
  }
  return out;
}

std::string Magic(char kind) { return std::string("\x89LF", 3) + kind + "\r\n\x1a\n"; }

}  // namespace

std::string Ref(std::string_view bytes) { return LFEIO::ChunkIdText(LFEIO::ComputeSha1Id(bytes.data(), bytes.size())); }

std::string FileHeader(unsigned version, unsigned reserved) {
  return Magic('P') + BigEndian(version, 4) + BigEndian(reserved, 4);
}

std::string ChunkHeader(char kind, unsigned long long length) {
  return Magic(kind) + BigEndian(length, 8) + std::string(80, '\0');
}

std::string Chunk(char kind, std::string_view payload, bool padded, std::string_view id) {
  std::string raw(80, '\0');
  if (id.empty()) {
    const LFEIO::ChunkId computed = LFEIO::ComputeSha1Id(payload.data(), payload.size());
    raw.assign(computed.bytes.begin(), computed.bytes.end());
  } else {
    // An id shorter than the 80-byte field keeps the zeros behind it.
    raw.replace(0, id.size(), id);
  }
  std::string out = Magic(kind) + BigEndian(payload.size(), 8) + raw + std::string(payload);
  // The outer remainder keeps an aligned payload from getting 16 needless zeros: 17 bytes get 15,
  // 32 get none.
  if (padded) out.append((16 - payload.size() % 16) % 16, '\0');
  return out;
}

json::Value DescribeWithPython(const std::filesystem::path& file) {
  UtilTest::ChildProcess python({"python3", (TestData() / "lfp.py").string(), "describe", file.string()}, {});
  const int status = python.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << python.Errors();
  return json::Parse(python.Output());
}

}  // namespace LfpTest
