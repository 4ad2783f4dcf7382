// The real driver libraries under a private X server, loaded while the
// simulated board runs: the port dialog that loading shows is answered as
// a user answers it (xdotool types the board's device path and presses
// Return), then the readings come through dlsym'd names. Also: a path that
// does not open brings up the error box, and closing the dialog with the
// window's close button loads the driver silently without a port.
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "loaded_driver.h"

// After gtest: Xlib defines macros (None, Bool) that gtest uses as names.
#include <X11/Xlib.h>

#include "drivers/arduino/tests/board_fixtures.h"

namespace {

using arduino_test::BoardProcess;
using arduino_test::seconds_since;
using steady = std::chrono::steady_clock;

// Runs a shell command, gives its standard output without the last newline.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[256];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The first visible window whose title matches `regex`, waiting up to 20 s.
std::string wait_window(const std::string& regex) {
  std::string ids = run("timeout 20 xdotool search --sync --onlyvisible --name '" + regex + "'");
  return ids.substr(0, ids.find('\n'));
}

bool window_shown(const std::string& regex) {
  return !run("xdotool search --onlyvisible --name '" + regex + "'").empty();
}

// What the window manager's close button does: WM_DELETE_WINDOW.
void close_window(const std::string& id) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = static_cast<Window>(std::stoul(id));
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, e.xclient.window, False, NoEventMask, &e);
  XFlush(d);
  XCloseDisplay(d);
}

// Types `path` into the port dialog and confirms with Return.
void answer_dialog(const std::string& path) {
  std::string id = wait_window("^Choix du connecteur");
  if (id.empty()) return;
  run("xdotool windowfocus --sync " + id + " key --clearmodifiers ctrl+a");
  run("xdotool type --delay 15 '" + path + "'");
  run("xdotool key Return");
}

// A copy of a driver under its own name: dlopen gives a fresh instance,
// loaded (and asking for its port) again.
std::string fresh_copy(const std::string& file, const std::string& name) {
  std::string dir = std::string(DRAVILO_BINARY_DIR) + "/arduino-dialog-test";
  run("mkdir -p '" + dir + "'");
  std::string to = dir + "/" + name;
  run("cp '" + std::string(DRAVILO_STAGE_DIR) + "/" + file + "' '" + to + "'");
  return to;
}

using ReadFn = double (*)(int32_t);
using IntReadFn = int32_t (*)(int32_t);
using XReadFn = double (*)(double);
using NameFn = const void* (*)(int32_t);
using IntSetFn = int32_t (*)(int32_t, int32_t);

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (run("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
  }
};

TEST_F(DialogTest, BothBuildsReadTheBoardChosenInTheDialog) {
  struct Row {
    const char* file;
    bool wide;
  };
  for (const Row& row : {Row{"drv_arduino.so", true}, Row{"drv_arduino_ansi.so", false}}) {
    BoardProcess board({"--analog", "0=512", "--analog", "2=700", "--binary", "4=1"});
    ASSERT_FALSE(board.path().empty()) << "boardsim did not start";
    std::thread user(answer_dialog, board.path());
    void* h = dlopen((std::string(DRAVILO_STAGE_DIR) + "/" + row.file).c_str(),
                     RTLD_LAZY | RTLD_GLOBAL);
    user.join();
    ASSERT_NE(h, nullptr) << dlerror();
    auto cead = drvtest::symbol<ReadFn>(h, "cead");
    auto ea = drvtest::symbol<IntReadFn>(h, "ea");
    auto eadouble = drvtest::symbol<XReadFn>(h, "eadouble");
    auto ceb = drvtest::symbol<IntReadFn>(h, "ceb");
    auto cnea = drvtest::symbol<NameFn>(h, "cnea");
    auto csa = drvtest::symbol<IntSetFn>(h, "csa");
    ASSERT_TRUE(cead && ea && eadouble && ceb && cnea && csa) << row.file;

    EXPECT_EQ(cead(0), 2.5) << row.file;
    EXPECT_EQ(board.next_line(), "EA 0 -> 512") << row.file;
    EXPECT_EQ(ea(0), 512) << row.file;
    EXPECT_EQ(board.next_line(), "EA 0 -> 512") << row.file;
    EXPECT_EQ(eadouble(1.5), 700 * 5.0 / 1024.0) << row.file;
    EXPECT_EQ(board.next_line(), "EA 2 -> 700") << row.file << ": eadouble(1.5) reads EA2";
    EXPECT_EQ(ceb(1), 1) << row.file;
    EXPECT_EQ(board.next_line(), "EB 4 -> 1") << row.file;
    EXPECT_EQ(csa(1, 128), 64) << row.file;
    EXPECT_EQ(board.next_line(), "SA 5 128") << row.file;
    const void* name = cnea(1);
    if (row.wide) {
      const uint16_t* u = static_cast<const uint16_t*>(name);
      EXPECT_TRUE(u[0] == 'E' && u[1] == 'A' && u[2] == '1' && u[3] == 0) << row.file;
    } else {
      EXPECT_STREQ(static_cast<const char*>(name), "EA1") << row.file;
    }
  }
}

