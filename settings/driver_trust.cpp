#include "settings/driver_trust.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>

#include "base/platform.h"

namespace dravilo {
namespace {

std::string real_path(const std::string& path) {
  if (path.empty()) return "";
  char* r = realpath(path.c_str(), nullptr);
  if (!r) return "";
  std::string out = r;
  std::free(r);
  return out;
}

bool is_regular(const std::string& path) {
  struct stat sb;
  return !path.empty() && stat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode);
}

bool is_folder(const std::string& path) {
  struct stat sb;
  return !path.empty() && stat(path.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A path saved on Windows separates its folders with "\".
std::string base_name(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string program_folder() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  return folder_of(std::string(buf, size_t(n)));
}

}  // namespace

std::vector<std::string> trusted_driver_folders() {
  std::vector<std::string> candidates = {program_folder()};
#ifdef DRAVILO_SYSTEM_DRIVER_DIR
  candidates.push_back(DRAVILO_SYSTEM_DRIVER_DIR);
#endif
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') candidates.push_back(std::string(home) + "/Dravilo/pilotes");
  std::vector<std::string> out;
  for (const std::string& c : candidates) {
    if (!is_folder(c)) continue;
    const std::string r = real_path(c);
    if (r.empty()) continue;
    bool seen = false;
    for (const std::string& o : out) seen = seen || o == r;
    if (!seen) out.push_back(r);
  }
  return out;
}

bool in_trusted_folder(const std::string& path, const std::vector<std::string>& folders) {
  if (!is_regular(path)) return false;
  const std::string r = real_path(path);
  if (r.empty()) return false;
  for (const std::string& f : folders) {
    if (f.empty()) continue;
    const std::string prefix = f == "/" ? f : f + "/";
    if (r.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

DriverPlace place_of_driver(const std::string& path, const std::vector<std::string>& folders) {
  DriverPlace place;
  if (path.empty()) return place;
  place.path = path;
  if (is_regular(path)) {
    place.kind = in_trusted_folder(path, folders) ? DriverPlace::trusted : DriverPlace::untrusted;
    return place;
  }
  const std::string name = base_name(path);
  if (!name.empty() && name != "." && name != "..") {
    for (const std::string& f : folders) {
      const std::string candidate = (f == "/" ? "" : f) + "/" + name;
      if (in_trusted_folder(candidate, folders)) {
        place.kind = DriverPlace::by_name;
        place.path = candidate;
        return place;
      }
    }
  }
  place.kind = DriverPlace::missing;
  if (path.find('/') == std::string::npos) place.path = "./" + path;
  return place;
}

// A language file names the help program, and language files travel with
// lessons and settings: it may choose among the browsers the program
// knows, never any other program. The name is looked for on the PATH (the
// user's own setting); a name with a folder in it is refused.
bool help_program_allowed(const std::string& program) {
  static const char* const kKnown[] = {
      "firefox", "firefox-esr", "chromium", "chromium-browser", "google-chrome",
      "google-chrome-stable", "epiphany", "epiphany-browser", "konqueror", "falkon",
      "midori", "opera", "brave-browser", "x-www-browser", "sensible-browser", "xdg-open"};
  if (program.find('/') != std::string::npos) return false;
  if (program == kHelpProgram) return true;
  for (const char* k : kKnown)
    if (program == k) return true;
  return false;
}

// The help page must be an HTML page that exists: a language file cannot
// make a browser or the opener start a script instead.
bool help_page_allowed(const std::string& path) {
  auto ends_with = [&path](const char* ext) {
    const std::string e = ext;
    if (path.size() <= e.size()) return false;
    for (size_t i = 0; i < e.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(path[path.size() - e.size() + i])) != e[i])
        return false;
    return true;
  };
  struct stat sb;
  return (ends_with(".html") || ends_with(".htm")) && stat(path.c_str(), &sb) == 0 &&
         S_ISREG(sb.st_mode);
}

}  // namespace dravilo
