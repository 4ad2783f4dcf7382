#include "app/commands.h"

namespace dravilo {

namespace {
// "Quitte": no question, nothing saved, also during a run.
void quit(App& app) { app.st.quit = true; }
}  // namespace

void register_shell_commands(CommandTable& table) { table.add(CMD_QUIT, quit); }

}  // namespace dravilo
