/*
 * Tests the text helpers on edge cases: blanks and CR LF at line ends, empty and all-blank input,
 * Unicode white space in UTF-8, and bytes that only look like part of a space.
 */
#include "core/text.h"

#include <gtest/gtest.h>

namespace qorvin {
namespace {

TEST(TextTest, LastLine) {
  struct Case { std::string in, want; };
  // Trim touches only the ends, so "first\n  second" keeps its inner blanks; in the last case trim
  // strips the two-byte U+00A0 and then the line feed, leaving "x".
  for (const auto& c : std::vector<Case>{
           {"one\ntwo\n\n", "two"},
           {"  word  ", "word"},
           {"first\n  second", "  second"},
           {"", ""},
           {" \t\n \n", ""},
           {"a\r\nb\r\n", "b"},
           {"x\n\xc2\xa0", "x"},  // U+00A0 counts as white space
       }) {
    EXPECT_EQ(lastLine(c.in), c.want) << c.in;
  }
}

TEST(TextTest, FirstLine) {
  EXPECT_EQ(firstLine(""), "");
  EXPECT_EQ(firstLine("whole"), "whole");
  // Only the line feed splits, so the carriage return of a CR LF pair stays on the first line.
  EXPECT_EQ(firstLine("one\r\ntwo\nthree"), "one\r");
}

TEST(TextTest, LastCauseLineSkipsCommandEchoes) {
  EXPECT_EQ(lastCauseLine("Key is not the correct length\nConfiguration parsing error\n"
                          "[#] ip link delete dev wg0\n"),
            "Configuration parsing error");
  EXPECT_EQ(lastCauseLine("[#] ip link add wg0\n[#] ip link delete dev wg0\n"),
            "[#] ip link delete dev wg0");
  EXPECT_EQ(lastCauseLine(""), "");
}

TEST(TextTest, TrimAndFields) {
  EXPECT_EQ(trim("\v\f x y \r\n"), "x y");
  EXPECT_EQ(trim("\xe3\x80\x80z\xe2\x80\xa8"), "z");  // U+3000, U+2028
  EXPECT_EQ(trim("\xc3\xa9"), "\xc3\xa9");            // é is no space
  // 0x80 is a bare continuation byte, so spaceBefore finds no lead byte and 0x80 0xA0 is not read
  // as U+00A0.
  EXPECT_EQ(trim("\x80\xa0"), "\x80\xa0");            // stray bytes are kept
  auto f = fields("  a\tb\n\nc  ");
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[2], "c");
  EXPECT_TRUE(fields(" \n ").empty());
}

TEST(TextTest, SplitLinesAndContains) {
  EXPECT_EQ(splitLines("").size(), 1u);
  EXPECT_EQ(splitLines("a\n").size(), 2u);
  EXPECT_TRUE(contains({"wg0", "wg1"}, "wg1"));
  EXPECT_FALSE(contains({"wg0"}, "WG0"));
}

}  // namespace
}  // namespace qorvin
