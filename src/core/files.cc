/*
 * Reads whole files and replaces files on disk without leaving them half-written, and reports
 * failures as text naming the operation and the path. replaceFile writes to a temporary file in
 * the same directory, syncs it, closes it and renames it over the target. A reader therefore sees
 * either the old content or the new content.
 */
#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/fd.h"
#include "core/text.h"

namespace qorvin {

std::string pathError(const std::string& op, const std::string& path, int err) {
  return op + " " + path + ": " + errnoText(err);
}

Error readFile(const std::string& path, std::string& out) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return pathError("open", path, errno);
  out.clear();
  char buf[16384];
  for (;;) {
    ssize_t n = read(fd.get(), buf, sizeof buf);
    // A read interrupted by a signal is retried rather than reported.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return pathError("read", path, errno);
    if (n == 0) return std::nullopt;
    out.append(buf, size_t(n));
  }
}

Error replaceFile(const std::string& path, const std::string& text) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // The temporary file sits in the target's directory so that rename stays within one file system.
  // mkostemp fills in the six X's.
  std::string tmp = dir + "/." + base + ".tmp-XXXXXX";
  UniqueFd fd(mkostemp(tmp.data(), O_CLOEXEC));
  if (!fd.valid()) return pathError("open", tmp, errno);

  auto fail = [&](const std::string& op, int err) -> Error {
    unlink(tmp.c_str());
    // Every failure after creation removes the temporary file. Only a rename error names the
    // target path; the others name the temporary file.
    return pathError(op, op == "rename" ? path : tmp, err);
  };
  struct stat old;
  // An existing target passes its permission bits to the temporary file before any data is
  // written. If stat fails, the mode mkostemp gave is kept.
  if (stat(path.c_str(), &old) == 0 && fchmod(fd.get(), old.st_mode & 07777) != 0) {
    return fail("chmod", errno);
  }
  size_t off = 0;
  while (off < text.size()) {
    ssize_t n = write(fd.get(), text.data() + off, text.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("write", errno);
    off += size_t(n);
  }
  if (fsync(fd.get()) != 0) return fail("sync", errno);
  // release hands the descriptor to close, so the close error can be checked and UniqueFd does not
  // close it again.
  if (close(fd.release()) != 0) return fail("close", errno);
  if (rename(tmp.c_str(), path.c_str()) != 0) return fail("rename", errno);
  // Make the rename itself durable.
  UniqueFd dirFd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A failed directory sync is ignored, because the new file is already in place.
  if (dirFd.valid()) fsync(dirFd.get());
  return std::nullopt;
}

}  // namespace qorvin
