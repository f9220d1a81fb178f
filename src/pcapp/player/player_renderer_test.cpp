/*
 * Paints player frames into plain images and checks their pixels, either against frames worked out
 * by an external Python script, against a second paint by another route, or against colours
 * calculated by hand. A test sets up the player's state directly through Rig, or through the
 * public player calls of Fixture, then has the pictures uploaded and a frame drawn. For the
 * script, ExpectOracle writes the inputs and a JSON description into a temporary directory, runs
 * it, and reads back the expected bytes and a mask of the pixels to compare. State has to be set
 * and images uploaded before the frame is painted.
 */
#include "pcapp/player/player_renderer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QTest>
#include <QtMath>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "pcapp/player/internal/player_private.h"
#include "pcapp/player/internal/player_script.h"
#include "pcapp/player/player_test_support.h"
#include "util/log.h"
#include "util/log_test_support.h"
#include "util/util_test_support.h"

using PlayerTest::FakeClock;
using PlayerTest::Fixture;
using PlayerTest::Solid;
using PlayerTest::StackController;

namespace {

// A renderer on its own state, drawing only into images.
struct Rig {
  // The initialisers follow the order of the fields below: the state takes the clock, and the
  // renderer takes the state. Resources that do not depend on a device are made before the device
  // ones.
  Rig() : clock(std::make_shared<FakeClock>()), d(clock, {}), renderer(d, {}) {
    renderer.CreateDeviceIndependentResources();
    renderer.createDeviceResources();
  }

  // A frame of W x H logical pixels at `ratio`.
  QImage Frame(int width, int height, qreal ratio = 1) {
    QImage frame(qRound(width * ratio), qRound(height * ratio), QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(ratio);
    // Magenta is not a colour the expected frames use as background, so a pixel the renderer
    // leaves unpainted shows up as a difference.
    frame.fill(Qt::magenta);
    renderer.paint(frame);
    return frame;
  }

  // Replaces the whole blend and uploads it at once, so a test can call it again between frames to
  // change just the weights.
  void Blend(std::vector<std::pair<QImage, float>> images) {
    d.blendList.entries.clear();
    for (auto& [image, weight] : images) d.blendList.entries.push_back({image, weight, 0});
    renderer.UploadRefocusBlend();
  }

  // Keep these three in this order: members are built from top to bottom and destroyed in reverse,
  // so the renderer goes before the state it works on.
  std::shared_ptr<FakeClock> clock;
  Player::Private d;
  PlayerRenderer renderer;
};

// Every pixel different, in every channel.
QImage Gradient(int width, int height, int seed, QImage::Format format = QImage::Format_RGB32) {
  QImage image(width, height, format);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Red follows x, green follows y and blue mixes both, so a shift, a mirror image or a swap
      // of axes changes the colours. With seed 1 the pixel at (2, 1) is red 19, green 15, blue 20.
      // Different seeds give pictures that can be told apart in a blend, and qRgb makes the pixels
      // opaque.
      image.setPixel(x, y, qRgb((x * 9 + seed) % 256, (y * 13 + 2 * seed) % 256, (x * 5 + y * 7 + 3 * seed) % 256));
    }
  }
  return image;
}

// A flat overlay with a white block in its top-left corner, so that its
// place, size and turn all show.
QImage MarkedOverlay(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  image.fill(qRgba(40, 160, 90, 255));
  // The painter is a temporary that ends with this statement, so the drawing is finished before
  // the image is returned.
  QPainter(&image).fillRect(0, 0, 6, 4, Qt::white);
  return image;
}

// One layer of images over the whole target at their weights.
QJsonObject Group(QJsonArray images, QJsonArray weights, double opacity = 1) {
  // Weights pair with images by position. The callers give the bottom image a weight of 1 even
  // where the player holds less for it, because it is laid down opaque and those above are mixed
  // over it.
  return {{"images", images}, {"weights", weights}, {"opacity", opacity}};
}

// Groups are listed from bottom to top: in a mode fade the layer that is fading in comes last.
QJsonObject Layers(QJsonArray groups) { return {{"kind", "layers"}, {"groups", groups}}; }

// The colour bytes as stored, with alpha 255: a picture image with its alpha
// ignored.
QImage AlphaSet(const QImage& image) {
  // The two 32-bit alpha formats are copied instead of converted, so that no conversion can scale
  // colours by their alpha. A pixel stored as 200, 100, 50 with alpha 0 has to come out as 200,
  // 100, 50 and opaque.
  QImage out = image.format() == QImage::Format_ARGB32 || image.format() == QImage::Format_ARGB32_Premultiplied
                   ? image.copy()
                   : image.convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < out.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x) row[x] |= 0xff000000u;
  }
  // Changes the format label without touching the bytes, which fits because the loop has just set
  // the alpha byte to the 255 that RGB32 expects.
  out.reinterpretAsFormat(QImage::Format_RGB32);
  return out;
}

