// The player's geometry: the pan the transform applies, the pan for a
// pointer position, the picture point under one, the allowed viewpoints and
// the pan's limits.

#include <gtest/gtest.h>

#include <QTest>
#include <cfloat>
#include <cmath>
#include <limits>

#include "pcapp/player/internal/player_private.h"
#include "pcapp/player/player.h"
#include "pcapp/player/player_test_support.h"

using PlayerTest::Fixture;

namespace {

ParallaxViewRecord ValidRecord(float overscan) {
  ParallaxViewRecord record;
  record.overscan = overscan;
  record.valid = true;
  return record;
}

}  // namespace

TEST(PlayerGeometryTest, EffectivePanTakesOverscanAndParallaxShift) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    float scale, panX, panY, overscan;
    bool valid;
    float anchor, gainX, gainY;
    QPointF viewpoint;
    int imageWidth, imageHeight;
    PlayerPan want;
  };
  // Overscan 1.05 at scale 2 draws at 2.1, and the pan shrinks by (2 - 1) / (2.1 - 1) = 1 / 1.1.
  // For the parallax shift, anchor 5 counts as 5 - 10 = -5, so x gains 2 * 2 * 5 * 0.1 / 100 =
  // 0.02 and y gains 2 * 3 * 5 * 0.2 / 50 = 0.12. A NaN gain turns the whole sum into NaN, which
  // is replaced by 0, so the pan of 0.5 is lost too.
  const Case cases[] = {
      {"plain", 1.5f, 0.25f, -0.5f, 1, false, 0, 0, 0, {}, 0, 0, {0.25, -0.5, 1.5}},
      {"overscan at scale 1 has no pan", 1, 0.05f, -0.05f, 1.05f, false, 0, 0, 0, {}, 0, 0, {0, 0, 1.05}},
      {"overscan at scale 2", 2, 1, -1, 1.05f, false, 0, 0, 0, {}, 0, 0, {1 / 1.1, -1 / 1.1, 2.1}},
      {"parallax shift", 1, 0, 0, 1, true, 5, 2, 3, {0.1, -0.2}, 100, 50, {0.02, 0.12, 1}},
      {"an anchor far below counts as -25", 2, 0, 0, 1, true, -100, 2, 3, {0.1, -0.2}, 100, 50, {0.2, 1.2, 2}},
      {"no image size: no shift", 1, 0.5f, 0, 1, true, 5, 2, 3, {0.1, -0.2}, 0, 0, {0.5, 0, 1}},
      {"NaN gain: no shift", 1, 0.5f, 0, 1, true, 5, nan, nan, {0.1, -0.2}, 100, 50, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    Player::Private& s = f.state();
    // The fields are written directly because SetPan() would clamp them: a pan of 0.5 at scale 1
    // without overscan would arrive as 0.
    s.scale = c.scale;
    s.panX = c.panX;
    s.panY = c.panY;
    s.viewRecord.overscan = c.overscan;
    s.viewRecord.valid = c.valid;
    s.viewRecord.anchorDepth = c.anchor;
    s.viewRecord.gainX = c.gainX;
    s.viewRecord.gainY = c.gainY;
    s.viewRecord.imageWidth = c.imageWidth;
    s.viewRecord.imageHeight = c.imageHeight;
    s.perspectivePos = c.viewpoint;
    const PlayerPan pan = f.player->EffectivePan();
    EXPECT_NEAR(pan.x, c.want.x, 1e-6);
    EXPECT_NEAR(pan.y, c.want.y, 1e-6);
    EXPECT_NEAR(pan.scale, c.want.scale, 1e-6);
  }
}

