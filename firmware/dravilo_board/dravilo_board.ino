// Dravilo board firmware for an Arduino Uno or Nano (ATmega328P, 16 MHz).
//
// Open this file in the Arduino IDE, choose the board (Arduino Uno, or
// Arduino Nano with the ATmega328P processor) and its port, then Upload.
// Dravilo's Arduino driver then talks to the board at 9600 baud, 8N1.
//
// Pins
//   A0..A5        analog inputs, read with "EA0".."EA5" (0..1023 for 0..5 V)
//   2, 4, 7, 8    digital inputs with the internal pull-up: an open input
//                 reads 1, a switch to GND reads 0 when closed
//   3, 5, 6, 9    PWM outputs (analogWrite 0..255), start at 0
//   10..13        digital outputs, start low; 13 is the board's LED
//   0, 1          the serial line to the computer: never touched
//
// Captures (capture.h) take Timer1 while they run: pin 9's PWM pauses
// (the pin stays low) and comes back with its duty when the capture ends;
// pin 10 (OC1B) stays a plain output.
//
// The command parsers are in protocol.h and capture.h, shared with the
// unit tests that run on the computer.
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>

#include "capture.h"
#include "protocol.h"

static capture::Reader reader;

// ---------------------------------------------------------------------
// Captures. Timer1 runs in CTC mode with 0.5 µs ticks; its compare match B
// starts each conversion through the ADC's auto-trigger (ADTS = 101), so
// the sampling instants are the timer's own, whatever the CPU is doing.
// The ADC holds its input 2 ADC clocks (and 3 cycles of synchronisation)
// after the trigger: that is a sample's instant (an auto-triggered
// conversion resets the ADC's prescaler at its trigger). The auto-trigger starts on the rising edge of
// OCF1B, so the flag must be cleared between two samples: the compare-B
// interrupt does it (the chip clears the flag as it enters it). It has the
// highest priority of the interrupts in use, so it runs at most one
// interrupt late; it also chooses the input of the next conversion, one
// ADC clock after this one started (from then on the chip holds this
// conversion's input), so that a late conversion-complete interrupt (the
// serial port's and the millisecond clock's before it) can never leave
// the next conversion on the input before. The conversion-complete
// interrupt stores the result.
namespace cap {

capture::Settings s;
union Buffer {
  uint16_t w[capture::kBufferBytes / 2];
  uint8_t b[capture::kBufferBytes];
} buf;
volatile char state = 'I';
volatile uint16_t pos;        // next ring position to write
volatile uint16_t stored;     // samples in the ring (up to total)
volatile uint16_t remaining;  // conversions still to take after the trigger
volatile uint16_t start;      // ring position of block sample 0
volatile uint32_t waited;     // conversions since arming
uint32_t timeout_conversions;
uint8_t next_input;           // index into s.channels of the next result
uint8_t mux_input;            // index into s.channels of the next conversion
uint8_t adc_div;              // the ADC clock's divider: 16, 32, 64 or 128
bool timed_out;               // started by the time-out, not by an edge
uint16_t previous;            // the trigger input's last sample (10-bit)
bool have_previous;
volatile uint16_t latest[board::kAnalogInputs];  // for EA while capturing
uint8_t admux_base;
uint8_t saved_tccr1a, saved_tccr1b, saved_timsk1;
uint16_t saved_ocr1a;
int16_t pending_pwm9 = -1;    // SA9 that came during a capture
// A streamed capture: the ring's samples leave in frames as they come.
bool streaming;               // "CF" (until its end line is sent)
uint32_t stream_total;        // samples in all to take, 0xFFFFFFFF: until "CX"
volatile uint32_t produced;   // samples of the stream in the ring so far
uint16_t ring_total;          // s.total(), for the stream's short path
// GPIOR0 (a register the interrupts can test without touching SREG):
// bit 0 several inputs (the compare-B interrupt chooses the next), bit 1
// streaming after the trigger (the conversion-complete interrupt's short
// path). With neither, both interrupts cost a dozen cycles.
const uint8_t kSeveralInputs = _BV(0), kStreamPath = _BV(1);

bool running() { return state == 'A' || state == 'C'; }

uint16_t sample(uint16_t j) {
  uint16_t total = s.total();
  uint16_t i = static_cast<uint16_t>(start + j);
  if (i >= total) i = static_cast<uint16_t>(i - total);
  return s.bits == 10 ? buf.w[i] : buf.b[i];
}

void set_output() {
  if (!s.out_pin) return;
  uint8_t bit = static_cast<uint8_t>(_BV(s.out_pin - 8));  // pins 10..13 are PB2..PB5
  if (s.out_level)
    PORTB |= bit;
  else
    PORTB &= static_cast<uint8_t>(~bit);
}

// Timer1 and the ADC back as the Arduino core left them.
void stop_hardware() {
  TCCR1B = 0;
  TIMSK1 = saved_timsk1;
  ADCSRA = _BV(ADEN) | _BV(ADIF) | _BV(ADPS2) | _BV(ADPS1) | _BV(ADPS0);
  ADCSRB = 0;
  TCCR1A = saved_tccr1a;
  OCR1A = saved_ocr1a;
  TCNT1 = 0;
  TCCR1B = saved_tccr1b;
}

void finish() {
  state = timed_out ? 'T' : 'D';
  GPIOR0 &= static_cast<uint8_t>(~kStreamPath);
  stop_hardware();
}

// In a stream: one more sample from block sample 0 on; the end at the count.
inline void streamed_one() {
  uint32_t p = produced + 1;
  produced = p;
  if (p >= stream_total) finish();
}

// Called with the set that holds the trigger sample; k is the index in
// the set of the sample just stored at ring position here.
void trigger(uint16_t here, uint8_t k, bool by_timeout) {
  uint16_t total = s.total();
  uint16_t n = s.nchannels;
  int32_t set_start = static_cast<int32_t>(here) - k;
  int32_t first = set_start - static_cast<int32_t>(s.pre) * n;
  while (first < 0) first += total;
  start = static_cast<uint16_t>(first);
  timed_out = by_timeout;
  state = 'C';
  set_output();
  if (streaming) {
    produced = static_cast<uint32_t>(s.pre) * n + k + 1;
    if (produced >= stream_total) {
      finish();
      return;
    }
    // From now on the main loop takes the results: an interrupt's entry
    // and exit cost more than the line can spare at 26 µs.
    return;
  }
  remaining = static_cast<uint16_t>((s.count - s.pre) * n - (k + 1));
  if (remaining == 0) finish();
}

}  // namespace cap

