/*
 * Checks that the engine's exception carries its text unchanged through copying, assignment and
 * Throw, and that the version functions report fixed values. The texts are written out here
 * instead of being taken from the catalogue, so any edit to a listed catalogue text fails.
 */
#include "lfe/foundation/exception.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lfe/foundation/messages.h"
#include "lfe/foundation/version.h"

namespace LFE {
namespace {

TEST(LightfieldExceptionTest, KeepsItsTextThroughCopiesAndAssignment) {
  auto original = std::make_unique<LightfieldException>(Msg::kBufferSizeMismatch0008);
  EXPECT_STREQ(original->what(), "Buffer size mismatch (0008)");
  EXPECT_EQ(original->Message(), "Buffer size mismatch (0008)");

  LightfieldException copy(*original);
  // Destroying the source first shows that the copy does not depend on the original's storage.
  original.reset();
  EXPECT_STREQ(copy.what(), "Buffer size mismatch (0008)");
  EXPECT_EQ(copy.Message(), "Buffer size mismatch (0008)");

  // Starts with a different text, so the assignment must replace both the base class's text and
  // the stored message.
  LightfieldException other(Msg::kInvalidMatrixSize0107);
  other = copy;
  EXPECT_STREQ(other.what(), "Buffer size mismatch (0008)");
  EXPECT_EQ(other.Message(), "Buffer size mismatch (0008)");
}

TEST(LightfieldExceptionTest, RaisesTheCatalogueTextsExactly) {
  struct Case {
    const char* message;
    const char* text;
  };
  // Spelling and spacing count, including the two spaces before (0014) and (0049). The number
  // alone does not identify a text, since 0011 and 0106 each occur twice.
  const Case cases[] = {
      {Msg::kInvalidImaegFormat0011, "Invalid imaeg format (0011)"},
      {Msg::kInvalidColorValue0011, "Invalid color value (0011)"},
      {Msg::kInvalidLighfield0121, "Invalid lighfield (0121)"},
      {Msg::kInvalidLightfield0122, "Invalid lightfield (0122)"},
      {Msg::kBufferSizeMismatch0014, "Buffer size mismatch  (0014)"},
      {Msg::kParsingError0049, "Parsing error  (0049)"},
      {Msg::kIoError0106, "I/O error (0106)"},
      {Msg::kBufferOverflowError0106, "Buffer overflow error (0106)"},
      {Msg::kTheSpecifiedFilterTypeIsNotSupported0089, "The specified filter type is not supported (0089)"},
      {Msg::kInvalidSettingsH264OutVideoChkSettingsFailed, "Invalid settings, h264OutVideoChkSettings failed"},
      {Msg::kInvalidTaskType, "Invalid task type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      Throw(c.message);
      // Reached only if Throw returns; without it a Throw that did nothing would pass.
      FAIL() << "nothing raised";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), c.text);
      // Must come before the reference cast below, which would itself throw std::bad_cast for
      // another exception type.
      ASSERT_NE(dynamic_cast<const LightfieldException*>(&e), nullptr);
      EXPECT_EQ(dynamic_cast<const LightfieldException&>(e).Message(), c.text);
    }
  }
}

TEST(EngineVersionTest, ReportsVersionElevenZeroAndABuildId) {
  EXPECT_EQ(GetEngineVersionMajor(), 11);
  EXPECT_EQ(GetEngineVersionMinor(), 0);
  EXPECT_EQ(GetEngineVersionString(), "Kelvo Lightfield Engine 11.000000");
  EXPECT_EQ(GetEngineVersionString().size(), 33u);
  const std::string id = GetEngineBuildId();
  EXPECT_EQ(id.size(), 40u);
  // Accepts lowercase hexadecimal digits only. An empty id would also pass this search, which is
  // why the length is checked as well.
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
}

}  // namespace
}  // namespace LFE
