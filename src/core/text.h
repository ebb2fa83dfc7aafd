#pragma once
// Text helpers shared by every subsystem.
#include <string>
#include <string_view>
#include <vector>

namespace qorvin {

// ASCII blank, tab, LF, VT, FF, CR, plus the other Unicode white space.
// trim removes all of these at both ends (UTF-8 aware).
std::string_view trim(std::string_view s);

// Splits on runs of white space (as trim understands it); no empty pieces.
std::vector<std::string_view> fields(std::string_view s);

// Splits at each '\n': n line feeds give n + 1 pieces.
std::vector<std::string_view> splitLines(std::string_view s);

// The part before the first '\n' (the whole text when there is none).
std::string firstLine(std::string_view text);

// The last line of the trimmed text; empty for a blank text.
std::string lastLine(std::string_view text);

// The last line of the trimmed text that does not begin with "[#] " (the
// echo wg-quick prints before every command it runs); when every line is such
// an echo, lastLine.
std::string lastCauseLine(std::string_view text);

// Whether text equals one element of list, byte for byte.
bool contains(const std::vector<std::string>& list, std::string_view text);

// Lower-case ASCII copy.
std::string asciiLower(std::string_view s);

// A double-quoted literal of s with Go's escapes for ASCII: backslash
// before '"' and '\\', C escapes for control characters, \xNN for others.
std::string quoted(std::string_view s);

// The system's description of an error number in lower case, as the
// service's messages show it: "no such file or directory".
std::string errnoText(int err);

}  // namespace qorvin
