// Saving a file so that it is either replaced whole or left untouched: the
// data goes to a temporary file in the target's folder, is flushed to disk,
// and is then renamed over the target. Used by every save of the program.
#pragma once

#include <string>

namespace dravilo {

// Writes `data` to `path` atomically. On failure the old file (if any) is
// unchanged, no temporary file is left behind, and `error` (when given)
// receives a readable reason such as "Permission denied".
bool write_file_atomically(const std::string& path, const std::string& data,
                           std::string* error = nullptr);

}  // namespace dravilo