// How many descriptors of this process are open on `path` (a library
// loaded by an earlier test may still hold a pty of the same number).
int descriptors_on(const std::string& path) {
  return std::atoi(run("for f in /proc/" + std::to_string(getpid()) +
                       "/fd/*; do readlink \"$f\"; done | grep -cx '" + path + "'").c_str());
}

TEST_F(DialogTest, UnloadingClosesThePort) {
  BoardProcess board({"--analog", "0=1"});
  ASSERT_FALSE(board.path().empty()) << "boardsim did not start";
  std::string lib = fresh_copy("drv_arduino.so", "drv_arduino_unload.so");
  const int before = descriptors_on(board.path());
  std::thread user(answer_dialog, board.path());
  void* h = dlopen(lib.c_str(), RTLD_LAZY | RTLD_GLOBAL);
  user.join();
  ASSERT_NE(h, nullptr) << dlerror();
  EXPECT_EQ(descriptors_on(board.path()), before + 1) << "port 0 is open while loaded";
  ASSERT_EQ(dlclose(h), 0);
  EXPECT_EQ(descriptors_on(board.path()), before) << "unloading closed the port";
}

TEST_F(DialogTest, PathThatDoesNotOpenIsReported) {
  std::string lib = fresh_copy("drv_arduino.so", "drv_arduino_badport.so");
  bool box_seen = false;
  std::thread user([&] {
    answer_dialog("/nonexistent/ttyUSB9");
    std::string box = wait_window("^Connecteur s");
    box_seen = !box.empty();
    if (box_seen) run("xdotool windowfocus --sync " + box + " key Return");
  });
  void* h = dlopen(lib.c_str(), RTLD_LAZY | RTLD_GLOBAL);
  user.join();
  ASSERT_NE(h, nullptr) << dlerror();
  EXPECT_TRUE(box_seen) << "the error box did not show";
  auto cead = drvtest::symbol<ReadFn>(h, "cead");
  ASSERT_TRUE(cead);
  auto t0 = steady::now();
  EXPECT_EQ(cead(0), 0.0);
  EXPECT_LT(seconds_since(t0), 0.5) << "no port: the read returns at once";
}

TEST_F(DialogTest, ClosingTheDialogLoadsSilentlyWithoutPort) {
  std::string lib = fresh_copy("drv_arduino_ansi.so", "drv_arduino_closed_ansi.so");
  std::thread user([] {
    std::string id = wait_window("^Choix du connecteur");
    if (!id.empty()) close_window(id);
  });
  auto t0 = steady::now();
  void* h = dlopen(lib.c_str(), RTLD_LAZY | RTLD_GLOBAL);
  user.join();
  ASSERT_NE(h, nullptr) << dlerror();
  EXPECT_GE(seconds_since(t0), 2.0);
  EXPECT_FALSE(window_shown("^Connecteur s")) << "a closed dialog says nothing";
  EXPECT_FALSE(window_shown("^Choix du connecteur")) << "the dialog is gone";
  auto cead = drvtest::symbol<ReadFn>(h, "cead");
  ASSERT_TRUE(cead);
  t0 = steady::now();
  EXPECT_EQ(cead(0), 0.0);
  EXPECT_LT(seconds_since(t0), 0.5) << "no port: the read returns at once";
}

}  // namespace
