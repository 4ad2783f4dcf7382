#include "datafiles/table.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace dravilo {
namespace {

// Only slot P in use, points (1, 2.5) and (2, -0.25).
struct TwoPoints {
  PointList lists[3] = {{{1.0, 2.5}, {2.0, -0.25}}, {}, {}};
  TableColumns columns;
  TwoPoints() {
    columns.channel_name[LIST_P] = "EA0 (V)";
    columns.formula[LIST_P] = "xp";
  }
};

TEST(TableWrite, ThreeStylesOfTheSamePoints) {
  struct Row {
    TableStyle style;
    const char* name;
    const char* file;
  } rows[] = {
      {TableStyle::semicolon, "semicolon",
       "t(s) ;EA0 (V)|xp\r\n1,000;2,500\r\n2,000;-0,250\r\n\n"},
      {TableStyle::comma, "comma", "t(s),EA0 (V)|xp\r\n1.000,2.500\r\n2.000,-0.250\r\n\n"},
      {TableStyle::tab, "tab", "t(s)\tEA0 (V)|xp\r\n1.000\t2.500\r\n2.000\t-0.250\r\n\n"},
  };
  TwoPoints f;
  for (const Row& r : rows) {
    const std::string file = r.file;
    EXPECT_EQ(table_file_text(r.style, f.columns, f.lists), file) << r.name;
    // The clipboard has the data lines only: no header, no last line feed.
    const std::string data = file.substr(file.find("\r\n") + 2, file.size() - 1 - file.find("\r\n") - 2);
    EXPECT_EQ(table_clipboard_text(r.style, f.columns, f.lists), data) << r.name;
    EXPECT_EQ(table_header_line(r.style, f.columns) + table_data_lines(r.style, f.columns, f.lists) + "\n",
              file)
        << r.name;
  }
}

TEST(TableWrite, ZerosAndValuesThatRoundToZero) {
  struct Row {
    double y;
    const char* comma_line;
  } rows[] = {
      {-0.0004, "0.000,-0.000\r\n"},
      {0.0, "0.000,0.000\r\n"},
      {-0.0, "0.000,0.000\r\n"},
      {0.0004, "0.000,0.000\r\n"},
      {-0.0005, "0.000,-0.001\r\n"},
      {1234567.8916, "0.000,1234567.892\r\n"},
  };
  TableColumns columns;
  for (const Row& r : rows) {
    PointList lists[3] = {{{-0.0, r.y}}, {}, {}};
    EXPECT_EQ(table_data_lines(TableStyle::comma, columns, lists), r.comma_line) << r.y;
  }
}

TEST(TableWrite, SemicolonStyleTurnsEveryPointOfTheHeaderToAComma) {
  TableColumns columns;
  columns.channel_name[LIST_P] = "temps.s";
  columns.formula[LIST_P] = "0.3*xt";
  columns.in_use[LIST_A] = true;
  columns.channel_name[LIST_A] = "EA1";
  columns.formula[LIST_A] = "xa/1.5";
  PointList lists[3] = {{{0.5, 1.25}}, {{0.5, 3.125}}, {}};
  EXPECT_EQ(table_file_text(TableStyle::semicolon, columns, lists),
            "t(s) ;temps,s|0,3*xt;EA1|xa/1,5\r\n0,500;1,250;3,125\r\n\n");
  EXPECT_EQ(table_header_line(TableStyle::comma, columns), "t(s),temps.s|0.3*xt,EA1|xa/1.5\r\n");
}

TEST(TableWrite, EmptyListPGivesHeaderAndLastLineFeedOnly) {
  TableColumns columns;
  columns.channel_name[LIST_P] = "EA0";
  columns.formula[LIST_P] = "xp";
  columns.in_use[LIST_S] = true;
  PointList lists[3];
  EXPECT_EQ(table_file_text(TableStyle::tab, columns, lists), "t(s)\tEA0|xp\t|\r\n\n");
  EXPECT_EQ(table_clipboard_text(TableStyle::semicolon, columns, lists), "");
}

// Lists read from a four-column file, saved while no driver is loaded: only
// t and P are written, and P's header has an empty channel name.
TEST(TableWrite, ColumnsFollowTheSlotsInUseNotTheLists) {
  PointList lists[3] = {{{1, 10}, {2, 20}}, {{1, 11}, {2, 21}}, {{1, 12}, {2, 22}}};
  TableColumns none;
  none.in_use[LIST_P] = false;  // the P column is written all the same
  none.formula[LIST_P] = "xp";
  EXPECT_EQ(table_file_text(TableStyle::comma, none, lists),
            "t(s),|xp\r\n1.000,10.000\r\n2.000,20.000\r\n\n");

  TableColumns only_s;
  only_s.in_use[LIST_S] = true;
  only_s.channel_name[LIST_S] = "EA2";
  only_s.formula[LIST_S] = "xs";
  EXPECT_EQ(table_file_text(TableStyle::tab, only_s, lists),
            "t(s)\t|\tEA2|xs\r\n1.000\t10.000\t12.000\r\n2.000\t20.000\t22.000\r\n\n");
}

// A slot that came into use during a run has a shorter list than P: its
// field stays empty on the rows it has no point for.
TEST(TableWrite, ShorterListGivesEmptyFields) {
  PointList lists[3] = {{{1, 10}, {2, 20}, {3, 30}}, {{2, 21}}, {}};
  TableColumns columns;
  columns.in_use[LIST_A] = true;
  columns.in_use[LIST_S] = true;
  EXPECT_EQ(table_data_lines(TableStyle::comma, columns, lists),
            "1.000,10.000,21.000,\r\n2.000,20.000,,\r\n3.000,30.000,,\r\n");
  EXPECT_EQ(table_data_lines(TableStyle::semicolon, columns, lists),
            "1,000;10,000;21,000;\r\n2,000;20,000;;\r\n3,000;30,000;;\r\n");
}

TEST(TableWrite, ValuesThatAreNotFinite) {
  const double kInf = std::numeric_limits<double>::infinity();
  PointList lists[3] = {{{1, kInf}, {2, -kInf}, {3, std::numeric_limits<double>::quiet_NaN()}}, {}, {}};
  TableColumns columns;
  EXPECT_EQ(table_data_lines(TableStyle::tab, columns, lists),
            "1.000\t+Infinity\r\n2.000\t-Infinity\r\n3.000\tNaN\r\n");
}

TEST(TableWrite, FineTimeColumnKeepsItsDecimalsInEveryStyle) {
  // A 100 us step, from before a trigger to after it; values stay dec3.
  PointList lists[3] = {{{-0.0001, -0.0314}, {-0.0, 0.0}, {0.0001, 0.0314}}, {}, {}};
  TableColumns columns;
  columns.time_decimals = 6;
  EXPECT_EQ(table_data_lines(TableStyle::tab, columns, lists),
            "-0.000100\t-0.031\r\n0.000000\t0.000\r\n0.000100\t0.031\r\n");
  EXPECT_EQ(table_data_lines(TableStyle::semicolon, columns, lists),
            "-0,000100;-0,031\r\n0,000000;0,000\r\n0,000100;0,031\r\n");
  columns.time_decimals = 9;
  EXPECT_EQ(table_data_lines(TableStyle::comma, columns, lists).substr(0, 13), "-0.000100000,");
  // The default is the three decimals of every other table.
  columns.time_decimals = 3;
  EXPECT_EQ(table_data_lines(TableStyle::tab, columns, lists),
            "-0.000\t-0.031\r\n0.000\t0.000\r\n0.000\t0.031\r\n");
}

// Derived quantities: columns after those of the slots in use, in every
// style (the semicolon style's header and values with commas); a value
// not computed, or past the end of a shorter column, is an empty field.
// Read back, the table gives the slots' columns as before.
TEST(TableWrite, ExtraColumnsAfterTheSlots) {
  TwoPoints f;
  f.columns.in_use[LIST_A] = true;
  f.lists[LIST_A] = {{1.0, 7}, {2.0, 8}};
  const PointList v = {{1.0, 0.5}, {2.0, std::numeric_limits<double>::quiet_NaN()}};
  const PointList w = {{1.0, -1.25}};
  f.columns.extra = {{"vitesse v (m/s)", "dP/dt", &v}, {"w", "0.5*P", &w}};
  EXPECT_EQ(table_file_text(TableStyle::comma, f.columns, f.lists),
            "t(s),EA0 (V)|xp,|,vitesse v (m/s)|dP/dt,w|0.5*P\r\n"
            "1.000,2.500,7.000,0.500,-1.250\r\n"
            "2.000,-0.250,8.000,,\r\n\n");
  EXPECT_EQ(table_file_text(TableStyle::semicolon, f.columns, f.lists),
            "t(s) ;EA0 (V)|xp;|;vitesse v (m/s)|dP/dt;w|0,5*P\r\n"
            "1,000;2,500;7,000;0,500;-1,250\r\n"
            "2,000;-0,250;8,000;;\r\n\n");
  PointList back[3];
  UserScale scale;
  read_table(table_file_text(TableStyle::tab, f.columns, f.lists), back, scale);
  ASSERT_EQ(back[LIST_A].size(), 2u);
  EXPECT_EQ(back[LIST_A][1].y, 8.0);
  EXPECT_EQ(back[LIST_S].size(), 2u);  // the first extra column lands in S, as any fourth field
}

}  // namespace
}  // namespace dravilo

// Typed points: the typed quantity heads the first column in every style,
// and the file reads back as the same points.
namespace dravilo {
namespace {

TEST(TableWrite, TypedQuantityHeadsTheFirstColumn) {
  struct Row {
    TableStyle style;
    const char* header;
  } rows[] = {
      {TableStyle::semicolon, "V (mL) ;EA0 (V)|xp\r\n"},
      {TableStyle::comma, "V (mL),EA0 (V)|xp\r\n"},
      {TableStyle::tab, "V (mL)\tEA0 (V)|xp\r\n"},
  };
  TwoPoints f;
  f.columns.first_header = "V (mL)";
  for (const Row& r : rows) {
    EXPECT_EQ(table_header_line(r.style, f.columns), r.header);
    const std::string text = table_file_text(r.style, f.columns, f.lists);
    PointList back[3];
    UserScale scale;
    ASSERT_GT(read_table(text, back, scale), 0u);
    ASSERT_EQ(back[LIST_P].size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(back[LIST_P][i].t, f.lists[LIST_P][i].t);
      EXPECT_EQ(back[LIST_P][i].y, f.lists[LIST_P][i].y);
    }
  }
}

}  // namespace
}  // namespace dravilo
