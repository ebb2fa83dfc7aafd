/*
 * Reads the service's one-line JSON reply into a Reply and writes the JSON request line. A
 * single-pass Reader walks the text by position. parseReply drives it member by member: readMember
 * fills the known keys with their required types and hands every other key to skipValue, and any
 * syntax or type error rejects the whole line. encodeRequest escapes strings so that a request
 * holds exactly one raw newline, its terminator.
 */
#include "ctl/reply.h"

#include <charconv>

#include "core/utf8.h"

namespace qorvin::ctl {
namespace {

using qorvin::appendUtf8;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// -1 marks a character that is not a hex digit, which makes hex4 reject the escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One pass over the line; every method returns false on the first syntax
// error and the whole reply is then rejected.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  void skipSpace() {
    while (pos_ < s_.size() && isSpace(s_[pos_])) ++pos_;
  }
  bool atEnd() const { return pos_ == s_.size(); }
  bool peekIs(char c) const { return pos_ < s_.size() && s_[pos_] == c; }
  bool consume(char c) {
    if (!peekIs(c)) return false;
    ++pos_;
    return true;
  }
  bool literal(std::string_view w) {
    if (s_.substr(pos_, w.size()) != w) return false;
    pos_ += w.size();
    return true;
  }

  // Appends the decoded text to out without clearing it. Raw control characters are rejected;
  // bytes from 0x80 up are copied unchanged.
  bool string(std::string& out) {
    if (!consume('"')) return false;
    while (pos_ < s_.size()) {
      char c = s_[pos_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= s_.size()) return false;
      switch (s_[pos_++]) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          char32_t cp;
          if (!hex4(cp)) return false;
          // A high surrogate combines with a following low one: high 0xD800 and low 0xDC00 give
          // 0x10000. Otherwise it becomes U+FFFD and pos_ goes back, so the next escape is decoded
          // on its own.
          if (cp >= 0xD800 && cp < 0xDC00) {
            char32_t low;
            if (s_.substr(pos_, 2) == "\\u") {
              size_t save = pos_;
              pos_ += 2;
              if (hex4(low) && low >= 0xDC00 && low < 0xE000) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
              } else {
                pos_ = save;
                cp = 0xFFFD;
              }
            } else {
              cp = 0xFFFD;
            }
          } else if (cp >= 0xDC00 && cp < 0xE000) {
            cp = 0xFFFD;
          }
          appendUtf8(out, cp);
          break;
        }
        default: return false;
      }
    }
    // The line ended before the closing quote.
    return false;
  }

  // The text of a JSON number, checked for its grammar.
  bool number(std::string_view& text) {
    // Only the grammar is checked, never the range. A leading "0" takes no further digits, so in
    // "01" the number is "0" and the caller then fails on the "1".
    size_t start = pos_;
    consume('-');
    if (consume('0')) {
    } else if (!digits()) {
      return false;
    }
    if (consume('.') && !digits()) return false;
    if (peekIs('e') || peekIs('E')) {
      ++pos_;
      if (!consume('+')) consume('-');
      if (!digits()) return false;
    }
    text = s_.substr(start, pos_ - start);
    return true;
  }

  // Any JSON value, thrown away. Open containers are kept on a stack of
  // their brackets rather than recursed into, so deep nesting costs memory
  // in proportion to the line, not stack frames.
  bool skipValue() {
    std::vector<char> open;
    for (;;) {
      skipSpace();
      bool empty = false;
      if (consume('{') || consume('[')) {
        // The bracket just consumed, kept to know which closer to expect.
        char bracket = s_[pos_ - 1];
        skipSpace();
        // An empty container is a whole value at once and goes straight to the after-value checks
        // without being pushed.
        empty = consume(bracket == '{' ? '}' : ']');
        if (!empty) {
          open.push_back(bracket);
          if (bracket == '{' && !key()) return false;
          continue;
        }
      } else if (!scalar()) {
        return false;
      }
      // After a value: the end of the outermost one, a comma, or the close of
      // one or more containers.
      for (;;) {
        skipSpace();
        // Returning here leaves pos_ just past the outermost value. For "[1,[2]]": push, 1, comma,
        // push, 2, then two closers empty the stack.
        if (open.empty()) return true;
        if (consume(',')) {
          if (open.back() == '{' && !key()) return false;
          break;
        }
        if (!consume(open.back() == '{' ? '}' : ']')) return false;
        open.pop_back();
      }
    }
  }

 private:
  bool digits() {
    size_t start = pos_;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    return pos_ > start;
  }
  // pos_ advances only when all four characters are hex digits.
  bool hex4(char32_t& cp) {
    if (pos_ + 4 > s_.size()) return false;
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      int v = hexValue(s_[pos_ + i]);
      if (v < 0) return false;
      cp = cp * 16 + v;
    }
    pos_ += 4;
    return true;
  }
  bool scalar() {
    std::string ignored;
    std::string_view num;
    if (peekIs('"')) return string(ignored);
    if (literal("true") || literal("false") || literal("null")) return true;
    return number(num);
  }
  // A member's key and its colon, inside an object being skipped.
  bool key() {
    std::string ignored;
    skipSpace();
    if (!string(ignored)) return false;
    skipSpace();
    return consume(':');
  }
  std::string_view s_;
  size_t pos_ = 0;
};

