// Records how it was started: writes its argument count, each argument and
// its working directory, one per line, to "record-<pid>.txt" in the folder
// named by DRAVILO_RECORD_DIR (or the working directory), then exits.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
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
  std::fclose(f);
  // Appears whole, so that a reader never sees half a record.
  return std::rename((name + ".tmp").c_str(), (name + ".txt").c_str()) == 0 ? 0 : 1;
}
