#pragma once
// UTF-8 checking and repair. Invalid input is repaired byte by byte: each
// byte that does not belong to a well-formed sequence stands for one U+FFFD.
#include <cstddef>
#include <string>
#include <string_view>

namespace qorvin {

// Length in bytes (1 to 4) of the well-formed UTF-8 sequence that starts at
// s[i], or 0 when the byte there does not start one. Overlong forms,
// surrogates (U+D800..U+DFFF) and code points above U+10FFFF are not
// well formed. i must be below s.size().
size_t utf8SeqLen(std::string_view s, size_t i);

// Appends the UTF-8 encoding of code point r, which must be a Unicode scalar
// value (not a surrogate, at most U+10FFFF).
void appendUtf8(std::string& out, char32_t r);

// A copy of s in which every byte that is not part of a valid UTF-8
// sequence is replaced by U+FFFD, one per invalid byte.
std::string validUtf8(std::string_view s);

}  // namespace qorvin