// Waits one ADC clock (the interrupt's own entry takes part of it).
static inline void one_adc_clock() {
  switch (cap::adc_div) {
    case 16: break;
    case 32: __builtin_avr_delay_cycles(16); break;
    case 64: __builtin_avr_delay_cycles(48); break;
    default: __builtin_avr_delay_cycles(112); break;
  }
}

// Entering it clears OCF1B: the next match starts the next conversion.
// With several inputs, the next one is chosen (__vector_next_input), once the
// conversion just started holds its own; with one, nothing more.
extern "C" void __vector_next_input() __attribute__((signal, used));
ISR(TIMER1_COMPB_vect, ISR_NAKED) {
  asm volatile(
      "sbis %0, 0\n\t"
      "reti\n\t"
      "jmp __vector_next_input\n\t" ::"I"(_SFR_IO_ADDR(GPIOR0)));
}

extern "C" void __vector_next_input() {
  using namespace cap;
  one_adc_clock();
  uint8_t m = static_cast<uint8_t>(mux_input + 1 == s.nchannels ? 0 : mux_input + 1);
  mux_input = m;
  ADMUX = static_cast<uint8_t>(admux_base | s.channels[m]);
}

// The conversion-complete interrupt: while streaming after the trigger,
// its short path (__vector_stream_sample) only stores the sample, so that the
// line has the time; otherwise every sample's work (__vector_adc_sample).
extern "C" void __vector_stream_sample() __attribute__((signal, used));
extern "C" void __vector_adc_sample() __attribute__((signal, used));
ISR(ADC_vect, ISR_NAKED) {
  asm volatile(
      "sbic %0, 1\n\t"
      "jmp __vector_stream_sample\n\t"
      "jmp __vector_adc_sample\n\t" ::"I"(_SFR_IO_ADDR(GPIOR0)));
}

extern "C" void __vector_stream_sample() {
  using namespace cap;
  uint16_t here = pos;
  if (s.bits == 10)
    buf.w[here] = ADC;
  else
    buf.b[here] = ADCH;
  uint16_t next = static_cast<uint16_t>(here + 1);
  pos = next == ring_total ? 0 : next;
  uint32_t p = produced + 1;
  produced = p;
  if (p >= stream_total) finish();
}

