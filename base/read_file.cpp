#include "base/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace dravilo {

ReadResult read_regular_file(const std::string& path, size_t max_bytes, std::string& bytes) {
  if (path.empty()) return ReadResult::cannot_open;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return ReadResult::cannot_open;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    ::close(fd);
    return ReadResult::failed;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return ReadResult::not_regular;
  }
  if (st.st_size < 0 || uint64_t(st.st_size) > max_bytes) {
    ::close(fd);
    return ReadResult::too_large;
  }
  // Sized first, so that the file's bytes are read straight into one block
  // of their size (not into a buffer that doubles as it fills).
  std::string data(size_t(st.st_size), '\0');
  size_t have = 0;
  ReadResult result = ReadResult::ok;
  while (have < data.size()) {
    const ssize_t got = ::read(fd, &data[have], data.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      result = ReadResult::failed;
      break;
    }
    if (got == 0) break;
    have += size_t(got);
  }
  data.resize(have);
  // A file that grew meanwhile is read on, up to the limit.
  char buf[65536];
  while (result == ReadResult::ok) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      result = ReadResult::failed;
      break;
    }
    if (got == 0) break;
    if (size_t(got) > max_bytes - data.size()) {
      result = ReadResult::too_large;
      break;
    }
    data.append(buf, size_t(got));
  }
  ::close(fd);
  if (result == ReadResult::ok) bytes.swap(data);
  return result;
}

bool read_whole_file(const std::string& path, std::string& bytes) {
  return read_regular_file(path, SIZE_MAX, bytes) == ReadResult::ok;
}

}  // namespace dravilo
