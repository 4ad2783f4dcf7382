// The Arduino driver's serial link (see link.h).
#include "drivers/arduino/link.h"

namespace dravilo::arduino {

std::vector<std::string> default_candidates() {
  std::vector<std::string> names;
  for (const char* stem : {"/dev/ttyUSB", "/dev/ttyACM"})
    for (int i = 0; i <= 20; ++i) names.push_back(stem + std::to_string(i));
  return names;
}

}  // namespace dravilo::arduino
