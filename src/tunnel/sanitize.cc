#include "tunnel/sanitize.h"

#include <vector>

#include "core/patterns.h"
#include "core/text.h"

namespace qorvin {
namespace {

constexpr const char* kHookError = "config: commands (PreUp/PostUp/PreDown/PostDown) are not allowed";
constexpr const char* kSectionsError = "config: missing [Interface] or [Peer]";
constexpr const char* kDNSWarning = "DNS ignored: resolvconf is not installed (apt install openresolv)";

bool matches(std::string_view line, const RE2& re) {
  return RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), re);
}

// What bash's [[:space:]] holds in the C locale, which wg-quick runs in.
std::string_view trimBashSpace(std::string_view s) {
  constexpr std::string_view space = " \t\n\v\f\r";
  size_t b = s.find_first_not_of(space);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(space) - b + 1);
}

// Removes the NUL bytes (bash drops them as it reads the file) and turns each
// CR LF into LF.
std::string normalize(std::string_view config) {
  std::string text;
  text.reserve(config.size());
  for (char c : config) {
    if (c == '\0') continue;
    if (c == '\n' && !text.empty() && text.back() == '\r') text.pop_back();
    text.push_back(c);
  }
  return text;
}

// Whether wg-quick would take this line as a hook: it cuts the line at its
// first "#", takes what stands before the first "=" (the whole rest when
// there is none, in which case the key is also the command run), trims
// white space and compares the key, ignoring case, with the five hook keys.
bool wgQuickHookKey(std::string_view line) {
  std::string_view stripped = line.substr(0, line.find('#'));
  std::string key = asciiLower(trimBashSpace(stripped.substr(0, stripped.find('='))));
  return key == "preup" || key == "postup" || key == "predown" || key == "postdown" || key == "saveconfig";
}

}  // namespace

Sanitized sanitize(std::string_view config, bool haveResolvconf) {
  if (config.size() > maxConfigSize) return {{}, {}, "config too large"};

  // From here on every step sees the text as wg-quick will read it.
  std::string text = normalize(config);

  std::vector<std::string_view> kept;
  std::string warning;
  const Patterns& p = patterns();
  for (std::string_view line : splitLines(text)) {
    if (matches(line, p.hookRe) || wgQuickHookKey(line)) return {{}, {}, kHookError};
    if (matches(line, p.appFilterRe)) continue;
    if (!haveResolvconf && matches(line, p.dnsRe)) {
      warning = kDNSWarning;
      continue;
    }
    kept.push_back(line);
  }

  std::string joined;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += kept[i];
  }
  std::string clean(trim(joined));
  clean += '\n';
  // Trimming can bare a hook key: Unicode white space such as U+00A0 is
  // trimmed from the ends of the text but is no blank to bash, so a first
  // line "\u00a0PostUp = x" or a last line "PostUp\u00a0" passed the check
  // above. What wg-quick will read is checked once more.
  for (std::string_view line : splitLines(clean)) {
    if (matches(line, p.hookRe) || wgQuickHookKey(line)) return {{}, {}, kHookError};
  }

  if (clean.find("[Interface]") == std::string::npos || clean.find("[Peer]") == std::string::npos) {
    return {{}, {}, kSectionsError};
  }
  return {std::move(clean), std::move(warning), std::nullopt};
}

}  // namespace qorvin