extern "C" void __vector_adc_sample() {
  using namespace cap;
  uint16_t v = s.bits == 10 ? ADC : ADCH;
  uint8_t k = next_input;
  next_input = static_cast<uint8_t>(k + 1 == s.nchannels ? 0 : k + 1);
  uint16_t v10 = s.bits == 10 ? v : static_cast<uint16_t>(v << 2);
  latest[s.channels[k]] = v10;

  uint16_t here = pos;
  if (s.bits == 10)
    buf.w[here] = v;
  else
    buf.b[here] = static_cast<uint8_t>(v);
  uint16_t next = static_cast<uint16_t>(here + 1);
  pos = next == s.total() ? 0 : next;
  if (stored < s.total()) ++stored;

  if (state == 'A') {
    ++waited;
    // The pre-trigger sets must be full before an edge counts.
    bool filled = stored >= static_cast<uint16_t>(s.pre * s.nchannels + k + 1);
    if (k == s.trigger && filled) {
      bool edge = have_previous &&
                  (s.edge == capture::kEdgeRising ? previous < s.level && v10 >= s.level
                                                  : previous > s.level && v10 <= s.level);
      if (edge)
        trigger(here, k, false);
      else if (timeout_conversions && waited >= timeout_conversions)
        trigger(here, k, true);
    }
    if (k == s.trigger) {
      previous = v10;
      have_previous = true;
    }
    return;
  }
  if (state != 'C') return;
  if (streaming)
    streamed_one();
  else if (--remaining == 0)
    finish();
}

// Sets the pin of the output at the trigger exactly at sample 0's instant:
// the compare match (its flag, with interrupts off) starts the conversion,
// whose input is held 2 ADC clocks and 3 cycles later. The pin moves
// within a few cycles of that instant.
static void output_at_first_sample() {
  uint8_t bit = static_cast<uint8_t>(_BV(cap::s.out_pin - 8));  // pins 10..13 are PB2..PB5
  uint8_t port = cap::s.out_level ? static_cast<uint8_t>(PORTB | bit)
                                  : static_cast<uint8_t>(PORTB & ~bit);
  while (!(TIFR1 & _BV(OCF1B))) {
  }
  // 2 ADC clocks and 3 cycles (35 to 259 cycles) less the 24 or so from
  // the match to the store (measured in the emulator: the flag's loop,
  // its exit, the store).
  switch (cap::adc_div) {
    case 16: __builtin_avr_delay_cycles(11); break;
    case 32: __builtin_avr_delay_cycles(43); break;
    case 64: __builtin_avr_delay_cycles(107); break;
    default: __builtin_avr_delay_cycles(235); break;
  }
  PORTB = port;
}

static uint8_t adc_prescaler_bits(const capture::Settings& s) {
  // An auto-triggered conversion takes 13.5 ADC clocks; leave room for the
  // interrupt before the next trigger. 10-bit samples use 250 kHz or less.
  static const uint8_t bits[] = {7, 6, 5, 4};  // 128, 64, 32, 16
  static const uint8_t div[] = {128, 64, 32, 16};
  for (uint8_t i = 0; i < 4; ++i) {
    if (s.bits == 10 && div[i] < 64) break;
    // 13.5 clocks of div/16 µs, plus 6 µs for the interrupt
    uint32_t need = (27u * div[i]) / 32u + 6u;
    if (need <= s.interval) return bits[i];
  }
  return s.bits == 10 ? 6 : 4;
}

