#include "app/commands.h"

namespace dravilo {

void register_help_commands(CommandTable&) {}

}  // namespace dravilo