// Writes bare pixels with no header or size. RGBA8888 fixes the byte order on any machine, and
// going row by row keeps each row at exactly width * 4 bytes whatever the image's stride.
void WriteRaw(const QImage& image, const std::filesystem::path& path) {
  const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
  std::string bytes;
  for (int y = 0; y < rgba.height(); ++y) {
    bytes.append(reinterpret_cast<const char*>(rgba.constScanLine(y)), static_cast<size_t>(rgba.width()) * 4);
  }
  UtilTest::WriteFile(path, bytes);
}

// Compares `frame` with the oracle's composite of `kase`, whose image fields
// name the images in `inputs`; at most `tolerance` per channel.
void ExpectOracle(const QImage& frame, QJsonObject kase, const std::map<std::string, QImage>& inputs,
                  int tolerance = 1) {
  UtilTest::TempDir dir;
  for (const auto& [name, image] : inputs) WriteRaw(image, dir.Path() / name);
  // The size goes out in logical pixels with the ratio beside it: a frame of 300 x 180 device
  // pixels at ratio 1.5 is described as 200 x 120.
  kase["W"] = frame.deviceIndependentSize().width();
  kase["H"] = frame.deviceIndependentSize().height();
  kase["ratio"] = frame.devicePixelRatio();
  UtilTest::WriteFile(dir.Path() / "case.json", QJsonDocument(kase).toJson().toStdString());
  // The script and the directory are put in single quotes so that a space in either path does not
  // split the argument.
  const std::string command =
      std::string(KELVO_PYTHON3) + " '" + KELVO_PLAYER_ORACLE + "' '" + dir.Path().string() + "'";
  // A failed ASSERT leaves just this helper, not the calling test, which goes on with its next
  // case.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string expected = UtilTest::ReadFile(dir.Path() / "expected.rgba");
  const std::string mask = UtilTest::ReadFile(dir.Path() / "mask.u8");
  const QImage actual = frame.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
  // Has to hold before the loop, which indexes the expected bytes by the size of the actual frame.
  ASSERT_EQ(expected.size(), static_cast<size_t>(actual.width()) * actual.height() * 4);
  int wrong = 0;
  int fixedPixels = 0;
  for (int y = 0; y < actual.height(); ++y) {
    const uchar* row = actual.constScanLine(y);
    for (int x = 0; x < actual.width(); ++x) {
      const size_t at = static_cast<size_t>(y) * actual.width() + x;
      // A zero in the mask means that the script does not fix this pixel's value, so it is neither
      // compared nor counted.
      if (mask[at] == 0) continue;
      ++fixedPixels;
      for (int c = 0; c < 4; ++c) {
        // Read as unsigned because plain char may be signed: a stored 200 would otherwise become
        // -56.
        const int want = static_cast<unsigned char>(expected[at * 4 + c]);
        if (std::abs(row[x * 4 + c] - want) > tolerance) {
          // Spells out the first five bad pixels and merely counts the rest. The break below stops
          // at a pixel's first bad channel, so the total counts pixels, not channels.
          if (++wrong <= 5)
            ADD_FAILURE() << "pixel " << x << ", " << y << " channel " << c << ": " << int(row[x * 4 + c])
                          << ", expected " << want;
          break;
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0);
  // Guards against a mask that excludes nearly everything, with which the comparison would pass
  // without proving much. A frame of 24 x 16 needs at least 193 compared pixels.
  EXPECT_GT(fixedPixels, actual.width() * actual.height() / 2) << "too few pixels pinned down";
}

using UtilTest::ReadLog;

}  // namespace

TEST(PlayerRendererTest, TwoImagesBlendAsTheFirstOpaqueAndTheSecondAtItsWeight) {
  for (float t : {0.3f, 0.0f, 1.0f}) {
    SCOPED_TRACE(testing::Message() << "t " << t);
    Rig rig;
    const QImage a = Gradient(24, 16, 1);
    const QImage b = Gradient(24, 16, 90);
    // The state holds 1 - t for the first image, while the expected frame lays it down at full
    // strength. With red 100 below red 200 at t 0.3 the result is 0.7 * 100 + 0.3 * 200 = 130;
    // applying the first weight as well, over black, would give 109. The values 0 and 1 cover the
    // ends of the fade.
    rig.Blend({{a, 1 - t}, {b, t}});
    ExpectOracle(rig.Frame(24, 16), Layers({Group({"a", "b"}, {1, t})}), {{"a", a}, {"b", b}});
  }
}

TEST(PlayerRendererTest, PictureImagesOfAnyFormatAreDrawnWithTheirAlphaIgnored) {
  const QImage straight = [] {
    QImage image = Gradient(24, 16, 5, QImage::Format_ARGB32);
    // Row 3 has colour but no opacity, so a renderer that respected the alpha would visibly lose
    // this row.
    for (int x = 0; x < 24; ++x) image.setPixel(x, 3, qRgba(200, 100, 50, 0));
    return image;
  }();
  struct Case {
    const char* name;
    QImage image;
  };
  const Case cases[] = {
      {"opaque premultiplied", Gradient(24, 16, 7, QImage::Format_ARGB32_Premultiplied)},
      {"straight alpha with transparent pixels", straight},
      {"24-bit", Gradient(24, 16, 11).convertToFormat(QImage::Format_RGB888)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    const QImage second = Gradient(24, 16, 60);
    rig.Blend({{c.image, 0.5f}, {second, 0.5f}});
    // The script gets the first picture with its alpha already forced to 255, which is what
    // ignoring alpha has to look like.
    ExpectOracle(rig.Frame(24, 16), Layers({Group({"a", "b"}, {1, 0.5})}), {{"a", AlphaSet(c.image)}, {"b", second}});
  }
}

// Composing first matters because fading image by image gives other colours. Over a black view
// with a at 100 and b at 200, the blend is 0.4 * 100 + 0.6 * 200 = 160, and faded at 0.35 it is
// 56. Fading a at 0.35 and then b at 0.21 would give about 70.
TEST(PlayerRendererTest, ALayerBelowOpacityOneIsComposedFirstThenFadedAsAWhole) {
  Rig rig;
  const QImage view = Gradient(20, 20, 3);
  const QImage a = Gradient(20, 20, 50);
  const QImage b = Gradient(20, 20, 150);
  rig.d.viewRecord.valid = true;
  rig.d.viewRecord.views = {{view, 1, 0, 2}};
  // The views have an upload of their own, separate from the one that Blend does for the refocus
  // images.
  rig.renderer.UploadViews();
  rig.Blend({{a, 0.4f}, {b, 0.6f}});
  rig.d.mode = 1;
  rig.d.modeFading = true;
  rig.d.modeFadeStartMode = 1;
  rig.d.modeFadeProgress = 0.35f;
  const std::map<std::string, QImage> images{{"v", view}, {"a", a}, {"b", b}};
  // Leaving perspective mode: the views, then the refocus blend fading in.
  ExpectOracle(rig.Frame(20, 20), Layers({Group({"v"}, {1}), Group({"a", "b"}, {1, 0.6}, 0.35)}), images, 2);
  // Entering it: the same two layers the other way round.
  rig.d.mode = 0;
  // The starting mode goes over together with the mode. The progress stays at 0.35, so that
  // opacity now belongs to the views, which have become the upper layer.
  rig.d.modeFadeStartMode = 0;
  ExpectOracle(rig.Frame(20, 20), Layers({Group({"a", "b"}, {1, 0.6}), Group({"v"}, {1}, 0.35)}), images, 2);
}

// Zoomed, panned or turned pictures, one layer or a cross-fade of two, each
// against the linear interpolation of the blend under the picture's
// transform; a cross-fade frame drawn twice shows that a changed weight is
// not served from what the first frame kept.
TEST(PlayerRendererTest, ZoomedPicturesAreTheLinearInterpolationOfTheirBlend) {
  struct Case {
    const char* name;
    float scale, panX, panY;
    int turns;
    float overscan;
    bool crossFade;
  };
  const Case cases[] = {
      {"zoomed and panned", 2, 0.3f, -0.2f, 0, 1, false},
      {"overscan at scale 1", 1, 0, 0, 0, 1.05f, false},
      {"a cross-fade, zoomed", 1.5f, -0.4f, 0.1f, 0, 1, true},
      {"a cross-fade at the overscan", 1, 0, 0, 0, 1.05f, true},
      {"turned and zoomed", 1.5f, 0.2f, 0.3f, 1, 1, false},
      {"a cross-fade, turned", 1.25f, 0, 0, 3, 1, true},
  };
  const QImage v1 = Gradient(32, 24, 11), v2 = Gradient(32, 24, 77), a = Gradient(32, 24, 140),
               b = Gradient(32, 24, 201);
  const std::map<std::string, QImage> images{{"v1", v1}, {"v2", v2}, {"a", a}, {"b", b}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    Player::Private& d = rig.d;
    d.scale = c.scale;
    d.panX = c.panX;
    d.panY = c.panY;
    d.turns = c.turns;
    // The plain overscan case also marks the view record valid, although no fade runs. Its
    // expected frame has just the refocus blend, enlarged by 1.05, so the overscan has to reach
    // the refocus picture too.
    d.viewRecord.valid = c.crossFade || c.overscan > 1;
    d.viewRecord.overscan = c.overscan;
    d.viewRecord.views = {{v1, 1, 0, 1}, {v2, 0.5f, 0, 2}};
    rig.renderer.UploadViews();
    // The fields above are written directly, not through the player's setters, so the change of
    // geometry has to be announced by hand.
    d.geometryChanged = true;
    QJsonObject kase{{"kind", "layers"}, {"smooth", true},   {"scale", c.scale},      {"panX", c.panX},
                     {"panY", c.panY},   {"turns", c.turns}, {"overscan", c.overscan}};
    // Both weights use the same rig, and the second round changes nothing but the blend: the
    // geometry flag is not raised again.
    for (float weight : {0.6f, 0.2f}) {
      SCOPED_TRACE(testing::Message() << "second weight " << weight);
      rig.Blend({{a, 1}, {b, weight}});
      QJsonArray groups{Group({"a", "b"}, {1, weight})};
      if (c.crossFade) {
        d.mode = 1;
        d.modeFading = true;
        d.modeFadeStartMode = 1;
        d.modeFadeProgress = 0.3f;
        // With a second weight of 0.6 the views end up with 0.35 each, a with 0.3 * 0.4 = 0.12 and
        // b with 0.3 * 0.6 = 0.18, which add up to 1.
        groups = {Group({"v1", "v2"}, {1, 0.5}), Group({"a", "b"}, {1, weight}, 0.3)};
      }
      kase["groups"] = groups;
      ExpectOracle(rig.Frame(32, 24), kase, images, 3);
    }
  }
}

// A zoomed picture is written straight into the image the painter draws on
// where drawing it there would only copy it; into an image of another
// format it goes through the kept frame image and one draw. Both give the
// same frame, with what is drawn after the picture (an overlay) over it.
TEST(PlayerRendererTest, APictureWrittenStraightIntoTheTargetIsTheFrameDrawnThroughTheFrameImage) {
  struct Case {
    const char* name;
    QImage::Format format;
    qreal ratio;
    bool crossFade;
  };
  const Case cases[] = {
      {"zoomed, premultiplied", QImage::Format_ARGB32_Premultiplied, 1, false},
      {"zoomed, without alpha", QImage::Format_RGB32, 1, false},
      {"zoomed, straight alpha", QImage::Format_ARGB32, 1, false},
      {"zoomed at ratio 1.5", QImage::Format_ARGB32_Premultiplied, 1.5, false},
      {"a cross-fade at the overscan", QImage::Format_ARGB32_Premultiplied, 1, true},
  };
  const QImage v1 = Gradient(32, 24, 11), v2 = Gradient(32, 24, 77), a = Gradient(32, 24, 140),
               b = Gradient(32, 24, 201);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    Player::Private& d = rig.d;
    if (c.crossFade) {
      d.viewRecord.valid = true;
      d.viewRecord.overscan = 1.05f;
      d.viewRecord.views = {{v1, 1, 0, 1}, {v2, 0.5f, 0, 2}};
      rig.renderer.UploadViews();
      d.mode = 1;
      d.modeFading = true;
      d.modeFadeStartMode = 1;
      d.modeFadeProgress = 0.3f;
    } else {
      d.scale = 2;
      d.panX = 0.3f;
      d.panY = -0.2f;
    }
    d.geometryChanged = true;
    rig.Blend({{a, 1}, {b, 0.4f}});
    // On whole device pixels at both ratios: where an edge falls half-way,
    // the toolkit rounds it differently into the two formats.
    rig.renderer.addOverlayImage(MarkedOverlay(12, 6), 0x21, 4, 4, 3);
    // Paints the same state into a target of the given format without uploading again, then brings
    // the result into one common format, since QImage's comparison treats images of different
    // formats as unequal.
    auto frame = [&](QImage::Format format) {
      QImage image(qRound(40 * c.ratio), qRound(30 * c.ratio), format);
      image.setDevicePixelRatio(c.ratio);
      image.fill(Qt::magenta);
      rig.renderer.paint(image);
      return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    };
    // The direct paint has to come first: the check after it relies on the frame image not having
    // been created yet, and the second paint creates it.
    const QImage straight = frame(c.format);
    EXPECT_TRUE(d.resources.frameScratch.isNull()) << "drawn through the frame image";
    // A format that none of the cases use for their direct paint, chosen to force the way through
    // the frame image.
    const QImage drawn = frame(QImage::Format_RGBA8888_Premultiplied);
    EXPECT_FALSE(d.resources.frameScratch.isNull()) << "not drawn through the frame image";
    // The two routes have to agree exactly; no tolerance is allowed here.
    EXPECT_EQ(straight, drawn);
    // The overlay's white corner.
    EXPECT_EQ(straight.pixel(qFloor(3 * c.ratio), qFloor(3 * c.ratio)), qRgb(255, 255, 255));
  }
}

// A widget's painter draws on the image of its window, at the widget's place
// and clipped to what is repainted: a whole repaint is written straight at
// that place, a part of one goes through the frame image, both as the
// widget's frame drawn on its own.
TEST(PlayerRendererTest, AWholeRepaintIsWrittenAtTheWidgetsPlaceAndAPartOfOneOnlyWhereItIsRepainted) {
  Fixture f(40, 30);
  auto controller = std::make_shared<PlayerTest::FakeController>();
  // Lambda 3 lies between the entries at 0 and 10, so the picture is a blend of two images and not
  // a plain copy of one.
  controller->stack = {{0, Gradient(32, 24, 140)}, {10, Gradient(32, 24, 201)}};
  f.player->SetImageController(controller);
  f.player->ShowLambda(3);
  f.player->SetScale(2);
  f.player->SetPan(0.3f, -0.2f);
  // The target is larger than the 40 x 30 widget, so a margin of magenta remains on every side at
  // (10, 7) and stray drawing can be seen.
  auto render = [&](QPoint at, const QRegion& region) {
    QImage image(60, 50, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::magenta);
    f.player->render(&image, at, region);
    return image;
  };
  const QRect widget(0, 0, 40, 30);
  // Rendered before the partial repaint, because the check that no frame image exists holds just
  // until something has needed one.
  const QImage whole = render(QPoint(10, 7), QRegion(widget));
  EXPECT_TRUE(f.state().resources.frameScratch.isNull()) << "drawn through the frame image";
  const QImage part = render(QPoint(10, 7), QRegion(0, 0, 25, 30));
  EXPECT_FALSE(f.state().resources.frameScratch.isNull()) << "not drawn through the frame image";
  // This format takes the route through the frame image, which gives a reference independent of
  // the direct write.
  QImage alone(40, 30, QImage::Format_RGBA8888_Premultiplied);
  f.player->render(&alone, QPoint(), QRegion(widget));
  const QImage own = alone.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  EXPECT_EQ(whole.copy(widget.translated(10, 7)), own);
  EXPECT_EQ(part.copy(QRect(10, 7, 25, 30)), own.copy(0, 0, 25, 30));
  // Nothing outside the repainted part.
  EXPECT_EQ(part.pixel(10 + 30, 7 + 10), QColor(Qt::magenta).rgba());
  // The widget's corner is at (10, 7), so (5, 5) is outside it and has to stay magenta even after
  // a whole repaint.
  EXPECT_EQ(whole.pixel(5, 5), QColor(Qt::magenta).rgba());
}

TEST(PlayerRendererTest, OverlaysArePlacedByAlignmentInNormalisedCoordinates) {
  struct Case {
    const char* name;
    int alignment, x, y;
    float rotation;
  };
  // The alignments are Qt's flag values: 0x20 top, 0x40 bottom and 0x80 vertical centre, combined
  // with 0x1 left, 0x2 right or 0x4 horizontal centre. The offsets are taken away from the aligned
  // edge, so 25 at the bottom means upwards.
  const Case cases[] = {
      {"top, centred", 0x24, 0, 0, 0},
      {"bottom, centred, 25 up", 0x44, 0, 25, 0},
      {"centred", 0x84, 0, 0, 0},
      {"top left with offsets", 0x21, 20, 10, 0},
      {"bottom right with offsets", 0x42, 30, 8, 0},
      {"turned 90 about the target's centre", 0x21, 20, 10, 90},
  };
  for (qreal ratio : {1.0, 1.5}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << " at ratio " << ratio);
      Rig rig;
      const QImage overlay = MarkedOverlay(30, 18);
      rig.renderer.addOverlayImage(overlay, c.alignment, c.x, c.y, 3);
      // Asserted, not just expected, because the next lines index the first overlay.
      ASSERT_EQ(rig.d.overlays.size(), 1);
      rig.d.overlays[0].rotation = c.rotation;
      rig.d.overlays[0].opacity = 0.75f;
      const QJsonObject kase{{"kind", "overlay"},        {"image", "o"}, {"w", 30},  {"h", 18},
                             {"alignment", c.alignment}, {"x", c.x},     {"y", c.y}, {"rotation", c.rotation},
                             {"opacity", 0.75}};
      ExpectOracle(rig.Frame(200, 120, ratio), kase, {{"o", overlay}});
    }
  }
}

