#pragma once
// Bringing a managed tunnel up from a client's configuration, and taking it
// down again.
#include <string>

#include "core/error.h"

namespace qorvin {

class TrackingState;

struct UpResult {
  std::string warning;  // empty on error, or when there is nothing to report
  Error error;
};

// Cleans the configuration, stores it as the tunnel's file, (re)starts the
// tunnel with wg-quick, records its up-time and confines its DNS.
UpResult up(const std::string& tunnelsDir, TrackingState& state, const std::string& name,
            const std::string& config);

// Takes a managed tunnel down. On every way out the tunnel's tracking
// entries, DNS table and stored file are gone. The caller has checked the name.
Error down(const std::string& tunnelsDir, TrackingState& state, const std::string& name);

}  // namespace qorvin
