#include "base/read_file.h"

#include <sys/stat.h>

#include <cstdio>

namespace dravilo {

bool read_whole_file(const std::string& path, std::string& bytes) {
  if (path.empty()) return false;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  // Sized first, so that the file's bytes are read straight into one block
  // of their size (not into a buffer that doubles as it fills); a file that
  // grows meanwhile is read to its end all the same.
  std::string data;
  struct stat sb;
  if (fstat(fileno(f), &sb) == 0 && S_ISREG(sb.st_mode) && sb.st_size > 0)
    data.resize(size_t(sb.st_size));
  size_t have = std::fread(data.empty() ? nullptr : &data[0], 1, data.size(), f);
  if (have == data.size()) {
    char buf[65536];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, got);
    have = data.size();
  }
  data.resize(have);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  if (!ok) return false;
  bytes.swap(data);
  return true;
}

}  // namespace dravilo
