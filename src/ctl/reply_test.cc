/*
 * Tests of the reply reader and the request encoder. They cover every member the service writes,
 * zero values for absent members, string escapes with surrogate handling, skipping of unknown
 * members of any shape, and rejection of malformed or mistyped lines. A final test sends every
 * byte from 1 to 127 through the encoder and back through the reader.
 */
#include "ctl/reply.h"

#include <gtest/gtest.h>

namespace qorvin::ctl {
namespace {

// rx and handshake carry the extremes of uint64_t and int64_t, which the integer reader must still
// accept.
TEST(ParseReply, EveryMemberTheServiceWrites) {
  auto r = parseReply(
      "{\"ok\":true,\"error\":\"e\",\"warning\":\"w\",\"running\":[\"wg0\",\"b.c\"],"
      "\"version\":\"20261005.0001\",\"rx\":18446744073709551615,\"tx\":7,"
      "\"handshake\":-9223372036854775808}\n");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->ok);
  EXPECT_EQ(r->error, "e");
  EXPECT_EQ(r->warning, "w");
  EXPECT_EQ(r->running, (std::vector<std::string>{"wg0", "b.c"}));
  EXPECT_EQ(r->version, "20261005.0001");
  EXPECT_EQ(r->rx, UINT64_MAX);
  EXPECT_EQ(r->tx, 7u);
  EXPECT_EQ(r->handshake, INT64_MIN);
}

TEST(ParseReply, AbsentMembersStayZero) {
  auto r = parseReply("{\"ok\":true}");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->ok);
  EXPECT_TRUE(r->error.empty());
  EXPECT_TRUE(r->running.empty());
  EXPECT_EQ(r->rx, 0u);
  EXPECT_EQ(r->handshake, 0);
  // An empty object padded with spaces and a newline is accepted, with ok left false.
  r = parseReply(" { } \n");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->ok);
}

TEST(ParseReply, StringEscapes) {
  struct Case {
    const char* json;
    std::string text;
  } cases[] = {
      {R"("a\"b\\c\/d")", "a\"b\\c/d"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u00e9\u20ac")", "\xC3\xA9\xE2\x82\xAC"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},      // a surrogate pair
      {R"("\ud83dx")", "\xEF\xBF\xBDx"},             // a lone high surrogate
      {R"("\ude00")", "\xEF\xBF\xBD"},               // a lone low surrogate
      {R"("\ud83d\u0041")", "\xEF\xBF\xBD" "A"},     // high then not low
      {"\"\xC3\xA9 raw\"", "\xC3\xA9 raw"},
  };
  for (const auto& c : cases) {
    auto r = parseReply(std::string("{\"ok\":false,\"error\":") + c.json + "}");
    ASSERT_TRUE(r) << c.json;
    EXPECT_EQ(r->error, c.text) << c.json;
  }
}

// The strings holding "]" and "}" check that brackets inside strings do not open or close
// containers.
TEST(ParseReply, UnknownMembersOfAnyShapeAreSkipped) {
  for (const char* extra :
       {"1", "-1.5e+3", "\"x\"", "null", "true", "[]", "{}", "[1,[2,{\"a\":[]}],\"]\"]",
        "{\"k\":{\"l\":[{\"m\":\"}\"}]},\"n\":0}"}) {
    auto r = parseReply(std::string("{\"future\":") + extra + ",\"ok\":true,\"version\":\"v\"}");
    ASSERT_TRUE(r) << extra;
    EXPECT_TRUE(r->ok) << extra;
    EXPECT_EQ(r->version, "v") << extra;
  }
}

// Covers trailing text, wrong member types, fractional or out-of-range integers, trailing commas,
// broken nesting, a leading zero, raw control characters, bad escapes and unquoted keys.
TEST(ParseReply, RejectsWhatIsNotOneObjectOfTheRightTypes) {
  for (const char* line : {
           "", "\n", "null", "[]", "\"ok\"", "{", "{\"ok\":true", "{\"ok\":true}{}",
           "{\"ok\":true} x", "{\"ok\":1}", "{\"ok\":\"true\"}", "{\"error\":5}",
           "{\"rx\":-1}", "{\"rx\":1.5}", "{\"rx\":18446744073709551616}",
           "{\"handshake\":9223372036854775808}", "{\"running\":\"wg0\"}",
           "{\"running\":[1]}", "{\"running\":[\"a\",]}", "{\"ok\":true,}",
           "{\"a\":[1,}", "{\"a\":{\"b\"}}", "{\"a\":[}", "{\"a\":01}", "{\"a\":\"\x01\"}",
           "{\"a\":\"\\x\"}", "{\"a\":\"\\u12\"}", "{\"a\":tru}", "{ok:true}"}) {
    EXPECT_FALSE(parseReply(line)) << line;
  }
}

TEST(EncodeRequest, OmitsEmptyMembersAndEscapes) {
  EXPECT_EQ(encodeRequest("ping", "", ""), "{\"op\":\"ping\"}\n");
  EXPECT_EQ(encodeRequest("stats", "wg0", ""), "{\"op\":\"stats\",\"name\":\"wg0\"}\n");
  EXPECT_EQ(encodeRequest("up", "a", "[Interface]\n\"q\"\\\t\r\x01\x7f\xC3\xA9"),
            "{\"op\":\"up\",\"name\":\"a\",\"config\":"
            "\"[Interface]\\n\\\"q\\\"\\\\\\t\\r\\u0001\\u007f\xC3\xA9\"}\n");
}

TEST(EncodeRequest, RoundTripsThroughTheReader) {
  // The reader is the request encoder's inverse for strings: what the
  // client sends is what a JSON reader gets back.
  std::string text;
  for (int c = 1; c < 128; ++c) text += static_cast<char>(c);
  std::string line = encodeRequest("up", "n", text);
  // Nine characters skip "\"config\":", leaving the encoded string, the closing brace and "\n";
  // dropping the "\n" leaves a complete reply object that carries the string as error.
  std::string asReply = "{\"ok\":false,\"error\":" +
                        line.substr(line.find("\"config\":") + 9, std::string::npos);
  asReply.pop_back();  // "\n"
  auto r = parseReply(asReply);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->error, text);
}

}  // namespace
}  // namespace qorvin::ctl
