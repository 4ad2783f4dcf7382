#include "app/commands.h"

namespace dravilo {

void register_run_commands(CommandTable&) {}
void acquisition_tick(App&) {}

}  // namespace dravilo
