// boardemu: runs the board firmware (an ATmega328P ELF, 16 MHz) in simavr,
// with its serial port on a pseudo-terminal that Dravilo's Arduino driver
// opens like a real board, and a control channel on stdin/stdout to play
// the sensors and look at the outputs.
//
//   boardemu [firmware.elf]     (default: dravilo_board.elf next to boardemu)
//
// The first line written to stdout is the path of the pseudo-terminal.
// Then each control command read from stdin gets exactly one line back:
//
//   adc <0..5> <millivolts>    voltage on analog input A0..A5 (0..5000) -> ok
//   din <pin> <0|1|open>       level on digital pin 2..13; "open" is nothing
//                              wired: the pin reads its pull-up (1 when
//                              the firmware enabled it, else 0)      -> ok
//   pwm <3|5|6|9>              duty of a PWM pin, 0..255  -> pwm <pin> <duty>
//   dout <pin>                 level of an output pin     -> dout <pin> <0|1|in>
//   state                      every output at once -> state pwm3=.. d13=..
//   wait <ms>                  answers once <ms> of board time have passed
//   time                       -> time <board ms> <wall ms> <late ms>
//   quit                       -> bye, and the emulator ends
//
// Errors answer "error <why>". End of stdin ends the emulator as well.
//
// The board runs at the speed of the real one: the simulated cycles are
// kept to the wall clock (run in slices of half a millisecond, then sleep
// until the wall clock catches up), so that 9600 baud take their real time
// on the wire. simavr's UART paces the bytes itself; this program only moves
// them between the pty and the UART, holding them back while the UART says
// its input queue is full (XOFF).
//
// Choices that come from simavr 1.6 as Debian ships it:
// - the pty bridge is this program's own (single thread, no uart_pty);
// - simavr's own sleeping (idle CPU, polled UART) is switched off: the wall
//   clock pacing here does the waiting; so is its polling of the INT0/INT1
//   pin levels during sleep, which alone would cost a core;
// - timers 1 and 2 raise no event for their phase-correct PWM, so a PWM
//   duty is read from the compare registers (OCR2B pin 3, OCR0B pin 5,
//   OCR0A pin 6, OCR1A pin 9) when the pin's compare output is on, and is
//   0 or 255 from the pin's level when it is off (analogWrite of 0 and 255
//   switches PWM off and sets the pin).
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

extern "C" {
#include <sim_avr.h>
#include <sim_elf.h>
#include <avr_adc.h>
#include <avr_extint.h>
#include <avr_ioport.h>
#include <avr_uart.h>
}

#include "tools/boardemu/pins.h"

