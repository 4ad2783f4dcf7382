// File helpers shared by the tests: a temporary folder removed with its
// content, and whole-file reads and writes of bytes.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/textconv.h"

namespace dravilo {
namespace test {

// The names in a folder, "." and ".." left out, sorted.
inline std::vector<std::string> dir_names(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The same names separated by blanks, for readable comparisons.
inline std::string dir_listing(const std::string& dir) {
  const std::vector<std::string> names = dir_names(dir);
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/dravilo-test-XXXXXX";
    if (mkdtemp(tmpl)) path_ = tmpl;
  }
  ~TempDir() {
    if (!path_.empty())
      (void)!std::system(("chmod -R u+w '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'").c_str());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  std::string listing() const { return dir_listing(path_); }
  int entries() const { return int(dir_names(path_).size()); }

 private:
  std::string path_;
};

inline std::string slurp(const std::string& path) {
  std::string out;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

inline void write_bytes(const std::string& path, const std::string& bytes) {
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

// The UTF-16LE bytes of a UTF-8 text.
inline std::string utf16le(const std::string& text) {
  std::string out;
  for (char16_t u : utf8_to_utf16(text)) {
    out += char(u & 0xFF);
    out += char(u >> 8);
  }
  return out;
}

}  // namespace test
}  // namespace dravilo
