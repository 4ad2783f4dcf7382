// The names and units of the values, as the data has them: every axis
// title, legend, table header, workbook sheet and lesson file names a
// list's values after the set-up they were measured with, not after the
// slots as they were when a tool was last chosen.
//
// The current lists' set-up (ProgramState::lists_setup) is taken when they
// begin (a run, a capture, a file, "Reprendre", a lesson) and, while a run
// or capture still adds points to them, follows the slots: a channel or a
// formula changed during a run names the lists from then on. Once they are
// complete it stays theirs: a channel chosen afterwards names the next run.
// The unit always follows the slot's ("Unité de P…" labels the lists shown).
// Each kept run keeps the set-up it had when it was kept.
#pragma once

#include <string>

#include "store/run_data.h"

namespace dravilo {

struct App;
struct ProgramState;

// The name of list `list`'s values under `slot`: the channel's name while
// the formula passes the raw value through, the formula otherwise (empty
// for a slot not in use, or without a name).
std::string value_name(const RunSlot& slot, int list);

// The set-up of the current lists, brought up to date first while they are
// being measured (see above). Its start is when the lists were started.
const RunSetup& lists_setup(App& app);

// The set-up of kept run `k` (a default one for a run kept before set-ups
// were kept).
RunSetup kept_setup(const ProgramState& st, size_t k);

// A run was kept (the last of the kept runs): it keeps `setup`; all kept
// runs were forgotten: their set-ups go.
void note_kept(ProgramState& st, const RunSetup& setup);
void forget_kept_setups(ProgramState& st);

// The current lists began with `setup` (nothing known for lists cleared).
void lists_began(ProgramState& st, const RunSetup& setup, bool known);

// After "Reprendre": when the run was measured with other drivers,
// channels, formulas, units or interval than the slots have now, asks
// (titled `title`) whether to take its set-up in their place; "Garder les
// réglages actuels" is the default. A unit the run does not give is left.
// True when the set-up was taken.
bool offer_run_setup(App& app, const std::string& title, const RunSetup& setup);

}  // namespace dravilo
