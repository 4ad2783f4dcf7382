// The two Linux builds of the PC-system driver, and the fixture that loads
// a private copy of the one a test is run with. DISPLAY is removed first:
// the library must load and answer without a display.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "loaded_driver.h"

namespace systempc_test {

struct Build {
  const char* file;
  bool ansi;
  int32_t width;  // number of channel numbers: 65536 or 256
  friend std::ostream& operator<<(std::ostream& os, const Build& b) { return os << b.file; }
};

inline const Build kBuilds[] = {{"drv_systempc.so", false, 65536},
                                {"drv_systempc_ansi.so", true, 256}};

inline std::string build_name(const testing::TestParamInfo<Build>& info) {
  return info.param.ansi ? "ansi" : "utf16";
}

class LoadedBuild : public testing::TestWithParam<Build> {
 protected:
  static void SetUpTestSuite() { unsetenv("DISPLAY"); }
  void SetUp() override {
    drv_ = std::make_unique<drvtest::LoadedDriver>(drvtest::stage_path(GetParam().file),
                                                   GetParam().ansi, true);
    ASSERT_TRUE(drv_->ok()) << drv_->error();
  }
  drvtest::LoadedDriver& d() { return *drv_; }
  std::unique_ptr<drvtest::LoadedDriver> drv_;
};

}  // namespace systempc_test
