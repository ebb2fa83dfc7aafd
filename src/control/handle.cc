#include "control/handle.h"

#include "core/constants.h"

namespace qorvin {
namespace {

response failure(std::string text) {
  response r;
  r.OK = false;
  r.Error = std::move(text);
  return r;
}

}  // namespace

response handle(const Context& ctx, const std::string& op, const std::string& name,
                const std::string& config, const credentials& caller) {
  (void)ctx;
  (void)name;
  (void)config;
  (void)caller;
  if (op == "ping") {
    response r;
    r.OK = true;
    r.Version = version;
    return r;
  }
  return failure("unknown op");
}

}  // namespace qorvin
