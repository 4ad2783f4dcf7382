#include "base/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dravilo {

namespace {

bool fail(std::string* error, int err, const std::string& tmp) {
  if (error) *error = std::strerror(err);
  if (!tmp.empty()) unlink(tmp.c_str());
  return false;
}

}  // namespace

bool write_file_atomically(const std::string& path, const std::string& data, std::string* error) {
  if (path.empty()) return fail(error, ENOENT, "");
  // The new file keeps the mode of the file it replaces; a file that did
  // not exist gets 0666 less the umask, as open() would give it.
  mode_t mode;
  struct stat old;
  if (stat(path.c_str(), &old) == 0) {
    if (S_ISDIR(old.st_mode)) return fail(error, EISDIR, "");
    mode = old.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  const auto slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string tmpl = (slash == std::string::npos ? std::string() : dir) + "." + base + ".XXXXXX";
  int fd = mkstemp(&tmpl[0]);
  if (fd < 0) return fail(error, errno, "");
  const std::string tmp = tmpl;
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      close(fd);
      return fail(error, err, tmp);
    }
    p += n;
    left -= size_t(n);
  }
  if (fsync(fd) != 0 || fchmod(fd, mode) != 0) {
    int err = errno;
    close(fd);
    return fail(error, err, tmp);
  }
  if (close(fd) != 0) return fail(error, errno, tmp);
  if (rename(tmp.c_str(), path.c_str()) != 0) return fail(error, errno, tmp);
  return true;
}

}  // namespace dravilo
