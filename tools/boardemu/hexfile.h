// Intel HEX firmware images for the board emulator: a compiled sketch as
// the Arduino IDE (and other tools) ship it, loaded into simavr's firmware
// record the way an ELF file is, so that boardemu runs a .hex as it runs
// an .elf.
#pragma once

#include <string>

extern "C" {
#include <sim_elf.h>
}

namespace boardemu {

// Whether `path` names an Intel HEX file (it ends in ".hex", any case).
bool is_hex_file(const std::string& path);

// Reads the Intel HEX file `path` into `fw` (flash image from address 0,
// its size the highest address written): data records (00), end of file
// (01), extended segment (02) and linear (04) addresses; start records (03,
// 05) are read and ignored. Every record's check sum is verified. False,
// with the reason in `why` ("line 12: bad check sum"), for a file that
// does not open, a malformed record, a bad check sum, no end record, or an
// image larger than the ATmega328P's 32 KiB of flash.
bool read_hex_firmware(const std::string& path, elf_firmware_t* fw, std::string* why);

}  // namespace boardemu
