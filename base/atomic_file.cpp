#include "base/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dravilo {

ReplacementFile::ReplacementFile(const std::string& target) : target_(target) {
  if (target.empty()) {
    err_ = ENOENT;
    return;
  }
  struct stat old;
  if (stat(target.c_str(), &old) == 0) {
    if (S_ISDIR(old.st_mode)) {
      err_ = EISDIR;
      return;
    }
    mode_ = old.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode_ = 0666 & ~mask;
  }
  const auto slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  folder_ = dir.empty() ? std::string(".") : dir;
  std::string tmpl = dir + "." + base + ".XXXXXX";
  fd_ = mkstemp(&tmpl[0]);
  if (fd_ < 0)
    err_ = errno;
  else
    tmp_ = tmpl;
}

ReplacementFile::~ReplacementFile() {
  close_fd();
  if (!tmp_.empty()) unlink(tmp_.c_str());
}

void ReplacementFile::close_fd() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool ReplacementFile::fail(int err) {
  err_ = err;
  close_fd();
  if (!tmp_.empty()) unlink(tmp_.c_str());
  tmp_.clear();
  return false;
}

bool ReplacementFile::commit() {
  if (tmp_.empty()) return false;
  // A writer that closed the file may have written it through a descriptor
  // of its own: it is opened again by name to be flushed.
  if (fd_ < 0) fd_ = open(tmp_.c_str(), O_RDONLY);
  if (fd_ < 0 || fsync(fd_) != 0 || fchmod(fd_, mode_) != 0) return fail(errno);
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) return fail(errno);
  if (rename(tmp_.c_str(), target_.c_str()) != 0) return fail(errno);
  tmp_.clear();
  return sync_folder();
}

bool ReplacementFile::sync_folder() {
  // The new name is on the disk only once the folder is: without this, a
  // power cut soon after the save can bring the old file back. A folder
  // that cannot be opened for reading cannot be synced and is left as it
  // is; a file system that cannot sync folders says EINVAL.
  const int fd = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;
  const bool synced = fsync(fd) == 0 || errno == EINVAL;
  if (!synced) err_ = errno;
  close(fd);
  return synced;
}

bool write_file_atomically(const std::string& path, const std::string& data, std::string* error) {
  return write_file_atomically(path, data.data(), data.size(), error);
}

bool write_file_atomically(const std::string& path, const void* data, size_t size,
                           std::string* error) {
  ReplacementFile file(path);
  int err = file.error();
  const char* p = static_cast<const char*>(data);
  size_t left = size;
  while (file.ok() && left > 0 && err == 0) {
    const ssize_t n = write(file.fd(), p, left);
    if (n >= 0) {
      p += n;
      left -= size_t(n);
    } else if (errno != EINTR) {
      err = errno;  // the temporary file goes with `file`
    }
  }
  if (err == 0 && file.commit()) return true;
  if (error) *error = std::strerror(err ? err : file.error());
  return false;
}

}  // namespace dravilo
