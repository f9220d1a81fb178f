/*
 * Checks which pixels each subsampling pattern keeps, first as a total over a block and then at
 * hand-picked coordinates. Coord answers for a single pixel, with true meaning skipped, while Row
 * and Column answer for a whole line at once. Pattern values outside the known set are covered
 * too: Coord raises an error for them, whereas Row just returns false.
 */
#include "lfe/foundation/subsampling.h"

#include <gtest/gtest.h>

#include <string>

namespace LFE {
namespace {

TEST(SubsamplingPatternSkipTest, EachPatternKeepsItsShareAndTheListedPixels) {
  struct Case {
    SubsamplingPattern pattern;
    int used;  // pixels used out of every 24 x 24 block
  };
  // 576 is the whole block and the other counts are exact shares of it: 288 is a half, 192 a
  // third, 144 a quarter and 72 an eighth. A side of 24 divides by 2, 3, 4 and 8, so repeats of
  // those lengths are not cut off at the edge.
  const Case cases[] = {{SubsamplingNone, 576},       {SubsamplingCheckerboard, 288},
                        {SubsamplingOneInThree, 192}, {SubsamplingEvenRowsColumns, 144},
                        {SubsamplingOneInFour, 144},  {SubsamplingEvenCheckerboard, 72},
                        {SubsamplingOneInEight, 72}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "pattern " << c.pattern);
    int used = 0;
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 24; ++x) used += SubsamplingPatternSkip::Coord(c.pattern, x, y) ? 0 : 1;
    EXPECT_EQ(used, c.used);
  }

  struct Pixel {
    SubsamplingPattern pattern;
    int x, y;
    bool skipped;
  };
  // Negative coordinates do not simply continue the pattern: -1 % 3 is -1, not 2, so (-1, 1) is
  // skipped although (2, 1) is kept. -3 leaves remainder 0, so (-3, 0) is kept like (0, 0).
  const Pixel pixels[] = {{SubsamplingCheckerboard, 0, 0, false},
                          {SubsamplingCheckerboard, 1, 0, true},
                          {SubsamplingOneInThree, 0, 0, false},
                          {SubsamplingOneInThree, 2, 1, false},
                          {SubsamplingOneInThree, 1, 2, false},
                          {SubsamplingOneInThree, 1, 0, true},
                          {SubsamplingEvenRowsColumns, 2, 4, false},
                          {SubsamplingEvenRowsColumns, 2, 3, true},
                          {SubsamplingEvenRowsColumns, 1, 4, true},
                          {SubsamplingEvenCheckerboard, 0, 0, false},
                          {SubsamplingEvenCheckerboard, 2, 2, false},
                          {SubsamplingEvenCheckerboard, 2, 0, true},
                          {SubsamplingOneInFour, 1, 2, false},
                          {SubsamplingOneInFour, 0, 2, true},
                          {SubsamplingOneInEight, 5, 3, false},
                          {SubsamplingOneInEight, 4, 3, true},
                          // Remainders follow the dividend's sign.
                          {SubsamplingOneInThree, -1, 1, true},
                          {SubsamplingOneInThree, -3, 0, false}};
  for (const Pixel& p : pixels) {
    SCOPED_TRACE(testing::Message() << "pattern " << p.pattern << " at " << p.x << "," << p.y);
    EXPECT_EQ(SubsamplingPatternSkip::Coord(p.pattern, p.x, p.y), p.skipped);
  }
}

TEST(SubsamplingPatternSkipTest, WholeRowsAndColumnsOnlyForTheEvenPatterns) {
  EXPECT_TRUE(SubsamplingPatternSkip::Row(SubsamplingEvenRowsColumns, 1));
  EXPECT_FALSE(SubsamplingPatternSkip::Row(SubsamplingEvenRowsColumns, 2));
  EXPECT_TRUE(SubsamplingPatternSkip::Column(SubsamplingEvenCheckerboard, 3));
  EXPECT_FALSE(SubsamplingPatternSkip::Row(SubsamplingOneInFour, 1));
  // 9 is not a known pattern, yet Row answers false here instead of raising.
  EXPECT_FALSE(SubsamplingPatternSkip::Row(static_cast<SubsamplingPattern>(9), 1));
  EXPECT_FALSE(SubsamplingPatternSkip::Column(SubsamplingCheckerboard, 1));
  // Odd rows and columns are skipped whole: every pixel in them is skipped.
  for (SubsamplingPattern p : {SubsamplingEvenRowsColumns, SubsamplingEvenCheckerboard})
    for (int i = 0; i < 16; ++i) {
      // i walks along row 5 here and down column 7 below, so even positions inside an odd line are
      // covered as well.
      EXPECT_TRUE(SubsamplingPatternSkip::Coord(p, i, 5));
      EXPECT_TRUE(SubsamplingPatternSkip::Coord(p, 7, i));
    }
}

TEST(SubsamplingPatternSkipTest, UnknownPatternsRaiseTheSubsamplingError) {
  for (int p : {7, -1, 100}) {
    SCOPED_TRACE(p);
    try {
      SubsamplingPatternSkip::Coord(static_cast<SubsamplingPattern>(p), 0, 0);
      // Reached only when Coord returns normally; without it a missing exception would let the
      // test pass.
      ADD_FAILURE() << "no error";
    } catch (const LightfieldException& e) {
      EXPECT_EQ(std::string(e.what()), "Sub-sampling error (0093)");
    }
  }
}

}  // namespace
}  // namespace LFE
