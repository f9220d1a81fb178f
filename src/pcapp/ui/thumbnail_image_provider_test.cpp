#include "pcapp/ui/thumbnail_image_provider.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <memory>
#include <string>
#include <vector>

#include "pcapp/library/event.h"
#include "pcapp/library/library.h"
#include "pcapp/library/library_db_thread.h"
#include "pcapp/library/library_test_support.h"
#include "pcapp/ui/thumbnail_test_support.h"
#include "util/util_test_support.h"

namespace fs = std::filesystem;
using ThumbnailTest::PictureFixture;
using ThumbnailTest::WriteJpeg;

namespace {

// Masks the alpha away so that the result compares with the plain RGB constants below. The image
// must not be null: even (0, 0) would lie outside it.
QRgb Centre(const QImage& image) { return image.pixel(image.width() / 2, image.height() / 2) & 0xffffffu; }

// JPEG does not keep colours exactly, so a channel may be off by up to 23. The constants below
// differ by 255 in at least one channel, so no colour passes for another.
bool NearRgb(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) < 24 && std::abs(qGreen(a) - qGreen(b)) < 24 &&
         std::abs(qBlue(a) - qBlue(b)) < 24;
}

constexpr QRgb kRedRgb = 0xff0000u;
constexpr QRgb kBlueRgb = 0x0000ffu;
constexpr QRgb kBlack = 0x000000u;

class ProviderTest : public PictureFixture {
 protected:
  void SetUp() override {
    PictureFixture::SetUp();
    // The lambda reads `score` when it is called, so a value set in the middle of a test counts
    // from the next request on.
    provider = std::make_unique<ThumbnailImageProvider>(library.get(), [this](const fs::path& stack) {
      measured.push_back(stack);
      return score;
    });
    // The spy records an emission at once, on the emitting thread, so a test can read the count as
    // soon as a direct request returns.
    requests = std::make_unique<QSignalSpy>(provider.get(), &ThumbnailImageProvider::GenerateThumbnail);
  }

  QImage Request(const QString& id, QSize requested = QSize()) {
    // A size that no image can have: if the provider wrote any real size to it, the check below
    // would show it.
    QSize out(-7, -7);
    QImage image = provider->requestImage(id, &out, requested);
    EXPECT_EQ(out, QSize(-7, -7)) << "the size out-parameter is left untouched";
    return image;
  }

  std::unique_ptr<ThumbnailImageProvider> provider;
  std::unique_ptr<QSignalSpy> requests;
  // One entry per measurement, in call order; its size tells whether a request measured at all.
  std::vector<fs::path> measured;
  // A power of two, so it is exact as a float and reads back from the database as the text 0.25.
  float score = 0.25f;
};