static void arm(const capture::Settings& settings, uint32_t streamed = 0, bool stream = false) {
  using namespace cap;
  streaming = stream;
  GPIOR0 = settings.nchannels > 1 ? kSeveralInputs : 0;
  // (0 for a block: "CS" then counts the block's samples.)
  stream_total = !stream ? 0 : streamed ? streamed * settings.nchannels : 0xFFFFFFFFu;
  produced = 0;
  ring_total = settings.total();
  if (running()) stop_hardware();
  else {
    saved_tccr1a = TCCR1A;
    saved_tccr1b = TCCR1B;
    saved_ocr1a = OCR1A;
    saved_timsk1 = TIMSK1;
  }
  TCCR1B = 0;
  s = settings;
  pos = 0;
  stored = 0;
  start = 0;
  waited = 0;
  timed_out = false;
  next_input = 0;
  mux_input = 0;
  have_previous = false;
  timeout_conversions = static_cast<uint32_t>(s.timeout_ms) * 1000u / s.interval;
  if (s.timeout_ms && timeout_conversions == 0) timeout_conversions = 1;
  admux_base = static_cast<uint8_t>(_BV(REFS0) | (s.bits == 8 ? _BV(ADLAR) : 0));

  TCCR1A = 0;
  TCNT1 = 0;
  OCR1A = static_cast<uint16_t>(2u * s.interval - 1u);
  OCR1B = 1;  // the first sample one or two timer ticks (about 1 µs) after the start
  TIFR1 = _BV(OCF1A) | _BV(OCF1B) | _BV(TOV1);
  TIMSK1 = static_cast<uint8_t>(saved_timsk1 | _BV(OCIE1B));
  ADMUX = static_cast<uint8_t>(admux_base | s.channels[0]);
  ADCSRB = _BV(ADTS2) | _BV(ADTS0);  // Timer1 compare match B
  uint8_t ps = adc_prescaler_bits(s);
  adc_div = static_cast<uint8_t>(1u << ps);
  ADCSRA = static_cast<uint8_t>(_BV(ADEN) | _BV(ADATE) | _BV(ADIF) | _BV(ADIE) | ps);
  if (s.edge == capture::kEdgeNone) {
    remaining = s.total();
    state = 'C';
    if (stream) GPIOR0 |= kStreamPath;
    // The timer from a reset prescaler, then the output at sample 0's
    // instant, interrupts off meanwhile (at most 13 µs). (The reset costs
    // the millisecond clock of Timer0 at most a few µs.)
    uint8_t sreg = SREG;
    cli();
    GTCCR = _BV(PSRSYNC);
    TCCR1B = _BV(WGM12) | _BV(CS11);
    if (s.out_pin) output_at_first_sample();
    SREG = sreg;
  } else {
    remaining = 0;
    state = 'A';
    TCCR1B = _BV(WGM12) | _BV(CS11);
  }
}

static void abort_capture() {
  if (cap::running()) cap::stop_hardware();
  if (cap::state != 'I') cap::state = 'X';
}

// After a capture: an SA9 that came meanwhile takes effect now.
static void after_capture() {
  if (!cap::running() && cap::pending_pwm9 >= 0) {
    analogWrite(9, cap::pending_pwm9);
    cap::pending_pwm9 = -1;
  }
}

static void answer_number_line(const char* head, uint32_t v) {
  Serial.print(head);
  Serial.print(v);
  Serial.print(board::kLineEnd);
}

static uint16_t block_samples() {
  return cap::state == 'D' || cap::state == 'T' ? cap::s.total() : 0;
}

static void send_line(uint16_t k) {
  char line[capture::kMaxDataLine];
  uint8_t n = capture::data_line(k, block_samples(), cap::sample, line);
  Serial.write(reinterpret_cast<const uint8_t*>(line), n);
  Serial.print(board::kLineEnd);
}

// ---------------------------------------------------------------------
// The line speed. 115200 holds only when a command line arrives within a
// second of the switch; otherwise the board goes back to 9600, where the
// driver looks for it.
static bool speed_unconfirmed = false;
static unsigned long speed_since;

static void set_speed(uint32_t baud) {
  Serial.flush();
  Serial.end();
  Serial.begin(baud);
  reader = capture::Reader();
  speed_unconfirmed = baud != 9600;
  speed_since = millis();
}

// ---------------------------------------------------------------------
// The stream. The samples go out in frames (capture.h) straight through
// the UART's data register, from the main loop, a byte whenever the
// register is free; between two bytes the next four samples are packed.
// The serial port's receive interrupt still runs (for "CX"); its transmit
// interrupt is idle (nothing goes through Serial meanwhile). A frame whose
// samples the ring has already overwritten (a line too slow for the
// rate) is not sent: its number is skipped, so that the computer knows
// how many samples it lost, and where.
namespace out {
uint8_t frame[44];
uint8_t len;        // bytes of the frame packed so far
uint8_t sent;       // bytes of it sent
uint8_t sum;
uint8_t number;     // of the next frame
uint32_t consumed;  // stream samples taken into frames
uint16_t rd;        // ring position of the next one
bool ended;         // the end line is sent: the stream is over
}  // namespace out

static void stream_begin() {
  out::len = out::sent = 0;
  out::number = 0;
  out::consumed = 0;
  out::rd = 0;
  out::ended = false;
}

