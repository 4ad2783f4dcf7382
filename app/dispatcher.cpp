/*
 * Runs the event loop's callbacks one at a time by means of a depth counter. An event that finds
 * depth_ above zero is dropped or noted; otherwise it goes through guarded, which calls the bound
 * action and, once the depth is back to zero, after_outer_handler. The follow-up work there goes
 * through run_nested, which raises the depth again, so events arriving meanwhile are still held
 * back.
 */
#include "app/dispatcher.h"

#include "app/class_station.h"  // class mode, the station

namespace dravilo {

void program_tick(App& app) {
  app.window.set_item_enabled(CMD_START_RUN, true);
  if (app.st.slots[SLOT_P].loaded)
    acquisition_tick(app);
  else
    update_engine_plan(app);
  class_station_tick(app);  // class mode, the station
}

Dispatcher::Actions Dispatcher::program_actions(App& app, const CommandTable& table,
                                                std::function<void()> leave_loop) {
  Actions a;
  // app and table are captured by reference, so both must outlive the returned actions.
  a.command = [&app, &table](int id) { table.run(app, id); };
  a.tick = [&app] { program_tick(app); };
  a.frame = [&app] { fast_capture_frame(app); };
  a.redraw = [&app](int w, int h) { redraw_graph(app, w, h); };
  a.request_quit = [&app] { app.st.quit = true; };
  a.quit_requested = [&app] { return app.st.quit; };
  a.leave_loop = std::move(leave_loop);
  a.pointer = [&app](const PointerEvent& e) { graph_pointer(app, e); };
  a.key = [&app](const KeyEvent& e) { graph_key(app, e); };
  return a;
}

void start_core_timers(Timers& timers, Dispatcher& dispatcher) {
  timers.start_timer(kTickPeriodMs, [&dispatcher] { dispatcher.tick(); });
  timers.start_timer(kFramePeriodMs, [&dispatcher] { dispatcher.frame(); });
}

void Dispatcher::pointer(const PointerEvent& e) {
  if (busy()) return;
  guarded([&] {
    if (a_.pointer) a_.pointer(e);
  });
}

void Dispatcher::key(const KeyEvent& e) {
  if (busy()) return;
  guarded([&] {
    if (a_.key) a_.key(e);
  });
}

void Dispatcher::guarded(const std::function<void()>& fn) {
  ++depth_;
  fn();
  --depth_;
  if (depth_ == 0) after_outer_handler();
}

// Leaves out after_outer_handler, which is itself the caller: going through guarded would start
// the follow-up again from inside it.
void Dispatcher::run_nested(const std::function<void()>& fn) {
  ++depth_;
  if (fn) fn();
  --depth_;
}

void Dispatcher::flush_resize() {
  if (!resize_pending_) return;
  // Cleared before the redraw, so that a size arriving during it is remembered anew and not lost.
  resize_pending_ = false;
  run_nested([&] {
    if (a_.redraw) a_.redraw(pending_w_, pending_h_);
  });
}

void Dispatcher::after_outer_handler() {
  flush_resize();
  // Only one tick is made up, whatever fell during the handlers; ticks that
  // fall while it runs are not made up in turn.
  if (tick_pending_) {
    tick_pending_ = false;
    run_nested(a_.tick);
    // Forgets a tick that fell during the made-up one; otherwise slow ticks could follow one
    // another without end.
    tick_pending_ = false;
    // The made-up tick may have held back a new size.
    flush_resize();
  }
  if (a_.quit_requested && a_.quit_requested() && a_.leave_loop) a_.leave_loop();
}

void Dispatcher::command(int id) {
  if (busy()) return;  // a command inside another handler is dropped
  guarded([&] {
    if (a_.command) a_.command(id);
  });
}

void Dispatcher::tick() {
  if (busy()) {
    if (discarding_ == 0) tick_pending_ = true;
    return;
  }
  guarded([&] {
    if (a_.tick) a_.tick();
  });
}

void Dispatcher::frame() {
  if (busy() || !a_.frame) return;
  guarded([&] { a_.frame(); });
}

void Dispatcher::resize(int w, int h) {
  if (busy()) {
    resize_pending_ = true;
    pending_w_ = w;
    pending_h_ = h;
    return;
  }
  guarded([&] {
    if (a_.redraw) a_.redraw(w, h);
  });
}

void Dispatcher::close_request() {
  if (a_.request_quit) a_.request_quit();
  // The flag is already set, and after_outer_handler reads it once the running handler is done.
  if (busy()) return;  // the loop is left when the handler returns
  if (a_.leave_loop) a_.leave_loop();
}

void Dispatcher::run_startup(const std::function<void()>& step) { guarded(step); }

}  // namespace dravilo
