/*
 * Tests validUtf8 on cases at both sides of each rule in utf8SeqLen, and checks that appendUtf8
 * output at each length boundary reads back through utf8SeqLen as a single sequence.
 */
#include "core/utf8.h"

#include <gtest/gtest.h>

namespace qorvin {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST(Utf8Test, ValidUtf8RepairsEachInvalidByte) {
  struct Case {
    const char* what;
    std::string in;
    std::string want;
  };
  // In "lead then lead" the second C3 is no continuation byte, so only the first C3 becomes U+FFFD
  // and C3 A9 is kept; in "truncated three-byte" E2 82 fails at A, then 82 alone fails, giving two
  // replacements.
  const Case cases[] = {
      {"empty", "", ""},
      {"ascii with NUL", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"two-byte", "\xC3\xA9", "\xC3\xA9"},
      {"three-byte", "\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"U+FFFD itself", R, R},
      {"four-byte", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"last before surrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
      {"first after surrogates", "\xEE\x80\x80", "\xEE\x80\x80"},
      {"lone continuation", "a\x80z", "a" + R + "z"},
      {"truncated three-byte", "\xE2\x82" "A", R + R + "A"},
      {"truncated at end", "a\xF0\x9F\x98", "a" + R + R + R},
      {"lead then lead", "\xC3\xC3\xA9", R + "\xC3\xA9"},
      {"overlong two-byte", "\xC0\x80", R + R},
      {"overlong C1", "\xC1\xBF", R + R},
      {"overlong three-byte", "\xE0\x80\xAF", R + R + R},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", R + R + R + R},
      {"surrogate D800", "\xED\xA0\x80", R + R + R},
      {"surrogate DFFF", "\xED\xBF\xBF", R + R + R},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
      {"F5 lead", "\xF5\x80\x80\x80", R + R + R + R},
      {"FE and FF", "\xFE\xFF", R + R},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validUtf8(c.in), c.want) << c.what;
  }
}

TEST(Utf8Test, AppendUtf8EncodesEveryLength) {
  // 0x800 and 0x10FFFF land on the tightest second bytes utf8SeqLen accepts: the lower bound A0
  // for lead E0 and the upper bound 8F for lead F4.
  const std::pair<char32_t, std::string> cases[] = {
      {U'\0', std::string(1, '\0')}, {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},            {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},       {0xFFFD, R},
      {0x10000, "\xF0\x90\x80\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& [r, want] : cases) {
    std::string out;
    appendUtf8(out, r);
    EXPECT_EQ(out, want) << std::hex << static_cast<uint32_t>(r);
    EXPECT_EQ(utf8SeqLen(out, 0), out.size());
  }
}

}  // namespace
}  // namespace qorvin