static uint16_t ring_sample() {
  uint16_t i = out::rd;
  uint16_t v = cap::s.bits == 10 ? cap::buf.w[i] : cap::buf.b[i];
  uint16_t next = static_cast<uint16_t>(i + 1);
  out::rd = next == cap::ring_total ? 0 : next;
  ++out::consumed;
  return v;
}

static uint32_t produced_now() {
  uint8_t sreg = SREG;
  cli();
  uint32_t p = cap::produced;
  SREG = sreg;
  return p;
}

// One step of the stream: a byte out, or four samples packed, or the next
// frame begun, or the end line.
static void stream_pump() {
  using namespace out;
  // A byte out whenever the register is free, then one short piece of
  // work, so that the next byte never waits long.
  if (sent < len && (UCSR0A & _BV(UDRE0))) UDR0 = frame[sent++];
  const uint8_t bytes = capture::frame_bytes(cap::s.bits);
  if (len == 0 || (sent == len && len == bytes)) {
    // The next frame, once its 32 samples are in (or the last, fewer).
    if (cap::state != 'C' && cap::state != 'D' && cap::state != 'T') return;  // armed
    uint32_t p = produced_now();
    bool over = !cap::running();
    uint32_t have = p - consumed;
    if (have == 0 && over) {
      if (sent < len) return;
      if (!(UCSR0A & _BV(UDRE0))) return;
      Serial.print(F("CF E "));
      Serial.print(consumed);
      Serial.print(board::kLineEnd);
      Serial.flush();
      cap::streaming = false;
      ended = true;
      return;
    }
    if (have < capture::kFrameSamples && !over) return;
    if (consumed == 0) rd = cap::start;
    // Samples the ring may no longer hold by the time they are packed
    // (more than half of it waiting): their frames are skipped.
    uint16_t total = cap::ring_total;
    while (p - consumed > static_cast<uint32_t>(total / 2)) {
      consumed += capture::kFrameSamples;
      rd = static_cast<uint16_t>(rd + capture::kFrameSamples);
      if (rd >= total) rd = static_cast<uint16_t>(rd - total);
      ++number;
    }
    frame[0] = capture::kFrameSync;
    frame[1] = number;
    sum = number;
    ++number;
    len = 2;
    sent = 0;
    return;
  }
  if (len < bytes - 1) {
    // The next samples; past the stream's end, zeros. 8 bits: one; 10
    // bits: four, in five bytes.
    uint32_t p = produced_now();
    if (cap::s.bits == 8) {
      uint8_t v = consumed < p ? static_cast<uint8_t>(ring_sample()) : 0;
      frame[len++] = v;
      sum = static_cast<uint8_t>(sum + v);
    } else {
      uint8_t top = 0;
      for (uint8_t i = 0; i < 4; ++i) {
        uint16_t v = consumed < p ? ring_sample() : 0;
        uint8_t low = static_cast<uint8_t>(v);
        frame[len++] = low;
        sum = static_cast<uint8_t>(sum + low);
        top = static_cast<uint8_t>(top | ((v >> 8) & 3) << (2 * i));
      }
      frame[len++] = top;
      sum = static_cast<uint8_t>(sum + top);
    }
    if (len == bytes - 1) frame[len++] = sum;
  }
}

static void run_capture(const capture::Command& c) {
  switch (c.kind) {
    case capture::kInfo:
      Serial.print(F("CI 2 6 1024 104 26 1000000"));
      Serial.print(board::kLineEnd);
      break;
    case capture::kArm:
      if (c.error == capture::kArmOk) arm(c.arm);
      answer_number_line("CA ", c.error);
      break;
    case capture::kState: {
      uint8_t sreg = SREG;
      cli();
      char st = cap::state;
      uint32_t count = cap::stored;
      if (st == 'C') count = static_cast<uint16_t>(cap::s.total() - cap::remaining);
      if (st == 'D' || st == 'T') count = cap::stream_total ? cap::produced : cap::s.total();
      if (st == 'I' || st == 'X') count = 0;
      SREG = sreg;
      Serial.print(F("CS "));
      Serial.print(st);
      answer_number_line(" ", count);
      break;
    }
    case capture::kAbort:
      abort_capture();
      answer_number_line("CX ", 0);
      break;
    case capture::kSendAll: {
      uint16_t lines = capture::line_count(block_samples());
      for (uint16_t k = 0; k < lines; ++k) send_line(k);
      answer_number_line("CE ", lines);
      break;
    }
    case capture::kSendLine: {
      uint16_t lines = capture::line_count(block_samples());
      if (c.line < lines)
        send_line(c.line);
      else
        answer_number_line("CE ", lines);
      break;
    }
    case capture::kBaud:
      answer_number_line("CB ", c.baud);
      set_speed(c.baud);
      break;
    case capture::kStream:
      answer_number_line("CF ", c.error);
      if (c.error == capture::kArmOk) {
        // The answer has left before the first frame.
        Serial.flush();
        stream_begin();
        arm(c.arm, c.stream_count, true);
      }
      break;
    case capture::kNotCapture:
    case capture::kMalformed:
      break;
  }
}

