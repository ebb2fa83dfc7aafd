/*
 * Maps an operation name onto the tunnel code and turns every outcome into a response. Errors
 * become OK false with the error text, and results fill the matching reply members. Only up and
 * down pass the caller through authorized first; list, ping and stats answer any caller. An
 * unrecognised op gets 'unknown op', including the empty op of a request that had none.
 */
#include "control/handle.h"

#include "control/authorize.h"
#include "core/constants.h"
#include "tunnel/stats.h"
#include "tunnel/store.h"
#include "tunnel/updown.h"

namespace qorvin {
namespace {

response failure(std::string text) {
  response r;
  r.OK = false;
  r.Error = std::move(text);
  return r;
}

response success() {
  response r;
  r.OK = true;
  return r;
}

}  // namespace

response handle(const Context& ctx, const std::string& op, const std::string& name,
                const std::string& config, const credentials& caller) {
  if (op == "up") {
    if (Error err = authorized(caller)) return failure(*err);
    UpResult result = up(ctx.tunnelsDir, *ctx.state, name, config);
    if (result.error) return failure(*result.error);
    response r = success();
    r.Warning = result.warning;
    return r;
  }
  if (op == "down") {
    // Authorization is checked before the name, so an unauthorized caller is refused without
    // learning whether the name was valid.
    if (Error err = authorized(caller)) return failure(*err);
    if (!validTunnelName(name)) return failure("invalid tunnel name");
    if (Error err = down(ctx.tunnelsDir, *ctx.state, name)) return failure(*err);
    return success();
  }
  if (op == "list") {
    response r = success();
    r.Running = running(ctx.tunnelsDir);
    return r;
  }
  if (op == "ping") {
    response r = success();
    r.Version = version;
    return r;
  }
  if (op == "stats") {
    if (!validTunnelName(name)) return failure("invalid tunnel name");
    TrafficResult result = stats(name);
    if (result.error) return failure(*result.error);
    response r = success();
    r.Rx = result.traffic.rx;
    r.Tx = result.traffic.tx;
    r.Handshake = result.traffic.handshake;
    return r;
  }
  return failure("unknown op");
}

}  // namespace qorvin
