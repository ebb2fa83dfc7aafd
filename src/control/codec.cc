#include "control/codec.h"

#include "core/utf8.h"

namespace qorvin {
namespace {

constexpr char32_t kReplacementChar = 0xFFFD;

bool isJsonSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool equalFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A single-pass reader over one line. Every method leaves pos_ just after
// what it consumed and returns false on the first syntax error; the caller
// then gives up on the whole line.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  bool atEnd() const { return pos_ == s_.size(); }
  bool peekIs(char c) const { return pos_ < s_.size() && s_[pos_] == c; }

  void skipSpace() {
    while (pos_ < s_.size() && isJsonSpace(s_[pos_])) ++pos_;
  }

  bool consume(char c) {
    if (!peekIs(c)) return false;
    ++pos_;
    return true;
  }

  bool literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // A string starting at the opening quote. Its decoded text is appended to
  // out unless out is null, in which case the string is only checked.
  bool string(std::string* out) {
    if (!consume('"')) return false;
    while (pos_ < s_.size()) {
      unsigned char c = s_[pos_];
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c == '\\') {
        if (!escape(out)) return false;
        continue;
      }
      if (c < 0x20) return false;
      if (c < 0x80) {
        if (out) *out += static_cast<char>(c);
        ++pos_;
        continue;
      }
      size_t n = utf8SeqLen(s_, pos_);
      if (n == 0) {
        if (out) appendUtf8(*out, kReplacementChar);
        ++pos_;
      } else {
        if (out) out->append(s_, pos_, n);
        pos_ += n;
      }
    }
    return false;  // no closing quote
  }

  // Any JSON value, checked and thrown away. Nesting is tracked on an
  // explicit stack of open brackets, one byte per level, so the depth is
  // bounded only by the length of the line, not by the thread's stack.
  bool skipValue() {
    std::string open;
    for (;;) {
      // Expecting a value.
      skipSpace();
      if (pos_ >= s_.size()) return false;
      char c = s_[pos_];
      if (c == '{' || c == '[') {
        ++pos_;
        skipSpace();
        if (consume(c == '{' ? '}' : ']')) {
          // Empty container: a complete value.
        } else {
          open += c;
          if (c == '{' && !memberKey(nullptr)) return false;
          continue;
        }
      } else if (c == '"') {
        if (!string(nullptr)) return false;
      } else if (c == '-' || isDigit(c)) {
        if (!number()) return false;
      } else if (!literal("true") && !literal("false") && !literal("null")) {
        return false;
      }
      // A value is complete: close as many containers as the input closes,
      // then either stop or go on to the next element or member.
      for (;;) {
        if (open.empty()) return true;
        skipSpace();
        bool inObject = open.back() == '{';
        if (consume(',')) {
          skipSpace();
          if (inObject && !memberKey(nullptr)) return false;
          break;
        }
        if (!consume(inObject ? '}' : ']')) return false;
        open.pop_back();
      }
    }
  }

  // A member's key and the colon after it, with the white space around
  // them. The key's text goes to out unless out is null.
  bool memberKey(std::string* out) {
    if (!string(out)) return false;
    skipSpace();
    if (!consume(':')) return false;
    skipSpace();
    return true;
  }

