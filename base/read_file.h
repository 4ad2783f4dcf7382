// Reading a whole file into memory, for the settings, language and
// measurement files.
#pragma once

#include <string>

namespace dravilo {

// The whole content of the file at `path`, byte for byte. False when the
// path is empty or the file cannot be opened or read to its end (a folder,
// a read error); `bytes` is then left as it was, so that a failed read
// never leaves part of a file behind.
bool read_whole_file(const std::string& path, std::string& bytes);

}  // namespace dravilo