TEST(PlayerRendererTest, TheBottomOfAnOverlayTwentyFiveUpSitsTwelveAndAHalfPixelsAboveTheEdge) {
  Rig rig;
  rig.renderer.addOverlayImage(Solid(20, 10, qRgb(255, 255, 255), QImage::Format_ARGB32_Premultiplied), 0x44, 0, 25, 0);
  const QImage frame = rig.Frame(100, 100);
  EXPECT_EQ(frame.pixel(50, 100 - 14), qRgb(255, 255, 255));
  EXPECT_EQ(frame.pixel(50, 100 - 12), qRgb(0, 0, 0));
  EXPECT_EQ(frame.pixel(50, 100 - 12 - 10), qRgb(255, 255, 255));
  EXPECT_EQ(frame.pixel(50, 100 - 12 - 12), qRgb(0, 0, 0));
}

TEST(PlayerRendererTest, QuarterTurnsTurnThePictureCounterClockwise) {
  // A square picture in a frame of the same size, so that a quarter turn maps pixels onto pixels
  // without scaling or borders.
  QImage picture = Gradient(24, 24, 20);
  QPainter(&picture).fillRect(0, 0, 6, 4, Qt::white);
  for (int turns : {1, 2, 3}) {
    SCOPED_TRACE(testing::Message() << turns << " turns");
    Rig rig;
    rig.d.turns = turns;
    rig.d.geometryChanged = true;
    rig.Blend({{picture, 1}});
    const QImage frame = rig.Frame(24, 24);
    ExpectOracle(frame, {{"kind", "turns"}, {"image", "p"}, {"turns", turns}}, {{"p", picture}});
    // Pins the direction without the script. The white block, 6 wide and 4 high at the top left,
    // becomes 4 wide and 6 high at the bottom left, covering x 0 to 3 and y 18 to 23, and (1, 22)
    // is inside it.
    if (turns == 1) {
      EXPECT_EQ(frame.pixel(1, 22), qRgb(255, 255, 255)) << "the top-left corner went to the bottom left";
    }
  }
}

