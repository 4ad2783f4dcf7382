// The table of the points and typed points. `table_first_draw`: what the
// window does when it is first shown over three lists of a million points
// (the table made, its column widths measured, the header and the visible
// rows drawn by Pango into a 420 x 480 picture; target: under 50 ms).
// `typed_point_key_to_graph`: Entrée over the graph during typed points,
// the two answers of a table typed by hand, the point added through the
// feed and the graph redrawn at 640 x 480 (target: one frame, 40 ms).
// `graph_with_every_row_selected`: the graph's redraw with the million rows
// of three lists all selected, their marks made once and kept
// (`/1`: made again at each redraw, as after a change of the selection).
#include <benchmark/benchmark.h>

#include <cairo.h>

#include <cmath>

#include "app/commands.h"
#include "app/gtk_points_table.h"
#include "app/points_table_commands.h"
#include "tests/support/app_fixture.h"

namespace {

using namespace dravilo;

using Program = test::AppParts<test::NoDriverHost>;

// Three lists of `n` points, a millisecond apart.
void fill(Program& p, size_t n) {
  for (PointList& l : p.st.lists) l.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const double t = double(i) * 1e-3;
    p.st.lists[LIST_P].push_back({t, 8 * std::sin(t / 50)});
    p.st.lists[LIST_A].push_back({t, 6 * std::cos(t / 5)});
    p.st.lists[LIST_S].push_back({t, 10.0 * double(i) / double(n) - 5});
  }
}

void table_first_draw(benchmark::State& state) {
  Program p;
  const size_t n = size_t(state.range(0));
  fill(p, n);
  p.st.points_table.selection.select_only(n / 2, n / 2 + 5);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 420, 480);
  for (auto _ : state) {
    const PointsTable t = points_table_of(p.st);
    cairo_t* cr = cairo_create(surface);
    TableDrawing d;
    d.first_row = n / 2;
    d.width = 420;
    d.height = 480;
    d.column_width = table_column_widths(cr, t);
    draw_points_table(cr, t, p.st.points_table.selection, d);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
  }
  cairo_surface_destroy(surface);
}
BENCHMARK(table_first_draw)->Arg(1000000)->Unit(benchmark::kMillisecond);

void graph_with_every_row_selected(benchmark::State& state) {
  Program p;
  const size_t n = 1000000;
  fill(p, n);
  p.st.scale = UserScale{0, double(n) * 1e-3, -10, 10};
  p.st.points_table.selection.select_only(0, n);
  redraw_graph(p.app);
  for (auto _ : state) {
    if (state.range(0)) p.st.points_table.marks_of.clear();
    redraw_graph(p.app);
    benchmark::DoNotOptimize(p.st.image.pixel(10, 10));
  }
}
BENCHMARK(graph_with_every_row_selected)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void typed_point_key_to_graph(benchmark::State& state) {
  Program p;
  // Twenty points of a titration typed by hand, then one more per key press.
  for (const char* a : {"V", "mL"}) p.dialogs.answer(a);
  for (int i = 0; i < 20; ++i) {
    p.dialogs.answer(std::to_string(i));
    p.dialogs.answer(std::to_string(1 + i * 0.5));
  }
  p.dialogs.answer("");
  p.table.run(p.app, CMD_TYPED_POINTS);
  if (p.st.lists[LIST_P].size() != 20) state.SkipWithError("the twenty points were not typed");
  for (auto _ : state) {
    state.PauseTiming();
    p.st.lists[LIST_P].resize(20);
    p.dialogs.calls.clear();
    p.dialogs.answer("21");
    p.dialogs.answer("11.5");
    p.dialogs.answer("");
    state.ResumeTiming();
    graph_key(p.app, KeyEvent{0xff0d, 0});
    benchmark::DoNotOptimize(p.st.image.pixel(10, 10));
  }
  if (p.st.lists[LIST_P].size() != 21) state.SkipWithError("no point added");
}
BENCHMARK(typed_point_key_to_graph)->Unit(benchmark::kMillisecond);

}  // namespace
