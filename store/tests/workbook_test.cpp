#include "store/workbook.h"

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <tuple>

#include <gtest/gtest.h>

#include "base/numtext.h"
#include "datafiles/table.h"
#include "tests/support/files.h"

namespace dravilo {
namespace {

using test::TempDir;

struct Cell {
  char kind = 0;  // 'n' number, 's' text
  double number = 0;
  std::string text;
};
// (sheet, row, column) from 1, as a spreadsheet counts.
using Cells = std::map<std::tuple<std::string, int, int>, Cell>;

double from_hex_bits(const std::string& hex) {
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | std::stoul(hex.substr(size_t(i) * 2, 2), nullptr, 16);
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}

// Reads the workbook back with openpyxl. Returns the exit status of the
// reader (77: openpyxl is missing).
int read_back(const std::string& path, Cells& cells) {
  const std::string cmd = std::string("'") + STORE_PYTHON3 + "' '" + STORE_READ_WORKBOOK + "' '" +
                          path + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  std::string all;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) all.append(buf, n);
  const int status = pclose(p);
  size_t pos = 0;
  while (pos < all.size()) {
    size_t end = all.find('\n', pos);
    if (end == std::string::npos) end = all.size();
    const std::string line = all.substr(pos, end - pos);
    pos = end + 1;
    size_t f[4], at = 0;
    for (int i = 0; i < 4; ++i) f[i] = at = line.find('\t', at) + 1;
    Cell c;
    c.kind = line[f[2]];
    const std::string value = line.substr(f[3]);
    if (c.kind == 'n') c.number = from_hex_bits(value);
    else c.text = value;
    cells[{line.substr(0, f[0] - 1), std::stoi(line.substr(f[0], f[1] - f[0] - 1)),
           std::stoi(line.substr(f[1], f[2] - f[1] - 1))}] = c;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

RunData sample(size_t rows, int seed) {
  RunData r;
  r.setup.start_ms = 1766322312345;
  r.setup.interval_s = 0.5;
  // P's formula passes the raw value through (the channel names the
  // column), S's makes values of its own (the formula names it).
  r.setup.slot[0] = {"/home/prof/drv_systempc.so", 3, "Tension U₁ (V)", " XP ", true};
  r.setup.slot[1] = {"drv_arduino.so", 0, "", "xa", true};
  r.setup.slot[2] = {"drv_arduino.so", 2, "EA2; 1,5 V", "xs/2", true};
  r.setup.slot[3] = {"drv_arduino.so", 1, "SA1", "0", true};
  for (size_t i = 0; i < rows; ++i) {
    const double t = 0.5 * double(i);
    // Values with at most 15 significant digits, as a measurement table
    // holds them, and a few that need every digit a double has.
    double y = (double(i) * 1234.567 - 98765.4321) / (seed + 1);
    if (i % 10 == 7) y = std::sin(double(i)) * 1e-7;
    if (i % 10 == 8) y = std::numeric_limits<double>::quiet_NaN();
    if (i == 1) y = -0.0;
    if (i == 2) y = 1e300;
    r.lists[LIST_P].push_back({t, y});
    if (i + 5 < rows) r.lists[LIST_A].push_back({t, -double(i) / 8.0});
    r.lists[LIST_S].push_back({t, double(i % 3) - 1e-3});
  }
  return r;
}

void expect_number(const Cells& cells, const std::string& sheet, int row, int col, double want) {
  const auto it = cells.find({sheet, row, col});
  if (!std::isfinite(want)) {
    EXPECT_TRUE(it == cells.end()) << sheet << " row " << row << " col " << col << " should be empty";
    return;
  }
  ASSERT_TRUE(it != cells.end()) << sheet << " row " << row << " col " << col << " is empty";
  ASSERT_EQ('n', it->second.kind) << sheet << " row " << row << " col " << col << ": "
                                  << it->second.text;
  const double got = it->second.number;
  // The library writes 16 significant digits: exact for what a measurement
  // table holds, within a unit of the 16th digit for the rest.
  EXPECT_LE(std::fabs(got - want), 1e-15 * std::fabs(want))
      << sheet << " row " << row << " col " << col << ": " << got << " for " << want;
  EXPECT_EQ(dec3(want), dec3(got)) << sheet << " row " << row << " col " << col;
}

void expect_text(const Cells& cells, const std::string& sheet, int row, int col,
                 const std::string& want) {
  const auto it = cells.find({sheet, row, col});
  ASSERT_TRUE(it != cells.end()) << sheet << " row " << row << " col " << col;
  EXPECT_EQ('s', it->second.kind);
  EXPECT_EQ(want, it->second.text) << sheet << " row " << row << " col " << col;
}

// The workbook, read by an independent reader, under the locale of the
// test (C and fr_FR.UTF-8): every value a number equal to the list's value,
// missing values empty, the header, the kept runs and the set-up.
TEST(Workbook, ReadsBackAsNumbers) {
  TempDir d;
  const std::string path = d.file("mesures.xlsx");
  test::write_bytes(path, "an older file");
  const RunData current = sample(300, 0);
  std::vector<KeptRun> kept = {{"mesure 1", sample(50, 1)},
                               {"essai [a/b]: une très longue étiquette de mesure", sample(3, 2)},
                               {"Mesures", sample(0, 3)}};
  kept[0].run.setup.slot[1].in_use = false;  // A not in use, list empty: no column
  kept[0].run.lists[LIST_A].clear();
  StoreError message;
  ASSERT_TRUE(save_workbook(path, current, kept, &message)) << message.detail;
  EXPECT_EQ("mesures.xlsx", d.listing());
  Cells cells;
  const int status = read_back(path, cells);
  if (status == 77) GTEST_SKIP() << "openpyxl is not installed";
  ASSERT_EQ(0, status);

  struct Sheet {
    std::string name;
    const RunData* run;
  } sheets[] = {{"Mesures", &current},
                {"mesure 1", &kept[0].run},
                {"essai _a_b__ une très longue ét", &kept[1].run},
                {"Mesures (2)", &kept[2].run}};
  for (const Sheet& s : sheets) {
    const RunData& r = *s.run;
    expect_text(cells, s.name, 1, 1, "t (s)");
    expect_text(cells, s.name, 1, 2, "Tension U₁ (V)");
    int col = 3, col_a = 0;
    if (r.setup.slot[1].in_use) {
      col_a = col;
      expect_text(cells, s.name, 1, col++, "A");  // no channel name: the slot's letter
    }
    const int col_s = col;
    expect_text(cells, s.name, 1, col_s, "xs/2");
    for (size_t i = 0; i < r.lists[LIST_P].size(); ++i) {
      const int row = int(i) + 2;
      expect_number(cells, s.name, row, 1, r.lists[LIST_P][i].t);
      expect_number(cells, s.name, row, 2, r.lists[LIST_P][i].y);
      if (col_a)
        expect_number(cells, s.name, row, col_a,
                      i < r.lists[LIST_A].size() ? r.lists[LIST_A][i].y
                                                 : std::numeric_limits<double>::quiet_NaN());
      expect_number(cells, s.name, row, col_s, r.lists[LIST_S][i].y);
    }
    EXPECT_TRUE(cells.find({s.name, int(r.lists[LIST_P].size()) + 2, 1}) == cells.end());
  }
  // Rows of exact table values come back exactly.
  EXPECT_EQ(current.lists[LIST_P][4].y, (cells[{"Mesures", 6, 2}].number));
  // The cells give the measurement table's texts.
  TableColumns columns;
  for (int l = 0; l < 3; ++l) columns.in_use[l] = true;
  const std::string table = table_data_lines(TableStyle::tab, columns, current.lists);
  const std::string first_row = table.substr(0, table.find("\r\n"));
  EXPECT_EQ(dec3(cells[{"Mesures", 2, 1}].number) + "\t" + dec3(cells[{"Mesures", 2, 2}].number) +
                "\t" + dec3(cells[{"Mesures", 2, 3}].number) + "\t" +
                dec3(cells[{"Mesures", 2, 4}].number),
            first_row);

  // The set-up sheet.
  expect_text(cells, "Réglages", 1, 1, "Mesures");
  expect_text(cells, "Réglages", 2, 1, "Intervalle (s)");
  expect_number(cells, "Réglages", 2, 2, 0.5);
  expect_text(cells, "Réglages", 4, 2, "Acquisition");
  expect_number(cells, "Réglages", 5, 2, 300);
  expect_text(cells, "Réglages", 6, 2, "Pilote");
  expect_text(cells, "Réglages", 7, 1, "P");
  expect_text(cells, "Réglages", 7, 2, "/home/prof/drv_systempc.so");
  expect_number(cells, "Réglages", 7, 3, 3);
  expect_text(cells, "Réglages", 7, 5, " XP ");
  expect_text(cells, "Réglages", 10, 1, "SA");
  expect_text(cells, "Réglages", 12, 1, "mesure 1");
}

// A unit set on a list follows its name in the header row; a list without
// one keeps the header of before.
TEST(Workbook, AUnitFollowsTheColumnsNameWhenSet) {
  TempDir d;
  const std::string path = d.file("unites.xlsx");
  RunData run = sample(4, 0);
  run.setup.slot[1].unit = "°C";
  StoreError message;
  ASSERT_TRUE(save_workbook(path, run, {}, &message)) << message.detail;
  Cells cells;
  const int status = read_back(path, cells);
  if (status == 77) GTEST_SKIP() << "openpyxl is not installed";
  ASSERT_EQ(0, status);
  expect_text(cells, "Mesures", 1, 1, "t (s)");
  expect_text(cells, "Mesures", 1, 2, "Tension U₁ (V)");
  expect_text(cells, "Mesures", 1, 3, "A (°C)");
  expect_text(cells, "Mesures", 1, 4, "xs/2");
}

// Typed points: their quantity heads the current sheet's first column; a
// kept run's sheet keeps the time.
TEST(Workbook, TypedQuantityHeadsTheCurrentSheet) {
  TempDir d;
  const std::string path = d.file("titrage.xlsx");
  WorkbookWords words;
  words.current_first_header = "V (mL)";
  StoreError message;
  ASSERT_TRUE(save_workbook(path, sample(4, 0), {{"essai", sample(5, 1)}}, &message, words))
      << message.detail;
  Cells cells;
  const int status = read_back(path, cells);
  if (status == 77) GTEST_SKIP() << "openpyxl is not installed";
  ASSERT_EQ(0, status);
  expect_text(cells, "Mesures", 1, 1, "V (mL)");
  expect_text(cells, "essai", 1, 1, "t (s)");
}

// The words of a workbook are the caller's: sheet names (made valid and
// unique as a kept run's are), headers and set-up labels.
TEST(Workbook, WrittenWithTheCallersWords) {
  TempDir d;
  const std::string path = d.file("runs.xlsx");
  WorkbookWords w;
  w.current_sheet = "Runs";
  w.setup_sheet = "Set-up: all";
  w.unnamed_sheet = "run";
  w.interval = "Interval (s)";
  w.slot = "Slot";
  w.in_use = "In use";
  w.yes = "yes";
  w.kind_run = "Run";
  const std::vector<KeptRun> kept = {{"''", sample(2, 1)}, {"Runs", sample(2, 2)}};
  StoreError message;
  ASSERT_TRUE(save_workbook(path, sample(3, 0), kept, &message, w)) << message.detail;
  Cells cells;
  const int status = read_back(path, cells);
  if (status == 77) GTEST_SKIP() << "openpyxl is not installed";
  ASSERT_EQ(0, status);
  expect_text(cells, "Runs", 1, 1, "t (s)");
  expect_text(cells, "run", 1, 1, "t (s)");  // a name that gives no sheet name
  expect_text(cells, "Runs (2)", 1, 1, "t (s)");
  expect_text(cells, "Set-up_ all", 1, 1, "Runs");
  expect_text(cells, "Set-up_ all", 2, 1, "Interval (s)");
  expect_text(cells, "Set-up_ all", 4, 2, "Run");
  expect_text(cells, "Set-up_ all", 6, 1, "Slot");
  expect_text(cells, "Set-up_ all", 6, 6, "In use");
  expect_text(cells, "Set-up_ all", 7, 6, "yes");
  EXPECT_TRUE(cells.find({"Réglages", 1, 1}) == cells.end());
}

TEST(Workbook, FailedSaveKeepsTheOldFile) {
  TempDir d;
  StoreError message;
  EXPECT_FALSE(save_workbook(d.file("none/x.xlsx"), sample(3, 0), {}, &message));
  EXPECT_EQ(StoreError::workbook_not_saved, message.code);
  EXPECT_EQ("x.xlsx", message.name);
  EXPECT_FALSE(message.detail.empty());
  EXPECT_EQ("", d.listing());
}


// Derived quantities: columns after the lists on the current sheet, their
// values numbers, a value that is not finite or past the end an empty
// cell; the kept runs' sheets have none.
TEST(Workbook, ExtraColumnsFollowTheLists) {
  TempDir d;
  const std::string path = d.file("grandeurs.xlsx");
  const RunData run = sample(6, 0);
  PointList v, e;
  for (size_t i = 0; i < 6; ++i) v.push_back({run.lists[LIST_P][i].t, 0.5 * double(i)});
  v[2].y = NAN;
  for (size_t i = 0; i < 3; ++i) e.push_back({run.lists[LIST_P][i].t, -1.25 * double(i)});
  StoreError message;
  ASSERT_TRUE(save_workbook(path, run, {{"mesure 1", sample(3, 1)}}, &message, WorkbookWords(),
                            {{"vitesse v (m/s)", v}, {"énergie Ec (J)", e}}))
      << message.detail;
  Cells cells;
  const int status = read_back(path, cells);
  if (status == 77) GTEST_SKIP() << "openpyxl is not installed";
  ASSERT_EQ(0, status);
  expect_text(cells, "Mesures", 1, 4, "xs/2");  // the list S, the last of the lists
  expect_text(cells, "Mesures", 1, 5, "vitesse v (m/s)");
  expect_text(cells, "Mesures", 1, 6, "énergie Ec (J)");
  for (size_t i = 0; i < 6; ++i) {
    expect_number(cells, "Mesures", int(i) + 2, 5, v[i].y);
    expect_number(cells, "Mesures", int(i) + 2, 6, i < 3 ? e[i].y : NAN);
  }
  EXPECT_TRUE(cells.find({"mesure 1", 1, 5}) == cells.end());
}

}  // namespace
}  // namespace dravilo
