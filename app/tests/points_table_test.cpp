// The table of the points: its selection, its columns over a million rows,
// the mapping between rows and the points drawn on the graph, and the
// table command on the program state (a click with "Réticule" selects the
// row, the selected rows are marked on the graph, nothing changes while
// nothing is selected).
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/analysis_view.h"
#include "app/commands.h"
#include "app/points_table.h"
#include "app/points_table_commands.h"
#include "graph/graph.h"
#include "tests/support/app_fixture.h"

namespace dravilo {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
using Ranges = std::vector<std::pair<size_t, size_t>>;

TEST(RowSelection, KeepsSortedDisjointRanges) {
  struct Case {
    const char* name;
    void (*act)(RowSelection&);
    Ranges want;
  };
  const Case cases[] = {
      {"one row", [](RowSelection& s) { s.select_only(7); }, {{7, 8}}},
      {"a range replaces", [](RowSelection& s) { s.select_only(7); s.select_only(2, 5); }, {{2, 5}}},
      {"adjacent ranges merge", [](RowSelection& s) { s.add(0, 3); s.add(3, 6); }, {{0, 6}}},
      {"a range over several merges them",
       [](RowSelection& s) { s.add(0, 2); s.add(4, 6); s.add(8, 9); s.add(1, 8); }, {{0, 9}}},
      {"separate ranges stay apart", [](RowSelection& s) { s.add(10, 12); s.add(0, 2); }, {{0, 2}, {10, 12}}},
      {"toggle cuts a range in two", [](RowSelection& s) { s.add(0, 10); s.toggle(4); }, {{0, 4}, {5, 10}}},
      {"toggle at a range's end", [](RowSelection& s) { s.add(0, 10); s.toggle(9); s.toggle(0); }, {{1, 9}}},
      {"toggle adds and joins", [](RowSelection& s) { s.add(0, 2); s.add(3, 5); s.toggle(2); }, {{0, 5}}},
      {"clip drops and shortens", [](RowSelection& s) { s.add(0, 4); s.add(6, 10); s.add(20, 30); s.clip(8); }, {{0, 4}, {6, 8}}},
      {"an empty range selects nothing", [](RowSelection& s) { s.select_only(5, 5); s.add(3, 2); }, {}},
  };
  for (const Case& c : cases) {
    RowSelection s;
    c.act(s);
    EXPECT_EQ(s.ranges(), c.want) << c.name;
    size_t n = 0;
    for (const auto& r : c.want) n += r.second - r.first;
    EXPECT_EQ(s.count(), n) << c.name;
    for (size_t row = 0; row < 32; ++row) {
      bool in = false;
      for (const auto& r : c.want) in = in || (row >= r.first && row < r.second);
      EXPECT_EQ(s.contains(row), in) << c.name << " row " << row;
    }
  }
}

// A million rows in P, A a little shorter, S not in use.
struct Million : ::testing::Test {
  static constexpr size_t kRows = 1000000;
  PointList lists[3];
  bool in_use[3] = {true, true, false};
  std::string names[3] = {"P : EA0", "A : EA1", "S"};
  std::string units[3] = {"V", "", ""};
  void SetUp() override {
    lists[LIST_P].reserve(kRows);
    for (size_t i = 0; i < kRows; ++i) {
      const double t = double(i) * 0.001;
      lists[LIST_P].push_back({t, std::sin(t)});
      if (i < kRows - 10) lists[LIST_A].push_back({t, i == 5 ? kNaN : double(i)});
    }
  }
};

TEST_F(Million, ColumnsReadTheListsInPlace) {
  const PointsTable t(lists, in_use, names, units);
  ASSERT_EQ(t.rows(), kRows);
  ASSERT_EQ(t.column_count(), 3u);  // S is neither in use nor filled
  EXPECT_EQ(t.columns()[0].header(), "t (s)");
  EXPECT_EQ(t.columns()[1].header(), "P : EA0 (V)");
  EXPECT_EQ(t.columns()[2].header(), "A : EA1");
  for (const TableColumn& c : t.columns()) EXPECT_FALSE(c.editable) << c.name;
  EXPECT_EQ(t.value(999999, 0), lists[LIST_P][999999].t);
  EXPECT_EQ(t.value(999999, 1), lists[LIST_P][999999].y);
  EXPECT_EQ(t.cell_text(123456, 0), "123.456");
  EXPECT_EQ(t.cell_text(123456, 2, 3, ','), "123456,000");
  // A missing value and a row past the shorter list: empty cells.
  EXPECT_EQ(t.cell_text(5, 2), "");
  EXPECT_EQ(t.cell_text(kRows - 1, 2), "");
  EXPECT_EQ(t.cell_text(kRows, 0), "");
  // The lists are read, not copied: a point appended shows at once.
  lists[LIST_A].push_back({1e6, 42});
  EXPECT_EQ(t.cell_text(kRows - 10, 2), "42.000");
}

TEST_F(Million, TypedValuesTakeTheTimeColumnsPlace) {
  Quantity v;
  v.name = "V";
  v.unit = "mL";
  PointsTable t(lists, in_use, names, units, &v);
  EXPECT_EQ(t.columns()[0].header(), "V (mL)");
  EXPECT_EQ(t.columns()[0].source, QuantitySource::typed);
  EXPECT_TRUE(t.columns()[0].editable);
  EXPECT_FALSE(t.columns()[1].editable);
  // The hook of computed columns: one more column, read through its accessor.
  TableColumn twice;
  twice.name = "2P";
  twice.source = QuantitySource::derived;
  const PointList* p = &lists[LIST_P];
  twice.value = [p](size_t row) { return 2 * (*p)[row].y; };
  t.add_column(twice);
  ASSERT_EQ(t.column_count(), 4u);
  EXPECT_EQ(t.value(1000, 3), 2 * lists[LIST_P][1000].y);
}

TEST_F(Million, SelectedRowsAreMarkedWhereTheyAreDrawn) {
  RowSelection sel;
  sel.add(3, 7);           // row 5 of A is missing
  sel.add(kRows - 12, kRows - 8);  // A ends inside this stretch
  const std::vector<PointList> time = selected_stretches(lists, sel, -1);
  ASSERT_EQ(time.size(), 4u);  // P and A in each stretch
  EXPECT_EQ(time[0].size(), 4u);
  EXPECT_EQ(time[0][0].t, lists[LIST_P][3].t);
  EXPECT_EQ(time[1].size(), 3u);  // A without its missing row
  EXPECT_EQ(time[3].size(), 2u);  // A has rows kRows-12 and kRows-11 only
  // Against A (an XY plot): P's points at A's values; A itself gives none.
  const std::vector<PointList> xy = selected_stretches(lists, sel, LIST_A);
  ASSERT_EQ(xy.size(), 2u);
  EXPECT_EQ(xy[0].size(), 3u);  // row 5 has no x
  EXPECT_EQ(xy[0][0].t, 3.0);
  EXPECT_EQ(xy[0][0].y, lists[LIST_P][3].y);
  // Every row selected: the marks stop at the bound.
  sel.select_only(0, kRows);
  size_t n = 0;
  for (const PointList& l : selected_stretches(lists, sel, -1, 5000)) n += l.size();
  EXPECT_EQ(n, 5000u);
}

TEST_F(Million, APickedPointGivesItsRow) {
  EXPECT_EQ(row_of_point(lists, LIST_P, 777777, lists[LIST_P][777777], -1), 777777);
  EXPECT_EQ(row_of_point(lists, LIST_A, kRows - 5, {}, -1), -1);  // past A's end
  // In an XY plot the pairs with a missing value were left out: the row is
  // found by the pair itself.
  const Point drawn{lists[LIST_A][9].y, lists[LIST_P][9].y};
  EXPECT_EQ(row_of_point(lists, LIST_P, 8, drawn, LIST_A), 9);
  EXPECT_EQ(row_of_point(lists, LIST_P, 8, Point{-1, -1}, LIST_A), -1);
}

TEST(PointsTableRows, CopiedRowsAreTheSelectedOnesInOrder) {
  PointList lists[3];
  for (int i = 0; i < 10; ++i) {
    lists[LIST_P].push_back({double(i), double(10 * i)});
    if (i < 6) lists[LIST_S].push_back({double(i), -double(i)});
  }
  RowSelection sel;
  sel.add(4, 8);
  sel.toggle(1);
  PointList out[3];
  lists_of_rows(lists, sel, out);
  ASSERT_EQ(out[LIST_P].size(), 5u);
  EXPECT_EQ(out[LIST_P][0].y, 10);
  EXPECT_EQ(out[LIST_P][4].y, 70);
  EXPECT_TRUE(out[LIST_A].empty());
  ASSERT_EQ(out[LIST_S].size(), 3u);  // rows 1, 4, 5
  EXPECT_EQ(out[LIST_S][2].y, -5);
}

// ------------------------------------------------------------ on the program

struct TableCommands : test::AppTest<test::NoDriverHost> {
  static constexpr int kW = 640, kH = 480;
  void SetUp() override {
    for (int i = 0; i <= 40; ++i) st.lists[LIST_P].push_back({i * 0.2, std::sin(i * 0.2) * 5});
    redraw_graph(app);
  }
  int count(uint32_t colour) const {
    int n = 0;
    for (int y = 0; y < st.image.height(); ++y)
      for (int x = 0; x < st.image.width(); ++x) n += st.image.pixel(x, y) == colour;
    return n;
  }
  std::vector<uint32_t> pixels() const {
    std::vector<uint32_t> out;
    for (int y = 0; y < st.image.height(); ++y)
      for (int x = 0; x < st.image.width(); ++x) out.push_back(st.image.pixel(x, y));
    return out;
  }
};

TEST_F(TableCommands, AClickOnAPointSelectsItsRowAndTheRowIsMarked) {
  const std::vector<uint32_t> plain = pixels();
  table.run(app, CMD_POINTS_TABLE);  // no window in the tests: the state only
  redraw_graph(app);
  EXPECT_EQ(pixels(), plain) << "the table opened with nothing selected changes no pixel";
  EXPECT_EQ(count(kSelectionColour), 0);

  table.run(app, CMD_CURSOR);
  const Point p = st.lists[LIST_P][17];
  const int c = graph::column(st.plot, kW, p.t), r = graph::row(st.plot, kH, p.y);
  graph_pointer(app, PointerEvent{PointerAction::press, 1, c, r, 0});
  graph_pointer(app, PointerEvent{PointerAction::release, 1, c, r, 0});
  EXPECT_EQ(st.points_table.selection.ranges(), (Ranges{{17, 18}}));

  // The table's selection marks its points on the graph.
  st.points_table.selection.select_only(5, 9);
  table.run(app, CMD_TABLE_SELECTION);
  EXPECT_GT(count(kSelectionColour), 20);
  st.points_table.selection.clear();
  table.run(app, CMD_TABLE_SELECTION);
  EXPECT_EQ(count(kSelectionColour), 0);
}

TEST_F(TableCommands, CopyGivesTheSelectedRowsInTheCopyFormats) {
  st.points_table.selection.select_only(2, 4);
  st.points_table.copy_style = 1;  // the semicolon style
  table.run(app, CMD_TABLE_COPY);
  ASSERT_EQ(window.clipboard_text, "0,400;1,947\r\n0,600;2,823\r\n");
  // Nothing selected: every row, as "Copier données" gives them.
  st.points_table.selection.clear();
  st.points_table.copy_style = 0;
  table.run(app, CMD_TABLE_COPY);
  const std::string all = window.clipboard_text;
  table.run(app, CMD_COPY_COMMA);
  EXPECT_EQ(all, window.clipboard_text);
}

TEST_F(TableCommands, MeasuredValuesCannotBeChanged) {
  st.points_table.edit_row = 3;
  st.points_table.edit_col = 1;
  table.run(app, CMD_TABLE_EDIT);
  st.points_table.selection.select_only(3);
  table.run(app, CMD_TABLE_REMOVE);
  ASSERT_EQ(dialogs.of_kind("message").size(), 2u);
  EXPECT_EQ(dialogs.of_kind("message")[0].text, st.texts.get("ch_tableau_non_modifiable$"));
  EXPECT_TRUE(dialogs.of_kind("input").empty());
  EXPECT_EQ(st.lists[LIST_P].size(), 41u);
}

TEST_F(TableCommands, AKeptRunCanBeShownAndAnotherRunEndsTheChoice) {
  table.run(app, CMD_KEEP_RUN);
  st.lists[LIST_P].resize(3);
  st.feed.view_changed();
  dialogs.answer_list(1);
  table.run(app, CMD_TABLE_RUN);
  EXPECT_EQ(dialogs.of_kind("list")[0].text, "mesure courante|mesure 1");
  EXPECT_EQ(points_table_of(st).rows(), 41u);
  table.run(app, CMD_FORGET_KEPT);
  EXPECT_EQ(st.points_table.run, -1);
  EXPECT_EQ(points_table_of(st).rows(), 3u);
}

}  // namespace
}  // namespace dravilo
