#pragma once
// One control connection: credentials, one request line, one response line.
#include <chrono>

#include "control/credentials.h"
#include "control/handle.h"
#include "core/error.h"
#include "core/fd.h"

namespace qorvin {

// Bounds of one request: the line may hold a configuration of the largest
// accepted size written as a JSON string with every byte escaped, and the
// client has this long after the accept to deliver it.
inline constexpr size_t maxRequestLine = 1048576;
inline constexpr std::chrono::seconds requestDeadline{30};

// The credentials the kernel recorded for the connecting process.
Error peer(int conn, credentials& out);

// Serves one accepted connection to its end and closes it. A client that has
// not delivered its line within `limit` of the call is dropped without reply.
void serve(const Context& ctx, UniqueFd conn,
           std::chrono::steady_clock::duration limit = requestDeadline);

}  // namespace qorvin
