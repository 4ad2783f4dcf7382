// boardemu: runs the board firmware (an ATmega328P ELF, 16 MHz) in simavr,
// with its serial port on a pseudo-terminal that Dravilo's Arduino driver
// opens like a real board, and a control channel on stdin/stdout to play
// the sensors and look at the outputs.
//
//   boardemu [firmware.elf]     (default: dravilo_board.elf next to boardemu;
//                               an Intel HEX file .hex too: hexfile.h)
//
// The first line written to stdout is the path of the pseudo-terminal.
// Then each control command read from stdin gets exactly one line back:
//
//   adc <0..5> <millivolts>    voltage on analog input A0..A5 (0..5000) -> ok
//   sig <0..5> <kind> ...      a signal of board time on an input     -> ok
//        const <mV>
//        sine <Hz> <amplitude mV> <offset mV> [<phase degrees>]
//        square <Hz> <low mV> <high mV> [<duty %>]
//        rc <pin 10..13> <tau ms> [<low mV> <high mV>]   output pin -> R -> C
//        ramp <mV at t0> <mV per s> [<t0 s>]
//        table <s> <mV> [<s> <mV> ...]     straight lines between points
//                              (times are board seconds since the start)
//   convs [clear]              conversions the ADC started since the last
//                              clear -> convs <n> <first cycle> <last cycle>
//                              <shortest gap> <longest gap> <hold> (in
//                              cycles; hold: from the last start to its
//                              sampling instant)
//   edge <10..13>              -> edge <pin> <cycle of its last change>
//   cycle                      -> cycle <board cycles since the start>
//   flip <line> <offset>       the next block line "D<line>:" the board
//                              sends has its byte at <offset> (from the
//                              'D', 0-based) changed on the way   -> ok
//   uart                       -> uart <board baud> <port baud> <ok|mismatch>
//   drop <n> [<after>]         the board's bytes from <after> bytes on (0:
//                              the next) to the n-th are lost      -> ok
//   spoil <after>              that byte of the board's has bit 0 flipped
//   slow <bytes/s> [<room>]    the computer reads no faster: the bridge
//                              holds <room> bytes (4096), the rest are lost;
//                              0 ends it                              -> ok
//   maxbaud <baud>             the bridge carries no faster speed: above it
//                              every byte is noise (0: any)           -> ok
//   gaps [clear]               -> gaps <bytes sent> <mean> <shortest>
//                              <longest> (cycles from one byte the board
//                              sends to the next, since "gaps clear")
//   wire                       -> wire <bytes sent> <written to the pty>
//                              <dropped> <lost in the slow bridge>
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
// The line speed: the board's baud (from UBRR0 and U2X0) is compared with
// the speed the driver set on the pty; while they differ by more than 5 %
// every byte is garbled on the way (its top bit set), both ways, as a real
// line at the wrong speed gives nothing but noise.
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
//   switches PWM off and sets the pin);
// - its ADC has no auto-trigger from Timer1's compare match B (ADTS =
//   101): this program sees the compare-B interrupt flag being raised and
//   starts the conversion then, as the chip does: only when the flag was
//   clear before (cleared by writing 1 to it, or by entering its
//   interrupt);
// - an input's voltage is taken from its signal at the conversion's
//   sampling instant, which the datasheet puts 2 ADC clocks after the
//   trigger for an auto-triggered conversion (the prescaler is reset at
//   the trigger), with 3 CPU cycles of synchronisation before them (the
//   input chosen at the start), and handed to the ADC when that conversion ends: simavr works
//   the result out from the input voltage when the firmware reads ADCL or
//   ADCH, while the chip keeps it in its data register from the end of the
//   conversion to the end of the next one. (Handed at the start, a result
//   read after the next conversion started was that next conversion's.)
//   The voltage goes to every input, so that the result does not depend
//   on ADMUX at the read either.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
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

