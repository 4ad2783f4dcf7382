// Arduino Uno pin numbers on the ATmega328P's ports and timers, as the
// emulator needs them: which port bit a pin is, and how to read a PWM
// pin's duty from the timer registers. Addresses are data-space addresses
// (I/O address + 0x20), the way simavr's avr->data is laid out.
#pragma once

#include <stdint.h>

namespace boardemu {

// Pin registers of the three ports.
constexpr uint16_t kPINB = 0x23, kDDRB = 0x24, kPORTB = 0x25;
constexpr uint16_t kPINC = 0x26, kDDRC = 0x27, kPORTC = 0x28;
constexpr uint16_t kPIND = 0x29, kDDRD = 0x2A, kPORTD = 0x2B;
// Timer control and compare registers.
constexpr uint16_t kTCCR0A = 0x44, kOCR0A = 0x47, kOCR0B = 0x48;
constexpr uint16_t kTCCR1A = 0x80, kOCR1AL = 0x88, kOCR1AH = 0x89;
constexpr uint16_t kTCCR2A = 0xB0, kOCR2B = 0xB4;

struct PortBit {
  char port;          // 'B', 'C' or 'D'
  uint8_t bit;        // 0..7
  uint16_t ddr;       // its DDRx
  uint16_t port_reg;  // its PORTx
};

// Digital pins 0..7 are PD0..PD7, 8..13 are PB0..PB5, 14..19 (A0..A5)
// are PC0..PC5.
inline PortBit port_bit(int pin) {
  if (pin < 8) return {'D', uint8_t(pin), kDDRD, kPORTD};
  if (pin < 14) return {'B', uint8_t(pin - 8), kDDRB, kPORTB};
  return {'C', uint8_t(pin - 14), kDDRC, kPORTC};
}

inline bool is_pwm_pin(int pin) { return pin == 3 || pin == 5 || pin == 6 || pin == 9; }

struct Registers {
  const uint8_t* data;
  uint8_t operator[](uint16_t addr) const { return data[addr]; }
};

// Duty 0..255 of PWM pin 3, 5, 6 or 9 (-1 for another pin). While the
// pin's compare output is connected (COMxy1 set) the duty is its compare
// register; otherwise the pin is a plain output and the duty is 0 or 255
// from its level, which is what analogWrite(pin, 0) and (pin, 255) leave.
inline int pwm_duty(const Registers& r, int pin) {
  uint16_t tccr, ocr;
  uint8_t com_bit;
  switch (pin) {
    case 3: tccr = kTCCR2A; com_bit = 5; ocr = kOCR2B; break;  // OC2B, COM2B1
    case 5: tccr = kTCCR0A; com_bit = 5; ocr = kOCR0B; break;  // OC0B, COM0B1
    case 6: tccr = kTCCR0A; com_bit = 7; ocr = kOCR0A; break;  // OC0A, COM0A1
    case 9: tccr = kTCCR1A; com_bit = 7; ocr = kOCR1AL; break; // OC1A, COM1A1
    default: return -1;
  }
  if (r[tccr] & (1u << com_bit)) {
    int v = r[ocr];
    if (pin == 9) v |= r[kOCR1AH] << 8;
    return v > 255 ? 255 : v;
  }
  PortBit pb = port_bit(pin);
  bool out = r[pb.ddr] & (1u << pb.bit);
  bool high = r[pb.port_reg] & (1u << pb.bit);
  return out && high ? 255 : 0;
}

}  // namespace boardemu