namespace {

constexpr uint32_t kFrequency = 16000000;
constexpr avr_cycle_count_t kSlice = kFrequency / 2000;  // 0.5 ms of board time

volatile sig_atomic_t stop_requested = 0;
void on_signal(int) { stop_requested = 1; }

int64_t wall_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct Emulator {
  avr_t* avr = nullptr;
  int master = -1;
  int slave = -1;  // kept open so the master never sees a hang-up
  avr_irq_t* uart_in = nullptr;
  bool uart_xon = true;
  std::deque<uint8_t> to_board;
  // Digital inputs left open: they follow the firmware's pull-up.
  bool open_pin[20] = {};
  int driven_level[20];
  std::string control_line;
  // Pending "wait": answer when the board cycle reaches this.
  std::vector<avr_cycle_count_t> waits;
  int64_t start_ns = 0;

  uint8_t reg(uint16_t addr) const { return avr->data[addr]; }
  int64_t board_ns() const { return int64_t(avr->cycle) * 1000000000 / kFrequency; }
};

Emulator emu;

// The control channel's replies. simavr prints its own messages on stdout,
// so the real stdout is kept for the replies alone and fd 1 goes to stderr.
FILE* control_out = nullptr;

void reply(const std::string& line) {
  fputs(line.c_str(), control_out);
  fputc('\n', control_out);
  fflush(control_out);
}

// simavr hands over every byte the firmware sends.
void on_uart_output(avr_irq_t*, uint32_t value, void*) {
  uint8_t b = uint8_t(value);
  // The pty holds kilobytes; a driver that stopped reading loses bytes
  // here as it would with a board.
  ssize_t n = write(emu.master, &b, 1);
  (void)n;
}
void on_uart_xon(avr_irq_t*, uint32_t, void*) { emu.uart_xon = true; }
void on_uart_xoff(avr_irq_t*, uint32_t, void*) { emu.uart_xon = false; }

void feed_uart() {
  while (emu.uart_xon && !emu.to_board.empty()) {
    uint8_t b = emu.to_board.front();
    emu.to_board.pop_front();
    avr_raise_irq(emu.uart_in, b);
  }
}

// Sleeping of the simulated CPU costs no wall time of its own: the pacing
// of run() waits for it.
void no_sleep(avr_t*, avr_cycle_count_t) {}

void set_pin_input(int pin, int level) {
  boardemu::PortBit pb = boardemu::port_bit(pin);
  avr_irq_t* irq = avr_io_getirq(emu.avr, AVR_IOCTL_IOPORT_GETIRQ(pb.port), pb.bit);
  avr_raise_irq(irq, level ? 1 : 0);
}

// Open inputs read what their pull-up gives: set when the pin is an input
// and its PORT bit is on.
void refresh_open_inputs() {
  for (int pin = 2; pin <= 13; ++pin) {
    if (!emu.open_pin[pin]) continue;
    boardemu::PortBit pb = boardemu::port_bit(pin);
    bool input = !(emu.reg(pb.ddr) & (1u << pb.bit));
    bool pullup = emu.reg(pb.port_reg) & (1u << pb.bit);
    int level = input && pullup ? 1 : 0;
    if (level != emu.driven_level[pin]) {
      emu.driven_level[pin] = level;
      set_pin_input(pin, level);
    }
  }
}

int pwm_duty(int pin) {
  boardemu::Registers r{emu.avr->data};
  return boardemu::pwm_duty(r, pin);
}

std::string dout_text(int pin) {
  boardemu::PortBit pb = boardemu::port_bit(pin);
  if (!(emu.reg(pb.ddr) & (1u << pb.bit))) return "in";
  return (emu.reg(pb.port_reg) & (1u << pb.bit)) ? "1" : "0";
}

bool read_int(const char* text, long* out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  long v = strtol(text, &end, 10);
  if (errno || *end) return false;
  *out = v;
  return true;
}

// One control command; false when it asks the emulator to end.
bool control(const std::string& line) {
  std::vector<std::string> w;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
    if (j > i) w.push_back(line.substr(i, j - i));
    i = j;
  }
  if (w.empty()) return true;
  const std::string& cmd = w[0];
  long a = 0, b = 0;
  if (cmd == "quit") {
    reply("bye");
    return false;
  }
  if (cmd == "adc") {
    if (w.size() != 3 || !read_int(w[1].c_str(), &a) || !read_int(w[2].c_str(), &b) || a < 0 ||
        a > 5 || b < 0 || b > 5000) {
      reply("error usage: adc <0..5> <0..5000 mV>");
      return true;
    }
    avr_raise_irq(avr_io_getirq(emu.avr, AVR_IOCTL_ADC_GETIRQ, ADC_IRQ_ADC0 + a), uint32_t(b));
    reply("ok");
    return true;
  }
  if (cmd == "din") {
    if (w.size() != 3 || !read_int(w[1].c_str(), &a) || a < 2 || a > 13 ||
        (w[2] != "0" && w[2] != "1" && w[2] != "open")) {
      reply("error usage: din <2..13> <0|1|open>");
      return true;
    }
    if (w[2] == "open") {
      emu.open_pin[a] = true;
      emu.driven_level[a] = -1;
      refresh_open_inputs();
    } else {
      emu.open_pin[a] = false;
      emu.driven_level[a] = w[2] == "1";
      set_pin_input(int(a), emu.driven_level[a]);
    }
    reply("ok");
    return true;
  }
  if (cmd == "pwm") {
    if (w.size() != 2 || !read_int(w[1].c_str(), &a) || !boardemu::is_pwm_pin(int(a))) {
      reply("error usage: pwm <3|5|6|9>");
      return true;
    }
    reply("pwm " + w[1] + " " + std::to_string(pwm_duty(int(a))));
    return true;
  }
  if (cmd == "dout") {
    if (w.size() != 2 || !read_int(w[1].c_str(), &a) || a < 2 || a > 13) {
      reply("error usage: dout <2..13>");
      return true;
    }
    reply("dout " + w[1] + " " + dout_text(int(a)));
    return true;
  }
  if (cmd == "state") {
    std::string s = "state";
    for (int pin : {3, 5, 6, 9}) s += " pwm" + std::to_string(pin) + "=" + std::to_string(pwm_duty(pin));
    for (int pin = 10; pin <= 13; ++pin) s += " d" + std::to_string(pin) + "=" + dout_text(pin);
    reply(s);
    return true;
  }
  if (cmd == "wait") {
    if (w.size() != 2 || !read_int(w[1].c_str(), &a) || a < 0 || a > 600000) {
      reply("error usage: wait <ms>");
      return true;
    }
    emu.waits.push_back(emu.avr->cycle + avr_cycle_count_t(a) * (kFrequency / 1000));
    return true;
  }
  if (cmd == "time") {
    int64_t board = emu.board_ns() / 1000000;
    int64_t wall = (wall_ns() - emu.start_ns) / 1000000;
    reply("time " + std::to_string(board) + " " + std::to_string(wall) + " " +
          std::to_string(wall > board ? wall - board : 0));
    return true;
  }
  reply("error unknown command: " + cmd);
  return true;
}

