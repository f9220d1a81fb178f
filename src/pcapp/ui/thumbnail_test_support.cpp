/*
 * Sets up a temporary library with one story for each test and gives helpers to fill it. SetUp
 * must run first, because the picture makers use its story and import group. WriteStack then takes
 * its location from a picture they return. WaitUntil keeps the calling thread's events flowing
 * while a test waits for a result.
 */
#include "pcapp/ui/thumbnail_test_support.h"

#include <QColor>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QThread>

#include "pcapp/library/library.h"
#include "pcapp/library/library_db_thread.h"
#include "pcapp/library/library_test_support.h"

namespace fs = std::filesystem;

namespace ThumbnailTest {

void WriteJpeg(const fs::path& path, QRgb colour, int side) {
  fs::create_directories(path.parent_path());
  QImage image(side, side, QImage::Format_RGB32);
  image.fill(QColor::fromRgb(colour | 0xff000000u));
  // A failed save ends only this function, so the calling test is marked failed but runs on.
  ASSERT_TRUE(image.save(QString::fromStdString(path.string()), "jpg", 100)) << path;
}

bool WaitUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // processEvents returns at once when nothing is pending, so the sleep keeps the loop from
    // spinning.
    QThread::msleep(1);
  }
  return true;
}

void PictureFixture::SetUp() {
  library = std::make_unique<Library>(dir.Path(), LibraryTest::FakeMetadataReader);
  LibraryTest::Drain(*library);
  gid = library->GetDbThread().CreateImportGroup();
  story = EventHandle(new Event(library.get()));
  story->SetTitle("Trip");
}

void PictureFixture::TearDown() {
  // The story was built on a raw pointer to the library, so its handle goes first.
  story.reset();
  if (library) LibraryTest::Drain(*library);
  library.reset();
}

PictureHandle PictureFixture::NewPicture(bool starred) {
  // The counter rises before use, giving IMG_1.lfp, then IMG_2.lfp, with no repeats within a
  // fixture.
  const std::string name = "IMG_" + std::to_string(++files) + ".lfp";
  const PictureHandle picture(new Picture(story.get(), gid, name, starred, 0));
  fs::create_directories(picture->GetLfpPath().parent_path());
  return picture;
}

PictureHandle PictureFixture::NewStoredPicture(bool starred) {
  const PictureHandle picture = NewPicture(starred);
  // Must come before Save, which stores nothing for a picture still importing.
  picture->MarkImported();
  picture->Save();
  LibraryTest::Drain(*library);
  return picture;
}

void PictureFixture::WriteStack(const Picture& picture, const std::string& ending, std::uintmax_t size) {
  const fs::path lfp = picture.GetLfpPath();
  // stem() drops the extension, so IMG_1.lfp with ending "_a.bin" gives IMG_1_a.bin.
  const fs::path stack = lfp.parent_path() / (lfp.stem().string() + ending);
  UtilTest::WriteFile(stack, std::string(size, 'x'));
}

fs::path PictureFixture::DbPath() const { return dir.Path() / "library.db"; }

}  // namespace ThumbnailTest
