// The "?" menu: the about box (50), the language choice (51) and the help
// page (52), which an outside program shows.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "app/commands.h"
#include "dravilo_version.h"
#include "settings/language_file.h"

namespace dravilo {
namespace {

void about_command(App& app) {
  app.dialogs.message_box("Dravilo " DRAVILO_VERSION,
                          "Les contributeurs de Dravilo\r\nvoir le fichier README du projet");
}

void language_command(App& app) {
  const std::string path = app.dialogs.open_file(app.st.texts.get("ch_boite_choix_langue$"),
                                                 "Fichiers langages (*.lng)|*.lng");
  app.st.last_language_file = path;
  // Also for a cancelled dialog: the menu items' enabled states follow
  // their labels again.
  load_language_file(path, app.window, app.st.texts);
}

std::string current_directory() {
  std::vector<char> buf(256);
  while (!getcwd(buf.data(), buf.size())) {
    if (errno != ERANGE) return "";
    buf.resize(buf.size() * 2);
  }
  return buf.data();
}

// Starts `program` (searched on PATH unless it holds a "/") with one
// argument in `directory`, and does not wait for it. A double fork: the
// intermediate child exits at once and is reaped here, so the program is
// adopted by the system and leaves no zombie behind, and it keeps running
// after we exit. It inherits only the standard input, output and error.
// Every failure is silent.
void start_detached(const std::string& program, const std::string& argument,
                    const std::string& directory) {
  if (program.empty()) return;
  // Everything the children need is built before the fork: after it only
  // async-signal-safe calls are made.
  std::string prog = program, arg = argument, dir = directory;
  char* argv[] = {&prog[0], &arg[0], nullptr};
  const pid_t child = fork();
  if (child < 0) return;
  if (child == 0) {
    const pid_t grandchild = fork();
    if (grandchild != 0) _exit(0);
    setsid();  // out of our process group: a Ctrl+C in our terminal spares it
    // The help program gets no file of ours: not the display connection,
    // and not a driver's serial port, which it would keep busy after we end.
    if (close_range(3, ~0U, 0) != 0)
      for (int fd = 3; fd < 1024; ++fd) close(fd);
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
    execvp(argv[0], argv);
    _exit(127);
  }
  int status;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

void help_command(App& app) {
  const std::string dir = current_directory();
  start_detached(app.st.texts.get("ch_program_aide$"),
                 dir + "/" + app.st.texts.get("ch_fichier_aide$"), dir);
}

}  // namespace

void register_help_commands(CommandTable& table) {
  table.add(CMD_ABOUT, about_command);
  table.add(CMD_LANGUAGE, language_command);
  table.add(CMD_HELP, help_command);
}

}  // namespace dravilo
