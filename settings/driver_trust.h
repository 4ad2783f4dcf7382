// What a file from anyone may make the program load or start.
//
// Where driver libraries may be loaded from without asking. A driver is
// code: loading it runs it with the user's rights. Settings and lesson
// files travel between pupils (USB sticks, mail, the school's network), so
// a path read from one of them is only loaded silently when the library
// lies in a folder the user or the administrator put it in:
//   - the program's own folder (the drivers installed with it),
//   - the installed system folder of the drivers,
//   - the user's own driver folder, ~/Dravilo/pilotes.
// Every other library is loaded only when the user says so (the caller
// asks). docs/security.md explains the choice.
#pragma once

#include <string>
#include <vector>

namespace dravilo {

// The trusted folders, each as its real path (symbolic links resolved),
// those that do not exist left out, in the order above.
std::vector<std::string> trusted_driver_folders();

// Whether the regular file at `path` lies inside one of `folders` (or a
// folder below one), once every symbolic link of its path is resolved: a
// link in a trusted folder that points elsewhere is not trusted.
bool in_trusted_folder(const std::string& path, const std::vector<std::string>& folders);

// How a driver path read from a settings or lesson file is loaded.
struct DriverPlace {
  enum Kind {
    none,       // the empty path: the slot is emptied
    trusted,    // `path` lies in a trusted folder: load it
    by_name,    // `path` is missing; `path` here is the library of the same
                // file name found in a trusted folder: load it
    untrusted,  // `path` exists outside the trusted folders: ask first
    missing,    // no such library anywhere trusted: `path` is one the
                // loader will fail on without searching the system's
                // library folders (a bare name gets "./" before it)
  };
  Kind kind = none;
  std::string path;
};

// Never looks beside the file the path was read from: an unzipped folder
// must not be able to slip a library of its own in under a usual name.
DriverPlace place_of_driver(const std::string& path, const std::vector<std::string>& folders);

// The help program named by the texts ("ch_program_aide$", which a
// language file may set): true only for a browser the program knows, or
// the system's opener, by its bare name (looked for on the PATH). Nothing a
// file says can make "Aide" start any other program.
bool help_program_allowed(const std::string& program);
// The help page: an existing regular file whose name ends in ".html" or
// ".htm" (any case), never a script handed to a browser or the opener.
bool help_page_allowed(const std::string& path);

}  // namespace dravilo