// Reads what stdin has; false at its end or on quit.
bool read_control() {
  char buf[512];
  ssize_t n = read(0, buf, sizeof buf);
  if (n == 0) return false;
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  for (ssize_t i = 0; i < n; ++i) {
    if (buf[i] == '\n') {
      bool go_on = control(emu.control_line);
      emu.control_line.clear();
      if (!go_on) return false;
    } else if (emu.control_line.size() < 400) {
      emu.control_line += buf[i];
    }
  }
  return true;
}

void read_pty() {
  uint8_t buf[256];
  for (;;) {
    ssize_t n = read(emu.master, buf, sizeof buf);
    if (n <= 0) return;
    emu.to_board.insert(emu.to_board.end(), buf, buf + n);
  }
}

void answer_waits() {
  for (size_t i = 0; i < emu.waits.size();) {
    if (emu.avr->cycle >= emu.waits[i]) {
      reply("ok");
      emu.waits.erase(emu.waits.begin() + long(i));
    } else {
      ++i;
    }
  }
}

bool open_pty() {
  emu.master = posix_openpt(O_RDWR | O_NOCTTY);
  if (emu.master < 0 || grantpt(emu.master) != 0 || unlockpt(emu.master) != 0) return false;
  const char* name = ptsname(emu.master);
  if (!name) return false;
  emu.slave = open(name, O_RDWR | O_NOCTTY);
  if (emu.slave < 0) return false;
  // Raw until the driver sets its own modes: no echo of the board's
  // bytes back into it, no line editing.
  termios t;
  if (tcgetattr(emu.slave, &t) == 0) {
    cfmakeraw(&t);
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    tcsetattr(emu.slave, TCSANOW, &t);
  }
  fcntl(emu.master, F_SETFL, fcntl(emu.master, F_GETFL) | O_NONBLOCK);
  return true;
}

std::string default_firmware(const char* argv0) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir;
  if (n > 0) {
    self[n] = 0;
    dir = self;
  } else {
    dir = argv0;
  }
  size_t slash = dir.rfind('/');
  dir = slash == std::string::npos ? "." : dir.substr(0, slash);
  return dir + "/dravilo_board.elf";
}

}  // namespace

