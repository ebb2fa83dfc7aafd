#pragma once
// Cleaning of a client's WireGuard configuration before it is stored and
// handed to wg-quick, which runs as root.
#include <string>
#include <string_view>

#include "core/error.h"

namespace qorvin {

// The largest configuration text accepted, in bytes.
inline constexpr size_t maxConfigSize = 65536;

struct Sanitized {
  std::string text;     // the text to store; empty on error
  std::string warning;  // empty when there is nothing to report (and on error)
  Error error;
};

// Refuses texts that are too large, that carry a hook key (whose value
// wg-quick would run as a command) or that lack an interface or peer section;
// drops application-filter lines, and DNS lines when resolvconf is absent.
// Everything else passes unchanged apart from line ends, NUL bytes and the
// trimming of the whole text. No side effects.
Sanitized sanitize(std::string_view config, bool haveResolvconf);

}  // namespace qorvin
