#pragma once
// Whole-file reads and crash-safe replacement of a file.
#include <string>

#include "core/error.h"

namespace qorvin {

// The system's error text for an operation on a path: "open /x: no such file
// or directory".
std::string pathError(const std::string& op, const std::string& path, int err);

// Reads the whole file into out.
Error readFile(const std::string& path, std::string& out);

// Replaces the file at path with text, never leaving it half-written: the
// text goes to a temporary file beside it (its name never ends in ".conf"),
// is flushed to disk and renamed over path. A new file gets mode 0600 (the
// creation mask still applies); an existing one keeps its mode. On failure
// the temporary file is removed and the old file stays as it was.
Error replaceFile(const std::string& path, const std::string& text);

}  // namespace qorvin
