// The teacher's side of the class mode in the window (app/class_board_window.cpp):
// "Tableau de la classe" and "Démarrer le serveur de la classe".
#pragma once

#include <string>

#include "app/commands.h"

namespace dravilo {

void register_class_board_commands(CommandTable& table);
// Closes the link to the class and stops the class's server the program
// started (nothing when neither is there).
void stop_class_board();
// The /classe page's data (app/class_board_model.h, class_page_json); ""
// while the board is not open.
std::string class_board_page_json(App& app);

}  // namespace dravilo
