// Intel HEX firmware images for the board emulator (see hexfile.h).
#include "tools/boardemu/hexfile.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace boardemu {

namespace {

constexpr uint32_t kFlashSize = 32 * 1024;

// Gives -1 for a character that is not a hexadecimal digit, so callers must test the result before
// they shift it into a byte.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool is_hex_file(const std::string& path) {
  // Without this test a path such as "a.c" would make size() - 4 wrap around, and substr would
  // throw.
  if (path.size() < 4) return false;
  std::string end = path.substr(path.size() - 4);
  for (char& c : end) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return end == ".hex";
}

// Builds the image in a local vector and touches fw only after the whole file has passed, so a
// rejected file leaves fw as it was.
bool read_hex_firmware(const std::string& path, elf_firmware_t* fw, std::string* why) {
  std::ifstream in(path);
  if (!in) {
    *why = "cannot open " + path;
    return false;
  }
  std::vector<uint8_t> flash;
  // Holds from one address record to the next and is added to the 16-bit offset of each data
  // record in between.
  uint32_t base = 0;
  bool ended = false;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string where = "line " + std::to_string(number) + ": ";
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty()) continue;
    if (ended) {
      *why = where + "a record after the end record";
      return false;
    }
    // The shortest record is the colon and five bytes, 11 characters, and whole bytes after a
    // colon make the length odd.
    if (line[0] != ':' || line.size() < 11 || line.size() % 2 == 0) {
      *why = where + "not a record";
      return false;
    }
    std::vector<uint8_t> bytes;
    for (size_t i = 1; i + 1 < line.size(); i += 2) {
      int hi = hex_digit(line[i]), lo = hex_digit(line[i + 1]);
      if (hi < 0 || lo < 0) {
        *why = where + "not a hexadecimal digit";
        return false;
      }
      bytes.push_back(uint8_t(hi << 4 | lo));
    }
    uint8_t sum = 0;
    // The last byte brings the total to 0 modulo 256: in ":00000001FF", 0x01 + 0xFF = 0x100, which
    // leaves 0.
    for (uint8_t b : bytes) sum = uint8_t(sum + b);
    if (sum != 0) {
      *why = where + "bad check sum";
      return false;
    }
    size_t count = bytes[0];
    // Count, two address bytes, type and check sum make the five; the data reads below rely on
    // this match.
    if (bytes.size() != count + 5) {
      *why = where + "wrong length";
      return false;
    }
    uint32_t offset = uint32_t(bytes[1]) << 8 | bytes[2];
    const uint8_t* data = bytes.data() + 4;
    switch (bytes[3]) {
      case 0x00: {
        uint32_t at = base + offset;
        if (at + count > kFlashSize) {
          *why = where + "beyond the 32 KiB of flash";
          return false;
        }
        // Records may come in any order; gaps between them read 0xFF, like erased flash.
        if (flash.size() < at + count) flash.resize(at + count, 0xFF);
        std::memcpy(flash.data() + at, data, count);
        break;
      }
      case 0x01: ended = true; break;
      case 0x02:
      case 0x04:
        if (count != 2) {
          *why = where + "wrong address record";
          return false;
        }
        // Data 01 00 gives 0x1000 in an 02 record (0x0100 << 4) and 0x1000000 in an 04 record.
        base = (uint32_t(data[0]) << 8 | data[1]) << (bytes[3] == 0x02 ? 4 : 16);
        break;
      case 0x03:
      case 0x05: break;
      default: *why = where + "unknown record type"; return false;
    }
  }
  // Catches a file cut off between two lines, where each remaining record is still valid.
  if (!ended) {
    *why = "no end record";
    return false;
  }
  if (flash.empty()) {
    *why = "no data";
    return false;
  }
  std::memset(fw, 0, sizeof *fw);
  // The caller owns this block once the function returns true; nothing here frees it.
  fw->flash = static_cast<uint8_t*>(std::malloc(flash.size()));
  if (!fw->flash) {
    *why = "out of memory";
    return false;
  }
  std::memcpy(fw->flash, flash.data(), flash.size());
  fw->flashsize = uint32_t(flash.size());
  fw->flashbase = 0;
  return true;
}

}  // namespace boardemu
