#include "app/commands.h"

namespace dravilo {

void register_slot_commands(CommandTable&) {}

}  // namespace dravilo
