// Records how it was started: writes its argument count, each argument, its
// working directory and the number of files it inherited besides the
// standard three ("open files: N"), one per line, to "record-<pid>.txt" in
// the folder named by DRAVILO_RECORD_DIR (or the working directory), then
// exits.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// Open file descriptors above 2, not counting the one that lists them.
int inherited_files() {
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  int n = 0;
  while (dirent* e = readdir(d)) {
    const int fd = std::atoi(e->d_name);
    if (e->d_name[0] != '.' && fd > 2 && fd != dirfd(d)) ++n;
  }
  closedir(d);
  return n;
}

int main(int argc, char** argv) {
  const int inherited = inherited_files();
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return 1;
  const char* dir = std::getenv("DRAVILO_RECORD_DIR");
  const std::string base = dir && *dir ? dir : cwd;
  const std::string name = base + "/record-" + std::to_string(getpid());
  std::FILE* f = std::fopen((name + ".tmp").c_str(), "w");
  if (!f) return 1;
  std::fprintf(f, "%d\n", argc - 1);
  for (int i = 1; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
  std::fprintf(f, "%s\n", cwd);
  std::fprintf(f, "open files: %d\n", inherited);
  std::fclose(f);
  // Appears whole, so that a reader never sees half a record.
  return std::rename((name + ".tmp").c_str(), (name + ".txt").c_str()) == 0 ? 0 : 1;
}
