// Placeholder until the graph lands: nothing is drawn.
#include "graph/graph.h"

namespace dravilo {
namespace graph {
Image::~Image() {}
bool Image::create(int, int) { return false; }
int Image::width() const { return 0; }
int Image::height() const { return 0; }
uint32_t Image::pixel(int, int) const { return 0; }
PlotWindow plot_window(const UserScale&) { return PlotWindow(); }
int16_t column(const PlotWindow&, int, double) { return 0; }
int16_t row(const PlotWindow&, int, double) { return 0; }
double inverse_column(const PlotWindow&, int, int) { return 0; }
double inverse_row(const PlotWindow&, int, int) { return 0; }
void redraw(Image&, PlotWindow&, const UserScale&, const PointList[3], int, int) {}
}  // namespace graph
}  // namespace dravilo
