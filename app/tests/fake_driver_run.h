// The fixture of the acquisition tests: the App with a fake driver host,
// the fake library "fake.so" loaded in slot P on channel 0, and the clock
// at 10 s, a whole second, so that tick times are round numbers.
#pragma once

#include <cstdint>
#include <vector>

#include "app/commands.h"
#include "app/tests/fake_host.h"
#include "tests/support/app_fixture.h"

namespace dravilo {
namespace test {

class FakeDriverRun : public AppTest<FakeHost> {
 protected:
  FakeDriverRun() { clock.set(10000); }
  FakeHost::Driver* driver = nullptr;

  void SetUp() override {
    driver = &host.add("fake.so");
    use(SLOT_P, 0);
  }
  // Loads the fake library in slot `id` and reads `channel` there.
  void use(SlotId id, int32_t channel) {
    host.load(st.slots, id, "fake.so");
    st.slots[id].channel = channel;
  }
  // `n` ticks, 250 ms apart, the first 250 ms from now.
  void ticks(int n) {
    for (int i = 0; i < n; ++i) {
      clock.advance(250);
      acquisition_tick(app);
    }
  }
  std::vector<double> times(ListId l) const {
    std::vector<double> t;
    for (const Point& p : st.lists[l]) t.push_back(p.t);
    return t;
  }
  std::vector<double> values(ListId l) const {
    std::vector<double> y;
    for (const Point& p : st.lists[l]) y.push_back(p.y);
    return y;
  }
};

}  // namespace test
}  // namespace dravilo
