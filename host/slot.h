// The slot records of the program state: which driver each of the four
// slots has loaded, which channel it uses and how its texts are decoded.
// What is made of a slot's readings (its formula, its unit) is the
// quantity's (feed/quantity.h), not the slot's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/text_encoding.h"

namespace dravilo {

struct LoadedDriver;  // host/host.h

// P, A and S read one input channel each; SA sets one analog output.
enum SlotId { SLOT_P = 0, SLOT_A = 1, SLOT_S = 2, SLOT_SA = 3 };
constexpr int kSlotCount = 4;

// A slot's string encoding tag: the number a load derives from the
// driver's file name. 9 and 2 name 16-bit and UTF-8 texts; 8, and every
// other value (the initial 0 too), 8-bit Latin-1 texts.
constexpr int32_t ENCODING_LATIN1 = 8;
constexpr int32_t ENCODING_UTF8 = 2;
constexpr int32_t ENCODING_UTF16 = 9;

// The encoding a tag stands for.
constexpr TextEncoding encoding_of_tag(int32_t tag) {
  return tag == ENCODING_UTF16 ? TextEncoding::kUtf16le
         : tag == ENCODING_UTF8 ? TextEncoding::kUtf8
                                : TextEncoding::kLatin1;
}

struct Slot {
  std::string driver_file;    // path last chosen for the slot (UTF-8)
  void* handle = nullptr;     // the opened library, nullptr = none
  bool loaded = false;        // the last load opened a library
  int32_t channel = -1;       // every negative value means no channel
  int32_t encoding = 0;       // set at each load
  // The library's bound functions, made by the host when it first opened
  // the library and never changed after: a copy of the record (the
  // engine's plan) calls the driver without asking the host for anything.
  std::shared_ptr<const LoadedDriver> driver;

  // Only slots in use are read, written and recorded by the tick.
  bool in_use() const { return loaded && channel >= 0; }
};

struct Slots {
  Slot slot[kSlotCount];
  bool calibration_available = false;  // slot P's driver exports calibration
  Slot& operator[](SlotId id) { return slot[id]; }
  const Slot& operator[](SlotId id) const { return slot[id]; }
};

}  // namespace dravilo
