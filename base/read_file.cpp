#include "base/read_file.h"

#include <cstdio>

namespace dravilo {

bool read_whole_file(const std::string& path, std::string& bytes) {
  if (path.empty()) return false;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::string data;
  char buf[65536];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, got);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  if (!ok) return false;
  bytes.swap(data);
  return true;
}

}  // namespace dravilo
