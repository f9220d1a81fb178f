/*
 * Checks the validator with tables of inputs, running the single-line and multi-line variants side
 * by side. The cases cover which characters are rejected, the order of stripping and cutting, and
 * cuts that fall on surrogate pairs.
 */
#include "pcapp/ui/text_validator.h"

#include <gtest/gtest.h>

namespace {

// Builds the text unit by unit with no decoding step, so half a surrogate pair can stand in it
// alone.
QString Units(std::initializer_list<char16_t> units) {
  QString text;
  for (const char16_t u : units) text.append(QChar(u));
  return text;
}

TEST(TextValidatorTest, KeyTestsRejectTheControlCharactersOfTheirKind) {
  struct Case {
    char16_t c;
    bool single;
    bool multi;
  };
  const Case cases[] = {
      {u'\n', false, true}, {u'\r', false, true}, {u'\t', false, false}, {u'\v', false, false},
      {u'\f', false, false}, {u'a', true, true},  {u' ', true, true},    {0x0008, true, true},
      {0x2028, true, true},  {0xD83D, true, true},
  };
  TextValidator validator;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << static_cast<int>(c.c));
    // The character sits between two accepted ones, so a test that looked only at the first or
    // last unit would fail.
    const QString text = QString("x") + QChar(c.c) + "y";
    EXPECT_EQ(validator.validateKeyForSingleLine(text), c.single);
    EXPECT_EQ(validator.validateKeyForMultiLine(text), c.multi);
  }
  EXPECT_TRUE(validator.validateKeyForSingleLine(QString()));
  EXPECT_TRUE(validator.validateKeyForMultiLine(QString()));
}

TEST(TextValidatorTest, LineTestsDropRejectedCharactersThenCut) {
  struct Case {
    QString text;
    int maxLen;
    QString single;
    QString multi;
  };
  // For "a\tb\nc" cut to 3, the single-line result is "abc", which fits; the multi-line one is
  // "ab\nc", four units, and is cut to "ab\n".
  const Case cases[] = {
      {"a\tb\nc", 2, "ab", "ab"},
      {"a\tb\nc", 10, "abc", "ab\nc"},
      {"a\tb\nc", 3, "abc", "ab\n"},
      {"\t\t\t", 5, "", ""},
      {"abcdef", 0, "", ""},
      {"abcdef", -1, "abcdef", "abcdef"},
      {"abcdef", 6, "abcdef", "abcdef"},
      {"abcdef", 5, "abcde", "abcde"},
      {"a\r\nb\vc\fd", -1, "abcd", "a\r\nbcd"},
  };
  TextValidator validator;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text.toStdString() << " / " << c.maxLen);
    EXPECT_EQ(validator.validateSingleLine(c.text, c.maxLen), c.single);
    EXPECT_EQ(validator.validateMultiLine(c.text, c.maxLen), c.multi);
  }
}

TEST(TextValidatorTest, TheCutNeverSplitsASurrogatePair) {
  // "a" then U+1F600 (D83D DE00) then "b".
  const QString text = Units({u'a', 0xD83D, 0xDE00, u'b'});
  struct Case {
    int maxLen;
    QString want;
  };
  const Case cases[] = {
      {1, "a"},
      {2, "a"},  // would end in the pair's first half
      {3, Units({u'a', 0xD83D, 0xDE00})},
      {4, text},
  };
  TextValidator validator;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxLen);
    EXPECT_EQ(validator.validateSingleLine(text, c.maxLen), c.want);
    EXPECT_EQ(validator.validateMultiLine(text, c.maxLen), c.want);
  }
  // A half that came in alone is not the cut's doing and stays.
  const QString lone = Units({u'a', 0xD83D, u'b'});
  // The unit before the cut is a first half, but the one after it is 'b', so the cut stays at 2.
  EXPECT_EQ(validator.validateSingleLine(lone, 2), Units({u'a', 0xD83D}));
  // A tab between the halves goes, and the pair it joins is cut as one.
  const QString split = Units({u'a', 0xD83D, u'\t', 0xDE00});
  // Without the tab three units remain; a cut at 2 would fall inside the pair, so it moves back to
  // 1.
  EXPECT_EQ(validator.validateSingleLine(split, 2), "a");
  EXPECT_EQ(validator.validateSingleLine(split, 3), Units({u'a', 0xD83D, 0xDE00}));
}

}  // namespace