#include "drivers/serial/custom_speed.h"
#include "tools/boardemu/hexfile.h"
#include "tools/boardemu/pins.h"
#include "tools/boardemu/signals.h"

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
  boardemu::Signal signals[6];
  // The voltage of the conversion running now, handed to the ADC at its
  // end (-1: none), and the input it reads, until its sampling instant.
  int converting_mv = -1;
  int converting_input = -1;
  avr_cycle_count_t hold_delay = 0;
  // simavr's UART 0, whose transmitter is made to send as the chip's
  // does (see on_uart_output), and when the byte in its shift register
  // has left.
  avr_uart_t* uart = nullptr;
  avr_cycle_count_t shift_end = 0;
  int waiting_byte = -1;  // in the data register, not yet on the line
  // The cycle of each output pin's last change.
  avr_cycle_count_t pin_changed[20] = {};
  // Conversion starts since the last "convs clear".
  uint32_t conversions = 0;
  avr_cycle_count_t first_conversion = 0, last_conversion = 0;
  avr_cycle_count_t shortest_gap = 0, longest_gap = 0;
  // "flip": the block line and the byte in it to damage, and the line the
  // board is sending now.
  long flip_line = -1, flip_offset = -1;
  std::string board_line;
  bool board_line_flipped = false;

  uint8_t reg(uint16_t addr) const { return avr->data[addr]; }
  int64_t board_ns() const { return int64_t(avr->cycle) * 1000000000 / kFrequency; }
  double board_s() const { return double(avr->cycle) / kFrequency; }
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

// The board's UART speed in baud.
long board_baud() {
  constexpr uint16_t kUCSR0A = 0xC0, kUBRR0L = 0xC4, kUBRR0H = 0xC5;
  long ubrr = emu.reg(kUBRR0L) | (emu.reg(kUBRR0H) & 0x0F) << 8;
  bool u2x = emu.reg(kUCSR0A) & 0x02;
  return long(kFrequency) / ((u2x ? 8 : 16) * (ubrr + 1));
}

// The speed the driver set on the pty (a speed of its own, 250000, read
// through the kernel's arbitrary-speed interface).
long port_baud() {
  long custom = dravilo::serial::custom_speed(emu.slave);
  if (custom > 0) return custom;
  termios t;
  if (tcgetattr(emu.slave, &t) != 0) return 0;
  switch (cfgetospeed(&t)) {
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    case B500000: return 500000;
    case B1000000: return 1000000;
    default: return 0;
  }
}

// "maxbaud": the fastest speed the emulated USB bridge carries (0: any).
long bridge_limit = 0;

bool speeds_match() {
  long a = board_baud(), b = port_baud();
  if (bridge_limit > 0 && a > bridge_limit * 21 / 20) return false;
  return b > 0 && labs(a - b) * 20 <= b;
}

// The way from the board to the computer: bytes to drop or damage (counted
// from the "drop"/"spoil" command on), and a computer side that reads no
// faster than `slow_rate` bytes a second, with a bridge buffer of
// `slow_room` bytes that loses what does not fit.
struct Wire {
  uint64_t count = 0;                        // bytes the board sent
  uint64_t drop_from = 0, drop_to = 0;       // [from, to) dropped
  std::vector<uint64_t> spoil;               // bytes damaged (bit 0)
  long slow_rate = 0;
  size_t slow_room = 4096;
  std::deque<uint8_t> held;                  // waiting in the bridge
  int64_t credit_ns = 0;                     // when slow: time paid for
  uint64_t dropped = 0, lost = 0, written = 0;
  std::string out;                           // to the pty, this slice
  // Cycles from one byte the board sends to the next, since "gaps clear".
  uint64_t gap_bytes = 0;
  avr_cycle_count_t gap_last = 0, gap_sum = 0, gap_min = 0, gap_max = 0;
};
Wire wire;

// A byte at the wrong speed: noise, never a line end.
uint8_t garble(uint8_t b) { return uint8_t(b | 0x80); }

// The "flip" damage: the chosen byte of the chosen block line.
uint8_t damage(uint8_t b) {
  if (b == '\n') {
    emu.board_line.clear();
    emu.board_line_flipped = false;
    return b;
  }
  if (emu.flip_line >= 0 && !emu.board_line_flipped &&
      long(emu.board_line.size()) == emu.flip_offset) {
    std::string head = "D" + std::to_string(emu.flip_line) + ":";
    if (emu.board_line.compare(0, head.size(), head) == 0 && emu.flip_offset >= long(head.size())) {
      emu.board_line += char(b);
      emu.board_line_flipped = true;
      emu.flip_line = -1;
      return uint8_t(b ^ 0x01);
    }
  }
  if (emu.board_line.size() < 200) emu.board_line += char(b);
  return b;
}