int main(int argc, char** argv) {
  control_out = fdopen(dup(1), "w");
  dup2(2, 1);
  if (!control_out) return 2;
  if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
    fprintf(stderr, "usage: boardemu [firmware.elf]\n");
    return 2;
  }
  std::string elf = argc == 2 ? argv[1] : default_firmware(argv[0]);
  if (access(elf.c_str(), R_OK) != 0) {
    fprintf(stderr, "boardemu: cannot read the firmware %s\n", elf.c_str());
    return 2;
  }
  elf_firmware_t fw;
  memset(&fw, 0, sizeof fw);
  if (elf_read_firmware(elf.c_str(), &fw) != 0) {
    fprintf(stderr, "boardemu: %s is not an AVR ELF file\n", elf.c_str());
    return 2;
  }
  emu.avr = avr_make_mcu_by_name("atmega328p");
  if (!emu.avr) {
    fprintf(stderr, "boardemu: simavr has no ATmega328P\n");
    return 2;
  }
  avr_init(emu.avr);
  avr_load_firmware(emu.avr, &fw);
  emu.avr->frequency = kFrequency;
  emu.avr->vcc = emu.avr->avcc = emu.avr->aref = 5000;
  emu.avr->sleep = no_sleep;
  // simavr polls the level of INT0 and INT1 (pins 2 and 3) every couple of
  // cycles while the CPU sleeps, which makes an idle board cost a whole
  // core; the firmware enables neither interrupt.
  avr_extint_set_strict_lvl_trig(emu.avr, 0, 0);
  avr_extint_set_strict_lvl_trig(emu.avr, 1, 0);
  emu.avr->log = 0;

  uint32_t flags = 0;
  avr_ioctl(emu.avr, AVR_IOCTL_UART_GET_FLAGS('0'), &flags);
  flags &= ~uint32_t(AVR_UART_FLAG_STDIO | AVR_UART_FLAG_POLL_SLEEP);
  avr_ioctl(emu.avr, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
  emu.uart_in = avr_io_getirq(emu.avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT);
  avr_irq_register_notify(avr_io_getirq(emu.avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT),
                          on_uart_output, nullptr);
  avr_irq_register_notify(avr_io_getirq(emu.avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XON),
                          on_uart_xon, nullptr);
  avr_irq_register_notify(avr_io_getirq(emu.avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XOFF),
                          on_uart_xoff, nullptr);

  // Nothing wired at start: the inputs are open, the analog inputs at 0 V.
  for (int pin : {2, 4, 7, 8}) {
    emu.open_pin[pin] = true;
    emu.driven_level[pin] = -1;
  }
  for (int ch = 0; ch < 6; ++ch)
    avr_raise_irq(avr_io_getirq(emu.avr, AVR_IOCTL_ADC_GETIRQ, ADC_IRQ_ADC0 + ch), 0);

  if (!open_pty()) {
    fprintf(stderr, "boardemu: cannot make a pseudo-terminal: %s\n", strerror(errno));
    return 2;
  }
  signal(SIGINT, on_signal);
  signal(SIGTERM, on_signal);
  signal(SIGPIPE, SIG_IGN);
  reply(ptsname(emu.master));

  emu.start_ns = wall_ns();
  bool running = true;
  bool stdin_open = true;
  while (running && !stop_requested) {
    avr_cycle_count_t target = emu.avr->cycle + kSlice;
    while (emu.avr->cycle < target) {
      int state = avr_run(emu.avr);
      if (state == cpu_Done || state == cpu_Crashed) {
        fprintf(stderr, "boardemu: the firmware stopped (state %d)\n", state);
        running = false;
        break;
      }
    }
    refresh_open_inputs();
    answer_waits();

    // Wait for the wall clock to catch up with the board, or for input.
    int64_t ahead = emu.board_ns() - (wall_ns() - emu.start_ns);
    pollfd fds[2] = {{emu.master, POLLIN, 0}, {0, POLLIN, 0}};
    timespec ts = {0, ahead > 0 ? long(ahead) : 0};
    int n = ppoll(fds, stdin_open ? 2 : 1, &ts, nullptr);
    if (n > 0) {
      if (fds[0].revents & POLLIN) read_pty();
      if (stdin_open && (fds[1].revents & (POLLIN | POLLHUP))) {
        if (!read_control()) running = false;
      }
    }
    feed_uart();
    // Input that woke us early: sleep out the rest of the slice.
    ahead = emu.board_ns() - (wall_ns() - emu.start_ns);
    if (ahead > 0) {
      timespec rest = {0, long(ahead)};
      nanosleep(&rest, nullptr);
    }
  }
  avr_terminate(emu.avr);
  close(emu.slave);
  close(emu.master);
  return 0;
}
