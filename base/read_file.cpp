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
  std::string data;
  data.reserve(size_t(st.st_size));
  char buf[65536];
  ReadResult result = ReadResult::ok;
  for (;;) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      result = ReadResult::failed;
      break;
    }
    if (got == 0) break;
    if (size_t(got) > max_bytes - data.size()) {  // it grew past the limit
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
