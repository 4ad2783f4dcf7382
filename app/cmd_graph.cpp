#include "app/commands.h"

namespace dravilo {

void register_graph_commands(CommandTable&) {}

}  // namespace dravilo
