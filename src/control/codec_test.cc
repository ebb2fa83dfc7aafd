/*
 * Tests the control protocol's line codec from both ends. It checks a table of lines decodeRequest
 * must accept together with the fields each should fill, a list of lines it must reject, very deep
 * nesting that must be handled without recursion, exact encodeResponse output, and a round trip
 * from encoder to decoder. Decoding cases compare all three request fields, so a value that lands
 * in the wrong field fails.
 */
#include "control/codec.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "core/utf8.h"

namespace qorvin {
namespace {

// The decoder writes these bytes once for each byte it cannot read as part of a valid sequence and
// once for each unpaired surrogate escape.
const std::string R = "\xEF\xBF\xBD";  // U+FFFD

struct DecodeCase {
  const char* what;
  std::string line;
  request want;  // the three fields of a decodable line
};

// ASSERT returns from this helper only, so a case that fails to decode is reported and the loop
// still goes on to the next case.
void expectDecodes(const DecodeCase& c) {
  std::optional<request> got = decodeRequest(c.line);
  ASSERT_TRUE(got.has_value()) << c.what << ": " << c.line;
  EXPECT_EQ(got->Op, c.want.Op) << c.what;
  EXPECT_EQ(got->Name, c.want.Name) << c.what;
  EXPECT_EQ(got->Config, c.want.Config) << c.what;
}

TEST(CodecTest, DecodesRequests) {
  const DecodeCase cases[] = {
      {"ping", "{\"op\":\"ping\"}\n", {"ping", "", ""}},
      {"without newline", "{\"op\":\"ping\"}", {"ping", "", ""}},
      {"extra member", "{\"op\":\"ping\",\"client\":\"x\"}\n", {"ping", "", ""}},
      {"key in capitals", "{\"OP\":\"ping\"}\n", {"ping", "", ""}},
      {"value in capitals kept", "{\"op\":\"PING\"}\n", {"PING", "", ""}},
      {"literal null", "null\n", {}},
      {"empty object", "{}", {}},
      {"all fields",
       R"({"op":"up","name":"wg0","config":"[Interface]\nAddress = 10.0.0.2/32\n"})",
       {"up", "wg0", "[Interface]\nAddress = 10.0.0.2/32\n"}},
      {"JSON white space everywhere",
       " \t\r\n{ \"op\" :\t\"stats\" ,\r\n\"name\" : \"wg0\" } \r\n",
       {"stats", "wg0", ""}},
      {"mixed-case keys", R"({"Name":"a","cOnFiG":"b","oP":"c"})", {"c", "a", "b"}},
      {"near-miss keys skipped", R"({"ops":"x","nam":"y","config ":"z","o\u0070s":1})", {}},
      {"duplicate key, last wins", R"({"op":"a","op":"b"})", {"b", "", ""}},
      {"exact then folded, last wins", R"({"op":"a","OP":"b"})", {"b", "", ""}},
      {"folded then exact, last wins", R"({"OP":"b","op":"a"})", {"a", "", ""}},
      {"null member leaves field", R"({"op":"ping","op":null,"name":null})", {"ping", "", ""}},
      {"escaped key", R"({"\u006fp":"ping","N\u0041ME":"x"})", {"ping", "x", ""}},
      {"skipped values of every kind",
       R"({"x":{"a":[1,-2.5e+3,0,-0,0.25,1E9,7e-1,true,false,null,"s\"]",{},[]]},"op":"ping","y":[[{}]]})",
       {"ping", "", ""}},
      {"simple escapes", R"({"name":"a\"b\\c\/d\b\f\n\r\t"})", {"", "a\"b\\c/d\b\f\n\r\t", ""}},
      {"unicode escapes", R"({"name":"\u0041\u00e9\u20AC\u20ac"})",
       {"", "A\xC3\xA9\xE2\x82\xAC\xE2\x82\xAC", ""}},
      {"escaped NUL", R"({"name":"a\u0000b"})", {"", std::string("a\0b", 3), ""}},
      {"surrogate pair", R"({"name":"\ud83d\ude00"})", {"", "\xF0\x9F\x98\x80", ""}},
      {"lone high surrogate", R"({"name":"\ud83d"})", {"", R, ""}},
      {"high surrogate then letter", R"({"name":"\ud83dx"})", {"", R + "x", ""}},
      {"lone low surrogate", R"({"name":"\ude00"})", {"", R, ""}},
      {"low then high", R"({"name":"\ude00\ud83d"})", {"", R + R, ""}},
      {"high then non-surrogate escape", R"({"name":"\ud83d\u0041"})", {"", R + "A", ""}},
      {"high, high, low", R"({"name":"\ud83d\ud83d\ude00"})", {"", R + "\xF0\x9F\x98\x80", ""}},
      {"raw UTF-8 kept", "{\"config\":\"caf\xC3\xA9 \xF0\x9F\x98\x80\x7F\"}",
       {"", "", "caf\xC3\xA9 \xF0\x9F\x98\x80\x7F"}},
      {"invalid byte in value", "{\"name\":\"a\xFF" "b\"}", {"", "a" + R + "b", ""}},
      {"truncated sequence before quote", "{\"name\":\"\xE2\x82\"}", {"", R + R, ""}},
      {"encoded surrogate in value", "{\"name\":\"\xED\xA0\x80\"}", {"", R + R + R, ""}},
      {"invalid byte in skipped key", "{\"op\xFF\":\"x\",\"op\":\"ping\"}", {"ping", "", ""}},
  };
  for (const DecodeCase& c : cases) expectDecodes(c);
}

