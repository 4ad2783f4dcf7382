// The journal of runs seen from the program, and the other commands that
// keep runs safe (lesson files, workbooks): the calls the acquisition and
// the table commands make when a run begins, stores a point or ends, and
// the helpers they share.
//
// The journal itself (store/journal.h) lives in ProgramState::journal; with
// none there (tests that do not look at it, a start where it could not be
// made) every call here does nothing.
#pragma once

#include <string>

#include "app/commands.h"
#include "store/run_data.h"

namespace dravilo {

// The set-up of the slots as they are now: drivers as stored, channels,
// channel names (asked of the drivers while the engine is paused),
// formulas, the start date of now and the interval.
RunSetup current_run_setup(App& app, RunKind kind, double interval_s);
// The current lists with current_run_setup().
RunData current_run_data(App& app, RunKind kind, double interval_s);

// The time now as Unix milliseconds.
int64_t unix_time_ms();

// What a producer of the current lists announces to the feed: `origin`,
// the set-up of the slots as they are now started now (current_run_setup
// with a start of now), the quantities of P, A, S and the graph's x axis.
FeedBegin feed_begin(App& app, FeedOrigin origin, RunKind kind, double interval_s);
// The same for lists brought back with a set-up of their own (the
// journal's "Reprendre", a lesson file).
FeedBegin feed_begin(App& app, FeedOrigin origin, const RunSetup& setup);

// The calls of the journal's subscriber of the feed (app/feed_wiring.cpp);
// producers of points go through the feed instead. The journal's current
// run has the set-up of lists_start_ms, which the lesson state's subscriber
// set before.
//
// "Acquisition" began with empty lists: a new run of the journal.
void journal_run_started(App& app);
// The run stored points: those of the batch go to the journal, list by
// list.
void journal_points_stored(App& app, const FeedBatch& batch);
// The run ended ("stop", a new run, list P full, the end of the program);
// the journal's notices held back during the run are shown now.
void journal_run_ended(App& app);
// A table was read from a file into the current lists.
void journal_table_read(App& app);
// A fast capture ("Acquisition rapide") has just filled the current lists:
// they are recorded whole as one run of kind fast_capture, with the
// capture's step in seconds (0.0001 for 100 µs). Call it once per capture,
// after the lists hold every sample.
void journal_capture_finished(App& app, double step_s);
void journal_capture_finished(App& app);
// A lesson file's lists became the current lists: recorded whole with the
// lesson's own set-up.
void journal_lesson_opened(App& app, const RunSetup& setup);

// Shows, each in one message box, what the journal has to say (it was
// recovered after a crash, it cannot be written), unless a run is
// measuring: then the notices wait for its end or the next command.
void show_journal_notices(App& app);

// The settings text "Sauver réglages" writes, of the state as it is now.
std::string current_settings_text(App& app);
// Applies a settings text read from the file at `from_file` as "Charger
// réglages" does: drivers loaded with the engine paused (only from the
// trusted folders of settings/driver_trust.h unless the user allows
// another library, in a box titled `title`), one message box titled
// `title` for the drivers that did not load (the first ten of them).
void apply_settings_of(App& app, const std::string& text, const std::string& from_file,
                       const std::string& title);

// Ends a workbook saved in the background: says why it failed, if it did,
// and clears the title note. `wait`: waits for it first (the end of the
// program). Called by the timer and before every command.
void finish_background_saves(App& app, bool wait = false);
// What the title says of the background job meanwhile (empty: none).
std::string background_note(const ProgramState& st);

// Registered by register_file_commands: "Mesures récentes…", the lesson
// files and the workbook.
void register_journal_commands(CommandTable& table);
void register_lesson_commands(CommandTable& table);

}  // namespace dravilo
