// Measurement file reader: any bytes are read as a table without a crash,
// and what it reads keeps the lists' shape (A and S never longer than P)
// and only ever widens the user scale.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "datafiles/table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace dravilo;
  PointList lists[3];
  UserScale scale;
  const size_t lines =
      read_table(std::string_view(reinterpret_cast<const char*>(data), size), lists, scale);
  if (lists[LIST_A].size() > lists[LIST_P].size() || lists[LIST_S].size() > lists[LIST_A].size())
    std::abort();
  if (lists[LIST_P].size() > lines) std::abort();
  if (!(scale.minx <= -10.0 && scale.maxx >= 10.0 && scale.miny <= -10.0 && scale.maxy >= 10.0))
    std::abort();
  // What was read writes out again in every style.
  TableColumns columns;
  columns.in_use[LIST_A] = columns.in_use[LIST_S] = true;
  for (TableStyle style : {TableStyle::semicolon, TableStyle::comma, TableStyle::tab})
    (void)table_file_text(style, columns, lists);
  return 0;
}
