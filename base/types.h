// Small value types that several subsystems share: the points of the
// measurement table, the user scale that the user sets and runs widen, and
// the plot window that the graph derives from it.
#pragma once

#include <vector>

namespace dravilo {

// One point of a point list: a time in seconds and a transformed value.
struct Point {
  double t = 0.0;
  double y = 0.0;
};

using PointList = std::vector<Point>;

// Index of the three point lists, in drawing and table order.
enum ListId { LIST_P = 0, LIST_A = 1, LIST_S = 2 };

// The bounds the user sets (scaling dialogs, settings file). Runs and file
// reading only ever widen them, and only with points of list P.
struct UserScale {
  double minx = -10.0;
  double maxx = 10.0;
  double miny = -10.0;
  double maxy = 10.0;

  void widen(const Point& p) {
    if (p.t > maxx) maxx = p.t;
    if (p.t < minx) minx = p.t;
    if (p.y > maxy) maxy = p.y;
    if (p.y < miny) miny = p.y;
  }
};

// The world rectangle the graph image shows; recomputed from the user scale
// at every redraw.
struct PlotWindow {
  double xmin = 0.0;
  double xmax = 200.0;
  double ymin = 0.0;
  double ymax = 500.0;
};

}  // namespace dravilo
