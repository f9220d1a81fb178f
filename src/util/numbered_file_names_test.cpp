/*
 * Checks that the digit count follows the last index, not the number of files, and that padding
 * fills short indices but leaves longer ones whole.
 */
#include "util/numbered_file_names.h"

#include <gtest/gtest.h>

namespace {

TEST(NumberedFileNamesTest, WidthIsTheDigitCountOfTheLastIndex) {
  struct Case {
    int count;
    int width;
  };
  // 10 files end at index 9 and need one digit; 11 end at index 10 and need two.
  const Case cases[] = {{0, 0},  {1, 0},    {2, 1},    {9, 1},     {10, 1},         {11, 2},
                        {99, 2}, {100, 2},  {101, 3},  {1000, 3},  {1001, 4},      {2147483647, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " files");
    EXPECT_EQ(NumberedFileIndexWidth(c.count), c.width);
  }
}

TEST(NumberedFileNamesTest, NamesArePaddedToTheWidthAndNeverCut) {
  EXPECT_EQ(NumberedFileName("pic", 0, 0, ".jpg"), "pic0.jpg");
  EXPECT_EQ(NumberedFileName("pic", 7, 2, ".jpg"), "pic07.jpg");
  EXPECT_EQ(NumberedFileName("", 10, 2, ".lfp"), "10.lfp");
  EXPECT_EQ(NumberedFileName("a-", 123, 2, ""), "a-123");
}

}  // namespace