void setup() {
  for (uint8_t i = 0; i < 4; ++i) {
    pinMode(board::kDigitalInputs[i], INPUT_PULLUP);
    digitalWrite(board::kDigitalOutputs[i], LOW);
    pinMode(board::kDigitalOutputs[i], OUTPUT);
    digitalWrite(board::kPwmOutputs[i], LOW);
    pinMode(board::kPwmOutputs[i], OUTPUT);
  }
  Serial.begin(9600);
  // The first conversion after the ADC is switched on takes 25 ADC clocks
  // instead of 13: spend it now, not on a capture's second sample (at
  // 26 µs it would miss the next trigger).
  analogRead(A0);
}

static void run(const board::Action& a) {
  switch (a.kind) {
    case board::kAnalogRead:
      // While a capture holds the ADC, the input's latest sample (0 when
      // it is not captured).
      if (cap::running()) {
        uint8_t sreg = SREG;
        cli();
        uint16_t v = cap::latest[a.pin];
        SREG = sreg;
        Serial.print(v);
      } else {
        Serial.print(analogRead(A0 + a.pin));
      }
      Serial.print(board::kLineEnd);
      break;
    case board::kAnalogZero:
      Serial.print('0');
      Serial.print(board::kLineEnd);
      break;
    case board::kDigitalRead:
      Serial.write(static_cast<uint8_t>(digitalRead(a.pin) == HIGH ? 1 : 0));
      break;
    case board::kDigitalZero:
      Serial.write(static_cast<uint8_t>(0));
      break;
    case board::kPwmWrite:
      if (a.pin == 9 && cap::running())
        cap::pending_pwm9 = a.value;  // Timer1 is the capture's for now
      else
        analogWrite(a.pin, a.value);
      break;
    case board::kDigitalWrite:
      digitalWrite(a.pin, a.value ? HIGH : LOW);
      break;
    case board::kNone:
      break;
  }
}

void loop() {
  if (cap::streaming) {
    // Only "CX" is heard while streaming: it ends the stream. (Looked
    // for every 64 steps: the line's bytes need the time.)
    uint8_t step = 0;
    while (cap::streaming) {
      stream_pump();
      if ((++step & 63) == 0 && Serial.available() > 0) {
        capture::Line line = reader.feed(static_cast<char>(Serial.read()));
        if (line.complete && line.capture.kind == capture::kAbort && cap::running()) {
          uint8_t sreg = SREG;
          cli();
          if (cap::state == 'A') {
            abort_capture();
            cap::streaming = false;
          } else {
            cap::finish();
          }
          SREG = sreg;
          if (!cap::streaming) answer_number_line("CX ", 0);
        }
      }
    }
    after_capture();
    return;
  }
  while (Serial.available() > 0) {
    capture::Line line = reader.feed(static_cast<char>(Serial.read()));
    if (!line.complete) continue;
    bool known = line.action.kind != board::kNone ||
                 (line.capture.kind != capture::kNotCapture &&
                  line.capture.kind != capture::kMalformed);
    if (known && !(line.capture.kind == capture::kBaud)) speed_unconfirmed = false;
    run(line.action);
    run_capture(line.capture);
  }
  if (speed_unconfirmed && millis() - speed_since > 1000) set_speed(9600);
  after_capture();
  // Nothing to do: idle until the next interrupt (a received byte, a byte
  // sent, the millisecond timer). Timers, PWM, the ADC and the serial port
  // keep running in idle mode. Interrupts are off while checking, and the
  // instruction after sei() always runs before any interrupt, so a byte
  // that comes in between still wakes the board at once.
  cli();
  if (Serial.available() == 0) {
    set_sleep_mode(SLEEP_MODE_IDLE);
    sleep_enable();
    sei();
    sleep_cpu();
    sleep_disable();
  }
  sei();
}
