// The result panel ("Analyse → Résultats à côté du graphe", checked while
// on): the boxes of the cursors and of the results (models, tangents,
// statistics, a spectrum's peaks) go to a panel at the right of the
// picture, and the graph is drawn narrower beside it, so that no box
// covers a curve. A model whose x origin was moved says so there in a
// sentence. With the panel off, or with nothing to show in it, the picture
// is the graph alone, as without this feature.
#pragma once

#include <string>
#include <vector>

#include "graph/graph.h"

namespace dravilo {

struct App;
class CommandTable;

// With the panel on and lines to show: moves the layers' text box to the
// panel and gives the width the graph is drawn at; otherwise `w`, the
// layers untouched.
int take_result_panel(App& app, graph::Layers& layers, int w, int h);

// Shows the picture: the graph (st.image) with the panel beside it when
// take_result_panel made one, the graph alone otherwise.
void show_graph(App& app, int w, int h);

// The picture shown (the graph and its panel, or the graph alone), for
// "Copier image".
const graph::Image& shown_picture(const App& app);

// The picture's full width (the graph's and the panel's).
int shown_width(const App& app);

void register_result_panel_commands(CommandTable& table);

}  // namespace dravilo