TEST(CodecTest, RejectsBadRequests) {
  // A NUL after the object and a byte-order mark before it are both rejected, because only space,
  // tab, CR and LF count as white space. A raw NUL inside a string is a control character below
  // 0x20.
  const std::string bad[] = {
      // Not exactly one value.
      "", "\n", "   \n", "\t\r\n",
      "{\"op\":\"ping\"}{\"op\":\"ping\"}\n", "{} 1", "null null", "{}}", "{\"op\":\"ping\"}x",
      std::string("{}\0", 3),
      // Not an object or null.
      "[]", "\"ping\"", "1", "true", "false", "nul", "Null", "nulll",
      // A field that is neither string nor null.
      R"({"op":1})", R"({"op":true})", R"({"OP":{}})", R"({"name":["wg0"]})",
      R"({"op":"ping","config":false})",
      // Broken objects.
      "{", "{\"op\"", "{\"op\":}", "{\"op\":\"ping\",}", "{,}", "{\"op\" \"ping\"}",
      "{op:\"ping\"}", "{'op':'ping'}", "{\"op\":\"ping\"", "{\"op\":\"pi",
      "{\"op\":\"ping\" \"name\":\"x\"}",
      // Broken skipped values.
      R"({"x":tru})", R"({"x":True})", R"({"x":01})", R"({"x":+1})", R"({"x":.5})",
      R"({"x":1.})", R"({"x":1e})", R"({"x":1e+})", R"({"x":-})", R"({"x":--1})",
      R"({"x":0x1})", R"({"x":1.5.5})", R"({"x":NaN})", R"({"x":Infinity})",
      R"({"x":[1,]})", R"({"x":[,1]})", R"({"x":[1 2]})", R"({"x":[})", R"({"x":[1})",
      R"({"x":{"a":1]})", R"({"x":[1}]})", R"({"x":{"a"}})", R"({"x":{1:2}})",
      R"({"x":{"a":1,}})", R"({"x":"unterminated})",
      // Strings: raw control characters and bad escapes, in fields and
      // skipped members alike.
      "{\"op\":\"pi\nng\"}", "{\"op\":\"pi\tng\"}", "{\"x\":\"\x01\"}",
      std::string("{\"op\":\"\0\"}", 10),
      R"({"op":"\x"})", R"({"op":"\'"})", R"({"op":"\U0041"})", R"({"op":"\u12"})",
      R"({"op":"\u12G4"})", R"({"x":"\ud83d\u12"})", "{\"op\":\"\\",
      // Non-JSON white space and invalid UTF-8 outside strings.
      "\v{}", "\f{}", "\xC2\xA0{}", "\xEF\xBB\xBF{}", "{}\xFF", "{\"op\":\"ping\"\xFF}",
  };
  for (const std::string& line : bad) {
    EXPECT_FALSE(decodeRequest(line).has_value()) << line;
  }
}

TEST(CodecTest, DeepNestingNeverRecurses) {
  // Half a million levels would exhaust a thread's stack if each level were a function call. The
  // reader keeps one byte per open level instead.
  constexpr size_t kDepth = 500000;
  const std::string open(kDepth, '['), close(kDepth, ']');

  // An unclosed run fails at the end of input. A top-level array is neither an object nor null. A
  // well-formed array is still refused as the value of op, which takes only a string or null.
  EXPECT_FALSE(decodeRequest("{\"x\":" + open + "}\n").has_value());
  EXPECT_FALSE(decodeRequest(open).has_value());
  EXPECT_FALSE(decodeRequest("{\"op\":" + open + close + "}").has_value());

  expectDecodes({"deep skipped array", "{\"x\":" + open + close + ",\"op\":\"ping\"}\n",
                 {"ping", "", ""}});

  // Fifty thousand levels of {"a":[ alternate objects and arrays, so the open-bracket stack must
  // record which closer each level needs. In the wrong-order line, the second ']' meets an open
  // '{' and fails.
  std::string mixed;
  for (size_t i = 0; i < kDepth / 10; ++i) mixed += "{\"a\":[";
  std::string mixedClose;
  for (size_t i = 0; i < kDepth / 10; ++i) mixedClose += "]}";
  expectDecodes({"deep skipped objects", "{\"x\":" + mixed + mixedClose + ",\"op\":\"ping\"}",
                 {"ping", "", ""}});
  // Brackets closed in the wrong order.
  EXPECT_FALSE(decodeRequest("{\"x\":" + mixed + std::string(kDepth / 10, ']') +
                             std::string(kDepth / 10, '}') + "}")
                   .has_value());
}

