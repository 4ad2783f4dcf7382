#include "app/commands.h"

namespace dravilo {

void register_settings_commands(CommandTable&) {}

}  // namespace dravilo

namespace dravilo {
void read_auto_settings(App&) {}
}  // namespace dravilo