 private:
  // A backslash escape inside a string, starting at the backslash.
  bool escape(std::string* out) {
    ++pos_;
    if (pos_ >= s_.size()) return false;
    char c = s_[pos_++];
    char plain;
    switch (c) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': return unicodeEscape(out);
      default: return false;
    }
    if (out) *out += plain;
    return true;
  }

  // The value of the four hex digits at s_[at], or -1 when there are not four.
  int hex4(size_t at) const {
    if (at + 4 > s_.size()) return -1;
    int v = 0;
    for (size_t k = 0; k < 4; ++k) {
      int d = hexValue(s_[at + k]);
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  }

  // The digits of a \u escape, pos_ just after the 'u'. A high surrogate
  // followed by an escaped low surrogate is one code point; any other
  // surrogate escape stands alone and decodes to U+FFFD, the following
  // escape being read on its own.
  bool unicodeEscape(std::string* out) {
    int u = hex4(pos_);
    if (u < 0) return false;
    pos_ += 4;
    char32_t r = static_cast<char32_t>(u);
    if (r >= 0xD800 && r <= 0xDFFF) {
      int low = -1;
      if (r <= 0xDBFF && s_.substr(pos_, 2) == "\\u") low = hex4(pos_ + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        r = 0x10000 + ((r - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
        pos_ += 6;
      } else {
        r = kReplacementChar;
      }
    }
    if (out) appendUtf8(*out, r);
    return true;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  bool number() {
    consume('-');
    if (consume('0')) {
      // A leading zero stands alone.
    } else if (!digits()) {
      return false;
    }
    if (consume('.') && !digits()) return false;
    if (consume('e') || consume('E')) {
      if (!consume('+')) consume('-');
      if (!digits()) return false;
    }
    return true;
  }

  // One or more ASCII digits.
  bool digits() {
    size_t start = pos_;
    while (pos_ < s_.size() && isDigit(s_[pos_])) ++pos_;
    return pos_ > start;
  }

  std::string_view s_;
  size_t pos_ = 0;
};

// The request field a member key sets, or null for a key of no interest.
// An exact match wins; otherwise the key may differ in ASCII letter case.
std::string* fieldFor(request& req, std::string_view key) {
  struct Field {
    std::string_view name;
    std::string request::*member;
  };
  static constexpr Field kFields[] = {
      {"op", &request::Op}, {"name", &request::Name}, {"config", &request::Config}};
  for (const Field& f : kFields) {
    if (key == f.name) return &(req.*f.member);
  }
  for (const Field& f : kFields) {
    if (equalFoldAscii(key, f.name)) return &(req.*f.member);
  }
  return nullptr;
}

// The members of the top-level object, its '{' already consumed. Members
// are applied in order, so the last one for a field wins.
bool readRequestMembers(Reader& in, request& req) {
  in.skipSpace();
  if (in.consume('}')) return true;
  for (;;) {
    std::string key;
    if (!in.memberKey(&key)) return false;
    std::string* field = fieldFor(req, key);
    if (field == nullptr) {
      if (!in.skipValue()) return false;
    } else if (in.peekIs('"')) {
      std::string value;
      if (!in.string(&value)) return false;
      *field = std::move(value);
    } else if (!in.literal("null")) {
      return false;  // a field holds only a string or null
    }
    in.skipSpace();
    if (in.consume('}')) return true;
    if (!in.consume(',')) return false;
    in.skipSpace();
  }
}

// Appends s as a JSON string. Beyond what JSON requires, <, > and & are
// escaped so that a reply is safe to embed in HTML, and U+2028 and U+2029
// so that it is safe in JavaScript source; invalid UTF-8 is repaired first.
void appendString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text = validUtf8(s);
  out += '"';
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = text[i];
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '<': case '>': case '&':
        break;
      default:
        if (c >= 0x20) {
          // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
          if (c == 0xE2 && i + 2 < text.size() &&
              static_cast<unsigned char>(text[i + 1]) == 0x80 &&
              (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
            out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
          } else {
            out += static_cast<char>(c);
          }
          continue;
        }
    }
    out += "\\u00";
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  out += '"';
}

}  // namespace

std::optional<request> decodeRequest(std::string_view line) {
  Reader in(line);
  request req;
  in.skipSpace();
  if (in.consume('{')) {
    if (!readRequestMembers(in, req)) return std::nullopt;
  } else if (!in.literal("null")) {
    return std::nullopt;
  }
  in.skipSpace();
  if (!in.atEnd()) return std::nullopt;
  return req;
}

std::string encodeResponse(const response& r) {
  std::string out = r.OK ? "{\"ok\":true" : "{\"ok\":false";
  if (!r.Error.empty()) {
    out += ",\"error\":";
    appendString(out, r.Error);
  }
  if (!r.Warning.empty()) {
    out += ",\"warning\":";
    appendString(out, r.Warning);
  }
  if (!r.Running.empty()) {
    out += ",\"running\":[";
    for (size_t i = 0; i < r.Running.size(); ++i) {
      if (i > 0) out += ',';
      appendString(out, r.Running[i]);
    }
    out += ']';
  }
  if (!r.Version.empty()) {
    out += ",\"version\":";
    appendString(out, r.Version);
  }
  if (r.Rx != 0) out += ",\"rx\":" + std::to_string(r.Rx);
  if (r.Tx != 0) out += ",\"tx\":" + std::to_string(r.Tx);
  if (r.Handshake != 0) out += ",\"handshake\":" + std::to_string(r.Handshake);
  out += "}\n";
  return out;
}

}  // namespace qorvin
