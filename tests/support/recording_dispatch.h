// A dispatcher whose actions write what ran into a log ("command 10",
// "tick", "redraw 300x200", "pointer press 1 at 10,20", "key 65") and may
// run a test's own code inside a command or a tick, as GTK delivers events
// from the nested loop of a dialog. Shared by the dispatcher's unit tests
// and the in-process GTK tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/dispatcher.h"

namespace dravilo {
namespace test {

struct RecordingDispatch {
  std::vector<std::string> log;
  std::function<void(int)> on_command;  // runs inside every command
  std::function<void()> on_tick;        // runs inside every tick
  int quit_command = 0;                 // a command id that sets the quit flag; 0: none
  bool quit = false;
  int left = 0;                         // times the event loop was left
  Dispatcher d{actions()};

  Dispatcher::Actions actions() {
    Dispatcher::Actions a;
    a.command = [this](int id) {
      log.push_back("command " + std::to_string(id));
      if (on_command) on_command(id);
      if (quit_command != 0 && id == quit_command) quit = true;
    };
    a.tick = [this] {
      log.push_back("tick");
      if (on_tick) on_tick();
    };
    a.frame = [this] { log.push_back("frame"); };
    a.redraw = [this](int w, int h) {
      log.push_back("redraw " + std::to_string(w) + "x" + std::to_string(h));
    };
    a.request_quit = [this] { quit = true; };
    a.quit_requested = [this] { return quit; };
    a.leave_loop = [this] { ++left; };
    a.pointer = [this](const PointerEvent& e) {
      static const char* const kinds[] = {"press", "drag", "release"};
      log.push_back(std::string("pointer ") + kinds[int(e.action)] + " " +
                    std::to_string(e.button) + " at " + std::to_string(e.column) + "," +
                    std::to_string(e.row));
    };
    a.key = [this](const KeyEvent& e) { log.push_back("key " + std::to_string(e.key)); };
    return a;
  }
};

}  // namespace test
}  // namespace dravilo
