// What the tests of the emulated board share: the check they run before
// their first test (without the emulator, the firmware image, the staged
// files a test names, xdotool or a display there is nothing to test, and
// the test program exits as skipped (77) saying which piece is missing),
// and the two builds of the Arduino driver they run with.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

namespace firmware_test {

struct Staged {
  const char* file;  // in the stage folder
  const char* what;  // said when it is missing
};

inline bool require_emulator(const std::string& stage, std::initializer_list<Staged> also = {}) {
  auto readable = [&stage](const char* file) {
    return access((stage + "/" + file).c_str(), R_OK) == 0;
  };
  const char* missing = nullptr;
  if (!readable("boardemu")) missing = "boardemu (needs libsimavr-dev)";
  else if (!readable("dravilo_board.elf")) missing = "dravilo_board.elf (needs avr-gcc)";
  for (const Staged& s : also)
    if (!missing && !readable(s.file)) missing = s.what;
  if (!missing && std::system("command -v xdotool >/dev/null 2>&1") != 0) missing = "xdotool";
  else if (!missing && !std::getenv("DISPLAY")) missing = "a display";
  if (missing) {
    std::fprintf(stderr, "skipped: no %s\n", missing);
    std::exit(77);
  }
  return true;
}

// The wide and the ANSI build of the driver, as test parameters, and their
// names in the test names.
inline auto arduino_drivers() {
  return ::testing::Values(std::string("drv_arduino.so"), std::string("drv_arduino_ansi.so"));
}
inline std::string driver_name(const ::testing::TestParamInfo<std::string>& info) {
  return info.param == "drv_arduino.so" ? "wide" : "ansi";
}

// Types the pty path into the driver's port dialog as a user would.
inline void answer_port_dialog(const std::string& path) {
  std::string cmd =
      "id=$(timeout 30 xdotool search --sync --onlyvisible --name 'Choix du connecteur' "
      "| head -n1) && [ -n \"$id\" ] && xdotool windowfocus --sync $id && "
      "xdotool key --clearmodifiers ctrl+a && xdotool type --delay 5 '" + path +
      "' && xdotool key Return";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not answer the port dialog\n");
}

}  // namespace firmware_test
