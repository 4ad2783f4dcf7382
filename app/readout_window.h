// The "Grandes valeurs" window's GTK side (app/gtk_readout.cpp): the
// command, and what the window shows, for tests.
#pragma once

#include <string>

#include "app/commands.h"

namespace dravilo {

void register_readout_commands(CommandTable& table);
// The value and the name shown for slot 0..3 (P, A, S, SA); "" when the
// window is not open.
std::string shown_readout_value(int slot);
std::string shown_readout_label(int slot);
// Closes the window (nothing when it is not open).
void close_readout();

}  // namespace dravilo
