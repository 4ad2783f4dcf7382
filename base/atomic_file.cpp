#include "base/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "base/read_file.h"

namespace dravilo {
namespace {

std::mutex registry_mutex;
std::string& registry_path() {
  static std::string path;
  return path;
}

// A temporary file's name: "." + the target's name + "." + six characters.
bool looks_temporary(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return name.size() > 8 && name[0] == '.' && name[name.size() - 7] == '.';
}

}  // namespace

void set_save_registry(const std::string& registry) {
  std::lock_guard<std::mutex> lk(registry_mutex);
  registry_path() = registry;
}

size_t remove_interrupted_saves(const std::string& registry) {
  std::string text;
  if (registry.empty() || read_regular_file(registry, size_t(1) << 20, text) != ReadResult::ok)
    return 0;
  size_t removed = 0;
  std::string kept;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string path = text.substr(pos, end - pos);
    pos = end + 1;
    struct stat st;
    if (path.empty() || !looks_temporary(path) || lstat(path.c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode) || st.st_uid != geteuid())
      continue;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      if (unlink(path.c_str()) == 0) ++removed;
    } else {
      kept += path + "\n";  // another program is saving it now
    }
    close(fd);
  }
  std::lock_guard<std::mutex> lk(registry_mutex);
  const int fd = open(registry.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0) {
    if (!kept.empty() && write(fd, kept.data(), kept.size()) < 0) {
    }
    close(fd);
  }
  return removed;
}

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
  if (fd_ < 0) {
    err_ = errno;
    return;
  }
  tmp_ = tmpl;
  std::lock_guard<std::mutex> lk(registry_mutex);
  if (registry_path().empty()) return;
  lock_fd_ = open(tmp_.c_str(), O_RDONLY | O_CLOEXEC);
  if (lock_fd_ >= 0) flock(lock_fd_, LOCK_EX | LOCK_NB);
  const int reg = open(registry_path().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                       0600);
  if (reg >= 0) {
    const std::string line = tmp_ + "\n";
    if (write(reg, line.data(), line.size()) < 0) {
    }
    close(reg);
  }
}

ReplacementFile::~ReplacementFile() {
  close_fd();
  if (!tmp_.empty()) unlink(tmp_.c_str());
  if (lock_fd_ >= 0) close(lock_fd_);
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
