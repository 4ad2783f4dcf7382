// Class mode, the station's side in the program: "Relier à la classe…"
// and "Quitter la classe", the link that the settings keys describe, the
// publishing of the live values and of every run and fast capture as the
// data feed brings them, and the title's note of the link's state.
//
// The settings are the truth: the station is joined while its settings
// (ProgramState::class_station_settings) name a broker and a class, so a
// settings file read at start (dravilo-auto.cfg) or opened later joins
// the class at the next tick, and one without those keys leaves it. The
// class's password is read from the file the settings name.
//
// Built without the class mode (no libmosquitto), the two commands say so
// and nothing else changes.
#pragma once

#include <string>

#include "app/commands.h"

namespace dravilo {

void register_class_station_commands(CommandTable& table);

// Every tick: joins or leaves as the settings say, publishes the live
// values once a second, and shows a change of the link's state in the
// title.
void class_station_tick(App& app);

// The title's note, "Classe physique-2 : relié"; "" when not joined.
std::string class_station_note(const ProgramState& st);

// Leaves the class: the link publishes "hors ligne" and closes (the end of
// the program, before the journal closes).
void stop_class_station(ProgramState& st);

// The password file: the password alone, the file readable only by its
// user (0600), written atomically. read gives "" for a missing, unreadable
// or oversized file; the last line end is not part of the password.
bool write_class_password(const std::string& path, const std::string& password,
                          std::string* error);
std::string read_class_password(const std::string& path);

// The broker account of a station: `account` when set, else "poste" and
// the last number of the station's name ("Binôme 3" gives "poste3"), else
// of the machine's name.
std::string class_account(const std::string& account, const std::string& station,
                          const std::string& machine);

}  // namespace dravilo
