/*
 * Table tests for sanitize. Each Case holds an input, the resolvconf flag and the expected text,
 * warning and error, and check compares all three, naming the case on failure. refused builds a
 * case that expects only an error; cleaned builds one that expects text and an optional warning.
 * The groups cover the size limit, section markers, line layout, and dropped application-filter
 * and DNS lines. They also cover hook keys in every form wg-quick reads, hooks bared by trimming,
 * and look-alike lines that must pass.
 */
#include "tunnel/sanitize.h"

#include <gtest/gtest.h>

namespace qorvin {
namespace {

using namespace std::string_literals;  // "..."s keeps embedded NUL bytes

const std::string kHookError = "config: commands (PreUp/PostUp/PreDown/PostDown) are not allowed";
const std::string kSectionsError = "config: missing [Interface] or [Peer]";
const std::string kDNSWarning = "DNS ignored: resolvconf is not installed (apt install openresolv)";

// Already clean, with both sections and one inner blank line, so it passes unchanged and can
// surround lines under test.
const std::string kBase = "[Interface]\nPrivateKey = k\n\n[Peer]\nPublicKey = p\n";

struct Case {
  std::string name;
  std::string config;
  bool haveResolvconf;
  std::string text;     // expected clean text
  std::string warning;  // expected warning
  Error error;          // expected error (text and warning then empty)
};

void check(const Case& c) {
  Sanitized got = sanitize(c.config, c.haveResolvconf);
  EXPECT_EQ(got.error, c.error) << c.name;
  EXPECT_EQ(got.text, c.text) << c.name;
  EXPECT_EQ(got.warning, c.warning) << c.name;
}

// Without an explicit flag resolvconf counts as absent, so DNS lines in these inputs are dropped.
Case refused(std::string name, std::string config, std::string error, bool haveResolvconf = false) {
  return {std::move(name), std::move(config), haveResolvconf, "", "", std::move(error)};
}

Case cleaned(std::string name, std::string config, std::string text, std::string warning = "",
             bool haveResolvconf = false) {
  return {std::move(name), std::move(config), haveResolvconf, std::move(text), std::move(warning), std::nullopt};
}

TEST(Sanitize, SizeLimitAppliesToTheTextAsReceived) {
  const std::string head = "[Interface]\n[Peer]\n#";
  // head is 20 bytes (12 + 7 + 1), so 65516 "x" follow. The last line is a comment, which keeps
  // the text valid at exactly the limit.
  std::string exact = head + std::string(maxConfigSize - head.size(), 'x');
  ASSERT_EQ(exact.size(), 65536u);
  // 65537 bytes that normalize to head alone; refusal shows the size is tested before NUL bytes
  // are removed.
  std::string withNuls = head + std::string(maxConfigSize - head.size() + 1, '\0');
  const Case cases[] = {
      cleaned("exactly 65536 bytes", exact, exact + "\n"),
      refused("65537 bytes, otherwise valid", exact + "x", "config too large"),
      refused("65537 bytes, hooks too: size is tested first", exact + "\nPostUp = x", "config too large"),
      refused("NUL bytes count before they are removed", withNuls, "config too large"),
  };
  for (const Case& c : cases) check(c);
}

TEST(Sanitize, Sections) {
  // Markers are found by plain, case-sensitive search in the kept text. A comment or value holding
  // one counts, while a dropped line's copy does not.
  const Case cases[] = {
      refused("empty text", "", kSectionsError),
      refused("white space only", " \n\t\r\n\n", kSectionsError),
      refused("interface marker in lower case", "[interface]\n[Peer]\n", kSectionsError),
      refused("no peer", "[Interface]\nPrivateKey = k\n", kSectionsError),
      refused("marker only in a dropped line", "[Interface]\nExcludedApplications = [Peer]\n", kSectionsError),
      refused("marker only in a dropped DNS line", "[Interface]\nDNS = [Peer]\n", kSectionsError),
      cleaned("markers in a comment or a value count", "# [Interface]\nName = [Peer]", "# [Interface]\nName = [Peer]\n"),
      cleaned("marker split by a NUL byte counts once joined", "[Inter\0face]\n[Peer]\n"s, "[Interface]\n[Peer]\n"),
      cleaned("DNS marker kept when resolvconf is present", "[Interface]\nDNS = [Peer]\n", "[Interface]\nDNS = [Peer]\n",
              "", true),
  };
  for (const Case& c : cases) check(c);
}

TEST(Sanitize, LinesAndLayout) {
  // Only line ends, NUL bytes and the ends of the whole text change; blanks inside the text stay
  // byte for byte.
  const Case cases[] = {
      cleaned("unchanged text", kBase, kBase),
      cleaned("CRLF line ends become LF, one final LF", "[Interface]\r\nA = 1\r\n[Peer]\r\nB = 2\r\n\r\n",
              "[Interface]\nA = 1\n[Peer]\nB = 2\n"),
      cleaned("a lone carriage return stays", "[Interface]\nA = 1\r2\n[Peer]\rX\n", "[Interface]\nA = 1\r2\n[Peer]\rX\n"),
      cleaned("CR NUL LF is a CR LF once the NUL is gone", "[Interface]\r\0\n[Peer]\n"s, "[Interface]\n[Peer]\n"),
      cleaned("outer blank lines go, inner ones and trailing blanks stay",
              "\n\n  \n[Interface]\nA = 1   \n\n\n[Peer]\nB = 2\t\n\n  \n", "[Interface]\nA = 1   \n\n\n[Peer]\nB = 2\n"),
      cleaned("leading blanks of the first kept line are trimmed too", "  [Interface]\n[Peer]", "[Interface]\n[Peer]\n"),
      cleaned("NUL bytes are removed everywhere", "[Interface]\nPrivate\0Key = k\0\0\n[Peer]\0\n"s,
              "[Interface]\nPrivateKey = k\n[Peer]\n"),
      cleaned("unknown keys and sections pass", "[Interface]\nFoo = bar\n[Other]\n[Peer]\nTable = off\n",
              "[Interface]\nFoo = bar\n[Other]\n[Peer]\nTable = off\n"),
  };
  for (const Case& c : cases) check(c);
}

TEST(Sanitize, ApplicationFiltersAndDNS) {
  // Application-filter lines vanish silently in any case or section, while dropped DNS lines set a
  // single warning.
  const Case cases[] = {
      cleaned("ExcludedApplications dropped, no warning", "[Interface]\nExcludedApplications = x\n[Peer]\n",
              "[Interface]\n[Peer]\n"),
      cleaned("IncludedApplications in any case and any section",
              "[Interface]\n[Peer]\n\t includedapplications\t= a, b\n", "[Interface]\n[Peer]\n"),
      cleaned("application filter behind a vertical tab", "[Interface]\n\vExcludedApplications = x\n[Peer]\n",
              "[Interface]\n[Peer]\n"),
      cleaned("DNS without resolvconf: dropped with warning", "[Interface]\nDNS = 10.0.0.1\n[Peer]\n",
              "[Interface]\n[Peer]\n", kDNSWarning),
      cleaned("DNS with resolvconf: kept unchanged", "[Interface]\n  dns=10.0.0.1 \n[Peer]\n",
              "[Interface]\n  dns=10.0.0.1 \n[Peer]\n", "", true),
      cleaned("several DNS lines give one warning", "[Interface]\nDNS = 1.1.1.1\ndns=8.8.8.8\n[Peer]\n",
              "[Interface]\n[Peer]\n", kDNSWarning),
      cleaned("DNS behind a vertical tab", "[Interface]\n\vDNS = 1.1.1.1\n[Peer]\n", "[Interface]\n[Peer]\n",
              kDNSWarning),
      cleaned("DNS split by a NUL byte", "[Interface]\nD\0NS = 1.1.1.1\n[Peer]\n"s, "[Interface]\n[Peer]\n",
              kDNSWarning),
      cleaned("longer keys are other keys", "[Interface]\nDNSSEC = yes\nExcludedApplicationsX = y\n[Peer]\n",
              "[Interface]\nDNSSEC = yes\nExcludedApplicationsX = y\n[Peer]\n"),
      cleaned("comment mentioning DNS stays", "[Interface]\n# DNS = 1.1.1.1\n[Peer]\n",
              "[Interface]\n# DNS = 1.1.1.1\n[Peer]\n"),
  };
  for (const Case& c : cases) check(c);
}

// Every line that carries a hook key refuses the whole text, whatever came
// before it (a DNS warning included), in whatever section.
TEST(Sanitize, Hooks) {
  // Each line is checked in four places: first line, peer section, after a DNS warning, and inside
  // CRLF text with resolvconf present.
  const std::string lines[] = {
      "PreUp = x",
      "PostUp = x",
      "PreDown = x",
      "PostDown = x",
      "SaveConfig = false",
      "  postup=echo",
      "\tPOSTDOWN\t=\tx",
      "PostUp=",
      "\fPreDown\r= x",
      // Vertical tab and NUL bytes, which bash ignores in the same way.
      "\vPostUp = touch /tmp/x",
      "PostUp\v= touch /tmp/x",
      "Post\0Up = touch /tmp/x"s,
      "\vpOsTuP = touch /tmp/x",
      "POSTUP\v= touch /tmp/x",
      "pOsT\0uP = touch /tmp/x"s,
      "\v\vSaveConfig\v\v=\vtrue",
      "\0PreUp = x"s,
      "PreUp\0 = x"s,
      // wg-quick cuts the comment first and, without "=", takes the whole
      // rest as the key and as the command it runs.
      "PostUp",
      "  postup  ",
      "PostUp # = x",
      "PostUp#x = y",
      "PostUp = x # comment",
      "SaveConfig",
      "\vPostUp\v",
      "\vPreUp\v#\v= x",
  };
  for (const std::string& line : lines) {
    // PrintToString makes control and NUL bytes readable in the case name.
    const std::string where = ::testing::PrintToString(line);
    check(refused("first line " + where, line + "\n" + kBase, kHookError));
    check(refused("in the peer section " + where, kBase + line + "\n", kHookError));
    // The hook error wins over a DNS warning already set earlier in the same text.
    check(refused("after a DNS warning " + where, "[Interface]\nDNS = 1.1.1.1\n" + line + "\n[Peer]\n", kHookError));
    check(refused("CRLF text " + where, "[Interface]\r\n" + line + "\r\n[Peer]\r\n", kHookError, true));
  }
}

// Unicode white space is trimmed from the ends of the text, but bash does
// not take it for a blank: a hook key it hid before trimming must not be
// stored bare.
TEST(Sanitize, HookBaredByTrimming) {
  // Byte sequences that trim removes from the ends of the text but that bash does not treat as
  // blank.
  const std::string spaces[] = {"\xc2\xa0", "\xc2\x85", "\xe2\x80\x83", "\xe2\x80\xa8", "\xe3\x80\x80"};
  for (const std::string& sp : spaces) {
    const std::string where = ::testing::PrintToString(sp);
    check(refused("before the first line " + where, sp + "PostUp = touch /tmp/x\n" + kBase, kHookError));
    // No final newline here: trimming strips the trailing sequence, leaving a bare "PostUp" as the
    // last line.
    check(refused("after the last line " + where, kBase + "[Interface]\nPostUp" + sp, kHookError));
    check(refused("after the last line, then blanks " + where, kBase + "SaveConfig" + sp + " \n\n", kHookError));
    // NUL bytes go first, so after trimming the first line reads "PreDown = x".
    check(refused("through NUL bytes " + where, sp + "\0Pre\0Down = x\n"s + kBase, kHookError, true));
    // Inside the text nothing is trimmed, so the line is no hook.
    check(cleaned("inside the text " + where, kBase + sp + "PostUp = x\n[Peer]\n",
                  kBase + sp + "PostUp = x\n[Peer]\n"));
  }
}

// Lines that merely resemble hooks: wg-quick runs none of them, so they
// pass unchanged.
TEST(Sanitize, NotHooks) {
  // Each has a key other than a hook: a comment, a longer or prefixed key, a hook word only as
  // value, an empty key, or a key with a space, dash or no-break space.
  const std::string lines[] = {
      "# PostUp = touch /tmp/x",
      "#PostUp",
      "PostUpX = 1",
      "Post Up = x",
      "XPostUp = x",
      "Name = PostUp",
      "=PostUp",
      "\xc2\xa0PostUp = x",  // no-break space: not white space to bash in the C locale
      "Pre-Up = x",
  };
  // Each line is appended to kBase and must come back unchanged.
  for (const std::string& line : lines) {
    check(cleaned(::testing::PrintToString(line), kBase + line + "\n", kBase + line + "\n"));
  }
}

}  // namespace
}  // namespace qorvin
