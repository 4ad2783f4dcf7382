// The table of the points ("Analyse → Tableau des mesures", Control+T) and
// typed points ("Mesures → Saisie au clavier…", then Entrée for each next
// point), on the program state.
//
// The table shows the current lists or a kept run; its selection marks the
// rows' points on the graph, and a click on a point with "Réticule" selects
// its row. Typed points are lists like any other whose t are the typed
// values: the graph, the cursors, fits, tangents and saves work on them
// unchanged, with the typed quantity's name and unit as the x title and the
// first column's header.
#pragma once

#include <vector>

#include "app/commands.h"
#include "graph/graph.h"

namespace dravilo {

// The table of the run the table shows now, with every column: time (or
// the typed quantity), P, A, S, then the extra columns of
// add_points_table_columns.
PointsTable points_table_of(const ProgramState& st);

// The lists of that run (the current lists, or kept run k's).
const PointList* points_table_lists(const ProgramState& st);

// The registered commands: CMD_POINTS_TABLE, CMD_TYPED_POINTS and the
// table's own (selection, copy, edit, remove, run).
void register_points_table_commands(CommandTable& table);

// Keys over the main window: Control+T opens the table, Entrée asks the
// next typed point while typed points are being taken. True when the key
// was one of them.
bool points_table_key(App& app, const KeyEvent& e);

// A point picked on the graph with "Réticule": point `index` of list
// `list` of the current lists (kept -1) or of kept run `kept`. Its row
// becomes the table's selection when the table shows that run.
void points_table_point_picked(App& app, int kept, int list, size_t index, const Point& drawn);

// The graph's layer of the selected rows: their points, drawn over the
// lists in kSelectionColour; and the x title of typed points.
void add_points_table_layers(const ProgramState& st, graph::Layers& L);
constexpr uint32_t kSelectionColour = 0xFF8000;

// The typed points' first header ("V (mL)") for the saved tables, or "".
std::string typed_header(const ProgramState& st);

// The feed's subscriber that keeps the table and the typed quantity in
// step with the lists: lists begun by another producer end the typed
// quantity and the selection, points appended redraw the table.
class PointsTableFeed : public FeedSubscriber {
 public:
  explicit PointsTableFeed(App& app) : app_(app) {}
  void lists_begun(const FeedBegin& b) override;
  void points_added(const FeedBatch&) override;
  void lists_replaced() override;
  void kept_added(size_t) override;
  void kept_removed(long) override;
  void view_changed() override;

 private:
  App& app_;
};

}  // namespace dravilo