TEST(PlayerRendererTest, TheProgressRingShowsItsLastFrameForAProgressOfOne) {
  for (qreal ratio : {1.0, 1.5}) {
    for (float progress : {1.0f, 0.5f, 0.02f}) {
      SCOPED_TRACE(testing::Message() << "progress " << progress << " at ratio " << ratio);
      Fixture f(90, 60);
      f.frame = QImage(qRound(90 * ratio), qRound(60 * ratio), QImage::Format_ARGB32_Premultiplied);
      f.frame.setDevicePixelRatio(ratio);
      f.player->SetProgress(progress);
      f.Step(0);
      const QImage sheet =
          QImage(":/images/progress_spinner_50x1000.png").convertToFormat(QImage::Format_ARGB32_Premultiplied);
      // The sheet is 1050 high in spite of its file name: 21 cells of 50, whose last one belongs
      // to a progress of 1. The waiting spinner's sheet is described as 1000 high, which makes 20
      // cells.
      ASSERT_EQ(sheet.size(), QSize(50, 1050));
      ExpectOracle(f.frame,
                   {{"kind", "sprite"}, {"image", "s"}, {"side", 50}, {"sheetHeight", 1050}, {"progress", progress}},
                   {{"s", sheet}});
    }
  }
}

TEST(PlayerRendererTest, TheBusySpinnerSitsFlushInTheCorner) {
  Fixture f(90, 60);
  f.player->SetBusy(true);
  // The cell is set by hand and painted directly, with no step of the clock in between. Cell 7
  // starts at row 350 of the sheet.
  f.state().busyFrame = 7;
  f.player->paint(f.frame);
  const QImage sheet =
      QImage(":/images/waiting_spinner_50x1000.png").convertToFormat(QImage::Format_ARGB32_Premultiplied);
  ExpectOracle(f.frame, {{"kind", "sprite"}, {"image", "s"}, {"side", 50}, {"sheetHeight", 1000}, {"frame", 7}},
               {{"s", sheet}});
}