// The cycles a byte takes on the chip's line: a start bit, the data bits,
// a parity bit only with parity on, one or two stop bits (10 bits for
// 8N1). simavr counts a parity bit always (11 bits for 8N1), which made
// every byte 10 % slower than the chip's.
avr_cycle_count_t chip_byte_cycles() {
  constexpr uint16_t kUCSR0A = 0xC0, kUCSR0B = 0xC1, kUCSR0C = 0xC2, kUBRR0L = 0xC4,
                     kUBRR0H = 0xC5;
  static const int kDataBits[8] = {5, 6, 7, 8, 8, 8, 8, 9};
  const uint8_t c = emu.reg(kUCSR0C);
  const int data = kDataBits[(c >> 1 & 3) | (emu.reg(kUCSR0B) & 4)];
  const int bits = 1 + data + ((c & 0x20) ? 1 : 0) + ((c & 0x08) ? 2 : 1);
  const long ubrr = emu.reg(kUBRR0L) | (emu.reg(kUBRR0H) & 0x0F) << 8;
  const bool u2x = emu.reg(kUCSR0A) & 0x02;
  return avr_cycle_count_t(bits) * avr_cycle_count_t(ubrr + 1) * (u2x ? 8 : 16);
}

// A byte that leaves the board: on its way to the pty (once a slice, see
// flush_wire), through the wire's drops, damage and slow reader.
void forward_byte(uint8_t value) {
  const avr_cycle_count_t now = emu.avr->cycle;
  if (wire.gap_bytes > 0) {
    const avr_cycle_count_t gap = now - wire.gap_last;
    wire.gap_sum += gap;
    if (wire.gap_bytes == 1 || gap < wire.gap_min) wire.gap_min = gap;
    if (wire.gap_bytes == 1 || gap > wire.gap_max) wire.gap_max = gap;
  }
  wire.gap_last = now;
  ++wire.gap_bytes;
  uint8_t b = damage(value);
  if (!speeds_match()) b = garble(b);
  uint64_t k = wire.count++;
  if (k >= wire.drop_from && k < wire.drop_to) {
    ++wire.dropped;
    return;
  }
  for (uint64_t& at : wire.spoil)
    if (at == k) {
      b = uint8_t(b ^ 0x01);
      at = UINT64_MAX;
    }
  if (wire.slow_rate > 0) {
    if (wire.held.size() >= wire.slow_room) {
      ++wire.lost;
      return;
    }
    wire.held.push_back(b);
    return;
  }
  wire.out += char(b);
}

// The byte waiting in the data register leaves it for the shift register:
// it starts on the line, and the data register is free (UDRE) again.
void start_waiting_byte() {
  if (emu.waiting_byte < 0) return;
  const uint8_t b = uint8_t(emu.waiting_byte);
  emu.waiting_byte = -1;
  forward_byte(b);
}

avr_cycle_count_t on_data_register_free(avr_t*, avr_cycle_count_t, void*) {
  start_waiting_byte();
  if (emu.uart && emu.uart->tx_cnt == 1) avr_raise_interrupt(emu.avr, &emu.uart->udrc);
  return 0;
}

// The chip's transmitter: a byte written while the shift register is idle
// moves into it at once and the data register (UDRE) is free again; one
// written while a byte is being shifted out waits in the data register
// until that byte has left, and starts on the line then. simavr raises
// UDRE only once every byte has left, so that each byte also waited for
// the firmware to see the flag and write the next (about 130 cycles of a
// streaming loop): this puts the chip's flag back. Called by simavr as the
// firmware writes UDR0, after it cleared UDRE and before it counts the
// byte (tx_cnt) and starts its pump. True when the byte waits.
bool transmitter_as_the_chip(avr_cycle_count_t now) {
  avr_uart_t* u = emu.uart;
  if (!u) return false;
  const avr_cycle_count_t byte = chip_byte_cycles();
  u->cycles_per_byte = byte;
  // A byte still waiting (the flag came from simavr's pump first) starts
  // before this one.
  if (emu.waiting_byte >= 0) {
    avr_cycle_timer_cancel(emu.avr, on_data_register_free, nullptr);
    start_waiting_byte();
  }
  if (u->tx_cnt == 0) {
    emu.shift_end = now + byte;
    avr_raise_interrupt(emu.avr, &u->udrc);
    return false;
  }
  if (u->tx_cnt == 1) {
    // simavr's pump ends the byte before at shift_end and lowers UDRE
    // then; the flag rises a cycle later, as this byte starts.
    const avr_cycle_count_t wait = emu.shift_end > now ? emu.shift_end - now + 1 : 1;
    avr_cycle_timer_register(emu.avr, wait, on_data_register_free, nullptr);
    emu.shift_end = (emu.shift_end > now ? emu.shift_end : now) + byte;
    return true;
  }
  return false;
}

// simavr hands over every byte the firmware writes.
void on_uart_output(avr_irq_t*, uint32_t value, void*) {
  if (transmitter_as_the_chip(emu.avr->cycle))
    emu.waiting_byte = int(uint8_t(value));
  else
    forward_byte(uint8_t(value));
}

