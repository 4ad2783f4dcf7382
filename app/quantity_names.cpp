/*
 * Holds the set-up that the current lists and each kept run were measured with, and names their
 * values from it. A set-up enters through lists_began; lists_setup then refreshes it from the
 * slots while points still arrive and returns a reference into the program state, which later
 * calls modify. note_kept pairs set-ups with kept runs by index, and offer_run_setup works the
 * other way, writing a set-up back into the slots, quantities and experiment.
 */
#include "app/quantity_names.h"

#include "app/cmd_journal.h"
#include "app/commands.h"

namespace dravilo {

std::string value_name(const RunSlot& slot, int list) {
  if (!slot.in_use) return "";
  if (!slot.formula.empty() && !formula_passes_raw(slot.formula, list)) return slot.formula;
  return slot.channel_name;
}

namespace {

// The lists are being measured: a run or a capture still adds points.
bool measuring(const ProgramState& st) {
  const FeedOrigin o = st.feed.current().origin;
  return st.feed.open() && (o == FeedOrigin::run || o == FeedOrigin::fast_capture);
}

}  // namespace

const RunSetup& lists_setup(App& app) {
  ProgramState& st = app.st;
  // The known flag stays false here, so the set-up is taken afresh on each call until lists_began
  // is given a known one.
  if (!st.lists_setup_known) {
    // Nothing measured yet: the slots as they are.
    st.lists_setup = current_run_setup(app, RunKind::run, st.experiment.interval);
  } else if (measuring(st)) {
    const RunSetup now = current_run_setup(app, st.lists_setup.kind, st.lists_setup.interval_s);
    for (int s = 0; s < kRunSlots; ++s) {
      RunSlot& slot = st.lists_setup.slot[s];
      // Copied before the slot is overwritten. An old name is reused only for the same channel and
      // driver, otherwise it would label another channel's values.
      const RunSlot before = slot;
      slot = now.slot[s];
      // The engine's names come a moment after a plan changes: keep the
      // last one known meanwhile.
      if (slot.in_use && slot.channel_name.empty() && slot.channel == before.channel &&
          slot.driver_file == before.driver_file)
        slot.channel_name = before.channel_name;
    }
  }
  for (int s = 0; s < kRunSlots; ++s) st.lists_setup.slot[s].unit = st.quantities[size_t(s)].unit;
  if (st.lists_start_ms) st.lists_setup.start_ms = st.lists_start_ms;
  return st.lists_setup;
}

RunSetup kept_setup(const ProgramState& st, size_t k) {
  return k < st.kept_setups.size() ? st.kept_setups[k] : RunSetup();
}

void note_kept(ProgramState& st, const RunSetup& setup) {
  const size_t kept = st.analysis.kept.size();
  // Call this after the run has joined analysis.kept. The resize drops surplus set-ups or pads
  // with default ones, so the new one lands at the run's own index: with 3 kept runs and 1 set-up,
  // it grows to 2 and the push fills index 2.
  st.kept_setups.resize(kept ? kept - 1 : 0);
  if (kept) st.kept_setups.push_back(setup);
}

void forget_kept_setups(ProgramState& st) { st.kept_setups.clear(); }

void lists_began(ProgramState& st, const RunSetup& setup, bool known) {
  st.lists_setup = setup;
  st.lists_setup_known = known;
}

namespace {

// The interval of a run as the experiment's whole seconds, or -1.
int whole_interval(const RunSetup& setup) {
  if (setup.kind != RunKind::run) return -1;
  const double s = setup.interval_s;
  // The range is tested before the casts, and its upper bound fits the int16_t stored later. 10.0
  // gives 10, while 2.5 gives -1 and leaves the experiment's interval alone.
  return s >= 0 && s <= 32767 && s == double(int(s)) ? int(s) : -1;
}

}  // namespace

bool offer_run_setup(App& app, const std::string& title, const RunSetup& setup) {
  ProgramState& st = app.st;
  bool differs = false;
  for (int s = 0; s < kRunSlots; ++s) {
    const RunSlot& r = setup.slot[s];
    const Slot& slot = st.slots[SlotId(s)];
    const Quantity& q = st.quantities[size_t(s)];
    differs = differs || r.driver_file != slot.driver_file || r.channel != slot.channel ||
              r.formula != q.formula || (!r.unit.empty() && r.unit != q.unit);
  }
  const int interval = whole_interval(setup);
  differs = differs || (interval >= 0 && interval != st.experiment.interval);
  // The question is asked only when something differs, so false means either nothing to change or
  // a refusal.
  if (!differs || !app.dialogs.confirm(title, st.texts.get("ch_reprendre_reglages$"),
                                       st.texts.get("ch_reprendre_reglages_oui$"),
                                       st.texts.get("ch_reprendre_reglages_non$")))
    return false;
  for (int s = 0; s < kRunSlots; ++s) {
    const SlotId id = SlotId(s);
    const RunSlot& r = setup.slot[s];
    // Compared before the slot is changed, so that only a different driver is loaded again.
    if (r.driver_file != st.slots[id].driver_file) {
      st.slots[id].driver_file = r.driver_file;
      EnginePause pause(app.engine);
      app.host.load(st.slots, id, r.driver_file);
    }
    st.slots[id].channel = r.channel;
    st.quantities[size_t(s)].formula = r.formula;
    if (!r.unit.empty()) st.quantities[size_t(s)].unit = r.unit;
  }
  if (interval >= 0) st.experiment.interval = int16_t(interval);
  st.feed.view_changed();
  return true;
}

}  // namespace dravilo