// The crosshair's three squares (hollow, red, green and blue from the inside
// out) at their schedule, sampled on each square's own ring.
TEST(PlayerRendererTest, TheCrosshairSquaresFadeInAndOutOnTheirSchedule) {
  struct Row {
    qint64 ms;
    double inner, middle, outer;
  };
  // The squares start 0, 50 and 100 ms after the click, and all reach full strength at 250 ms, so
  // they fade in over 250, 200 and 150 ms. From 250 ms they fade out over 500, 550 and 600 ms,
  // ending at 750, 800 and 850. At 125 ms the middle one is therefore at (125 - 50) / 200 = 0.375.
  const Row rows[] = {{0, 0, 0, 0},
                      {125, 0.5, 75.0 / 200, 25.0 / 150},
                      {250, 1, 1, 1},
                      {750, 0, 1 - 500.0 / 550, 1 - 500.0 / 600},
                      {800, 0, 0, 1 - 550.0 / 600},
                      {850, 0, 0, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.ms << " ms");
    // A new fixture for each row, so the strength at that time is reached in one step and does not
    // depend on earlier frames.
    Fixture f(400, 300);
    f.state().clickPos = QPointF(200, 150);
    f.player->startRefocus();
    f.Step(row.ms);
    // Each sample lies on the left side of its square, level with the centre, and reads just that
    // square's colour channel. The last one, 81 pixels out, is beyond the largest square.
    EXPECT_NEAR(qRed(f.frame.pixel(200 - 29, 150)), 255 * row.inner, 1.5);
    EXPECT_NEAR(qGreen(f.frame.pixel(200 - 49, 150)), 255 * row.middle, 1.5);
    EXPECT_NEAR(qBlue(f.frame.pixel(200 - 79, 150)), 255 * row.outer, 1.5);
    EXPECT_EQ(f.frame.pixel(200 - 81, 150), qRgb(0, 0, 0));
  }
}

