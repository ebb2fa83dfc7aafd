// The configuration sanitizer. Beyond not crashing, a text it accepts must
// hold no line that wg-quick would run as a hook, neither as the client sent
// it nor as it is stored, whatever the resolvconf setting.
#include <string>

#include "check.h"
#include "core/text.h"
#include "tunnel/sanitize.h"

namespace {

// wg-quick's reading of one line, in bash's C locale: the line is cut at its
// first "#", the key is what stands before the first "=" (the whole line
// when there is none), trimmed of bash's [[:space:]], compared without case.
bool hookLine(std::string_view line) {
  std::string_view s = line.substr(0, line.find('#'));
  s = s.substr(0, s.find('='));
  constexpr std::string_view space = " \t\n\v\f\r";
  size_t b = s.find_first_not_of(space);
  if (b == std::string_view::npos) return false;
  s = s.substr(b, s.find_last_not_of(space) - b + 1);
  std::string key = qorvin::asciiLower(s);
  return key == "preup" || key == "postup" || key == "predown" || key == "postdown" ||
         key == "saveconfig";
}

// Whether any line of the text, NUL bytes removed as bash does, is a hook.
bool hasHook(std::string_view text) {
  std::string clean;
  for (char c : text) {
    if (c != '\0') clean += c;
  }
  for (std::string_view line : qorvin::splitLines(clean)) {
    if (hookLine(line)) return true;
  }
  return false;
}

void check(std::string_view in, bool haveResolvconf) {
  qorvin::Sanitized s = qorvin::sanitize(in, haveResolvconf);
  if (s.error) {
    FUZZ_CHECK(s.text.empty() && s.warning.empty());
    return;
  }
  FUZZ_CHECK(in.size() <= qorvin::maxConfigSize);
  FUZZ_CHECK(!hasHook(in));
  FUZZ_CHECK(!hasHook(s.text));
  FUZZ_CHECK(s.text.find('\0') == std::string::npos);
  FUZZ_CHECK(s.text.ends_with('\n'));
  FUZZ_CHECK(s.text.find("[Interface]") != std::string::npos);
  FUZZ_CHECK(s.text.find("[Peer]") != std::string::npos);
  if (haveResolvconf) FUZZ_CHECK(s.warning.empty());
  // The stored text is never longer than what the client sent, plus the
  // one line feed that ends it.
  FUZZ_CHECK(s.text.size() <= in.size() + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in = fuzz::text(data, size);
  check(in, true);
  check(in, false);
  return 0;
}
