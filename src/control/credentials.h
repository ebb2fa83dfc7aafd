#pragma once
#include <cstdint>

namespace qorvin {

// The process at the other end of a control connection, as the kernel
// recorded it when the process connected.
struct credentials {
  int32_t pid = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
};

}  // namespace qorvin
