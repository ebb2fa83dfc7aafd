/*
 * Checks and repairs UTF-8: utf8SeqLen measures one well-formed sequence, validUtf8 walks the text
 * with it and writes U+FFFD for each byte it rejects, and appendUtf8 encodes a single code point.
 */
#include "core/utf8.h"

namespace qorvin {
namespace {

bool isCont(unsigned char c) { return (c & 0xC0) == 0x80; }

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

size_t utf8SeqLen(std::string_view s, size_t i) {
  unsigned char c = s[i];
  if (c < 0x80) return 1;
  size_t left = s.size() - i;
  // The bounds of the second byte depend on the lead byte; they exclude the
  // overlong forms, the surrogates and everything above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  size_t n;
  // Example: ED A0 80 would be the surrogate U+D800, but for lead ED the second byte may be at
  // most 9F, so A0 fails and 0 is returned.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (left < n) return 0;
  unsigned char second = s[i + 1];
  if (second < lo || second > hi) return 0;
  for (size_t k = 2; k < n; ++k) {
    if (!isCont(s[i + k])) return 0;
  }
  return n;
}

void appendUtf8(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

std::string validUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t n = utf8SeqLen(s, i);
    if (n == 0) {
      out += kReplacement;
      // Only one byte is skipped, so a truncated sequence such as F0 9F 98 gives three
      // replacements, and the next byte is checked afresh.
      ++i;
    } else {
      out.append(s, i, n);
      i += n;
    }
  }
  return out;
}

}  // namespace qorvin
