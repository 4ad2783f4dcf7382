// Reading a whole file into memory, for the settings, language, measurement
// and lesson files. Only regular files are read, and only up to a size
// given by the caller: a device (/dev/zero), a pipe or a file that grows
// without end is never read until memory runs out.
#pragma once

#include <cstddef>
#include <string>

namespace dravilo {

enum class ReadResult {
  ok,
  cannot_open,  // the empty path, a missing file, no right to read it
  not_regular,  // a folder, a device, a pipe, a socket
  too_large,    // more than the limit (also when it grew while being read)
  failed,       // a read error
};

// The whole content of the regular file at `path`, when it holds at most
// `max_bytes` bytes. Anything but ReadResult::ok leaves `bytes` as it was,
// so that a failed read never leaves part of a file behind. Opening never
// blocks (a FIFO is refused, not waited on) and never makes a terminal the
// controlling one.
ReadResult read_regular_file(const std::string& path, size_t max_bytes, std::string& bytes);

// read_regular_file without a size limit: false for anything but ok.
bool read_whole_file(const std::string& path, std::string& bytes);

}  // namespace dravilo
