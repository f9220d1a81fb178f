/*
 * Writes small light-field files into a temporary folder and checks what comes back from them,
 * first from the file reader directly and then through a whole library. The direct test covers one
 * good file and three that fail. The library test lets a rebuild find the same good picture and
 * compares the finished database row, so it also covers the step from the parsed values to the
 * stored columns.
 */
#include "pcapp/library/picture_metadata.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "lfe/lfp/lfp.h"
#include "lfe/lfp/lfp_blob.h"
#include "lfe/lfp/master_document.h"
#include "pcapp/library/library.h"
#include "pcapp/library/library_test_support.h"
#include "util/util_test_support.h"

namespace {

namespace fs = std::filesystem;

// The camera's metadata of one picture in the current layout.
const std::string kMetadata =
    R"({"master": {"version": {"provisionalDate": "2012-02-14"}, "picture": {"frameArray": [{"frame": {"metadata": {
    "image": {"orientation": 6, "width": 3280, "height": 3280},
    "devices": {"clock": {"zuluTime": "2012-03-05T10:20:30.000Z"}, "sensor": {"iso": 400, "pixelPitch": 1.4e-6},
                "lens": {"fNumber": 2.0, "focalLength": 0.0064}, "shutter": {"frameExposureDuration": 0.01}},
    "modes": {"creative": "tap", "isoMode": "manual", "exposureDurationMode": "auto", "ndFilterSpec": true,
              "overscan": 1.5}}, "privateMetadata": {}}}]}}})";

// The metadata text goes in unchecked, so a container can also be made around text that the parser
// rejects, as words.lfp is.
void WritePicture(const fs::path& path, const std::string& metadata) {
  LFEIO::Lfp lfp(path);
  auto image = std::make_shared<LFEIO::LfpBlob>(0);
  image->Write("raw", 1, 3);
  LFEIO::CreateLfpFromMetadata(lfp, metadata.data(), static_cast<std::uint32_t>(metadata.size()), image);
  lfp.Commit();
}

TEST(PictureMetadataTest, ReadsAPictureFileThroughTheContainerAndTheParser) {
  UtilTest::TempDir dir;
  WritePicture(dir.Path() / "good.lfp", kMetadata);
  WritePicture(dir.Path() / "words.lfp", "a few plain words");
  UtilTest::WriteFile(dir.Path() / "garbage.lfp", "not a light-field container");

  const PictureMetadataReading good = ReadPictureMetadata(dir.Path() / "good.lfp");
  // The message is evaluated only when the expectation fails, which is when the optional holds a
  // value to dereference.
  EXPECT_FALSE(good.error.has_value()) << *good.error;
  const PictureMetadata& m = good.metadata;
  EXPECT_EQ(m.turns, 3);
  EXPECT_EQ(ToStoredDateText(m.captureTime), "2012-03-05T10:20:30");
  EXPECT_EQ(m.iso, 400);
  EXPECT_EQ(m.fNumber, 2.0);
  EXPECT_EQ(m.exposureDuration, 0.01);
  // The field holds a 35 mm equivalent and not the 0.0064 of the metadata, so only its sign is
  // checked.
  EXPECT_GT(m.focalLength, 0.0f);
  EXPECT_TRUE(m.creativeMode);
  EXPECT_TRUE(m.manualIsoMode);
  EXPECT_FALSE(m.manualExposureMode);
  EXPECT_TRUE(m.ndFilter);
  EXPECT_EQ(m.overscan, 1.5f);

  // One failure for each stage: contents that do not parse, a file that is no container, and no
  // file.
  for (const char* name : {"words.lfp", "garbage.lfp", "missing.lfp"}) {
    SCOPED_TRACE(name);
    const PictureMetadataReading bad = ReadPictureMetadata(dir.Path() / name);
    EXPECT_TRUE(bad.error.has_value());
    EXPECT_EQ(bad.metadata.iso, 0);
    EXPECT_FALSE(bad.metadata.captureTime.isValid());
    EXPECT_FALSE(bad.metadata.ndFilter);
  }
}

// The library's own reader, from the rebuild of a library to the row.
TEST(PictureMetadataTest, RestoredPicturesCarryTheirFilesMetadata) {
  UtilTest::TempDir dir;
  for (int start = 0; start < 2; ++start) {
    Library library(dir.Path());
    LibraryTest::Drain(library);
  }
  // Without its database the next start has to rebuild the row from the picture file.
  fs::remove(dir.Path() / "library.db");
  fs::create_directories(dir.Path() / "images" / "01");
  WritePicture(dir.Path() / "images" / "01" / "picture0001.lfp", kMetadata);
  {
    // The scope ends the library before the query below opens its database.
    Library library(dir.Path());
    LibraryTest::Drain(library);
  }
  EXPECT_EQ(LibraryTest::QueryRows(dir.Path() / "library.db",
                                   "SELECT turns, date, iso, fnumber, shutterspeed, creativemode FROM pictures;"),
            std::vector<std::string>{"3|2012-03-05T10:20:30|400|2.0|0.01|1"});
}

}  // namespace
