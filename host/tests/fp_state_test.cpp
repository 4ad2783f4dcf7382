// A driver that changes the floating-point state (drv_fpu: flush-to-zero
// when it is opened, upward rounding and single x87 precision after each
// call) leaves the program's own state, and so its formula results, as
// they were: the host keeps the caller's state around dlopen and every
// call.
#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "eval/evaluator.h"
#include "fp_state.h"
#include "host/host.h"

namespace dravilo {
namespace {

using test::FpState;
using test::fp_state;

// Formulas whose results depend on the state: products of rounded
// quotients, results below the smallest normal float (zero under
// flush-to-zero) and used further, and library functions.
const char* const kFormulas[] = {"1/3",         "1/3*3",           "0-1/3*3", "2/7*7",
                                 "1/1E38/1000", "1/1E38/1000*1E30", "SIN(1)",  "LOG(3)"};

std::vector<uint32_t> formula_bits(Evaluator& ev) {
  std::vector<uint32_t> bits;
  for (const char* f : kFormulas) {
    const float v = ev.evaluate_formula(f);
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    bits.push_back(b);
  }
  return bits;
}

size_t index_of(const char* formula) {
  for (size_t i = 0; i < std::size(kFormulas); ++i)
    if (std::strcmp(kFormulas[i], formula) == 0) return i;
  return 0;
}

class FpStateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(chdir(HOST_TESTDRIVER_DIR), 0) << HOST_TESTDRIVER_DIR; }
  DriverHost& host = dynamic_host();
};

// The fixture does what it claims: opened and called without the host, on
// a thread of its own, the driver changes that thread's state, and the
// formulas of the table give other results under such a state.
TEST_F(FpStateTest, WithoutTheHostTheDriverChangesTheThreadsState) {
  FpState before, opened, called;
  bool ok = false;
  std::thread([&] {
    before = fp_state();
    void* h = dlopen("./drv_fpu_brut.so", RTLD_NOW | RTLD_LOCAL);
    if (!h) return;
    opened = fp_state();
    auto cead = reinterpret_cast<dv_cead_fn>(dlsym(h, "cead"));
    if (!cead) return;
    cead(0);
    called = fp_state();
    ok = true;
  }).join();
  ASSERT_TRUE(ok) << dlerror();
  EXPECT_EQ(opened.mxcsr,
            before.mxcsr | test::kMxcsrFlushToZero | test::kMxcsrDenormalsAreZero);
  EXPECT_EQ(called.rounding, FE_UPWARD);
  EXPECT_EQ(called.x87 & test::kX87Precision, 0u);

  Evaluator ev;
  const std::vector<uint32_t> normal = formula_bits(ev);
  std::vector<uint32_t> upward, flushed;
  {
    FloatingPointGuard keep;
    std::fesetround(FE_UPWARD);
    upward = formula_bits(ev);
  }
  {
    FloatingPointGuard keep;
    test::set_mxcsr(fp_state().mxcsr | test::kMxcsrFlushToZero | test::kMxcsrDenormalsAreZero);
    flushed = formula_bits(ev);
  }
  EXPECT_NE(upward[index_of("1/3*3")], normal[index_of("1/3*3")]);
  EXPECT_NE(upward[index_of("SIN(1)")], normal[index_of("SIN(1)")]);
  EXPECT_NE(normal[index_of("1/1E38/1000")], 0u);
#ifdef __SSE_MATH__
  // (Float arithmetic on the x87 unit, as in the 32-bit build, does not
  // look at MXCSR.)
  EXPECT_EQ(flushed[index_of("1/1E38/1000")], 0u);
#endif
  EXPECT_EQ(formula_bits(ev), normal) << "the guards put the state back";
}

// Through the host: the load and every kind of call leave the calling
// thread's state as it was, each call finds the state of the program (not
// the one the previous call left), and the formulas give the same bits.
TEST_F(FpStateTest, LoadAndCallsLeaveTheStateAndTheFormulasAsTheyWere) {
  Evaluator ev;
  const FpState start = fp_state();
  const std::vector<uint32_t> bits = formula_bits(ev);

  Slots slots;
  ASSERT_NE(host.load(slots, SLOT_P, "drv_fpu.so"), nullptr) << host.last_load_error();
  EXPECT_EQ(fp_state(), start) << "after the load";
  ASSERT_NE(host.load(slots, SLOT_SA, "drv_fpu.so"), nullptr);
  slots[SLOT_P].channel = 0;
  slots[SLOT_SA].channel = 0;
  void* lib = slots[SLOT_P].handle;
  auto mxcsr = reinterpret_cast<unsigned (*)()>(dlsym(lib, "essai_mxcsr"));
  auto x87 = reinterpret_cast<unsigned (*)()>(dlsym(lib, "essai_x87"));
  auto rounding = reinterpret_cast<int (*)()>(dlsym(lib, "essai_arrondi"));
  auto calls = reinterpret_cast<int (*)()>(dlsym(lib, "essai_appels"));
  ASSERT_TRUE(mxcsr && x87 && rounding && calls);

  struct Row {
    const char* call;
    std::function<void()> run;
  } rows[] = {
      {"read_channel", [&] { EXPECT_EQ(host.read_channel(slots, SLOT_P, 1), 1.25); }},
      {"input_name", [&] { EXPECT_EQ(host.input_name(slots, SLOT_P, 0), "V0"); }},
      {"title", [&] { EXPECT_EQ(host.title(slots, SLOT_P), "virgule"); }},
      {"set_output", [&] { host.set_output(slots, 0, 2.5); }},
      {"output_name", [&] { EXPECT_EQ(host.output_name(slots, 0), "S0"); }},
      {"list_channels", [&] { EXPECT_EQ(list_channels(host, slots, SLOT_P).size(), 2u); }},
      {"read_channel again", [&] { host.read_channel(slots, SLOT_P, 0); }},
  };
  for (const Row& r : rows) {
    const int before = calls();
    r.run();
    ASSERT_GT(calls(), before) << r.call << ": the driver was called";
    EXPECT_EQ(fp_state(), start) << "after " << r.call;
    EXPECT_EQ((FpState{mxcsr(), x87(), rounding()}), start) << "what " << r.call << " found";
  }
  EXPECT_EQ(formula_bits(ev), bits);
}

}  // namespace
}  // namespace dravilo
