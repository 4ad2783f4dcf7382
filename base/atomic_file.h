// Saving a file so that it is either replaced whole or left untouched: the
// data goes to a temporary file in the target's folder, is flushed to disk,
// and is then renamed over the target, and the folder is flushed too, so
// that the new name survives a power cut. Used by every save of the
// program.
#pragma once

#include <sys/types.h>

#include <string>

namespace dravilo {

// Writes `data` to `path` atomically. On failure the old file (if any) is
// unchanged, no temporary file is left behind, and `error` (when given)
// receives a readable reason such as "Permission denied".
bool write_file_atomically(const std::string& path, const std::string& data,
                           std::string* error = nullptr);
// The same for `size` bytes at `data`.
bool write_file_atomically(const std::string& path, const void* data, size_t size,
                           std::string* error = nullptr);

// Saves cut short. A program killed in the middle of a save leaves its
// temporary file (hidden, beside the target) behind. When a registry file
// is set, every temporary file is noted in it when it is made and held
// locked (flock) until it is renamed or removed; at the next start
// remove_interrupted_saves() removes the noted files that nobody holds any
// more (a save of another running program is left alone) and forgets them.
// `registry` empty: nothing is noted. Set once at start.
void set_save_registry(const std::string& registry);
// Returns how many files it removed.
size_t remove_interrupted_saves(const std::string& registry);

// The temporary file of an atomic save, for a writer that makes the file
// itself (a library that opens it by name). It is made beside the target
// and gets the target's mode on commit (a new target: 0666 less the umask,
// as open() would give it). Unless committed it is removed on destruction.
class ReplacementFile {
 public:
  explicit ReplacementFile(const std::string& target);
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // False when the temporary file could not be made; error() says why.
  bool ok() const { return !tmp_.empty(); }
  const std::string& path() const { return tmp_; }
  // Open for writing until close_fd() or commit(); -1 after.
  int fd() const { return fd_; }
  void close_fd();
  // The errno of the last failure (EISDIR for a target that is a folder).
  int error() const { return err_; }

  // Flushes the file to disk with the target's mode, renames it over the
  // target and flushes the folder. On failure the target is untouched and
  // the temporary file removed, except when only the folder's flush fails
  // (a failing disk): the new file is in place then, but may not survive
  // a power cut, and commit() says so with false and error().
  bool commit();

 private:
  bool fail(int err);
  bool sync_folder();

  std::string target_, tmp_;
  std::string folder_;  // the target's folder, "." for a bare name
  mode_t mode_ = 0;
  int fd_ = -1;
  int lock_fd_ = -1;  // holds the flock that tells a save in progress
  int err_ = 0;
};

}  // namespace dravilo
