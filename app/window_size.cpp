/*
 * Stores a width and height as one line of text and reads it back, accepting only what passes the
 * digit and range checks in side(). The default size is stored as the absence of the file, so
 * reading then returns false and the caller's values stay.
 */
#include "app/window_size.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "base/atomic_file.h"
#include "store/journal.h"

namespace dravilo {

namespace {

constexpr const char* kKey = "taille_fenetre=";

bool side(const std::string& text, int& out) {
  // Six digits at most keep v within int; a sign or space fails the digit test below.
  if (text.empty() || text.size() > 6) return false;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < kSmallestWindowSide || v > kLargestWindowSide) return false;
  out = v;
  return true;
}

}  // namespace

std::string window_size_file() {
  const std::string folder = Journal::default_folder();
  return folder.empty() ? std::string() : folder + "/fenetre.cfg";
}

bool read_window_size(const std::string& path, int& w, int& h) {
  if (path.empty()) return false;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The first line with the key decides: if its value is bad, later lines are not tried.
    if (line.rfind(kKey, 0) != 0) continue;
    const std::string value = line.substr(std::string(kKey).size());
    const size_t comma = value.find(',');
    int a = 0, b = 0;
    if (comma == std::string::npos || !side(value.substr(0, comma), a) ||
        !side(value.substr(comma + 1), b))
      return false;
    // Assigned only once both sides have passed, so "900,abc" leaves w and h unchanged.
    w = a;
    h = b;
    return true;
  }
  return false;
}

bool write_window_size(const std::string& path, int w, int h) {
  if (path.empty()) return false;
  if (w == kDefaultWindowWidth && h == kDefaultWindowHeight)
    return unlink(path.c_str()) == 0 || errno == ENOENT;
  // The data folder, made as needed (as the journal makes it).
  const size_t slash = path.rfind('/');
  // For "a/b/f.cfg" this makes "a", then "a/b". mkdir's result is ignored since the folders may
  // exist; a real failure shows up in the write below.
  for (size_t i = 1; slash != std::string::npos && i <= slash; ++i)
    if (i == slash || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0700);
  return write_file_atomically(path, std::string(kKey) + std::to_string(w) + "," +
                                         std::to_string(h) + "\n");
}

}  // namespace dravilo
