#pragma once
// Numbers as a person reads them: byte counts in binary units and the age
// of a handshake in the two largest time units that apply.
#include <cstdint>
#include <string>

namespace qorvin::ctl {

// "0 B", "1023 B", "1.00 KiB", "15.3 MiB", "512 GiB": three significant
// digits from KiB on, up to EiB.
std::string humanBytes(uint64_t bytes);

// The age of a handshake at handshakeMs, seen at nowMs (both milliseconds
// since the Unix epoch): "never" for 0, "just now" under a second (or for a
// handshake stamped in the future), otherwise e.g. "42 seconds ago",
// "1 minute, 5 seconds ago", "3 hours, 1 minute ago", "2 days, 4 hours ago".
std::string handshakeAge(int64_t handshakeMs, int64_t nowMs);

}  // namespace qorvin::ctl