TEST(PlayerRendererTest, AtRatioOneAndAHalfASixtyPixelCrosshairCoversFortyLogicalPixels) {
  Fixture f(400, 300);
  f.frame = QImage(600, 450, QImage::Format_ARGB32_Premultiplied);
  f.frame.setDevicePixelRatio(1.5);
  // A first frame lets the renderer pick up the ratio of 1.5 from the new image; the click
  // position is converted with it afterwards.
  f.Step(0);
  ASSERT_EQ(f.state().resources.dpiScaleX, 1.5f);
  f.state().clickPos = QPointF(300, 225);  // widget pixels: the centre
  f.player->startRefocus();
  // At 250 ms all three squares are at full strength.
  f.Step(250);
  EXPECT_EQ(f.state().clickPosDip, QPointF(200, 150));
  // The inner square spans 60 device pixels: 270..329 across the centre 300.
  EXPECT_NEAR(qRed(f.frame.pixel(270, 225)), 255, 3);
  EXPECT_NEAR(qRed(f.frame.pixel(329, 225)), 255, 3);
  // Column 275 is in the hollow of the inner square and 269 just outside it. A square of 60
  // logical pixels would have its left edge at 300 - 45 = 255 instead.
  EXPECT_NEAR(qRed(f.frame.pixel(275, 225)), 0, 3);
  EXPECT_NEAR(qRed(f.frame.pixel(269, 225)), 0, 3);
}

