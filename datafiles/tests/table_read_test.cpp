#include "datafiles/table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "base/textconv.h"

namespace dravilo {
namespace {

std::string show(const PointList& l) {
  std::ostringstream o;
  for (const Point& p : l) o << "(" << p.t << "," << p.y << ")";
  return o.str();
}

struct Read {
  PointList lists[3];
  UserScale scale;
  size_t lines = 0;
  explicit Read(const std::string& bytes) { lines = read_table(bytes, lists, scale); }
  std::string p() const { return show(lists[LIST_P]); }
  std::string a() const { return show(lists[LIST_A]); }
  std::string s() const { return show(lists[LIST_S]); }
};

// One data line after a header, and the points it gives.
TEST(TableRead, DataLines) {
  struct Row {
    const char* line;
    const char* p;
    const char* a;
    const char* s;
  } rows[] = {
      {"1,000;2,500;0,250", "(1,2.5)", "(1,0.25)", ""},
      {"1.000,2.500,0.250", "(1,2.5)", "(1,0.25)", ""},
      {"1.000\t2.500\t0.250", "(1,2.5)", "(1,0.25)", ""},
      {"1,5\t2,5", "(1,5)", "(1,2)", "(1,5)"},  // no ";": both commas separate
      {"7.5", "(0,7.5)", "", ""},                 // a single number is a value at t = 0
      {"5\t", "", "", ""},                        // nothing after the time
      {"5,", "", "", ""},
      {"5;", "", "", ""},
      {"", "", "", ""},
      {"\t", "", "", ""},
      {"1\t\t3", "(1,0)", "(1,3)", ""},  // an empty field is 0
      {"1\t2\t", "(1,2)", "(1,0)", ""},
      {"1\t2\t3\t4\t5\t6", "(1,2)", "(1,3)", "(1,4)"},  // later fields are ignored
      {"1;2;3;4,5;6", "(1,2)", "(1,3)", "(1,4.5)"},
      {"1\t2\t3\t\t5", "(1,2)", "(1,3)", "(1,0)"},  // an empty S stays empty
      {"x\tabc\t-", "(0,0)", "(0,0)", ""},          // no number gives 0
      {"  2\t  -1.5e2xyz", "(2,-150)", "", ""},     // leading blanks, trailing junk
      {"2\t+.5E+1", "(2,5)", "", ""},
      {"2\t1e", "(2,1)", "", ""},  // an exponent without digits is not read
      {"2\t1e+", "(2,1)", "", ""},
      {"2\t.", "(2,0)", "", ""},
      {"2\tinf", "(2,0)", "", ""},  // only plain decimal numbers count
      {"2\tnan", "(2,0)", "", ""},
      {"2\t0x1A", "(2,0)", "", ""},
      {"3 ; 4 ; 5", "(3,4)", "(3,5)", ""},
      {"1,2,3;4", "(1.2,4)", "", ""},  // with ";" present a "," is a decimal mark
  };
  for (const Row& r : rows) {
    Read got(std::string("header\r\n") + r.line + "\r\n");
    EXPECT_EQ(got.p(), r.p) << "line \"" << r.line << "\"";
    EXPECT_EQ(got.a(), r.a) << "line \"" << r.line << "\"";
    EXPECT_EQ(got.s(), r.s) << "line \"" << r.line << "\"";
    EXPECT_EQ(got.lines, 1u) << r.line;
  }
}

TEST(TableRead, LineEnds) {
  struct Row {
    const char* name;
    std::string bytes;
    size_t lines;
  } rows[] = {
      {"LF", "h\n1\t2\n3\t4\n", 2},
      {"CR", "h\r1\t2\r3\t4\r", 2},
      {"CR LF", "h\r\n1\t2\r\n3\t4\r\n", 2},
      {"zero byte", std::string("h\0" "1\t2\0" "3\t4", 9), 2},
      {"no end on the last line", "h\n1\t2\n3\t4", 2},
      // The program's own files: every line ends in CR LF, then one LF.
      {"saved file", "h\r\n1\t2\r\n3\t4\r\n\n", 3},
      {"LF CR is two ends", "h\n\r1\t2\n\r3\t4", 4},
  };
  for (const Row& r : rows) {
    Read got(r.bytes);
    EXPECT_EQ(got.p(), "(1,2)(3,4)") << r.name;
    EXPECT_EQ(got.lines, r.lines) << r.name;
  }
}

TEST(TableRead, FirstLineIsAlwaysTheHeader) {
  // Data copied to the clipboard and pasted into a file loses its first row.
  Read pasted("1.000,2.500\r\n2.000,-0.250\r\n");
  EXPECT_EQ(pasted.p(), "(2,-0.25)");
  Read only_header("t(s),EA0|xp\r\n");
  EXPECT_EQ(only_header.lines, 0u);
  EXPECT_EQ(Read("").lines, 0u);
  EXPECT_EQ(Read("1\t2").lines, 0u);
  EXPECT_EQ(Read("1\t2").p(), "");
}

TEST(TableRead, ReplacesTheListsEvenWithoutDataLines) {
  PointList lists[3] = {{{1, 1}}, {{1, 2}}, {{1, 3}}};
  UserScale scale;
  EXPECT_EQ(read_table("t(s),|xp\r\n", lists, scale), 0u);
  for (const PointList& l : lists) EXPECT_TRUE(l.empty());
  EXPECT_EQ(read_table("h\n1\t2", lists, scale), 1u);
  EXPECT_EQ(show(lists[LIST_P]), "(1,2)");
}

TEST(TableRead, UserScaleOnlyGrowsAndOnlyWithListP) {
  UserScale scale;
  scale.minx = -1;
  scale.maxx = 100;
  scale.miny = -2;
  scale.maxy = 3;
  PointList lists[3];
  // List A and S values far outside do not count.
  read_table("h\n5\t1\t1000\t-1000\n-4\t2\n50\t-7\n", lists, scale);
  EXPECT_EQ(scale.minx, -4);
  EXPECT_EQ(scale.maxx, 100);
  EXPECT_EQ(scale.miny, -7);
  EXPECT_EQ(scale.maxy, 3);
  // A second file with points inside the bounds never narrows them.
  read_table("h\n1\t1\n", lists, scale);
  EXPECT_EQ(scale.minx, -4);
  EXPECT_EQ(scale.maxx, 100);
  EXPECT_EQ(scale.miny, -7);
  EXPECT_EQ(scale.maxy, 3);
}

// Every style of the writer reads back to the same lists, to three decimals.
TEST(TableRead, RoundTripOfEveryStyle) {
  PointList lists[3] = {
      {{0, 1.5}, {1, -0.25}, {2, 1234.5678}, {3, -0.0004}, {4, 1e-9}},
      {{0, 10}, {1, 0.125}, {2, -3}, {3, 4}, {4, 5}},
      {{0, -1}, {1, -2}, {2, -3.0004}, {3, 0}, {4, 99999.9999}},
  };
  auto round3 = [](double v) { return std::round(v * 1000) / 1000; };
  struct Row {
    TableStyle style;
    const char* name;
  } styles[] = {{TableStyle::semicolon, "semicolon"}, {TableStyle::comma, "comma"},
                {TableStyle::tab, "tab"}};
  for (const Row& r : styles) {
    for (int used = 0; used < 4; ++used) {
      TableColumns columns;
      columns.channel_name[LIST_P] = "EA0 (V)";
      columns.formula[LIST_P] = "0.3*xp";
      columns.in_use[LIST_A] = used & 1;
      columns.in_use[LIST_S] = used & 2;
      Read got(table_file_text(r.style, columns, lists));
      for (int list = LIST_P; list <= LIST_S; ++list) {
        const std::string where = std::string(r.name) + " A " + (used & 1 ? "on" : "off") +
                                  " S " + (used & 2 ? "on" : "off") + " list " +
                                  std::to_string(list);
        // S without A moves into the second value column.
        const int from = list == LIST_A && !(used & 1) ? (used & 2 ? LIST_S : -1) : list;
        const bool present = list == LIST_P || (list == LIST_A && used) ||
                             (list == LIST_S && used == 3);
        if (!present) {
          EXPECT_TRUE(got.lists[list].empty()) << where;
          continue;
        }
        ASSERT_EQ(got.lists[list].size(), lists[from].size()) << where;
        for (size_t i = 0; i < lists[from].size(); ++i) {
          EXPECT_EQ(got.lists[list][i].t, lists[LIST_P][i].t) << where << " row " << i;
          EXPECT_DOUBLE_EQ(got.lists[list][i].y, round3(lists[from][i].y)) << where << " row " << i;
        }
      }
    }
  }
}

// Tables written by other programs.
TEST(TableRead, SpreadsheetExports) {
  struct Row {
    const char* name;
    std::string bytes;
  } rows[] = {
      {"French-locale spreadsheet CSV", "Temps;Tension;Courant\r\n0;1,5;0,01\r\n1;2,25;-0,02\r\n"},
      {"English-locale spreadsheet CSV", "Time,Voltage,Current\r\n0,1.5,0.01\r\n1,2.25,-0.02\r\n"},
      {"tab text with CR only", "Time\tVoltage\tCurrent\r0\t1.5\t0.01\r1\t2.25\t-0.02\r"},
      {"UTF-8 byte-order mark", "\xEF\xBB\xBFTemps;Tension;Courant\n0;1,5;0,01\n1;2,25;-0,02"},
  };
  for (const Row& r : rows) {
    Read got(r.bytes);
    EXPECT_EQ(got.p(), "(0,1.5)(1,2.25)") << r.name;
    EXPECT_EQ(got.a(), "(0,0.01)(1,-0.02)") << r.name;
    EXPECT_EQ(got.s(), "") << r.name;
  }
}

std::string utf16_bytes(const std::string& utf8, bool big_endian) {
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t u : utf8_to_utf16(utf8)) {
    const char lo = char(u & 0xFF), hi = char(u >> 8);
    out += big_endian ? hi : lo;
    out += big_endian ? lo : hi;
  }
  return out;
}

// A spreadsheet's "Unicode text" export: UTF-16 with a byte-order mark,
// tabs and CR LF. The whole file is decoded, so its data lines read as in
// any other file (taken as bytes, every zero byte would end a line).
TEST(TableRead, Utf16Files) {
  const std::string text = "Temps (s)\tTempérature (°C)\r\n0\t19.5\r\n1,5\t-2,25\r\n";
  for (bool big_endian : {false, true}) {
    Read got(utf16_bytes(text, big_endian));
    EXPECT_EQ(got.p(), "(0,19.5)(1,5)") << (big_endian ? "FE FF" : "FF FE");
    EXPECT_EQ(got.a(), "(1,-2)") << (big_endian ? "FE FF" : "FF FE");
    EXPECT_EQ(got.s(), "(1,25)") << (big_endian ? "FE FF" : "FF FE");
    EXPECT_EQ(got.lines, 2u);
  }
  // An odd last byte and lone surrogates do not stop the reading.
  std::string odd = utf16_bytes("h\n1\t2\n3\t", false) + std::string("\x00\xD8", 2) + "4";
  Read got(odd);
  EXPECT_EQ(got.p(), "(1,2)(3,0)");
}

TEST(TableRead, ManyRows) {
  std::string text = "t(s)\tEA0|xp\tEA1|xa\tEA2|xs\r\n";
  for (int i = 0; i < 32767; ++i) text += std::to_string(i) + "\t1.5\t2.5\t3.5\r\n";
  Read got(text);
  ASSERT_EQ(got.lists[LIST_P].size(), 32767u);
  ASSERT_EQ(got.lists[LIST_S].size(), 32767u);
  EXPECT_EQ(got.lists[LIST_P].back().t, 32766);
  EXPECT_EQ(got.lists[LIST_S].back().y, 3.5);
  EXPECT_EQ(got.scale.maxx, 32766);
}

}  // namespace
}  // namespace dravilo
