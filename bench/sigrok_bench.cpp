// The sigrok driver's read as the program's worker makes it: cead on the
// staged drv_sigrok.so, opened on sigrok's demo device. The driver's own
// thread keeps the acquisition going, so a read only takes the latest
// value. Skipped when the driver is not built.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>

#include <string>

namespace {

void BM_SigrokLatestValue(benchmark::State& state) {
  const std::string path = std::string(DRAVILO_STAGE_DIR) + "/drv_sigrok.so";
  setenv("DRAVILO_SIGROK_DEVICE", "demo", 1);
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  unsetenv("DRAVILO_SIGROK_DEVICE");
  if (!h) {
    state.SkipWithError("drv_sigrok.so not built");
    return;
  }
  auto cead = reinterpret_cast<double (*)(int32_t)>(dlsym(h, "cead"));
  int32_t ch = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cead(ch));
    ch = (ch + 1) & 3;
  }
  dlclose(h);
}
BENCHMARK(BM_SigrokLatestValue);

}  // namespace
