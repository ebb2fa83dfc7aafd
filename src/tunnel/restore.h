#pragma once
// Bringing the stored tunnels back at start-up.
#include <cstdio>
#include <string>
#include <vector>

namespace qorvin {

// The names in dir, sorted in byte order. A listing that fails part-way gives
// the names read until then.
std::vector<std::string> sortedEntries(const std::string& dir);

// Brings up every stored tunnel that is not up, and confines the DNS of every
// stored tunnel again. Reports only through "restore NAME: MESSAGE" lines
// written to `report`.
void restoreAll(const std::string& tunnelsDir, std::FILE* report);

}  // namespace qorvin
