// The "?" menu: the about box (50), the language choice (51) and the help
// page (52), which an outside program shows (the configured help program
// when it is a browser the program knows, else xdg-open, else a box with
// the page's path).
#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/messages.h"
#include "dravilo_version.h"
#include "settings/driver_trust.h"
#include "settings/language_file.h"

namespace dravilo {
namespace {

void about_command(App& app) {
  app.dialogs.message_box("Dravilo " DRAVILO_VERSION, app.st.texts.get("ch_apropos_auteurs$") +
                                                        "\r\n" +
                                                        app.st.texts.get("ch_apropos_contact$"));
}

void language_command(App& app) {
  const std::string path = app.dialogs.open_file(app.st.texts.get("ch_boite_choix_langue$"),
                                                 app.st.texts.get("ch_filtre_langue$") + "|*.lng");
  app.st.last_language_file = path;
  // Also for a cancelled dialog: the menu items' enabled states follow
  // their labels again.
  ReadResult why = ReadResult::ok;
  load_language_file(path, app.window, app.st.texts, &why);
  const std::string refusal = refused_file_text(app.st.texts, why, path);
  if (!refusal.empty())
    app.dialogs.error_box(app.st.texts.get("ch_boite_choix_langue$"), refusal);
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
// False when it could not be started (not found, not executable, no such
// folder): the grandchild reports its failed exec through a pipe that a
// successful exec closes.
bool start_detached(const std::string& program, const std::string& argument,
                    const std::string& directory) {
  if (program.empty()) return false;
  // Everything the children need is built before the fork: after it only
  // async-signal-safe calls are made.
  std::string prog = program, arg = argument, dir = directory;
  char* argv[] = {&prog[0], &arg[0], nullptr};
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return false;
  const pid_t child = fork();
  if (child < 0) {
    close(report[0]);
    close(report[1]);
    return false;
  }
  if (child == 0) {
    const pid_t grandchild = fork();
    if (grandchild != 0) _exit(0);
    setsid();  // out of our process group: a Ctrl+C in our terminal spares it
    // The help program gets no file of ours: not the display connection,
    // and not a driver's serial port, which it would keep busy after we end.
    // Only the report pipe stays, as descriptor 3, closed by the exec.
    if (report[1] != 3) {
      if (dup2(report[1], 3) < 0) _exit(127);
    }
    fcntl(3, F_SETFD, FD_CLOEXEC);
    if (close_range(4, ~0U, 0) != 0)
      for (int fd = 4; fd < 1024; ++fd) close(fd);
    const char failed = 1;
    if (!dir.empty() && chdir(dir.c_str()) != 0) {
      if (write(3, &failed, 1) < 0) _exit(127);
      _exit(127);
    }
    execvp(argv[0], argv);
    if (write(3, &failed, 1) < 0) _exit(127);
    _exit(127);
  }
  close(report[1]);
  int status;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  char byte = 0;
  ssize_t n;
  while ((n = read(report[0], &byte, 1)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  return n == 0;
}

// The help page with the configured help program when it is a known
// browser; without it (unknown, not found), with the desktop's opener;
// without that either, or when the page is not an existing HTML file, a
// box gives the page's path so that it can be opened by hand.
void help_command(App& app) {
  const std::string dir = current_directory();
  const std::string page = dir + "/" + app.st.texts.get("ch_fichier_aide$");
  const std::string& program = app.st.texts.get("ch_program_aide$");
  if (help_page_allowed(page)) {
    if (help_program_allowed(program) && start_detached(program, page, dir)) return;
    if (start_detached("xdg-open", page, dir)) return;
  }
  app.dialogs.message_box(command_title(app.window, CMD_HELP),
                          app.st.texts.get("ch_aide_introuvable$") + "\n" + page);
}

}  // namespace

void register_help_commands(CommandTable& table) {
  table.add(CMD_ABOUT, about_command);
  table.add(CMD_LANGUAGE, language_command);
  table.add(CMD_HELP, help_command);
}

}  // namespace dravilo
