#pragma once

// Helpers of the picture-file tests: container bytes built by hand, the
// fixtures and the Python reader, and error checks.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "json/json.h"

namespace LfpTest {

// The folder of the generated fixtures and of the Python reader and writer.
std::filesystem::path TestData();

// A file header with the given version and reserved fields.
std::string FileHeader(unsigned version = 1, unsigned reserved = 0);
// One chunk: 'M' master or 'C' content magic (any other letter a wrong
// magic), the payload's id unless one is given, zero padding when asked.
std::string Chunk(char kind, std::string_view payload, bool padded = true, std::string_view id = {});
// The reference (the id as text) by which a master names a blob of these bytes.
std::string Ref(std::string_view bytes);
// A chunk header claiming `length` payload bytes, without any payload.
std::string ChunkHeader(char kind, unsigned long long length);

// The structure the Python reader finds in a file, as a JSON object.
json::Value DescribeWithPython(const std::filesystem::path& file);

// Runs `f`, which must raise an exception of type E whose what() is `text`.
template <typename E>
void ExpectError(const std::function<void()>& f, std::string_view text) {
  try {
    f();
    ADD_FAILURE() << "no exception, expected " << text;
  } catch (const E& e) {
    EXPECT_EQ(std::string_view(e.what()), text);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "another exception: " << e.what() << ", expected " << text;
  }
}

}  // namespace LfpTest
