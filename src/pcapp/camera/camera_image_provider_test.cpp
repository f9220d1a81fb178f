/*
 * Checks the provider twice: by direct calls, covering numbering, id parsing and reported sizes,
 * and through a real QML window, covering registration and drawing. The window test stores two
 * previews, loads one existing and one unknown URL, waits for both to settle and then compares
 * pixels of the grabbed window.
 */
#include "pcapp/camera/camera_image_provider.h"

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <memory>

#ifdef KELVO_ASAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

QImage Filled(QRgb colour, int width = 128, int height = 128) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

TEST(CameraImageProviderTest, ImagesAreNumberedFromZeroAndOnlyThoseNamedAreServed) {
  CameraImageProvider provider;
  EXPECT_EQ(provider.AddImage(Filled(qRgb(255, 0, 0))), "image://camera/0");
  EXPECT_EQ(provider.AddImage(Filled(qRgb(0, 255, 0), 16, 8)), "image://camera/1");
  // A null image takes a number too, so id 2 is a stored null image while id 3 lies past the end.
  EXPECT_EQ(provider.AddImage(QImage()), "image://camera/2");
  struct Case {
    const char* id;
    QSize size;  // 0 x 0: a null image
  };
  const QSize none(0, 0);
  // "01" parses as 1 and "1#2" stops at the #, so both give the 16 x 8 image; the twenty nines
  // overflow 64 bits and give a null one.
  const Case cases[] = {{"0", {128, 128}}, {"1", {16, 8}}, {"01", {16, 8}}, {"1#2", {16, 8}},
                        {"2", none},       {"3", none},    {"-1", none},    {"", none},
                        {"x", none},       {" 1", none},   {"99999999999999999999", none}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // No image has this size, so a request that left it unwritten would fail the comparison below.
    QSize size(-5, -5);
    const QImage image = provider.requestImage(c.id, &size, QSize(10, 10));
    EXPECT_EQ(image.size(), c.size);
    EXPECT_EQ(size, image.size());
    const QPixmap pixmap = provider.requestPixmap(c.id, &size, QSize());
    EXPECT_EQ(pixmap.size(), image.size());
    EXPECT_EQ(pixmap.isNull(), image.isNull());
  }
  // A null size pointer must be accepted, and the green pixel shows that the right content came
  // back, not just the right size.
  EXPECT_EQ(provider.requestImage("1", nullptr, QSize()).pixel(3, 3), qRgb(0, 255, 0));
}

TEST(CameraImageProviderTest, QmlShowsAStoredPreviewAndFailsOnAnUnknownOne) {
#ifdef KELVO_ASAN
  // The software scene graph keeps the texture of a provider's image in its
  // render context until the process ends, past the leak check.
  __lsan::ScopedDisabler sceneGraphKeepsTextures;
#endif
  QQuickView view;
  CameraImageProvider* provider = CameraImageProvider::Register(view.engine());
  provider->AddImage(Filled(qRgb(10, 20, 30)));
  provider->AddImage(Filled(qRgb(200, 100, 50)));
  QQmlComponent component(view.engine());
  component.setData(R"(
    import QtQuick
    Rectangle {
      width: 256; height: 128; color: "black"
      property alias shown: shown.status
      property alias missing: missing.status
      Image { id: shown; x: 0; width: 128; height: 128; source: "image://camera/1" }
      Image { id: missing; x: 128; width: 128; height: 128; source: "image://camera/7" }
    })",
                    QUrl());
  // setParentItem below sets only the visual parent, so this pointer still owns the item and,
  // declared after the view, destroys it first.
  std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem*>(component.create()));
  ASSERT_TRUE(root) << component.errorString().toStdString();
  root->setParentItem(view.contentItem());
  view.resize(256, 128);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  // Image.Ready and Image.Error, once the engine's image threads answered.
  for (int waited = 0; waited < 10000 && (root->property("shown").toInt() == 2 || root->property("missing").toInt() == 2);
       waited += 10) {
    // Runs the event loop so that the status changes can arrive; 2 is Image.Loading, and the loop
    // gives up after about ten seconds.
    QTest::qWait(10);
  }
  EXPECT_EQ(root->property("shown").toInt(), 1);
  EXPECT_EQ(root->property("missing").toInt(), 3);
  const QImage grabbed = view.grabWindow();
  // The centres of the two halves: the left shows preview 1, the right the black background, since
  // the failed image draws nothing.
  EXPECT_EQ(grabbed.pixel(64, 64), qRgb(200, 100, 50));
  EXPECT_EQ(grabbed.pixel(192, 64), qRgb(0, 0, 0));
}

}  // namespace
