// Texts: the edge rules of every operation and its run errors.
#include "basis/text.h"

#include <gtest/gtest.h>

#include <string>

#include "support/unit.h"

namespace morvix {
namespace {

using namespace std::string_literals;

// The result is computed while the table is built, which lets calls with different parameters
// share one loop.
struct CutCase {
  const char* name;
  std::string result;
  std::string expected;
};

// Positions count from 1, so midPart("abcd", 2) starts at "b". Counts and starts beyond the end
// are cut and give no error: from 3 with count 100 comes "cd", from 5 comes an empty text. Only
// the blank is trimmed; tab, 0x00 and 0xFF stay.
TEST(Text, CutsAtTheirEdges) {
  const CutCase cases[] = {
      {"left 0", leftPart("abc", 0), ""},
      {"left 2", leftPart("abc", 2), "ab"},
      {"left beyond", leftPart("abc", 9), "abc"},
      {"left of empty", leftPart("", 3), ""},
      {"right 0", rightPart("abc", 0), ""},
      {"right 2", rightPart("abc", 2), "bc"},
      {"right beyond", rightPart("abc", 9), "abc"},
      {"mid from 2", midPart("abcd", 2), "bcd"},
      {"mid from 2, 2 bytes", midPart("abcd", 2, 2), "bc"},
      {"mid count 0", midPart("abcd", 2, 0), ""},
      {"mid count beyond", midPart("abcd", 3, 100), "cd"},
      {"mid at length", midPart("abcd", 4), "d"},
      {"mid at length + 1", midPart("abcd", 5), ""},
      {"mid far beyond", midPart("abcd", 30000, 5), ""},
      {"mid of empty", midPart("", 1), ""},
      {"mid 32767", midPart("abcd", 1, 32767), "abcd"},
      {"trimLeft", trimLeft("  a b  "), "a b  "},
      {"trimRight", trimRight("  a b  "), "  a b"},
      {"trimLeft keeps tab", trimLeft("\t a"), "\t a"},
      {"trimRight keeps 0x00", trimRight("a \0"s), "a \0"s},
      {"trimRight keeps 0xFF", trimRight("a \xFF "), "a \xFF"},
      {"trimRight of blanks", trimRight("   "), ""},
      {"trimLeft of blanks", trimLeft("   "), ""},
      {"trim of empty", trimLeft(""), ""},
      {"blanks 0", blanks(0), ""},
      {"blanks 3", blanks(3), "   "},
      {"concat", concat("ab", "cd"), "abcd"},
      {"concat empty", concat("", ""), ""},
  };
  for (const CutCase& c : cases) EXPECT_EQ(c.result, c.expected) << c.name;
}

// The result is a position counted from 1, and 0 means not found. An empty pattern is found at 1,
// except in an empty text, which gives 0. In "aaab" the search for "aab" fails at 1 on the third
// byte and must go on at 2, not behind the bytes already compared. The s suffix keeps the zero
// bytes in the literals.
TEST(Text, FindText) {
  struct Case {
    std::string t, p;
    int expected;
  };
  const Case cases[] = {
      {"abc", "", 1},     {"", "", 0},        {"", "a", 0},           {"ab", "abc", 0},
      {"abcabc", "c", 3}, {"aaab", "aab", 2}, {"abab", "bab", 2},     {"aBc", "b", 0},
      {"xyz", "z", 3},    {"xyz|", "|", 4},   {"\0a\0b"s, "\0b"s, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(findText(c.t, c.p), c.expected) << '"' << c.t << "\" / \"" << c.p << '"';
  }
}

TEST(Text, CompareTextIsUnsignedBytesThenLength) {
  struct Case {
    std::string a, b;
    Order expected;
  };
  // The bytes 0x80 and 0xFF would be negative as signed char and sort before "z" and 0x7F; the
  // expected order is the unsigned one. When one text is the start of the other, the shorter comes
  // first, even if the extra byte is 0x00.
  const Case cases[] = {
      {"", "", Order::kEqual},       {"", "a", Order::kBefore},       {"ab", "abc", Order::kBefore},
      {"abc", "abD", Order::kAfter}, {"Z", "a", Order::kBefore},      {"a ", "a", Order::kAfter},
      {"z", "\x80", Order::kBefore}, {"\xFF", "\x7F", Order::kAfter}, {"a\0"s, "a"s, Order::kAfter},
      {"abc", "abc", Order::kEqual},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compareText(c.a, c.b), c.expected) << '"' << c.a << "\" / \"" << c.b << '"';
  }
}

// sameText compares short texts word-wise in place: a byte that differs at
// any position of any length, including the ends of the overlapping words,
// must be seen.
TEST(Text, SameTextSeesEveryDifferingByte) {
  for (std::size_t n = 0; n <= 40; ++n) {
    std::string a(n, 'x');
    // Neighbouring bytes differ, so a word read at a wrong offset would not match by chance as it
    // would in a text of equal letters.
    for (std::size_t i = 0; i < n; ++i) a[i] = static_cast<char>('a' + i % 26);
    EXPECT_TRUE(sameText(a, a)) << n;
    // The copy has its own storage, so equality must come from the bytes and not from comparing a
    // text with itself.
    EXPECT_TRUE(sameText(a, std::string(a))) << n;
    EXPECT_FALSE(sameText(a, a + "y")) << n;
    for (std::size_t i = 0; i < n; ++i) {
      std::string b = a;
      // Only the top bit changes, 'a' 0x61 to 0xE1, so a comparison that ignores that bit would
      // fail here.
      b[i] = static_cast<char>(b[i] ^ 0x80);
      EXPECT_FALSE(sameText(a, b)) << n << " at " << i;
    }
  }
}

// A count may be 0 but not negative, and a position must be at least 1. Each midPart call breaks
// just one of the two rules, so both checks are seen separately.
TEST(Text, NegativeCountsAndPositionsBelowOneRaiseFive) {
  EXPECT_RUN_ERROR(5, [] { leftPart("abc", -1); });
  EXPECT_RUN_ERROR(5, [] { rightPart("abc", -1); });
  EXPECT_RUN_ERROR(5, [] { midPart("abc", 0); });
  EXPECT_RUN_ERROR(5, [] { midPart("abc", 0, 1); });
  EXPECT_RUN_ERROR(5, [] { midPart("abc", 1, -1); });
  EXPECT_RUN_ERROR(5, [] { midPart("abc", -5); });
  EXPECT_RUN_ERROR(5, [] { blanks(-1); });
}

// 32000 + 767 is exactly the limit and passes; one byte more raises error 5. The limit is on the
// sum, so a full text can still be joined with an empty one.
TEST(Text, ConcatLimitIs32767Bytes) {
  std::string a(32000, 'a');
  std::string b(767, 'b');
  Text joined = concat(a, b);
  EXPECT_EQ(textLength(joined), 32767);
  // The four bytes lie across the joint at 32000: two from the end of a, two from the start of b.
  EXPECT_EQ(joined.substr(31998, 4), "aabb");
  EXPECT_RUN_ERROR(5, [&] { concat(a, b + "b"); });
  EXPECT_RUN_ERROR(5, [&] { concat(joined, "x"); });
  EXPECT_EQ(concat(joined, ""), joined);
}

TEST(Text, EveryByteValueSurvives) {
  std::string all;
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  EXPECT_EQ(textLength(all), 256);
  // The second half of the joined text must be whole, which would fail if the 0x00 at its start,
  // or the one before it, ended the copy.
  EXPECT_EQ(concat(all, all).substr(256), all);
  EXPECT_EQ(midPart(all, 1), all);
  EXPECT_EQ(leftPart(all, 1), "\0"s);
  EXPECT_EQ(rightPart(all, 1), "\xFF");
  // Byte 0xFE is at index 254, which is position 255.
  EXPECT_EQ(findText(all, "\xFE\xFF"), 255);
  Text copy;
  assignText(copy, all);
  EXPECT_EQ(copy, all);
}

TEST(Text, AssignCopiesAndSwapExchanges) {
  Text source = "one";
  Text v;
  assignText(v, source);
  // Changing the source afterwards shows that v holds bytes of its own.
  source[0] = 'X';
  EXPECT_EQ(v, "one");

  Text a = "first";
  // The lengths 5 and 100 differ widely, so the swap must exchange lengths as well as bytes; the
  // second swap has to restore both.
  Text b(100, 'b');
  swapTexts(a, b);
  EXPECT_EQ(a, std::string(100, 'b'));
  EXPECT_EQ(b, "first");
  swapTexts(a, b);
  EXPECT_EQ(a, "first");
  EXPECT_EQ(b, std::string(100, 'b'));
}

TEST(Text, TrimmedViewTrimsBothEndsOfBlanksOnly) {
  EXPECT_EQ(trimmedView("  a b  "), "a b");
  // The outer blanks go, and trimming stops at the tabs although they are white space too.
  EXPECT_EQ(trimmedView(" \ta\t "), "\ta\t");
  EXPECT_EQ(trimmedView("    "), "");
  EXPECT_EQ(trimmedView(""), "");
}

}  // namespace
}  // namespace morvix
