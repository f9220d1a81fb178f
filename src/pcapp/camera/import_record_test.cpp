/*
 * Checks the import record's rules with tables of cases and the preview conversion against an
 * independent program. A fake camera serves files from a map by file type, and a type left out of
 * the map makes the read fail, which is how unreadable metadata is played. The conversion test
 * writes a generated preview to a temporary folder, runs the Python oracle on it and compares its
 * RGB bytes with the image pixel by pixel.
 */
#include "pcapp/camera/import_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pcapp/camera/camera_test_support.h"
#include "pcapp/camera/camera_thread_test_support.h"
#include "util/util_test_support.h"

namespace {

using CameraImport::ImportRecord;
using CameraTest::FixedFileCamera;

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(ImportRecordTest, TheImportIdentityIsTheQuickIdElseTheFirstDerivation) {
  struct Case {
    const char* text;  // nullptr: the camera cannot read the file
    std::string id;
  };
  // The rows cover the quick id winning, the fallback when it is missing or a number, and then the
  // ways the fallback itself fails: an empty array, an element that is no text, no array at all,
  // and texts that are no JSON object.
  const Case cases[] = {
      {R"({"image": {"uniqueIdQuick": "q1"}, "master": {"picture": {"derivationArray": ["d1"]}}})", "q1"},
      {R"({"image": {"uniqueIdQuick": 7}, "master": {"picture": {"derivationArray": ["d1", "d2"]}}})", "d1"},
      {R"({"image": {}, "master": {"picture": {"derivationArray": ["d1"]}}})", "d1"},
      {R"({"master": {"picture": {"derivationArray": []}}})", ""},
      {R"({"master": {"picture": {"derivationArray": [{"id": "x"}]}}})", ""},
      {R"({"master": {"picture": {"derivationArray": "d1"}}})", ""},
      {R"({"image": "q1"})", ""},
      {R"(["q1"])", ""},
      {"not json", ""},
      {"", ""},
      {nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(unreadable)");
    auto camera = std::make_shared<FixedFileCamera>();
    if (c.text) camera->files[kPictureTxt] = Bytes(c.text);
    const ImportRecord record(PictureEntry{}, camera);
    EXPECT_EQ(record.UniqueId(), c.id);
    EXPECT_EQ(record.metadataText, c.text ? c.text : "");
    // An empty file and an unreadable one give the same id and text; this flag is what tells them
    // apart.
    EXPECT_EQ(record.metadataReadFailed, c.text == nullptr);
  }
}

TEST(ImportRecordTest, OnlyPicturesTheLibraryHoldsWhollyMayBeDeletedFromTheCamera) {
  struct Case {
    bool imported, readFailed, raw, deletable;
  };
  // The first row meets all the conditions and the others break one each, so a failing row points
  // at its condition.
  const Case cases[] = {{true, false, true, true},
                        {false, false, true, false},
                        {true, true, true, false},
                        {true, false, false, false}};
  for (const Case& c : cases) {
    auto camera = std::make_shared<FixedFileCamera>();
    // The content does not matter here, as long as the read succeeds.
    if (!c.readFailed) camera->files[kPictureTxt] = Bytes("{}");
    PictureEntry entry;
    // Values are stored at the file type minus one; nonzero means the camera has that file.
    entry.values[kPictureRaw - 1] = c.raw ? 1 : 0;
    ImportRecord record(entry, camera);
    record.imported = c.imported;
    EXPECT_EQ(record.MayBeDeletedFromCamera(), c.deletable)
        << c.imported << c.readFailed << c.raw;
  }
}

TEST(LocalPictureFileNameTest, TheCamerasPrefixCannotNameAnotherFolder) {
  struct Case {
    std::string prefix;
    std::uint32_t number;
    std::string name;
  };
  // The number is padded to four digits but not cut, so 12345 stays whole. Eight P's fill the
  // prefix array and leave no room for a NUL.
  const Case cases[] = {
      {"IMG_", 42, "IMG_0042.lfp"},       {"a-b_C", 12345, "a-b_C12345.lfp"}, {"../", 1, "___0001.lfp"},
      {"/", 1, "_0001.lfp"},             {"..", 1, "__0001.lfp"},          {"a\\b", 7, "a_b0007.lfp"},
      {"x y.z", 7, "x_y_z0007.lfp"},     {"\xc3\xa9", 7, "__0007.lfp"},    {"", 9, "0009.lfp"},
      {std::string(8, 'P'), 1, "PPPPPPPP0001.lfp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    PictureEntry entry;
    // The array holds 8 characters; a shorter prefix is ended by the zeros left behind it.
    std::copy_n(c.prefix.begin(), std::min<std::size_t>(c.prefix.size(), 8), entry.identity.filePrefix.begin());
    entry.identity.fileNumber = c.number;
    EXPECT_EQ(CameraImport::LocalPictureFileName(entry), c.name);
  }
}

TEST(YuvPreviewToImageTest, PixelsAreThoseOfTheNumpyOracle) {
  // Row 0 black and row 1 white (Y 16 and 235 without colour), the rest of
  // every value in turn, so that every Y, U and V meets the conversion.
  std::vector<std::uint8_t> preview(32768);
  // Even bytes are Y and odd bytes are U or V, where 128 means no colour.
  for (std::size_t i = 0; i < 256; ++i) preview[i] = i % 2 == 0 ? 16 : 128;
  for (std::size_t i = 256; i < 512; ++i) preview[i] = i % 2 == 0 ? 235 : 128;
  std::uint32_t state = 12345;
  for (std::size_t i = 512; i < preview.size(); ++i) {
    state = state * 1103515245u + 12345u;
    // Rows 2 and 3 count through 0 to 255 twice. After them come the generator's upper bits, since
    // its low bits repeat after short periods; the fixed start value gives the same preview on
    // each run.
    preview[i] = static_cast<std::uint8_t>(i < 1024 ? i : state >> 16);
  }
  UtilTest::TempDir dir;
  UtilTest::WriteFile(dir.Path() / "preview.128", std::string(preview.begin(), preview.end()));
  CameraThreadTest::Run({KELVO_PYTHON3, KELVO_YUV_ORACLE, (dir.Path() / "preview.128").string(),
                         (dir.Path() / "rgb").string()});
  const std::string expected = UtilTest::ReadFile(dir.Path() / "rgb");
  // Stops the test when the oracle's output is short, because the loop below reads it by raw
  // pointer.
  ASSERT_EQ(expected.size(), 128u * 128 * 3);

  const QImage image = CameraImport::YuvPreviewToImage(preview);
  ASSERT_EQ(image.size(), QSize(128, 128));
  int mismatches = 0;
  for (int y = 0; y < 128; ++y) {
    for (int x = 0; x < 128; ++x) {
      const QRgb pixel = image.pixel(x, y);
      const auto* want = reinterpret_cast<const unsigned char*>(expected.data()) + 3 * (y * 128 + x);
      if (qAlpha(pixel) != 255 || qRed(pixel) != want[0] || qGreen(pixel) != want[1] || qBlue(pixel) != want[2]) {
        // Five failures are enough to see a pattern; the counting goes on, and the total is
        // reported after the loops.
        if (++mismatches <= 5) ADD_FAILURE() << "pixel " << x << "," << y;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
  // These two pixels are checked against fixed values, so they hold without the oracle.
  EXPECT_EQ(image.pixel(0, 0), qRgb(0, 0, 0));
  EXPECT_EQ(image.pixel(127, 1), qRgb(255, 255, 255));
}

TEST(YuvPreviewToImageTest, AnyOtherSizeGivesANullImage) {
  // Includes the sizes one byte either side of 32,768, and its double, which must not be read as
  // one preview with bytes left over.
  for (const std::size_t size : {0, 1, 32767, 32769, 65536}) {
    SCOPED_TRACE(size);
    EXPECT_TRUE(CameraImport::YuvPreviewToImage(std::vector<std::uint8_t>(size, 128)).isNull());
  }
}

}  // namespace
