#pragma once
// Errors are values: an operation that can fail returns an Error next to its
// result. An empty Error means success; otherwise it holds the text that
// reaches the client.
#include <optional>
#include <string>

namespace qorvin {

using Error = std::optional<std::string>;

}  // namespace qorvin
