#include "app/commands.h"

namespace dravilo {

void register_file_commands(CommandTable&) {}

}  // namespace dravilo
