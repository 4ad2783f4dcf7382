// The answers to "load this library?" that the user asked the program to
// keep. A settings or lesson file that names a driver outside the trusted
// folders (settings/driver_trust.h) makes the program ask; with "Retenir ma
// réponse pour ce fichier" ticked, the answer is kept for that document and
// that library, each known by the SHA-256 of its bytes, and the library by
// its real path too. The same file opened again is not asked about; a
// document changed by a single byte, or a library replaced or moved, is
// asked about again, so a kept "Charger" never covers code the user has
// not seen named.
//
// The answers live in one file of the user's configuration folder
// ($XDG_CONFIG_HOME/dravilo, else ~/.config/dravilo), one line an answer:
//   <document sha256> TAB <library sha256> TAB <1|0> TAB <library real path>
// The folder is created 0700 and the file 0600, written whole and renamed
// into place. A file that is not the user's own regular file, or is too
// large, is not read (no answer is then kept: the program asks).
#pragma once

#include <cstdint>
#include <string>

namespace dravilo {

// The SHA-256 of the regular file at `path`, in lower-case hexadecimal;
// empty when it is not a regular file or cannot be read whole.
std::string file_sha256(const std::string& path);

class KeptAnswers {
 public:
  enum Answer { none = -1, refused = 0, allowed = 1 };
  static constexpr size_t kMostAnswers = 1000;  // the oldest go first

  // The answers file: $XDG_CONFIG_HOME/dravilo/... when that variable holds
  // an absolute path, else $HOME/.config/dravilo/...; empty without either.
  static std::string default_file();

  explicit KeptAnswers(std::string file = default_file()) : file_(std::move(file)) {}

  // The kept answer for `document` naming `library`; none when nothing is
  // kept, when either file cannot be read, or when the answers file is
  // refused.
  Answer find(const std::string& document, const std::string& library) const;
  // Keeps `allowed` for them (replacing an earlier answer for the same
  // pair). False, with `why`, when it could not be written.
  bool keep(const std::string& document, const std::string& library, bool allowed,
            std::string* why = nullptr) const;

  const std::string& file() const { return file_; }

 private:
  std::string file_;
};

}  // namespace dravilo
