// The dispatcher runs menu commands, ticks, graph redraws and start-up work
// one at a time, as if the program had no nested event loops.
//
// GTK keeps dispatching the main window's timer and menu activations inside
// every nested loop: a modal dialog of a handler, a dialog that a driver
// shows while its library loads, its calibration box, the clipboard store.
// Without a guard a tick could run in the middle of a handler that is
// reading or changing the same state. The rule:
//
//  - while any handler is running, an arriving tick is only remembered (at
//    most one) and an arriving menu command is dropped; a size change is
//    remembered (the latest size) and a close request sets the quit flag;
//  - when the outermost handler returns: the remembered size is redrawn,
//    then at most one remembered tick runs, and if the quit flag is set the
//    event loop is left;
//  - while the list-choice dialog is open ticks are not even remembered
//    (TickDiscard), so that none is made up after it.
//
// No GTK here: the actions are plain functions, so the rule is unit-tested.
#pragma once

#include <functional>

#include "app/commands.h"

namespace dravilo {

class Dispatcher {
 public:
  struct Actions {
    std::function<void(int id)> command;         // run a menu command
    std::function<void()> tick;                  // the acquisition tick
    std::function<void()> frame;                 // a live drawing's frame
    std::function<void(int w, int h)> redraw;    // redraw at a new content size
    std::function<void()> request_quit;          // the main window's close request
    std::function<bool()> quit_requested;        // is the quit flag set?
    std::function<void()> leave_loop;            // leave the event loop
    std::function<void(const PointerEvent&)> pointer;  // over the graph
    std::function<void(const KeyEvent&)> key;          // a key press in the window
  };

  explicit Dispatcher(Actions actions) : a_(std::move(actions)) {}

  // The actions of the program: commands from `table`, the tick
  // ("Acquisition" enabled, then the acquisition when slot P has a
  // driver), the graph redraw, the quit flag of the state, and pointer and
  // key events for the graph.
  static Actions program_actions(App& app, const CommandTable& table,
                                 std::function<void()> leave_loop);

  // Events, as the event loop delivers them.
  void command(int id);
  void tick();
  // A frame of live drawing, every kFramePeriodMs: dropped, never
  // remembered, while a handler runs.
  void frame();
  void resize(int w, int h);
  void close_request();
  // Pointer and key events over the graph run as handlers; like menu
  // commands they are dropped while another handler runs.
  void pointer(const PointerEvent& e);
  void key(const KeyEvent& e);
  // Start-up steps that may call drivers (first draw, automatic settings).
  void run_startup(const std::function<void()>& step);

  // True while a handler runs.
  bool busy() const { return depth_ > 0; }

  // Forgets a remembered tick.
  void discard_pending_ticks() { tick_pending_ = false; }

  // While one of these lives, arriving ticks are thrown away instead of
  // remembered; a tick remembered before it began stays remembered.
  class TickDiscard {
   public:
    explicit TickDiscard(Dispatcher* d) : d_(d) {
      if (d_) ++d_->discarding_;
    }
    ~TickDiscard() {
      if (d_) --d_->discarding_;
    }
    TickDiscard(const TickDiscard&) = delete;
    TickDiscard& operator=(const TickDiscard&) = delete;

   private:
    Dispatcher* d_;
  };

 private:
  // Runs `fn` as a handler; the outermost call then handles what was
  // remembered meanwhile.
  void guarded(const std::function<void()>& fn);
  void after_outer_handler();
  void run_nested(const std::function<void()>& fn);  // as a handler, no follow-up
  void flush_resize();

  Actions a_;
  int depth_ = 0;
  int discarding_ = 0;
  bool tick_pending_ = false;
  bool resize_pending_ = false;
  int pending_w_ = 0, pending_h_ = 0;
};

// The tick as the event loop runs it: enables "Acquisition"
// (CMD_START_RUN), then runs the acquisition tick when slot P's
// driver-loaded flag is set, or else only tells the engine the slots.
void program_tick(App& app);

// A capture that draws live draws at this period: 25 frames a second.
constexpr int kFramePeriodMs = 40;

// Starts the core's timers on `timers`: the tick, every kTickPeriodMs, and
// the frame, every kFramePeriodMs.
void start_core_timers(Timers& timers, Dispatcher& dispatcher);

}  // namespace dravilo