TEST_F(ProviderTest, IdsParseStrictly) {
  const PictureHandle p = NewPicture();
  WriteJpeg(p->GetThumbnailPath(), kRedRgb);
  // Without a stack the provider would ask for processing, and the count of 0 after the loop would
  // not hold.
  WriteStack(*p, "-stk.lfp", 10);
  const QString pid = QString::number(p->GetPid());
  struct Case {
    QString id;
    bool served;
  };
  // The id ends at the first "#", so "#x#y" after the pid is still served. "99999999999" does not
  // fit in an int, and the last id has no ASCII character in it.
  const std::vector<Case> cases = {
      {pid, true},           {pid + "#3", true},      {pid + "#", true},        {pid + "#x#y", true},
      {"x#1", false},        {"", false},             {"#3", false},            {pid + "x", false},
      {" " + pid, false},    {pid + " ", false},      {"+" + pid, false},       {"99999999999", false},
      {"0x10", false},       {pid + ".0", false},     {QString::fromUtf8("\xd9\xa1\xd9\xa2"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id.toStdString());
    const QImage image = Request(c.id);
    if (c.served) {
      ASSERT_EQ(image.size(), QSize(300, 300));
      EXPECT_TRUE(NearRgb(Centre(image), kRedRgb));
    } else {
      // An id that does not parse gives a null image, unlike a well-formed number without a
      // picture, which gets the placeholder.
      EXPECT_TRUE(image.isNull());
    }
  }
  EXPECT_EQ(requests->count(), 0);
  EXPECT_EQ(ThumbnailImageProvider::ParsePid("12#3"), 12);
  // A minus sign parses although a plus sign is refused above.
  EXPECT_EQ(ThumbnailImageProvider::ParsePid("-4"), -4);
  EXPECT_EQ(ThumbnailImageProvider::ParsePid("2147483647"), 2147483647);
  EXPECT_FALSE(ThumbnailImageProvider::ParsePid("2147483648"));

  // A number without a picture: the black placeholder, and nothing asked.
  const QImage unknown = Request("98765");
  EXPECT_EQ(unknown.size(), QSize(2, 2));
  EXPECT_EQ(unknown.format(), QImage::Format_RGB32);
  // Compared exactly and with its alpha, since the placeholder never went through JPEG: it must be
  // opaque black.
  EXPECT_EQ(unknown.pixel(1, 1), 0xff000000u);
  EXPECT_EQ(requests->count(), 0);
}

// Which file serves, whether processing is asked for, and whether the next
// processing starts from the raw light field (engine version 0).
TEST_F(ProviderTest, FilesFallBackAndMissingOnesAskForProcessing) {
  enum Thumb { none, jpeg, truncated, png, empty };
  struct Case {
    const char* what;
    Thumb thumb;
    bool lowRes;
    qint64 stack;  // -1: no stack file
    bool processing;
    bool broken;
    std::string filter;
    qint64 plainStack;  // with a filter: the plain stack, -1 none
    QRgb shows;
    // How many times GenerateThumbnail must be emitted for the one request.
    int asked;
    // Each picture starts at version 5, so 0 here means that the request reset it.
    int versionAfter;
  };
  // A missing or unusable file brings one request and resets the version to 0. A picture already
  // in processing is asked for too, even with all files there, but keeps its 5. A broken one
  // neither asks nor resets. With a filter, a missing filtered stack still asks, but a plain stack
  // that is not empty keeps the version: a plain size of 10 leaves 5, while 0 or -1 gives 0.
  const std::vector<Case> cases = {
      {"all there", jpeg, true, 10, false, false, "", -1, kRedRgb, 0, 5},
      {"all there while processing", jpeg, true, 10, true, false, "", -1, kRedRgb, 1, 5},
      {"no stack", jpeg, true, -1, false, false, "", -1, kRedRgb, 1, 0},
      {"an empty stack", jpeg, false, 0, false, false, "", -1, kRedRgb, 1, 0},
      {"no stack while processing", jpeg, false, -1, true, false, "", -1, kRedRgb, 1, 5},
      {"only the low-resolution file", none, true, 10, false, false, "", -1, kBlueRgb, 1, 0},
      {"a truncated thumbnail", truncated, true, 10, false, false, "", -1, kBlueRgb, 1, 0},
      {"a PNG under the JPEG name", png, true, 10, false, false, "", -1, kBlueRgb, 1, 0},
      {"an empty thumbnail file", empty, false, 10, false, false, "", -1, kBlack, 1, 0},
      {"nothing at all", none, false, -1, false, false, "", -1, kBlack, 1, 0},
      {"broken, nothing at all", none, false, -1, false, true, "", -1, kBlack, 0, 5},
      {"broken, low-resolution file", none, true, -1, false, true, "", -1, kBlueRgb, 0, 5},
      {"filtered stack missing, plain stack there", jpeg, false, -1, false, false, "Mono", 10, kRedRgb, 1, 5},
      {"filtered stack missing, plain stack empty", jpeg, false, -1, false, false, "Mono", 0, kRedRgb, 1, 0},
      {"filtered stack missing, no plain stack", jpeg, false, -1, false, false, "Mono", -1, kRedRgb, 1, 0},
      {"filtered stack there", jpeg, false, 10, false, false, "Mono", 10, kRedRgb, 0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PictureHandle p = NewPicture();
    p->SetPostFilter(c.filter);
    p->SetLfeMajorVersion(5);
    p->SetProcessing(c.processing);
    p->SetBroken(c.broken);
    const fs::path thumb = p->GetThumbnailPath();
    switch (c.thumb) {
      case none:
        break;
      case jpeg:
        WriteJpeg(thumb, kRedRgb);
        break;
      case truncated: {
        WriteJpeg(thumb, kRedRgb);
        // The first half still begins like a JPEG, so a look at the signature alone would accept
        // it.
        fs::resize_file(thumb, fs::file_size(thumb) / 2);
        break;
      }
      case png: {
        QImage image(300, 300, QImage::Format_RGB32);
        image.fill(QColor(kRedRgb | 0xff000000u));
        // The format is named because the path's suffix would otherwise choose it. The picture is
        // red like the good thumbnail, so loading it by mistake would show red where the case
        // expects blue.
        ASSERT_TRUE(image.save(QString::fromStdString(thumb.string()), "png"));
        break;
      }
      case empty:
        UtilTest::WriteFile(thumb, "");
        break;
    }
    if (c.lowRes) WriteJpeg(p->GetLowResThumbnailPath(), kBlueRgb);
    // A picture with a filter is served by a stack of another name, so the plain stack is written
    // separately below.
    const std::string current = c.filter.empty() ? "-stk.lfp" : "-fstk.lfp";
    if (c.stack >= 0) WriteStack(*p, current, c.stack);
    if (!c.filter.empty() && c.plainStack >= 0) WriteStack(*p, "-stk.lfp", c.plainStack);

    // The spy lives through all the cases; clearing it makes the count belong to this one.
    requests->clear();
    const QImage image = Request(QString::number(p->GetPid()));
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(NearRgb(Centre(image), c.shows)) << std::hex << Centre(image);
    // Stops here on a wrong count, since the lines below read the first entry.
    ASSERT_EQ(requests->count(), c.asked);
    if (c.asked) {
      EXPECT_EQ(requests->at(0).at(0).toInt(), p->GetPid());
    }
    // Read straight after the request, so the reset must be done before requestImage returns.
    EXPECT_EQ(p->GetLfeMajorVersion(), c.versionAfter);
  }
}

TEST_F(ProviderTest, ARequestedSizeIsServedExactly) {
  const PictureHandle p = NewPicture();
  WriteJpeg(p->GetThumbnailPath(), kRedRgb);
  WriteStack(*p, "-stk.lfp", 10);
  const QString id = QString::number(p->GetPid());
  struct Case {
    QSize requested;
    QSize served;
  };
  // Both sides must be above 0, so 24 x 0 serves the full 300 x 300. The aspect ratio is not kept
  // (150 x 40 from a square), and a larger size scales up.
  const std::vector<Case> cases = {
      {QSize(), QSize(300, 300)},      {QSize(0, 0), QSize(300, 300)},  {QSize(24, 0), QSize(300, 300)},
      {QSize(-1, 24), QSize(300, 300)}, {QSize(24, 24), QSize(24, 24)}, {QSize(150, 40), QSize(150, 40)},
      {QSize(600, 600), QSize(600, 600)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.requested.width() << "x" << c.requested.height());
    const QImage image = Request(id, c.requested);
    EXPECT_EQ(image.size(), c.served);
    EXPECT_TRUE(NearRgb(Centre(image), kRedRgb));
  }
  // The placeholder of a picture without files is scaled the same way.
  const PictureHandle bare = NewPicture();
  EXPECT_EQ(Request(QString::number(bare->GetPid()), QSize(24, 24)).size(), QSize(24, 24));
}

TEST_F(ProviderTest, TheDepthScoreIsMeasuredAndStoredOnce) {
  const PictureHandle p = NewStoredPicture();
  WriteJpeg(p->GetThumbnailPath(), kRedRgb);
  WriteStack(*p, "-stk.lfp", 10);
  const QString id = QString::number(p->GetPid());

  // Every write of the picture's row counted.
  LibraryTest::Drain(*library);
  // The drain comes before the trigger so that writes still queued from the set-up are not counted
  // as the provider's.
  LibraryTest::RunSqlite(DbPath(), "CREATE TABLE row_writes(pid); CREATE TRIGGER row_written AFTER UPDATE ON pictures "
                                   "BEGIN INSERT INTO row_writes VALUES(NEW.pid); END;");
  score = -1;  // cannot be measured: nothing stored, asked again next time
  Request(id);
  Request(id);
  ASSERT_EQ(measured.size(), 2u);
  EXPECT_EQ(measured[0], p->GetStackPath());
  // A negative score means not measured yet, which is why the second request measured again.
  EXPECT_LT(p->GetDepthScore(), 0);
  LibraryTest::Drain(*library);
  EXPECT_EQ(LibraryTest::RunSqlite(DbPath(), "SELECT count(*) FROM row_writes;"), "0\n");

  score = 0.25f;
  Request(id);
  Request(id, QSize(24, 24));
  // Two failed measurements and one good one: the second request of this pair finds the stored
  // score and does not measure, whatever size it asks for.
  EXPECT_EQ(measured.size(), 3u);
  EXPECT_FLOAT_EQ(p->GetDepthScore(), 0.25f);
  LibraryTest::Drain(*library);
  EXPECT_EQ(LibraryTest::RunSqlite(DbPath(), "SELECT depthscore FROM pictures WHERE pid = " +
                                                 std::to_string(p->GetPid()) + ";"),
            "0.25\n");

  // Neither a broken picture nor one without a stack is measured.
  const PictureHandle broken = NewStoredPicture();
  WriteJpeg(broken->GetThumbnailPath(), kRedRgb);
  // The stack is there, so only the broken flag can hold the measurement back.
  WriteStack(*broken, "-stk.lfp", 10);
  broken->SetBroken(true);
  const PictureHandle stackless = NewStoredPicture();
  WriteJpeg(stackless->GetThumbnailPath(), kRedRgb);
  Request(QString::number(broken->GetPid()));
  Request(QString::number(stackless->GetPid()));
  EXPECT_EQ(measured.size(), 3u);
}

TEST_F(ProviderTest, PixmapsChooseTheSameFilesWithoutSideEffects) {
  const PictureHandle p = NewPicture();
  // A version other than 0, so that a reset would show at the end of the test.
  p->SetLfeMajorVersion(5);
  WriteJpeg(p->GetLowResThumbnailPath(), kBlueRgb);
  QSize out(-7, -7);
  const QPixmap low = provider->requestPixmap(QString::number(p->GetPid()) + "#2", &out, QSize(30, 20));
  EXPECT_EQ(out, QSize(-7, -7));
  EXPECT_EQ(low.size(), QSize(30, 20));
  EXPECT_TRUE(NearRgb(Centre(low.toImage()), kBlueRgb));

  WriteJpeg(p->GetThumbnailPath(), kRedRgb);
  // The thumbnail written after the first call is picked up by the next one: the choice is made
  // anew per request.
  EXPECT_TRUE(NearRgb(Centre(provider->requestPixmap(QString::number(p->GetPid()), &out, QSize()).toImage()), kRedRgb));

  const PictureHandle bare = NewPicture();
  EXPECT_EQ(provider->requestPixmap(QString::number(bare->GetPid()), &out, QSize()).size(), QSize(2, 2));
  EXPECT_TRUE(provider->requestPixmap("x", &out, QSize()).isNull());
  // None of these pictures has a stack, which would make requestImage ask for processing.
  EXPECT_EQ(requests->count(), 0);
  EXPECT_TRUE(measured.empty());
  EXPECT_EQ(p->GetLfeMajorVersion(), 5);
}

// An asynchronous QML image asks on the engine's loading thread; the request
// for processing arrives on this thread through a queued connection.
TEST_F(ProviderTest, AnAsynchronousImageLoadsOnTheEnginesThread) {
  const PictureHandle p = NewPicture();
  WriteJpeg(p->GetLowResThumbnailPath(), kBlueRgb);
  QQmlEngine engine;
  // A provider of its own, since the engine deletes the one it is given and the fixture's belongs
  // to a unique_ptr. The measurement may be empty because this picture has no stack to measure.
  auto* served = new ThumbnailImageProvider(library.get(), {});
  std::vector<int> asked;
  // `served` is also the context object: it lives on this thread, so the queued call waits for
  // this thread's event loop.
  QObject::connect(served, &ThumbnailImageProvider::GenerateThumbnail, served, [&](int pid) {
    EXPECT_EQ(QThread::currentThread(), qApp->thread());
    asked.push_back(pid);
  }, Qt::QueuedConnection);
  engine.addImageProvider("thumbnail", served);  // the engine owns it
  QQmlComponent component(&engine);
  component.setData(QStringLiteral("import QtQuick\nImage { asynchronous: true; source: \"image://thumbnail/%1#1\" }")
                        .arg(p->GetPid())
                        .toUtf8(),
                    QUrl());
  // Declared after the engine, so the item goes first, while the engine and its provider still
  // exist.
  std::unique_ptr<QObject> image(component.create());
  ASSERT_TRUE(image) << component.errorString().toStdString();
  ASSERT_TRUE(ThumbnailTest::WaitUntil([&] { return image->property("status").toInt() == 1; }));  // Ready
  // The QML sets no source size, so the file comes at its full size.
  EXPECT_EQ(image->property("sourceSize").toSize(), QSize(300, 300));
  // A wait of its own, as the queued request need not have arrived when the image turns ready.
  ASSERT_TRUE(ThumbnailTest::WaitUntil([&] { return !asked.empty(); }));
  EXPECT_EQ(asked, std::vector<int>{p->GetPid()});
}

}  // namespace
