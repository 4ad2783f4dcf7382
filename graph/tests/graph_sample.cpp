// Writes a sample graph (three curves over the default scale widened by a
// run) to a PNG file, to look at the picture the program draws.
#include <cairo.h>

#include <cmath>
#include <cstdio>

#include "graph/graph.h"

int main(int argc, char** argv) {
  using namespace dravilo;
  if (argc != 2) {
    std::fprintf(stderr, "usage: graph_sample <file.png>\n");
    return 2;
  }
  UserScale scale;
  PointList lists[3];
  for (int i = 0; i <= 30; ++i) {
    const double t = i;
    lists[LIST_P].push_back({t, 8 * std::sin(t / 5)});
    lists[LIST_A].push_back({t, 6 * std::cos(t / 4)});
    lists[LIST_S].push_back({t, t / 3 - 5});
    scale.widen(lists[LIST_P].back());
  }
  graph::Image image;
  PlotWindow pw;
  graph::redraw(image, pw, scale, lists, 640, 480);
  if (!image.valid()) return 1;
  return cairo_surface_write_to_png(image.surface(), argv[1]) == CAIRO_STATUS_SUCCESS ? 0 : 1;
}
