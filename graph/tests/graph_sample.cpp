// Writes a sample graph to a PNG file, to look at the picture the program
// draws: `graph_sample <file.png> [plain|layers|readable|xy|long]`.
//   plain     three curves over the default scale widened by a run
//   layers    the same with a kept run, a model curve, a tangent, two
//             cursors, their read-out box, a zoom rectangle, a legend and
//             the mode label
//   readable  the layers picture in the readable display at 1280 x 960
//   xy        list A against list P, point by point, with axis titles
//   long      three lists of a million points each
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "graph/graph.h"

int main(int argc, char** argv) {
  using namespace dravilo;
  const std::string mode = argc == 3 ? argv[2] : "plain";
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: graph_sample <file.png> [plain|layers|readable|xy|long]\n");
    return 2;
  }
  UserScale scale;
  PointList lists[3], kept[3], model, xy[3];
  const int n = mode == "long" ? 1000000 : 31;
  for (int i = 0; i < n; ++i) {
    const double t = i * 30.0 / (n - 1);
    lists[LIST_P].push_back({t, 8 * std::sin(t / 5)});
    lists[LIST_A].push_back({t, 6 * std::cos(t / 4) + (mode == "long" ? std::sin(i) : 0)});
    lists[LIST_S].push_back({t, t / 3 - 5});
    kept[LIST_P].push_back({t, 7 * std::sin(t / 5 + 0.4)});
    kept[LIST_A].push_back({t, 5 * std::cos(t / 4 + 0.4)});
    model.push_back({t, 8 * std::sin(t / 5)});
    scale.widen(lists[LIST_P].back());
  }
  graph::Layers layers;
  int w = 640, h = 480;
  if (mode == "layers" || mode == "readable") {
    for (int i = 0; i < 2; ++i) layers.under.push_back({&kept[i], graph::tint(graph::kListColour[i], 0.6)});
    layers.over.push_back({&model, 0xFF8000, false});
    // The tangent to P at t = 5, from t = 0 to t = 10.
    const double y5 = 8 * std::sin(1.0), slope = 8 * std::cos(1.0) / 5;
    layers.segments.push_back({{0.0, y5 - 5 * slope}, {10.0, y5 + 5 * slope}, 0x008080});
    layers.cursors.push_back({{5.0, 8 * std::sin(1.0)}, 0xC000C0, "t = 5.000  y = 6.732"});
    layers.cursors.push_back({{20.0, 8 * std::sin(4.0)}, 0xC000C0, "t = 20.000  y = -6.054"});
    layers.text_box = {"Tension P", "t1 = 5.000   y1 = 6.732", "t2 = 20.000   y2 = -6.054",
                       "Δt = 15.000   Δy = -12.786", "1/Δt = 0.067"};
    layers.zoom = graph::PixelRect{380, 300, 520, 380};
    layers.legend = {{"mesure 1", graph::tint(graph::kListColour[0], 0.6)},
                     {"P", graph::kListColour[0]},
                     {"A", graph::kListColour[1]},
                     {"S", graph::kListColour[2]}};
    layers.mode_label = "Réticule";
    layers.x_title = "t (s)";
    layers.y_title = "U (V)";
  }
  if (mode == "readable") {
    layers.readable.on = true;
    layers.readable.decimal_separator = ",";
    w = 1280;
    h = 960;
  }
  if (mode == "xy") {
    UserScale s2;
    for (size_t i = 0; i < lists[LIST_P].size(); ++i) {
      xy[LIST_A].push_back({lists[LIST_P][i].y, lists[LIST_A][i].y});
      s2.widen(xy[LIST_A].back());
    }
    scale = s2;
    for (int i = 0; i < 3; ++i) lists[i] = xy[i];
    layers.x_title = "Tension P";
    layers.y_title = "Tension A";
  }
  graph::Image image;
  PlotWindow pw;
  graph::redraw(image, pw, scale, lists, w, h, layers);
  if (!image.valid()) return 1;
  return cairo_surface_write_to_png(image.surface(), argv[1]) == CAIRO_STATUS_SUCCESS ? 0 : 1;
}
