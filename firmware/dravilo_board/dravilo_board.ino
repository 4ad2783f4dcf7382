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
// The command parser is in protocol.h, shared with the unit tests that run
// on the computer.
#include <avr/sleep.h>

#include "protocol.h"

static board::LineReader reader;

void setup() {
  for (uint8_t i = 0; i < 4; ++i) {
    pinMode(board::kDigitalInputs[i], INPUT_PULLUP);
    digitalWrite(board::kDigitalOutputs[i], LOW);
    pinMode(board::kDigitalOutputs[i], OUTPUT);
    digitalWrite(board::kPwmOutputs[i], LOW);
    pinMode(board::kPwmOutputs[i], OUTPUT);
  }
  Serial.begin(9600);
}

static void run(const board::Action& a) {
  switch (a.kind) {
    case board::kAnalogRead:
      Serial.print(analogRead(A0 + a.pin));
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
  while (Serial.available() > 0) {
    run(reader.feed(static_cast<char>(Serial.read())));
  }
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