TEST(PlayerRendererTest, TheScrimCoversThePictureAndTheStillImageTurnsOnlyByQuarterTurns) {
  Fixture f(40, 40);
  auto controller = StackController();
  controller->stack = {{0, Solid(40, 40, qRgb(200, 0, 0))}};
  f.player->SetImageController(controller);
  f.player->ShowLambda(0);
  f.player->SetScrimColor(QColor(255, 255, 255));
  f.player->SetScrimOpacity(0.5f);
  f.Step(0);
  const QRgb scrimmed = f.frame.pixel(20, 20);
  // Half white over red 200 gives 100 + 127.5 = 227.5, and over green 0 it gives 127.5.
  EXPECT_NEAR(qRed(scrimmed), 227.5, 1.5);
  EXPECT_NEAR(qGreen(scrimmed), 127.5, 1.5);

  // The scrim has to go first, or it would whiten the exact colours checked below.
  f.player->SetScrimOpacity(0);
  QImage still = Solid(40, 40, qRgb(0, 0, 120));
  QPainter(&still).fillRect(0, 0, 8, 8, Qt::white);
  f.player->SetStaticImage(still, false);
  f.player->ShowStaticImage(true);
  f.player->SetScale(2);
  f.player->SetTurns(1);
  f.Step(0);
  // After one turn the white 8 x 8 block fills x 0 to 7 and y 32 to 39. Had the scale of 2 applied
  // as well, the corner would have been pushed out of the frame.
  EXPECT_EQ(f.frame.pixel(2, 37), qRgb(255, 255, 255)) << "turned, neither zoomed nor panned";
  EXPECT_EQ(f.frame.pixel(20, 20), qRgb(0, 0, 120));
}

TEST(PlayerRendererTest, AfterADiscardTheNextFrameBringsBackTheBlendViewsAndOverlaysButNotTheStillImage) {
  Fixture f(40, 40);
  auto controller = StackController();
  controller->stack = {{0, Solid(40, 40, qRgb(200, 0, 0))}, {10, Solid(40, 40, qRgb(0, 0, 200))}};
  controller->hasParallaxStack = true;
  controller->views.views = {{Solid(40, 40, qRgb(0, 200, 0)), 1, 0, 5}};
  f.player->SetImageController(controller);
  f.player->ShowLambda(0);
  f.player->addOverlayImage(Solid(4, 4, qRgb(255, 255, 0), QImage::Format_ARGB32_Premultiplied),
                            Qt::AlignTop | Qt::AlignLeft, 0, 0, 1);
  f.player->SetScrimColor(QColor(0, 0, 255));
  f.player->SetScrimOpacity(0.2f);
  f.player->StartPerspectiveDemo();
  // Circling and the click timer are started by hand, and an overlay fade below, so that the
  // discard has one of each activity to stop.
  f.state().circling = true;
  f.state().clickTimer.start();
  f.player->StartOverlayFade(1, 5000, false);
  f.Step(0);
  const QImage before = f.frame.copy();

  f.player->DiscardDeviceResources();
  EXPECT_FALSE(f.state().script->IsRunning());
  EXPECT_FALSE(f.state().circling);
  EXPECT_FALSE(f.state().fadingOverlay);
  EXPECT_FALSE(f.state().clickTimer.isActive());
  // The bitmaps are gone right after the discard; the next frame builds them again from what the
  // state still holds.
  EXPECT_TRUE(f.state().resources.refocusBitmaps.empty());
  f.Step(16);
  EXPECT_EQ(f.frame, before) << "blend, overlay and scrim as before";

  // Without the scrim the still image shows its exact colour.
  f.player->SetScrimOpacity(0);
  f.player->SetStaticImage(Solid(40, 40, qRgb(9, 9, 9)), false);
  f.player->ShowStaticImage(true);
  f.Step(16);
  EXPECT_EQ(f.frame.pixel(20, 20), qRgb(9, 9, 9));
  f.player->DiscardDeviceResources();
  f.Step(16);
  EXPECT_EQ(f.frame.pixel(20, 20), qRgb(0, 0, 0)) << "the still image waits until it is set again";
}

