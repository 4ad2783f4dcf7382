// The text encodings the program reads: the driver texts (by a slot's
// string encoding tag) and the lines of settings and language files.
#pragma once

namespace dravilo {

enum class TextEncoding {
  kLatin1,   // one byte per character, the byte's value as its Latin-1 code
  kUtf8,
  kUtf16le,  // 16-bit little-endian units
};

}  // namespace dravilo
