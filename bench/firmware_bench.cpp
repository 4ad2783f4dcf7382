// The board's own sampling, in the emulator: how far each conversion start
// is from one interval after the one before (in CPU cycles, 16 per µs),
// and the time a 512-sample block takes from the board at each line speed.
// Each runs the built firmware in boardemu through the line protocol; it
// is skipped when either is missing.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tools/boardemu/client.h"

namespace {

const std::string kStage = DRAVILO_STAGE_DIR;

struct Board {
  std::unique_ptr<boardemu::EmulatorProcess> emu;
  std::unique_ptr<boardemu::SerialClient> line;
};

bool start_board(Board* b, benchmark::State& state) {
  if (access((kStage + "/boardemu").c_str(), X_OK) != 0 ||
      access((kStage + "/dravilo_board.elf").c_str(), R_OK) != 0) {
    state.SkipWithError("no boardemu or firmware in the stage folder");
    return false;
  }
  b->emu = std::make_unique<boardemu::EmulatorProcess>(kStage + "/boardemu",
                                                       kStage + "/dravilo_board.elf");
  b->line = std::make_unique<boardemu::SerialClient>(b->emu->pty());
  for (int i = 0; i < 20 && b->line->ask("CS", 250).empty(); ++i) {
  }
  b->emu->command("sig 0 sine 50 2000 2500");
  return true;
}

// Arms, waits for the end; gives the largest distance in cycles of a
// conversion start from one nominal interval after the one before.
long capture_error(Board& b, const std::string& arm, long nominal) {
  b.emu->command("convs clear");
  if (b.line->ask("CA" + arm) != "CA 0") return -1;
  boardemu::wait_done(*b.line, 20000);
  std::istringstream in(b.emu->command("convs"));
  std::string word;
  long n, first, last, shortest, longest;
  in >> word >> n >> first >> last >> shortest >> longest;
  return std::max(std::labs(shortest - nominal), std::labs(longest - nominal));
}

void BM_SamplingInstantError(benchmark::State& state) {
  Board b;
  if (!start_board(&b, state)) return;
  long worst10 = 0, worst8 = 0;
  for (auto _ : state) {
    worst10 = std::max(worst10, capture_error(b, "0,512,104,10,N,0,0,0,-", 1664));
    worst8 = std::max(worst8, capture_error(b, "0,1024,26,8,N,0,0,0,-", 416));
    // Three inputs in turn, while the line is busy with older commands.
    worst10 = std::max(worst10, capture_error(b, "012,170,104,10,N,0,0,0,-", 1664));
  }
  state.counters["cycles_10bit_104us"] = double(worst10);
  state.counters["cycles_8bit_26us"] = double(worst8);
}
BENCHMARK(BM_SamplingInstantError)->Iterations(2)->Unit(benchmark::kMillisecond);

// Fetching one 512-sample block (16 lines) from the board.
void BM_BlockTransfer(benchmark::State& state) {
  Board b;
  if (!start_board(&b, state)) return;
  capture_error(b, "0,512,104,10,N,0,0,0,-", 1664);
  long baud = state.range(0);
  if (baud != 9600) {
    b.line->ask("CB" + std::to_string(baud));
    boardemu::after_speed_answer();
    b.line->set_speed(baud);
    if (b.line->ask("CS").empty()) state.SkipWithError("no answer at the new speed");
  }
  std::vector<int> block;
  for (auto _ : state) {
    if (!boardemu::fetch_block(*b.line, 512, &block)) state.SkipWithError("block not fetched");
  }
  if (baud != 9600) {
    b.line->ask("CB9600");
    b.line->set_speed(9600);
  }
}
BENCHMARK(BM_BlockTransfer)->Arg(9600)->Arg(115200)->Iterations(3)->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The firmware's RAM: .data and .bss of the built ELF (avr-size), and
// what the ATmega328P's 2048 bytes leave for the stack.
void BM_FirmwareRamLeft(benchmark::State& state) {
  const std::string elf = kStage + "/dravilo_board.elf";
  std::string cmd = "avr-size -A " + elf + " 2>/dev/null";
  long data = -1, bss = -1;
  for (auto _ : state) {
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) break;
    char line[256];
    while (fgets(line, sizeof line, p)) {
      char name[64];
      long size = 0;
      if (std::sscanf(line, "%63s %ld", name, &size) != 2) continue;
      if (std::string(name) == ".data") data = size;
      if (std::string(name) == ".bss") bss = size;
    }
    pclose(p);
  }
  if (data < 0 || bss < 0) {
    state.SkipWithError("no avr-size or no firmware");
    return;
  }
  state.counters["ram_used"] = static_cast<double>(data + bss);
  state.counters["stack_left"] = static_cast<double>(2048 - data - bss);
}
BENCHMARK(BM_FirmwareRamLeft)->Iterations(1);

}  // namespace