TEST(PlayerRendererTest, OddAnswersOfTheControllerDrawABlackOrUnchangedFrame) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    // Spoils an otherwise ordinary controller before the player sees it. A null `logged` means
    // that the case demands no particular log line, not that the log has to stay empty.
    std::function<void(PlayerTest::FakeController&)> answer;
    const char* logged;
  };
  const Case cases[] = {
      {"no refocus stack", [](auto& c) { c.stack.clear(); }, nullptr},
      {"one image",
       [](auto& c) {
         c.stack = {{0, Solid(40, 40, qRgb(1, 2, 3))}};
       },
       nullptr},
      {"a null image", [](auto& c) { c.stack[0].image = QImage(); },
       "D2D: Failed to create bitmap (the image is empty)"},
      {"a 0 x 0 image",
       [](auto& c) {
         c.stack[1].image = QImage(0, 0, QImage::Format_RGB32);
         // A depth of 10 makes the click focus on the second entry, the one with the empty image.
         c.depth = [](float, float) { return 10.0f; };
       },
       "D2D: Failed to CopyFromMemory (the image is empty)"},
      {"a gray image",
       [](auto& c) { c.stack[0].image = Solid(40, 40, qRgb(7, 7, 7)).convertToFormat(QImage::Format_Grayscale8); },
       nullptr},
      {"NaN lambda",
       [nan](auto& c) {
         c.lambda = nan;
         c.depth = [nan](float, float) { return nan; };
       },
       nullptr},
      {"huge lambda", [](auto& c) { c.depth = [](float, float) { return 3e38f; }; }, nullptr},
      {"views with NaN weights and bad indices",
       [nan](auto& c) {
         // Combines an index far beyond the stack, a missing image, NaN factors, and a zero width,
         // disc radius and range, the kind of values that turn a division or a comparison into
         // nonsense.
         c.hasParallaxStack = true;
         c.views.views = {{Solid(40, 40, qRgb(0, 9, 0)), nan, 0, 99}, {QImage(), 1, 0, 1}};
         c.views.overscan = nan;
         c.views.gainX = nan;
         c.views.imageWidth = 0;
         c.views.discRadius = 0;
         c.views.rangeMinX = c.views.rangeMaxX = 0;
       },
       "D2D: paint - bitmap is null"},
      {"negative overscan and gains",
       [](auto& c) {
         c.hasParallaxStack = true;
         c.views.views = {{Solid(40, 40, qRgb(0, 9, 0)), 1, 0, 0}};
         c.views.overscan = -2;
         c.views.gainX = c.views.gainY = -1e30f;
         c.views.anchorDepth = std::numeric_limits<float>::max();
         c.views.imageWidth = c.views.imageHeight = 1;
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(40, 40);
    auto controller = StackController();
    controller->stack = {{0, Solid(40, 40, qRgb(200, 0, 0))}, {10, Solid(40, 40, qRgb(0, 0, 200))}};
    c.answer(*controller);
    // The log goes on growing across cases, so the search starts at its present length; an earlier
    // message cannot satisfy this case.
    const size_t logBefore = ReadLog().size();
    f.player->SetImageController(controller);
    f.player->ShowLambda(controller->lambda);
    // Takes the bad answer through refocusing, zooming, mouse movement and a switch of mode. The
    // 1200 ms also outlast the crosshair, which is gone after 850.
    f.state().clickPos = QPointF(20, 20);
    f.player->startRefocus();
    f.player->SetScale(2);
    PlayerTest::MoveTo(*f.player, QPoint(30, 30));
    f.player->SwitchToPerspective();
    f.Run(1200);
    // A NaN here would spread into later positions, since a sum with NaN stays NaN.
    EXPECT_FALSE(std::isnan(f.state().panX) || std::isnan(f.state().panY));
    EXPECT_FALSE(std::isnan(f.player->ToImagePoint(QPointF(3, 3)).x()));
    const QRgb corner = f.frame.pixel(0, 0);
    // The colour depends on the case, so just the opacity is fixed: the frame has to be fully
    // painted even where there is no picture.
    EXPECT_EQ(qAlpha(corner), 255);
    if (c.logged) {
      EXPECT_NE(ReadLog().find(c.logged, logBefore), std::string::npos) << c.logged;
    }
  }
}
