#include "core/text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qorvin {
namespace {

bool isSpaceRune(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Length in bytes of the white-space character starting at s[i], or 0.
size_t spaceAt(std::string_view s, size_t i) {
  unsigned char c = s[i];
  if (c < 0x80) return isSpaceRune(c) ? 1 : 0;
  size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  char32_t r = c & (0xFF >> (n + 1));
  for (size_t k = 1; k < n; ++k) {
    unsigned char d = s[i + k];
    if ((d & 0xC0) != 0x80) return 0;
    r = (r << 6) | (d & 0x3F);
  }
  // Reject overlong forms so that only the canonical encodings count.
  if ((n == 2 && r < 0x80) || (n == 3 && r < 0x800)) return 0;
  return isSpaceRune(r) ? n : 0;
}

// Length of the white-space character that ends at s[end-1], or 0.
size_t spaceBefore(std::string_view s, size_t end) {
  size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  size_t n = spaceAt(s, start);
  return n == end - start ? n : 0;
}

}  // namespace

std::string_view trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e) {
    size_t n = spaceAt(s, b);
    if (n == 0) break;
    b += n;
  }
  while (e > b) {
    size_t n = spaceBefore(s, e);
    if (n == 0) break;
    e -= n;
  }
  return s.substr(b, e - b);
}

std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0, start = 0;
  bool inField = false;
  while (i < s.size()) {
    size_t n = spaceAt(s, i);
    if (n > 0) {
      if (inField) out.push_back(s.substr(start, i - start));
      inField = false;
      i += n;
    } else {
      if (!inField) start = i;
      inField = true;
      ++i;
    }
  }
  if (inField) out.push_back(s.substr(start));
  return out;
}

std::vector<std::string_view> splitLines(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
}

std::string firstLine(std::string_view text) {
  return std::string(text.substr(0, text.find('\n')));
}

std::string lastLine(std::string_view text) {
  return std::string(splitLines(trim(text)).back());
}

std::string lastCauseLine(std::string_view text) {
  auto lines = splitLines(trim(text));
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (!it->starts_with("[#] ")) return std::string(*it);
  }
  return std::string(lines.back());
}

bool contains(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

// A double-quoted string literal with the escapes of Go's strconv.Quote for
// ASCII: backslash before '"' and '\\', the C escapes for control characters
// that have one, \xNN for the others. Bytes outside ASCII are copied as they
// are; valid tunnel names never hold any.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[5];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += char(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string errnoText(int err) {
  // Unlike strerror, this never writes a shared buffer.
  const char* desc = strerrordesc_np(err);
  return desc ? asciiLower(desc) : "errno " + std::to_string(err);
}

}  // namespace qorvin
