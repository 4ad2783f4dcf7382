/*
 * Keeps on disk, for a pair of document and library files, whether the answer was allowed or
 * refused. Both files are known by the SHA-256 of their bytes, the library also by its resolved
 * path, so an edit to either or a moved library finds no earlier answer. A lookup hashes both
 * files and scans the kept lines; keeping an answer reads those lines, replaces the pair's own and
 * rewrites the whole file.
 */
#include "app/kept_answers.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "base/atomic_file.h"
#include "base/read_file.h"

namespace dravilo {
namespace {

constexpr size_t kMostFileBytes = 512 * 1024;

// realpath allocates the result when given a null buffer, hence the free. An empty string means
// the path did not resolve.
std::string real_path(const std::string& path) {
  char* r = realpath(path.c_str(), nullptr);
  if (!r) return "";
  std::string out = r;
  std::free(r);
  return out;
}

// One line on disk holds document hash, library hash, 0 or 1, then path, split by tabs.
struct Line {
  std::string document, library, path;
  bool allowed = false;
};

// The kept lines, oldest first; malformed lines are skipped. An answers
// file that is not this user's own, or is reached through a symbolic
// link, is not trusted.
std::vector<Line> read_lines(const std::string& file) {
  std::vector<Line> out;
  struct stat sb;
  // Mode 0644 passes, but 0664 & 022 leaves 020, so a file its group can write reads as no
  // answers.
  if (file.empty() || lstat(file.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode) ||
      sb.st_uid != geteuid() || (sb.st_mode & 022) != 0)
    return out;
  std::string bytes;
  if (read_regular_file(file, kMostFileBytes, bytes) != ReadResult::ok) return out;
  std::istringstream in(bytes);
  std::string text;
  while (std::getline(in, text)) {
    Line l;
    std::istringstream fields(text);
    std::string allowed;
    if (!std::getline(fields, l.document, '\t') || !std::getline(fields, l.library, '\t') ||
        !std::getline(fields, allowed, '\t') || !std::getline(fields, l.path))
      continue;
    // A SHA-256 in hexadecimal is 256 / 4 = 64 characters.
    if (l.document.size() != 64 || l.library.size() != 64 || (allowed != "0" && allowed != "1"))
      continue;
    l.allowed = allowed == "1";
    out.push_back(l);
  }
  return out;
}

bool make_private_folder(const std::string& dir, std::string* why) {
  const size_t slash = dir.rfind('/');
  // Missing parents are made first; a slash at position 0 ends the recursion at the root.
  if (slash != std::string::npos && slash > 0) {
    const std::string parent = dir.substr(0, slash);
    struct stat sb;
    if (stat(parent.c_str(), &sb) != 0 && !make_private_folder(parent, why)) return false;
  }
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    if (why) *why = std::strerror(errno);
    return false;
  }
  struct stat sb;
  // EEXIST also covers a plain file or a link, so what stands there is checked; lstat refuses a
  // link even to a folder.
  if (lstat(dir.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode) || sb.st_uid != geteuid()) {
    if (why) *why = "not a folder of this user: " + dir;
    return false;
  }
  return true;
}

}  // namespace

std::string file_sha256(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting on a pipe without a writer; fstat then turns away
  // whatever is not a regular file.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return "";
  struct stat sb;
  if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
    close(fd);
    return "";
  }
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  std::vector<unsigned char> block(1 << 20);
  bool ok = true;
  for (;;) {
    const ssize_t n = read(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    // A read error gives an empty result, not the hash of the part already read.
    if (n < 0) ok = false;
    if (n <= 0) break;
    g_checksum_update(sum, block.data(), n);
  }
  close(fd);
  const std::string out = ok ? g_checksum_get_string(sum) : "";
  g_checksum_free(sum);
  return out;
}

std::string KeptAnswers::default_file() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string dir;
  if (xdg && xdg[0] == '/') {
    dir = std::string(xdg) + "/dravilo";
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !home[0]) return "";
    dir = std::string(home) + "/.config/dravilo";
  }
  return dir + "/bibliotheques-retenues";
}

KeptAnswers::Answer KeptAnswers::find(const std::string& document,
                                      const std::string& library) const {
  const std::string doc = file_sha256(document), lib = file_sha256(library);
  const std::string where = real_path(library);
  if (doc.empty() || lib.empty() || where.empty()) return none;
  Answer found = none;
  // No early exit: with duplicate lines the last, newest one wins.
  for (const Line& l : read_lines(file_))
    if (l.document == doc && l.library == lib && l.path == where)
      found = l.allowed ? allowed : refused;
  return found;
}

bool KeptAnswers::keep(const std::string& document, const std::string& library,
                       bool allowed, std::string* why) const {
  const std::string doc = file_sha256(document), lib = file_sha256(library);
  const std::string where = real_path(library);
  // A tab or newline in the path would break the line format.
  if (file_.empty() || doc.empty() || lib.empty() || where.empty() ||
      where.find_first_of("\t\n") != std::string::npos) {
    if (why) *why = "the files cannot be read";
    return false;
  }
  std::vector<Line> lines = read_lines(file_);
  // After an erase the next line slides into place i, so i stays put.
  for (size_t i = 0; i < lines.size();)
    if (lines[i].document == doc && lines[i].library == lib && lines[i].path == where)
      lines.erase(lines.begin() + long(i));
    else
      ++i;
  lines.push_back({doc, lib, where, allowed});
  // Drops the oldest from the front, leaving the newest kMostAnswers.
  if (lines.size() > kMostAnswers) lines.erase(lines.begin(), lines.end() - long(kMostAnswers));
  std::string text;
  for (const Line& l : lines)
    text += l.document + "\t" + l.library + "\t" + (l.allowed ? "1" : "0") + "\t" + l.path + "\n";
  const size_t slash = file_.rfind('/');
  if (slash != std::string::npos && slash > 0 && !make_private_folder(file_.substr(0, slash), why))
    return false;
  // A new file gets 0666 less the umask: make it private before the data
  // goes in, and keep it so when it is replaced.
  const int fd = open(file_.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (why) *why = std::strerror(errno);
    return false;
  }
  // The mode passed to open counts only at creation; this covers a file that already existed.
  fchmod(fd, 0600);
  close(fd);
  return write_file_atomically(file_, text, why);
}

}  // namespace dravilo
