#pragma once

// Helpers of the thumbnail tests: a library folder with one story whose
// pictures have real file paths, JPEG files of one colour, stack files of a
// given size, and waiting on the event loop.

#include <gtest/gtest.h>

#include <QRgb>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "pcapp/library/event.h"
#include "pcapp/library/picture.h"
#include "util/util_test_support.h"

class Library;

namespace ThumbnailTest {

// Writes a `side` x `side` JPEG of one colour, creating the folder.
void WriteJpeg(const std::filesystem::path& path, QRgb colour, int side = 300);

// Runs the event loop until `done` holds or `ms` pass; answers `done()`.
bool WaitUntil(const std::function<bool()>& done, int ms = 10000);

class PictureFixture : public testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  // A new picture of the story, still importing (Save stores nothing).
  PictureHandle NewPicture(bool starred = false);
  // A new picture that is stored and saves.
  PictureHandle NewStoredPicture(bool starred = false);
  // A file of `size` bytes beside the picture's file, its stem + `ending`.
  void WriteStack(const Picture& picture, const std::string& ending, std::uintmax_t size);
  std::filesystem::path DbPath() const;

  UtilTest::TempDir dir;
  std::unique_ptr<Library> library;
  int gid = 0;
  EventHandle story;
  int files = 0;
};

}  // namespace ThumbnailTest
