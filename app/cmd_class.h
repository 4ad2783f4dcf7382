// The "Classe" menu (app/cmd_class.cpp): the live view's command, and the
// end of serving when the program ends.
#pragma once

#include "app/commands.h"

namespace dravilo {

void register_class_commands(CommandTable& table);
// Closes every connection and the listening sockets (nothing when not
// serving).
void stop_live_view();

}  // namespace dravilo
