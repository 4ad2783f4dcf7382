// Writes the same small measurement table with the program's own writers:
// the three text styles, each under the names ".csv" and ".txt", and the
// workbook. Used by check.sh to see what spreadsheets make of them.
//
//   make_files <folder>    writes <folder>/<style>.csv, .txt and book.xlsx
//   make_files --values    prints the rows the files hold, tab-separated
#include <cstdio>
#include <string>
#include <vector>

#include "datafiles/table.h"
#include "store/workbook.h"

using namespace dravilo;

namespace {

// Values chosen so that a misread shows: "1,500" read with the wrong marks
// is 1500 or 15, "1234,568" is text or 1234568, "-0,250" keeps its sign.
const double kRows[][4] = {
    {0.0, 1.5, 0.001, 12.0},
    {0.5, -0.25, 2.5, 1234.568},
    {1.0, 1234.568, -3.125, 0.0},
};

void fill(PointList lists[3]) {
  for (const auto& r : kRows) {
    lists[LIST_P].push_back({r[0], r[1]});
    lists[LIST_A].push_back({r[0], r[2]});
    lists[LIST_S].push_back({r[0], r[3]});
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_files <folder> | --values\n");
    return 2;
  }
  std::string arg = argv[1];
  if (arg == "--values") {
    for (const auto& r : kRows) std::printf("%.17g\t%.17g\t%.17g\t%.17g\n", r[0], r[1], r[2], r[3]);
    return 0;
  }
  PointList lists[3];
  fill(lists);
  TableColumns columns;
  const char* names[3] = {"EA0", "EA1", "EA2"};
  for (int s = 0; s < 3; ++s) {
    columns.channel_name[s] = names[s];
    columns.formula[s] = "xp";
    columns.in_use[s] = true;
  }
  const struct {
    TableStyle style;
    const char* name;
  } styles[] = {{TableStyle::semicolon, "semicolon"},
                {TableStyle::comma, "comma"},
                {TableStyle::tab, "tab"}};
  for (const auto& s : styles) {
    for (const char* ext : {".csv", ".txt"}) {
      std::string error;
      if (!save_table_file(arg + "/" + s.name + ext, s.style, columns, lists, &error)) {
        std::fprintf(stderr, "%s%s: %s\n", s.name, ext, error.c_str());
        return 1;
      }
    }
  }
  RunData run;
  run.setup.kind = RunKind::table_file;
  for (int s = 0; s < 3; ++s) {
    run.setup.slot[s].channel = s;
    run.setup.slot[s].channel_name = names[s];
    run.setup.slot[s].formula = "xp";
    run.setup.slot[s].in_use = true;
    run.lists[s] = lists[s];
  }
  StoreError message;
  if (!save_workbook(arg + "/book.xlsx", run, {}, &message)) {
    std::fprintf(stderr, "book.xlsx: %s\n", message.detail.c_str());
    return 1;
  }
  return 0;
}
