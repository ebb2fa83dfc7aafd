#pragma once
// Dispatch of the control protocol's operations.
#include <string>

#include "control/codec.h"
#include "control/credentials.h"

namespace qorvin {

class TrackingState;

// What the operations work on: the store directory and the shared tracking
// state. main builds one from the program's constants; tests build their own.
struct Context {
  std::string tunnelsDir;
  TrackingState* state = nullptr;
};

// Carries out one operation for the caller. Never fails: every failure is a
// response with OK false and the error's text.
response handle(const Context& ctx, const std::string& op, const std::string& name,
                const std::string& config, const credentials& caller);

}  // namespace qorvin
