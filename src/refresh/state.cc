#include "refresh/state.h"

namespace qorvin {

void TrackingState::markUp(const std::string& name) {
  std::lock_guard<std::mutex> lock(stateMu);
  // Read under the lock, so that a refresh pass deciding about this tunnel
  // sees either the old entries or the new instant, never a mix.
  upSince[name] = Instant::now();
  lastRefresh.erase(name);
}

void TrackingState::markDown(const std::string& name) {
  std::lock_guard<std::mutex> lock(stateMu);
  upSince.erase(name);
  lastRefresh.erase(name);
}

}  // namespace qorvin
