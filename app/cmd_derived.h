// Derived quantities in the program ("Analyse → Nouvelle grandeur…",
// "Supprimer une grandeur…"): the definitions live in the program state
// (ProgramState::derived, analysis/derived_quantities.h); this part asks
// for them, computes them again whenever the lists change (a subscriber of
// the data feed, before the graph), draws them and hands them to the
// tables and lesson files.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "analysis/derived_quantities.h"
#include "feed/feed.h"
#include "graph/graph.h"
#include "store/lesson.h"

namespace dravilo {

struct App;
struct ProgramState;
class CommandTable;
class UiTexts;

// The quantities a derived one can use besides the other derived ones:
// P, A and S under their letters, and under their formula symbols (xp,
// xa, xs) too.
std::vector<analysis::MeasuredColumn> measured_columns(const ProgramState& st);

// Computes every derived quantity again from the lists as they are now.
void recompute_derived(ProgramState& st);

// The colour of derived quantity i on the graph and in the legend.
uint32_t derived_colour(size_t i);

// The title of a derived quantity: "vitesse v (m/s)".
std::string derived_title(const analysis::DerivedQuantity& q);

// How it is computed, for the header of a text table: "P/t", "dP/dt",
// "∫P dt", "moyenne(P,5)", "SG(P,7,2)".
std::string derived_recipe(const analysis::DerivedQuantity& q);

// The sentence for a problem of a definition, in the current language.
std::string derived_problem_text(const UiTexts& texts, const analysis::DerivedProblem& p);

// The feed's subscriber that keeps the derived quantities up to date.
std::unique_ptr<FeedSubscriber> make_derived_feed(App& app);

// Lesson files: the definitions as display key/value lines ("grandeur.1",
// …, none when there is no derived quantity, so that other lessons stay
// byte for byte as they were), and back (lines of other keys ignored).
void add_derived_keys(const ProgramState& st, KeyValues& display);
void read_derived_keys(ProgramState& st, const KeyValues& display);

// "Nouvelle grandeur…", "Supprimer une grandeur…".
void register_derived_commands(CommandTable& table);

}  // namespace dravilo
