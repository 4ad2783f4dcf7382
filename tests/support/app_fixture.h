// The App context of the handler and acquisition tests: the program state,
// scripted dialogs, a window in memory, a fake clock, a driver host of the
// test's choosing and the program's command table.
//
//   struct MyTest : test::AppTest<test::FakeHost> {};   // a fixture
//   test::AppParts<> f;                                    // a plain object
//
// The default host is the real one on the dynamic loader.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "app/commands.h"
#include "host/host.h"
#include "tests/support/fakes.h"

namespace dravilo {
namespace test {

// The real host, as a member that a fixture can own.
class RealHost : public DriverHost {
 public:
  // Takes Slots by non-const reference, as calibration() does, so these two calls can change the
  // test's slots; the other methods that take Slots get it const.
  void* load(Slots& s, SlotId id, const std::string& path) override {
    return real().load(s, id, path);
  }
  double read_channel(const Slots& s, SlotId id, int32_t ch) override {
    return real().read_channel(s, id, ch);
  }
  // Has no SlotId, unlike set_analog_output() and set_binary_output(), which name the slot they
  // act on.
  void set_output(const Slots& s, int32_t ch, double v) override { real().set_output(s, ch, v); }
  std::string input_name(const Slots& s, SlotId id, int32_t ch) override {
    return real().input_name(s, id, ch);
  }
  std::string output_name(const Slots& s, int32_t ch) override {
    return real().output_name(s, ch);
  }
  std::string title(const Slots& s, SlotId id) override { return real().title(s, id); }
  std::string calibration(Slots& s, const std::string& arg) override {
    return real().calibration(s, arg);
  }
  int32_t link_state(const Slots& s, SlotId id) override { return real().link_state(s, id); }
  // Takes no Slots, so the answer comes from the host behind real() and not from the slots of the
  // test.
  std::string last_load_error() const override { return real().last_load_error(); }
  const LoadedDriver* loaded_driver(const Slots& s, SlotId id) const override {
    return real().loaded_driver(s, id);
  }
  bool has_capture(const Slots& s, SlotId id) override { return real().has_capture(s, id); }
  // `sh` and `most` are handed on as they are, so whatever the real host writes through them lands
  // directly in the test's variables.
  int32_t capture_limits(const Slots& s, SlotId id, int32_t n, double* sh, int32_t* most) override {
    return real().capture_limits(s, id, n, sh, most);
  }
  // The integer and double arguments convert to one another silently, so a swapped pair here would
  // still compile. Keep the order identical to the interface's.
  int32_t capture_start(const Slots& s, SlotId id, int32_t n, const int32_t* ch, int32_t count,
                        double interval, int32_t trig, int32_t edge, double level, int32_t pre,
                        double timeout) override {
    return real().capture_start(s, id, n, ch, count, interval, trig, edge, level, pre, timeout);
  }
  int32_t capture_state(const Slots& s, SlotId id, int32_t* progress) override {
    return real().capture_state(s, id, progress);
  }
  // The buffers `t` and `v` belong to the caller and `max` is passed on unchanged; nothing is
  // checked or copied here.
  int32_t capture_read(const Slots& s, SlotId id, int32_t ch, double* t, double* v,
                       int32_t max) override {
    return real().capture_read(s, id, ch, t, v, max);
  }
  int32_t capture_stop(const Slots& s, SlotId id) override { return real().capture_stop(s, id); }
  bool has_trigger_output(const Slots& s, SlotId id) override {
    return real().has_trigger_output(s, id);
  }
  int32_t trigger_output(const Slots& s, SlotId id, int32_t output, int32_t level) override {
    return real().trigger_output(s, id, output, level);
  }
  int32_t capture_bits(const Slots& s, SlotId id, int32_t n, int32_t count, double iv) override {
    return real().capture_bits(s, id, n, count, iv);
  }
  bool set_binary_output(const Slots& s, SlotId id, int32_t ch, int32_t level) override {
    return real().set_binary_output(s, id, ch, level);
  }
  bool set_analog_output(const Slots& s, SlotId id, int32_t ch, double v) override {
    return real().set_analog_output(s, id, ch, v);
  }
  std::string analog_output_name(const Slots& s, SlotId id, int32_t ch) override {
    return real().analog_output_name(s, id, ch);
  }
  std::string binary_output_name(const Slots& s, SlotId id, int32_t ch) override {
    return real().binary_output_name(s, id, ch);
  }
  std::string capture_report(const Slots& s, SlotId id) override {
    return real().capture_report(s, id);
  }
  // Streamed captures: the samples as they come.
  bool has_capture_flow(const Slots& s, SlotId id) override {
    return real().has_capture_flow(s, id);
  }
  // Differs from capture_read() by `first`, which stands between the channel and the buffers.
  int32_t capture_flow(const Slots& s, SlotId id, int32_t ch, int32_t first, double* t, double* v,
                       int32_t max) override {
    return real().capture_flow(s, id, ch, first, t, v, max);
  }

 private:
  // The object has no fields, so this can be static and the const methods can use it too. Each
  // override must go through real(): calling its own name directly would recurse without end.
  static DriverHost& real() { return dynamic_host(); }
};

// Host and Win are built with no arguments, so a type given here needs a default constructor,
// besides being one that App accepts.
template <class Host = RealHost, class Win = FakeWindow>
struct AppParts {
  // Members are built in the order they are declared and destroyed in reverse. The five objects
  // handed to `app` therefore stand above it: they exist before it is made and outlive it. Moving
  // `app` up would hand it objects not yet constructed.
  ProgramState st;
  ScriptedDialogs dialogs;
  Win window;
  FakeClock clock;
  Host host;
  App app{st, dialogs, window, host, clock};
  CommandTable table = make_command_table();
};

// GoogleTest makes a new fixture object for each test, so state, dialogs, window, clock and
// command table start afresh. A fixture that is itself a template must reach these members through
// this->, because the base depends on its parameters.
template <class Host = RealHost, class Win = FakeWindow>
class AppTest : public ::testing::Test, public AppParts<Host, Win> {};

}  // namespace test
}  // namespace dravilo
