// The main window's size, remembered between runs of the program: one key,
// "taille_fenetre=<width>,<height>", in "fenetre.cfg" of the program's
// data folder (beside the journal), written only when the size differs from
// the default; a default size removes the file.
#pragma once

#include <string>

namespace dravilo {

// The size the window opens with when none is remembered: room for the
// graph on a 1024 × 768 projector, menu bar and panel included.
constexpr int kDefaultWindowWidth = 960, kDefaultWindowHeight = 680;
// Sizes read outside these are ignored.
constexpr int kSmallestWindowSide = 200, kLargestWindowSide = 16384;

// The file, "" without a data folder.
std::string window_size_file();

// The remembered size from `path`; false (w and h unchanged) without one.
bool read_window_size(const std::string& path, int& w, int& h);

// Remembers w × h in `path`; the default size removes the file. False when
// the file could not be written (or removed).
bool write_window_size(const std::string& path, int w, int h);

}  // namespace dravilo
