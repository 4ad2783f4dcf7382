#include "app/commands.h"

namespace dravilo {

namespace {
// "Copier image": the graph image as the last redraw left it goes to the
// desktop clipboard (the window hands it on to the clipboard manager).
void copy_image(App& app) { app.window.copy_image(app.st.image); }
}  // namespace

void register_graph_commands(CommandTable& table) { table.add(CMD_COPY_IMAGE, copy_image); }

void graph_pointer(App&, const PointerEvent&) {}
void graph_key(App&, const KeyEvent&) {}

}  // namespace dravilo