// The slice's bytes to the pty. The pty and a host buffer of 64 KiB hold
// them; a driver that stopped reading loses bytes beyond that, as it would
// with a board.
void flush_wire(int64_t slice_ns) {
  if (wire.slow_rate > 0) {
    wire.credit_ns += slice_ns;
    int64_t per_byte = 1000000000 / wire.slow_rate;
    while (!wire.held.empty() && wire.credit_ns >= per_byte) {
      wire.out += char(wire.held.front());
      wire.held.pop_front();
      wire.credit_ns -= per_byte;
    }
    if (wire.held.empty() && wire.credit_ns > per_byte) wire.credit_ns = per_byte;
  } else {
    while (!wire.held.empty()) {
      wire.out += char(wire.held.front());
      wire.held.pop_front();
    }
  }
  size_t done = 0;
  while (done < wire.out.size()) {
    ssize_t n = write(emu.master, wire.out.data() + done, wire.out.size() - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  wire.written += done;
  wire.out.erase(0, done);
  // What the pty does not take yet waits, as in the computer's USB
  // buffers, up to 64 KiB; a reader further behind loses the rest.
  constexpr size_t kHostBuffer = 65536;
  if (wire.out.size() > kHostBuffer) {
    wire.lost += wire.out.size() - kHostBuffer;
    wire.out.resize(kHostBuffer);
  }
}
void on_uart_xon(avr_irq_t*, uint32_t, void*) { emu.uart_xon = true; }
void on_uart_xoff(avr_irq_t*, uint32_t, void*) { emu.uart_xon = false; }

void feed_uart() {
  while (emu.uart_xon && !emu.to_board.empty()) {
    uint8_t b = emu.to_board.front();
    emu.to_board.pop_front();
    avr_raise_irq(emu.uart_in, speeds_match() ? b : garble(b));
  }
}

// Sleeping of the simulated CPU costs no wall time of its own: the pacing
// of run() waits for it.
void no_sleep(avr_t*, avr_cycle_count_t) {}

// The result of a conversion: the ADC's data register holds mv until the
// next conversion ends.
void hand_result(int mv) {
  for (int ch = 0; ch < 8; ++ch)
    avr_raise_irq(avr_io_getirq(emu.avr, AVR_IOCTL_ADC_GETIRQ, ADC_IRQ_ADC0 + ch), uint32_t(mv));
}

// The conversion-complete flag was raised: the conversion's result is in.
void on_conversion_end(avr_irq_t*, uint32_t value, void*) {
  if (!value || emu.converting_mv < 0) return;
  hand_result(emu.converting_mv);
  emu.converting_mv = -1;
}

// A conversion's sampling instant: its input's signal now is what it reads.
avr_cycle_count_t on_hold(avr_t*, avr_cycle_count_t, void*) {
  int src = emu.converting_input;
  emu.converting_input = -1;
  if (src >= 0 && emu.converting_mv >= 0) emu.converting_mv = emu.signals[src].millivolts(emu.board_s());
  return 0;
}

// A conversion starts at its trigger; it holds its input 2 ADC clocks and
// the 3 cycles of the trigger's synchronisation later.
void on_conversion_start(avr_irq_t*, uint32_t value, void*) {
  union {
    avr_adc_mux_t mux;
    uint32_t v;
  } e;
  e.v = value;
  avr_cycle_count_t now = emu.avr->cycle;
  if (emu.conversions > 0) {
    avr_cycle_count_t gap = now - emu.last_conversion;
    if (emu.conversions == 1 || gap < emu.shortest_gap) emu.shortest_gap = gap;
    if (emu.conversions == 1 || gap > emu.longest_gap) emu.longest_gap = gap;
  } else {
    emu.first_conversion = now;
  }
  emu.last_conversion = now;
  ++emu.conversions;
  // A conversion starts only after the one before has ended. simavr tells
  // of an end only when the conversion-complete interrupt is not pending
  // already (a firmware a whole conversion behind): that result is in now.
  if (emu.converting_mv >= 0) hand_result(emu.converting_mv);
  emu.converting_mv = 0;  // no input wired: 0 V
  emu.converting_input = -1;
  if (e.mux.kind != ADC_MUX_SINGLE || e.mux.src > 5) return;
  constexpr uint16_t kADCSRA = 0x7A;
  int adps = emu.reg(kADCSRA) & 0x07;
  avr_cycle_count_t div = adps == 0 ? 2 : avr_cycle_count_t(1) << adps;
  emu.converting_input = e.mux.src;
  emu.hold_delay = div * 2 + 3;
  avr_cycle_timer_cancel(emu.avr, on_hold, nullptr);
  avr_cycle_timer_register(emu.avr, emu.hold_delay, on_hold, nullptr);
}

// The ADC's auto-trigger from Timer1's compare match B (ADTS = 101). The
// chip starts a conversion on the rising edge of the OCF1B flag: a match
// while the flag is still set from the one before starts nothing, so the
// firmware must clear it between two samples, by writing 1 to it or by
// taking the compare-B interrupt. simavr lowers the flag's pending line
// for both.
bool ocf1b_clear = true;

void on_timer1_compare_b(avr_irq_t*, uint32_t value, void*) {
  constexpr uint16_t kADCSRA = 0x7A, kADCSRB = 0x7B;
  if (!value) {
    ocf1b_clear = true;
    return;
  }
  bool edge = ocf1b_clear;
  ocf1b_clear = false;
  bool auto_trigger = (emu.reg(kADCSRA) & 0xA0) == 0xA0;  // ADEN and ADATE
  if (edge && auto_trigger && (emu.reg(kADCSRB) & 0x07) == 5)
    avr_raise_irq(avr_io_getirq(emu.avr, AVR_IOCTL_ADC_GETIRQ, ADC_IRQ_IN_TRIGGER), 1);
}

// An output pin that drives an RC input moved.
void on_output_pin(avr_irq_t*, uint32_t value, void* param) {
  int pin = int(reinterpret_cast<intptr_t>(param));
  emu.pin_changed[pin] = emu.avr->cycle;
  for (boardemu::Signal& s : emu.signals)
    if (s.kind == boardemu::Signal::kRc && s.pin == pin) s.pin_changed(emu.board_s(), value != 0);
}

bool pin_level(int pin) {
  boardemu::PortBit pb = boardemu::port_bit(pin);
  return emu.reg(pb.port_reg) & (1u << pb.bit);
}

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

bool read_double(const std::string& text, double* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  double v = strtod(text.c_str(), &end);
  if (errno || *end || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

using Words = std::vector<std::string>;

Words split_words(const std::string& line) {
  Words w;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
    if (j > i) w.push_back(line.substr(i, j - i));
    i = j;
  }
  return w;
}

// The control commands, one function each.

void cmd_adc(const Words& w) {
  long a = 0, b = 0;
  if (w.size() != 3 || !read_int(w[1].c_str(), &a) || !read_int(w[2].c_str(), &b) || a < 0 ||
      a > 5 || b < 0 || b > 5000) {
    reply("error usage: adc <0..5> <0..5000 mV>");
    return;
  }
  emu.signals[a] = boardemu::Signal();
  emu.signals[a].a = double(b);
  reply("ok");
}

// The numbers after "sig <ch> <kind>", at least min and at most max of them.
bool sig_numbers(const Words& w, size_t min, size_t max, std::vector<double>* v) {
  if (w.size() < 3 + min || w.size() > 3 + max) return false;
  for (size_t i = 3; i < w.size(); ++i) {
    double x;
    if (!read_double(w[i], &x)) return false;
    v->push_back(x);
  }
  return true;
}

bool parse_signal(const Words& w, boardemu::Signal* s) {
  using boardemu::Signal;
  const std::string& kind = w[2];
  std::vector<double> v;
  if (kind == "const") {
    if (!sig_numbers(w, 1, 1, &v)) return false;
    s->kind = Signal::kConstant;
    s->a = v[0];
  } else if (kind == "sine") {
    if (!sig_numbers(w, 3, 4, &v) || v[0] < 0) return false;
    s->kind = Signal::kSine;
    s->a = v[0], s->b = v[1], s->c = v[2], s->d = v.size() > 3 ? v[3] : 0;
  } else if (kind == "square") {
    if (!sig_numbers(w, 3, 4, &v) || v[0] <= 0) return false;
    s->kind = Signal::kSquare;
    s->a = v[0], s->b = v[1], s->c = v[2], s->d = v.size() > 3 ? v[3] : 50;
  } else if (kind == "rc") {
    if (!sig_numbers(w, 2, 4, &v) || v.size() == 3 || v[0] < 10 || v[0] > 13 || v[0] != int(v[0]) ||
        v[1] <= 0)
      return false;
    s->kind = Signal::kRc;
    s->pin = int(v[0]);
    s->tau = v[1] / 1000;
    if (v.size() == 4) s->low = v[2], s->high = v[3];
    s->target = pin_level(s->pin) ? s->high : s->low;
    s->v0 = s->target;
    s->t0 = emu.board_s();
  } else if (kind == "ramp") {
    if (!sig_numbers(w, 2, 3, &v)) return false;
    s->kind = Signal::kRamp;
    s->a = v[0], s->b = v[1], s->c = v.size() > 2 ? v[2] : 0;
  } else if (kind == "table") {
    if (!sig_numbers(w, 2, 400, &v) || v.size() % 2) return false;
    s->kind = Signal::kTable;
    for (size_t i = 0; i < v.size(); i += 2) {
      if (i > 0 && v[i] <= v[i - 2]) return false;
      s->table.push_back({v[i], v[i + 1]});
    }
  } else {
    return false;
  }
  return true;
}

void cmd_sig(const Words& w) {
  long ch = 0;
  boardemu::Signal s;
  if (w.size() < 3 || !read_int(w[1].c_str(), &ch) || ch < 0 || ch > 5 || !parse_signal(w, &s)) {
    reply("error usage: sig <0..5> const|sine|square|rc|ramp|table ...");
    return;
  }
  emu.signals[ch] = s;
  reply("ok");
}

void cmd_din(const Words& w) {
  long a = 0;
  if (w.size() != 3 || !read_int(w[1].c_str(), &a) || a < 2 || a > 13 ||
      (w[2] != "0" && w[2] != "1" && w[2] != "open")) {
    reply("error usage: din <2..13> <0|1|open>");
    return;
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
}

void cmd_pwm(const Words& w) {
  long a = 0;
  if (w.size() != 2 || !read_int(w[1].c_str(), &a) || !boardemu::is_pwm_pin(int(a))) {
    reply("error usage: pwm <3|5|6|9>");
    return;
  }
  reply("pwm " + w[1] + " " + std::to_string(pwm_duty(int(a))));
}

void cmd_dout(const Words& w) {
  long a = 0;
  if (w.size() != 2 || !read_int(w[1].c_str(), &a) || a < 2 || a > 13) {
    reply("error usage: dout <2..13>");
    return;
  }
  reply("dout " + w[1] + " " + dout_text(int(a)));
}

void cmd_state(const Words&) {
  std::string s = "state";
  for (int pin : {3, 5, 6, 9}) s += " pwm" + std::to_string(pin) + "=" + std::to_string(pwm_duty(pin));
  for (int pin = 10; pin <= 13; ++pin) s += " d" + std::to_string(pin) + "=" + dout_text(pin);
  reply(s);
}

void cmd_wait(const Words& w) {
  long a = 0;
  if (w.size() != 2 || !read_int(w[1].c_str(), &a) || a < 0 || a > 600000) {
    reply("error usage: wait <ms>");
    return;
  }
  emu.waits.push_back(emu.avr->cycle + avr_cycle_count_t(a) * (kFrequency / 1000));
}

void cmd_time(const Words&) {
  int64_t board = emu.board_ns() / 1000000;
  int64_t wall = (wall_ns() - emu.start_ns) / 1000000;
  reply("time " + std::to_string(board) + " " + std::to_string(wall) + " " +
        std::to_string(wall > board ? wall - board : 0));
}

void cmd_cycle(const Words&) { reply("cycle " + std::to_string(emu.avr->cycle)); }

void cmd_convs(const Words& w) {
  if (w.size() == 2 && w[1] == "clear") {
    emu.conversions = 0;
    emu.first_conversion = emu.last_conversion = emu.shortest_gap = emu.longest_gap = 0;
    reply("ok");
    return;
  }
  if (w.size() != 1) {
    reply("error usage: convs [clear]");
    return;
  }
  reply("convs " + std::to_string(emu.conversions) + " " + std::to_string(emu.first_conversion) +
        " " + std::to_string(emu.last_conversion) + " " + std::to_string(emu.shortest_gap) + " " +
        std::to_string(emu.longest_gap) + " " + std::to_string(emu.hold_delay));
}

void cmd_edge(const Words& w) {
  long a = 0;
  if (w.size() != 2 || !read_int(w[1].c_str(), &a) || a < 10 || a > 13) {
    reply("error usage: edge <10..13>");
    return;
  }
  reply("edge " + w[1] + " " + std::to_string(emu.pin_changed[a]));
}

void cmd_flip(const Words& w) {
  long line = 0, offset = 0;
  if (w.size() != 3 || !read_int(w[1].c_str(), &line) || !read_int(w[2].c_str(), &offset) ||
      line < 0 || offset < 2) {
    reply("error usage: flip <line> <offset>");
    return;
  }
  emu.flip_line = line;
  emu.flip_offset = offset;
  reply("ok");
}

void cmd_drop(const Words& w) {
  long n = 0, after = 0;
  if (w.size() < 2 || w.size() > 3 || !read_int(w[1].c_str(), &n) || n < 0 ||
      (w.size() == 3 && (!read_int(w[2].c_str(), &after) || after < 0))) {
    reply("error usage: drop <bytes> [<after bytes>]");
    return;
  }
  wire.drop_from = wire.count + uint64_t(after);
  wire.drop_to = wire.drop_from + uint64_t(n);
  reply("ok");
}

void cmd_spoil(const Words& w) {
  long after = 0;
  if (w.size() != 2 || !read_int(w[1].c_str(), &after) || after < 0) {
    reply("error usage: spoil <after bytes>");
    return;
  }
  wire.spoil.push_back(wire.count + uint64_t(after));
  reply("ok");
}

void cmd_slow(const Words& w) {
  long rate = 0, room = 4096;
  if (w.size() < 2 || w.size() > 3 || !read_int(w[1].c_str(), &rate) || rate < 0 ||
      (w.size() == 3 && (!read_int(w[2].c_str(), &room) || room < 1))) {
    reply("error usage: slow <bytes per s, 0 off> [<buffer bytes>]");
    return;
  }
  wire.slow_rate = rate;
  wire.slow_room = size_t(room);
  wire.credit_ns = 0;
  reply("ok");
}

void cmd_maxbaud(const Words& w) {
  long b = 0;
  if (w.size() != 2 || !read_int(w[1].c_str(), &b) || b < 0) {
    reply("error usage: maxbaud <baud, 0 any>");
    return;
  }
  bridge_limit = b;
  reply("ok");
}

void cmd_wire(const Words&) {
  reply("wire " + std::to_string(wire.count) + " " + std::to_string(wire.written) + " " +
        std::to_string(wire.dropped) + " " + std::to_string(wire.lost));
}

void cmd_gaps(const Words& w) {
  if (w.size() == 2 && w[1] == "clear") {
    wire.gap_bytes = 0;
    wire.gap_sum = wire.gap_min = wire.gap_max = 0;
    reply("ok");
    return;
  }
  const uint64_t gaps = wire.gap_bytes > 1 ? wire.gap_bytes - 1 : 0;
  reply("gaps " + std::to_string(wire.gap_bytes) + " " +
        std::to_string(gaps ? double(wire.gap_sum) / double(gaps) : 0.0) + " " +
        std::to_string(wire.gap_min) + " " + std::to_string(wire.gap_max));
}

void cmd_uart(const Words&) {
  reply("uart " + std::to_string(board_baud()) + " " + std::to_string(port_baud()) + " " +
        (speeds_match() ? "ok" : "mismatch"));
}

struct ControlCommand {
  const char* name;
  void (*run)(const Words&);
};

const ControlCommand kCommands[] = {
    {"adc", cmd_adc},     {"sig", cmd_sig},   {"din", cmd_din},     {"pwm", cmd_pwm},
    {"dout", cmd_dout},   {"state", cmd_state}, {"wait", cmd_wait}, {"time", cmd_time},
    {"cycle", cmd_cycle}, {"convs", cmd_convs}, {"flip", cmd_flip}, {"uart", cmd_uart},
    {"edge", cmd_edge},   {"drop", cmd_drop}, {"spoil", cmd_spoil}, {"slow", cmd_slow},
    {"maxbaud", cmd_maxbaud}, {"wire", cmd_wire}, {"gaps", cmd_gaps},
};

// One control command; false when it asks the emulator to end.
bool control(const std::string& line) {
  Words w = split_words(line);
  if (w.empty()) return true;
  if (w[0] == "quit") {
    reply("bye");
    return false;
  }
  for (const ControlCommand& c : kCommands) {
    if (w[0] == c.name) {
      c.run(w);
      return true;
    }
  }
  reply("error unknown command: " + w[0]);
  return true;
}

// The longest control line kept (the rest of a longer one is dropped): room
// for a table of its 200 points written with every digit.
constexpr size_t kControlLineMax = 16384;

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
    } else if (emu.control_line.size() < kControlLineMax) {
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

// Loads the firmware into a new ATmega328P; the reason on stderr when it
// cannot.
bool make_board(const std::string& elf) {
  if (access(elf.c_str(), R_OK) != 0) {
    fprintf(stderr, "boardemu: cannot read the firmware %s\n", elf.c_str());
    return false;
  }
  elf_firmware_t fw;
  memset(&fw, 0, sizeof fw);
  std::string why;
  if (boardemu::is_hex_file(elf) && !boardemu::read_hex_firmware(elf, &fw, &why)) {
    fprintf(stderr, "boardemu: %s: %s\n", elf.c_str(), why.c_str());
    return false;
  }
  if (!boardemu::is_hex_file(elf) && elf_read_firmware(elf.c_str(), &fw) != 0) {
    fprintf(stderr, "boardemu: %s is not an AVR ELF file\n", elf.c_str());
    return false;
  }
  emu.avr = avr_make_mcu_by_name("atmega328p");
  if (!emu.avr) {
    fprintf(stderr, "boardemu: simavr has no ATmega328P\n");
    return false;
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
  return true;
}

// The UART's bytes go through this program's pty bridge.
void connect_uart() {
  uint32_t flags = 0;
  avr_ioctl(emu.avr, AVR_IOCTL_UART_GET_FLAGS('0'), &flags);
  flags &= ~uint32_t(AVR_UART_FLAG_STDIO | AVR_UART_FLAG_POLL_SLEEP);
  avr_ioctl(emu.avr, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
  emu.uart_in = avr_io_getirq(emu.avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT);
  for (avr_io_t* io = emu.avr->io_port; io; io = io->next)
    if (io->irq_ioctl_get == AVR_IOCTL_UART_GETIRQ('0'))
      emu.uart = reinterpret_cast<avr_uart_t*>(io);  // its first member
  avr_irq_register_notify(avr_io_getirq(emu.avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT),
                          on_uart_output, nullptr);
  avr_irq_register_notify(avr_io_getirq(emu.avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XON),
                          on_uart_xon, nullptr);
  avr_irq_register_notify(avr_io_getirq(emu.avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XOFF),
                          on_uart_xoff, nullptr);
}

// The sensors: analog inputs fed at each conversion start, the ADC's
// Timer1 trigger, the output pins an RC input follows. Nothing wired at
// start: the inputs are open, the analog inputs at 0 V.
bool connect_sensors() {
  avr_irq_register_notify(avr_io_getirq(emu.avr, AVR_IOCTL_ADC_GETIRQ, ADC_IRQ_OUT_TRIGGER),
                          on_conversion_start, nullptr);
  // TIMER1_COMPB_vect and ADC_vect on the ATmega328P.
  constexpr uint8_t kTimer1CompareBVector = 12, kAdcVector = 21;
  int found = 0;
  for (uint8_t i = 0; i < emu.avr->interrupts.vector_count; ++i) {
    avr_int_vector_t* v = emu.avr->interrupts.vector[i];
    if (v && v->vector == kTimer1CompareBVector) {
      avr_irq_register_notify(&v->irq[AVR_INT_IRQ_PENDING], on_timer1_compare_b, nullptr);
      found |= 1;
    } else if (v && v->vector == kAdcVector) {
      avr_irq_register_notify(&v->irq[AVR_INT_IRQ_PENDING], on_conversion_end, nullptr);
      found |= 2;
    }
  }
  if (found != 3) {
    fprintf(stderr, "boardemu: no Timer1 compare-B or ADC interrupt in this simavr\n");
    return false;
  }
  for (int pin = 10; pin <= 13; ++pin) {
    boardemu::PortBit pb = boardemu::port_bit(pin);
    avr_irq_register_notify(avr_io_getirq(emu.avr, AVR_IOCTL_IOPORT_GETIRQ(pb.port), pb.bit),
                            on_output_pin, reinterpret_cast<void*>(intptr_t(pin)));
  }
  for (int pin : {2, 4, 7, 8}) {
    emu.open_pin[pin] = true;
    emu.driven_level[pin] = -1;
  }
  for (int ch = 0; ch < 6; ++ch)
    avr_raise_irq(avr_io_getirq(emu.avr, AVR_IOCTL_ADC_GETIRQ, ADC_IRQ_ADC0 + ch), 0);
  return true;
}

// Runs the board in slices kept to the wall clock until quit, the end of
// stdin, a signal or a stopped firmware.
void run_board() {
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
    flush_wire(int64_t(kSlice) * 1000000000 / kFrequency);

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
  if (!make_board(argc == 2 ? argv[1] : default_firmware(argv[0]))) return 2;
  connect_uart();
  if (!connect_sensors()) return 2;
  if (!open_pty()) {
    fprintf(stderr, "boardemu: cannot make a pseudo-terminal: %s\n", strerror(errno));
    return 2;
  }
  signal(SIGINT, on_signal);
  signal(SIGTERM, on_signal);
  signal(SIGPIPE, SIG_IGN);
  reply(ptsname(emu.master));
  run_board();
  avr_terminate(emu.avr);
  close(emu.slave);
  close(emu.master);
  return 0;
}