TEST(PlayerGeometryTest, ThePanLimitsFollowScaleAndTheOverscanOfAValidRecord) {
  struct Case {
    const char* name;
    bool valid;
    float overscan, scale, pan;
    float want;
  };
  // The limit is scale * overscan - 1, with overscan counted as 1 while the record is not valid: 1
  // * 1.05 - 1 = 0.05 and 2 * 1.05 - 1 = 1.1. Overscan 0.5 would give -0.5, which becomes a limit
  // of 0.
  const Case cases[] = {
      {"valid record at scale 1", true, 1.05f, 1, 1, 0.05f},
      {"valid record at scale 1, negative", true, 1.05f, 1, -1, -0.05f},
      {"no valid record at scale 1", false, 1.05f, 1, 1, 0},
      {"scale 2 without overscan", false, 1.05f, 2, 3, 1},
      {"scale 2 with overscan", true, 1.05f, 2, 3, 1.1f},
      {"within the limits", true, 1.05f, 2, 0.5f, 0.5f},
      {"overscan below 1 pins", true, 0.5f, 1, 1, 0},
      {"NaN pan", false, 1, 2, std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.state().viewRecord = c.valid ? ValidRecord(c.overscan) : ParallaxViewRecord();
    // Set for the invalid record as well, so that the cases with 1.05 fail if the limit reads
    // overscan without checking valid.
    f.state().viewRecord.overscan = c.overscan;
    // The scale goes first, since SetPan() clamps to the limit of the scale in force.
    f.player->SetScale(c.scale);
    f.player->SetPan(c.pan, -c.pan);
    EXPECT_NEAR(f.state().panX, c.want, 1e-6);
    EXPECT_NEAR(f.state().panY, std::isnan(c.pan) ? 0 : -c.want, 1e-6);
  }
  Fixture f;
  f.player->SetScale(5);
  EXPECT_EQ(f.state().scale, 2);
  f.player->SetScale(0.5f);
  EXPECT_EQ(f.state().scale, 1);
  f.player->SetScale(std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(f.state().scale, 1);
}

// Zooming out shrinks the pan's limits: a pan that was inside them at the
// larger scale is pulled in, whichever way the scale comes down, so the
// picture never slides off its frame.
TEST(PlayerGeometryTest, ZoomingOutPullsThePanWithinTheSmallerLimits) {
  struct Case {
    const char* name;
    bool valid;
    float to;
    float want;
  };
  // Each case starts at scale 2 with a pan of (-1, 1), which lies within the limit of 1, or 1.1
  // with overscan. At 1.5 the limit falls to 0.5; at 1 just the overscan margin of 0.05 is left.
  const Case cases[] = {
      {"to 1.5", false, 1.5f, 0.5f},
      {"to 1", false, 1, 0},
      {"to 1 with overscan", true, 1, 0.05f},
      {"below 1", false, 0.5f, 0},
      {"NaN keeps the scale and the pan", false, std::numeric_limits<float>::quiet_NaN(), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    if (c.valid) f.state().viewRecord = ValidRecord(1.05f);
    f.player->SetScale(2);
    f.player->SetPan(-1, 1);
    f.player->SetScale(c.to);
    EXPECT_NEAR(f.state().panX, -c.want, 1e-6);
    EXPECT_NEAR(f.state().panY, c.want, 1e-6);
  }
  // A double click zooms out from a corner: its last frame lands at scale 1,
  // where no pan is left.
  Fixture f(400, 300);
  f.player->SetImageController(PlayerTest::StackController());
  f.player->SetScale(2);
  f.player->SetPan(1, -1);
  QTest::mouseDClick(f.player.get(), Qt::LeftButton, Qt::NoModifier, QPoint(0, 0));
  for (int frame = 0; frame < 40 && f.state().zooming; ++frame) f.Step(16);
  EXPECT_FALSE(f.state().zooming);
  // Exact comparison holds because the last step sets the target scale itself, not an eased value,
  // and a limit of 0 clamps the pan to 0.
  EXPECT_EQ(f.state().scale, 1);
  EXPECT_EQ(f.state().panX, 0);
  EXPECT_EQ(f.state().panY, 0);
}

TEST(PlayerGeometryTest, ZoomPanOffsetShowsTheSideUnderThePointer) {
  struct Case {
    const char* name;
    QPointF p;
    float scale;
    bool valid;
    float ratio;
    QPointF want;
  };
  // x is -(2 * px / width - 1) * (s - 1), and y is the same over the height without the minus. In
  // the quarter case x is -(0.5 - 1) * 0.5 = 0.25 and y is (1.5 - 1) * 0.5 = 0.25. Pointer (600,
  // 450) at ratio 1.5 is logical (400, 300), the bottom right corner.
  const Case cases[] = {
      {"top left at 2", {0, 0}, 2, false, 1, {1, -1}},
      {"bottom right at 2", {400, 300}, 2, false, 1, {-1, 1}},
      {"centre", {200, 150}, 2, false, 1, {0, 0}},
      {"quarter", {100, 225}, 1.5f, false, 1, {0.25, 0.25}},
      {"scale 1", {0, 0}, 1, false, 1, {0, 0}},
      {"scale 1 with overscan", {0, 0}, 1, true, 1, {0.05, -0.05}},
      {"widget pixels at ratio 1.5", {600, 450}, 2, false, 1.5f, {-1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(400, 300);
    if (c.valid) f.state().viewRecord = ValidRecord(1.05f);
    f.state().resources.dpiScaleX = f.state().resources.dpiScaleY = c.ratio;
    const QPointF offset = f.player->ZoomPanOffset(c.p, c.scale);
    EXPECT_NEAR(offset.x(), c.want.x(), 1e-6);
    EXPECT_NEAR(offset.y(), c.want.y(), 1e-6);
  }
}

TEST(PlayerGeometryTest, ToImagePointUndoesTurnsZoomAndPan) {
  struct Case {
    const char* name;
    int turns;
    float scale, panX, panY;
    QPointF p;
    QPointF want;
  };
  // Results are fractions of the picture measured from its centre, -0.5 to 0.5 inside it. At scale
  // 2 without pan the picture starts 150 pixels left of the widget, so x = 0 falls on 75 of 300,
  // which is -0.25. After one counter-clockwise quarter turn the picture's top right corner stands
  // at the widget's top left, hence (0.5, -0.5).
  const Case cases[] = {
      {"top left", 0, 1, 0, 0, {0, 0}, {-0.5, -0.5}},
      {"bottom right", 0, 1, 0, 0, {300, 300}, {0.5, 0.5}},
      {"centre", 0, 1, 0, 0, {150, 150}, {0, 0}},
      {"zoomed about the centre", 0, 2, 0, 0, {0, 0}, {-0.25, -0.25}},
      {"scale 2, pan 1: left edges meet", 0, 2, 1, 0, {0, 150}, {-0.5, 0}},
      {"scale 2, pan -1: right edges meet", 0, 2, -1, 0, {300, 150}, {0.5, 0}},
      {"scale 2, pan y 1: the lower part", 0, 2, 0, 1, {150, 300}, {0, 0.5}},
      {"a quarter turn counter-clockwise", 1, 1, 0, 0, {0, 0}, {0.5, -0.5}},
      {"three quarter turns", 3, 1, 0, 0, {0, 0}, {-0.5, 0.5}},
      {"half a turn", 2, 1, 0, 0, {75, 0}, {0.25, 0.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(300, 300);
    f.player->SetTurns(c.turns);
    f.player->SetScale(c.scale);
    f.player->SetPan(c.panX, c.panY);
    // ToImagePoint() inverts the stored base transform, while SetScale() and SetPan() only mark
    // the geometry as changed. Without this call the stored transform would be out of date.
    f.player->ComputeBaseTransform();
    const QPointF point = f.player->ToImagePoint(c.p);
    EXPECT_NEAR(point.x(), c.want.x(), 1e-9);
    EXPECT_NEAR(point.y(), c.want.y(), 1e-9);
  }
}

TEST(PlayerGeometryTest, ToImagePointTakesWidgetPixels) {
  Fixture f(300, 200);
  f.state().resources.dpiScaleX = f.state().resources.dpiScaleY = 1.5f;
  f.player->ComputeBaseTransform();
  // 450 / 1.5 = 300 is the right edge, and 75 / 1.5 = 50 is a quarter of the height of 200, so y
  // is 0.25 - 0.5.
  const QPointF point = f.player->ToImagePoint({450, 75});
  EXPECT_NEAR(point.x(), 0.5, 1e-9);
  EXPECT_NEAR(point.y(), -0.25, 1e-9);
}

TEST(PlayerGeometryTest, ClampPerspectiveKeepsTheRectangleThenTheDiscInHundredths) {
  struct Case {
    const char* name;
    float minX, maxX, minY, maxY, discX, discY, radius;
    QPointF in, want;
  };
  // The distance and the radius are compared in hundredths, halves up: 0.2549 counts as 25 and
  // stays, 0.255 counts as 26 and is pulled to 0.25. The point (0.18, -0.24) is 0.3 from the
  // centre and is scaled by 0.25 / 0.3. The inverted range raises 0.1 to the minimum 0.3 and then
  // lowers it to the maximum -0.3.
  const Case cases[] = {
      {"inside both", -0.3f, 0.3f, -0.3f, 0.3f, 0, 0, 0.25f, {0.1, -0.1}, {0.1, -0.1}},
      {"on the disc's edge", -0.3f, 0.3f, -0.3f, 0.3f, 0, 0, 0.25f, {0.15, 0.2}, {0.15, 0.2}},
      {"within the same hundredth", -0.3f, 0.3f, -0.3f, 0.3f, 0, 0, 0.25f, {0.2549, 0}, {0.2549, 0}},
      {"half a hundredth out rounds up", -0.3f, 0.3f, -0.3f, 0.3f, 0, 0, 0.25f, {0.255, 0}, {0.25, 0}},
      {"just out", -0.3f, 0.3f, -0.3f, 0.3f, 0, 0, 0.25f, {0.2551, 0}, {0.25, 0}},
      {"out of the disc along its ray", -0.3f, 0.3f, -0.3f, 0.3f, 0, 0, 0.25f, {0.18, -0.24}, {0.15, -0.2}},
      {"the rectangle first, then the disc", -0.3f, 0.3f, -0.3f, 0.3f, 0, 0, 0.25f, {0.5, 0}, {0.25, 0}},
      {"x and y ranges differ", -0.3f, 0.2f, -0.1f, 0.4f, 0, 0, 1, {0.5, 0.5}, {0.2, 0.4}},
      {"x and y ranges differ, low side", -0.3f, 0.2f, -0.1f, 0.4f, 0, 0, 1, {-1, -1}, {-0.3, -0.1}},
      {"a disc off the centre", -0.3f, 0.3f, -0.3f, 0.3f, 0.1f, 0, 0.1f, {0.3, 0}, {0.2, 0}},
      {"a zero radius keeps the centre", -0.3f, 0.3f, -0.3f, 0.3f, 0, 0, 0, {0.2, 0.1}, {0, 0}},
      {"a zero radius and the centre", -0.3f, 0.3f, -0.3f, 0.3f, 0, 0, 0, {0, 0}, {0, 0}},
      {"a negative radius keeps the centre", -0.3f, 0.3f, -0.3f, 0.3f, 0, 0, -0.2f, {0.2, 0.1}, {0, 0}},
      {"an inverted range", 0.3f, -0.3f, -0.3f, 0.3f, 0, 0, 1, {0.1, 0}, {-0.3, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    ParallaxViewRecord& r = f.state().viewRecord;
    r.rangeMinX = c.minX;
    r.rangeMaxX = c.maxX;
    r.rangeMinY = c.minY;
    r.rangeMaxY = c.maxY;
    r.discCentreX = c.discX;
    r.discCentreY = c.discY;
    r.discRadius = c.radius;
    double u = c.in.x();
    double v = c.in.y();
    f.player->ClampPerspective(u, v);
    EXPECT_NEAR(u, c.want.x(), 1e-6);
    EXPECT_NEAR(v, c.want.y(), 1e-6);
  }
}

TEST(PlayerGeometryTest, ADragAimsAtTheViewpointAcrossTheRange) {
  struct Case {
    QPointF p;
    QPointF want;
  };
  // The middle of the widget gives x = -0.3 + 0.5 * 0.5 = -0.05 and y = -0.1 + 0.5 * 0.5 = 0.15.
  // The last point lies beyond the widget and would give (0.7, 0.9), so it stops at the range's
  // ends.
  const Case cases[] = {
      {{0, 0}, {-0.3, -0.1}}, {{400, 300}, {0.2, 0.4}}, {{200, 150}, {-0.05, 0.15}}, {{800, 600}, {0.2, 0.4}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.p.x() << ", " << c.p.y());
    Fixture f(400, 300);
    ParallaxViewRecord& r = f.state().viewRecord;
    r.rangeMinX = -0.3f;
    r.rangeMaxX = 0.2f;
    r.rangeMinY = -0.1f;
    r.rangeMaxY = 0.4f;
    // Large enough that the disc leaves the corners of the range alone; a small one would pull
    // them in.
    r.discRadius = 1;
    f.player->DragPerspective(c.p);
    EXPECT_TRUE(f.state().followingPerspective);
    EXPECT_NEAR(f.state().perspectiveTarget.x(), c.want.x(), 1e-6);
    EXPECT_NEAR(f.state().perspectiveTarget.y(), c.want.y(), 1e-6);
  }
}