// Succeeds only when from_chars uses the whole text without error, so "1.5", "1e3", a minus sign
// for an unsigned target, or a value past the type's range all fail.
template <typename T>
bool parseInteger(std::string_view text, T& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

bool readMember(Reader& r, const std::string& key, Reply& reply) {
  r.skipSpace();
  if (key == "ok") {
    if (r.literal("true")) reply.ok = true;
    else if (r.literal("false")) reply.ok = false;
    else return false;
    return true;
  }
  if (key == "error" || key == "warning" || key == "version") {
    // Cleared first because string appends, so a repeated key leaves only its last value.
    std::string& field = key == "error" ? reply.error : key == "warning" ? reply.warning : reply.version;
    field.clear();
    return r.string(field);
  }
  if (key == "rx" || key == "tx" || key == "handshake") {
    std::string_view text;
    if (!r.number(text)) return false;
    if (key == "rx") return parseInteger(text, reply.rx);
    if (key == "tx") return parseInteger(text, reply.tx);
    return parseInteger(text, reply.handshake);
  }
  if (key == "running") {
    // A repeated "running" likewise keeps only the last list. Elements must be strings; an empty
    // array is accepted, a trailing comma is not.
    reply.running.clear();
    if (!r.consume('[')) return false;
    r.skipSpace();
    if (r.consume(']')) return true;
    for (;;) {
      r.skipSpace();
      std::string name;
      if (!r.string(name)) return false;
      reply.running.push_back(std::move(name));
      r.skipSpace();
      if (r.consume(']')) return true;
      if (!r.consume(',')) return false;
    }
  }
  // Keys not handled above are skipped whatever their shape, so extra members do not stop a reply
  // from parsing.
  return r.skipValue();
}

void appendJsonString(std::string& out, std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20 || u == 0x7F) {
          out += "\\u00";
          out += hex[u >> 4];
          out += hex[u & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace

std::optional<Reply> parseReply(std::string_view line) {
  Reader r(line);
  Reply reply;
  r.skipSpace();
  if (!r.consume('{')) return std::nullopt;
  r.skipSpace();
  // "{}" is a valid reply with every member at its zero value, so ok is false.
  if (!r.consume('}')) {
    for (;;) {
      r.skipSpace();
      std::string key;
      if (!r.string(key)) return std::nullopt;
      r.skipSpace();
      if (!r.consume(':')) return std::nullopt;
      if (!readMember(r, key, reply)) return std::nullopt;
      r.skipSpace();
      if (r.consume('}')) break;
      // A key must follow a comma, so a trailing comma before "}" fails at the key read.
      if (!r.consume(',')) return std::nullopt;
    }
  }
  r.skipSpace();
  // Trailing whitespace, including the line's "\n", is allowed; anything else, such as a second
  // object, rejects the line.
  if (!r.atEnd()) return std::nullopt;
  return reply;
}

std::string encodeRequest(std::string_view op, std::string_view name, std::string_view config) {
  std::string out = "{\"op\":";
  appendJsonString(out, op);
  if (!name.empty()) {
    out += ",\"name\":";
    appendJsonString(out, name);
  }
  if (!config.empty()) {
    out += ",\"config\":";
    appendJsonString(out, config);
  }
  out += "}\n";
  return out;
}

}  // namespace qorvin::ctl