TEST(CodecTest, EncodesResponses) {
  using namespace std::string_literals;
  struct Case {
    std::function<void(response&)> set;
    std::string want;
  };
  const Case cases[] = {
      {[](response& r) { r.OK = true; r.Version = "20261005.0001"; },
       "{\"ok\":true,\"version\":\"20261005.0001\"}\n"},
      {[](response& r) { r.Error = "bad request"; }, "{\"ok\":false,\"error\":\"bad request\"}\n"},
      {[](response&) {}, "{\"ok\":false}\n"},
      {[](response& r) { r.OK = true; }, "{\"ok\":true}\n"},
      {[](response& r) { r.OK = true; r.Running = {"a", "b"}; },
       "{\"ok\":true,\"running\":[\"a\",\"b\"]}\n"},
      {[](response& r) { r.OK = true; r.Rx = 10; r.Handshake = -1; },
       "{\"ok\":true,\"rx\":10,\"handshake\":-1}\n"},
      {[](response& r) {
         r.OK = true; r.Error = "e"; r.Warning = "w"; r.Running = {"wg0", "wg1"};
         r.Version = "v"; r.Rx = std::numeric_limits<uint64_t>::max(); r.Tx = 1;
         r.Handshake = std::numeric_limits<int64_t>::min();
       },
       "{\"ok\":true,\"error\":\"e\",\"warning\":\"w\",\"running\":[\"wg0\",\"wg1\"],"
       "\"version\":\"v\",\"rx\":18446744073709551615,\"tx\":1,"
       "\"handshake\":-9223372036854775808}\n"},
      {[](response& r) { r.Error = "q\"b\\n\nr\rt\tb\bf\fz\0e\x1b" "d\x7f"s; },
       R"({"ok":false,"error":"q\"b\\n\nr\rt\tb\u0008f\u000cz\u0000e\u001bd)" "\x7f" "\"}\n"},
      {[](response& r) { r.Warning = "<a>&\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAA\xC3\xA9"; },
       "{\"ok\":false,\"warning\":\"\\u003ca\\u003e\\u0026\\u2028\\u2029\xE2\x80\xAA\xC3\xA9\"}\n"},
      {[](response& r) { r.Error = "a\xFF" "b"; r.Running = {"\xE2\x82"}; },
       "{\"ok\":false,\"error\":\"a" + R + "b\",\"running\":[\"" + R + R + "\"]}\n"},
  };
  for (const Case& c : cases) {
    // A fresh response per case starts from the defaults: OK false and everything else empty or
    // zero.
    response r;
    c.set(r);
    EXPECT_EQ(encodeResponse(r), c.want);
  }
}

// Whatever a string holds, its encoded form reads back as the same text
// (with invalid UTF-8 repaired).
TEST(CodecTest, EncodedStringsDecodeBack) {
  std::string controls;
  // Every byte from 0x00 to 0x1F, each of which must be escaped to survive as JSON.
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  const std::string texts[] = {
      controls, "\"\\/<>&'", "\xE2\x80\xA8\xE2\x80\xA9", "\xF0\x9F\x98\x80\xC3\xA9",
      "bad \xFF\xC0\x80\xED\xA0\x80 bytes", "[Interface]\nPrivateKey = abc=\n",
  };
  for (const std::string& text : texts) {
    response r;
    r.Error = text;
    std::string line = encodeResponse(r);
    const std::string key = "\"error\":";
    // The request has no error field, so the key is renamed to name and the text is read back
    // through the request's Name.
    line.replace(line.find(key), key.size(), "\"name\":");
    std::optional<request> got = decodeRequest(line);
    ASSERT_TRUE(got.has_value()) << line;
    // The encoder repairs invalid UTF-8 before escaping, so the expected text is the repaired form
    // rather than the raw input.
    EXPECT_EQ(got->Name, validUtf8(text)) << line;
  }
}

}  // namespace
}  // namespace qorvin
