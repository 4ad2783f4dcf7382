// The measurement table: reading a four-column file of n rows (from the
// file on disk, with the one graph redraw at 640 x 480 that the read
// command makes), building the text of n rows, and saving it to a file.
// The third argument of each benchmark is the style: 0 semicolon, 1 comma,
// 2 tab.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "datafiles/table.h"
#include "graph/graph.h"

namespace dravilo {
namespace {

const char* kStyleNames[] = {"semicolon", "comma", "tab"};

TableColumns all_columns() {
  TableColumns c;
  for (int list = LIST_P; list <= LIST_S; ++list) {
    c.in_use[list] = true;
    c.channel_name[list] = "EA" + std::to_string(list) + " (V)";
    c.formula[list] = "0.5*x";
  }
  return c;
}

void fill(PointList lists[3], int rows) {
  for (int i = 0; i < rows; ++i) {
    lists[LIST_P].push_back({double(i), 2.5 + 0.001 * i});
    lists[LIST_A].push_back({double(i), -1.25 * (i % 100)});
    lists[LIST_S].push_back({double(i), 1000.0 / (i + 1)});
  }
}

std::string temp_path(const char* what) {
  return "/tmp/dravilo-bench-" + std::string(what) + "-" + std::to_string(getpid());
}

void table_read(benchmark::State& state) {
  const int rows = int(state.range(0));
  const TableStyle style = TableStyle(state.range(1));
  PointList source[3];
  fill(source, rows);
  const std::string path = temp_path("read");
  std::string error;
  if (!save_table_file(path, style, all_columns(), source, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  PointList lists[3];
  graph::Image image;
  PlotWindow pw;
  for (auto _ : state) {
    std::string bytes;
    read_file_bytes(path, bytes);
    UserScale scale;
    read_table(bytes, lists, scale);
    graph::redraw(image, pw, scale, lists, 640, 480);
    benchmark::DoNotOptimize(lists[LIST_S].data());
  }
  std::remove(path.c_str());
  state.SetLabel(kStyleNames[state.range(1)]);
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(table_read)->Args({32767, 0})->Args({32767, 1})->Args({32767, 2})
    ->Unit(benchmark::kMillisecond);

void table_write(benchmark::State& state) {
  const int rows = int(state.range(0));
  const TableStyle style = TableStyle(state.range(1));
  PointList lists[3];
  fill(lists, rows);
  const TableColumns columns = all_columns();
  for (auto _ : state) {
    std::string text = table_file_text(style, columns, lists);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetLabel(kStyleNames[state.range(1)]);
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(table_write)->Args({32767, 0})->Args({32767, 1})->Args({32767, 2})
    ->Unit(benchmark::kMillisecond);

// The whole save: text, temporary file, flush to disk, rename.
void table_save(benchmark::State& state) {
  const int rows = int(state.range(0));
  PointList lists[3];
  fill(lists, rows);
  const TableColumns columns = all_columns();
  const std::string path = temp_path("save");
  for (auto _ : state) {
    if (!save_table_file(path, TableStyle::semicolon, columns, lists)) {
      state.SkipWithError("save failed");
      break;
    }
  }
  std::remove(path.c_str());
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(table_save)->Arg(32767)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace dravilo
