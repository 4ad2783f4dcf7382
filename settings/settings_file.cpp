/*
 * Turns settings text into field values and back again. On reading, each line is split into key
 * and value and apply_line stores the value at once through the caller's pointers, calling a
 * loader in the middle of the pass when a driver or language line comes. On writing, settings_text
 * builds the whole text from the same fields before write_settings_file stores it. The key
 * spellings stand separately in the reading and the writing half, so a key renamed in one must be
 * renamed in the other.
 */
#include "settings/settings_file.h"

#include "base/atomic_file.h"
#include "base/numtext.h"

#include <cmath>
#include <cstdio>

namespace dravilo {
namespace {

// Key suffixes of the four slots, in file order.
const char* const kSlotSuffix[kSettingsSlots] = {"p", "a", "s", "sa"};

enum class Field { kDriver, kChannel, kFormula };

// Builds the twelve slot keys and compares each as a whole, so "numvoiesa" gives kChannel and slot
// 3 and is not taken for slot 2's "numvoies". On false, `field` and `slot` are not written, so the
// caller may read them only after true.
bool slot_key(const std::string& key, Field& field, int& slot) {
  static const struct {
    const char* prefix;
    const char* end;
    Field field;
  } kinds[] = {{"nomfichpilote", "$", Field::kDriver},
               {"numvoie", "", Field::kChannel},
               {"fonc_transfo_", "$", Field::kFormula}};
  for (const auto& k : kinds)
    for (int s = 0; s < kSettingsSlots; ++s)
      if (key == std::string(k.prefix) + kSlotSuffix[s] + k.end) {
        field = k.field;
        slot = s;
        return true;
      }
  return false;
}

bool whole_number(const std::string& text, int32_t lo, int32_t hi, int32_t* out);

void apply_line(const std::string& key, const std::string& value,
                const SettingsFields& f, const SettingsHooks& hooks) {
  Field field;
  int slot;
  if (slot_key(key, field, slot)) {
    const SettingsFields::SlotFields& s = f.slot[slot];
    switch (field) {
      case Field::kDriver:
        *s.driver_file = value;
        // The path is stored before the loader runs, so a loader that looks at the field finds the
        // new path.
        if (hooks.load_driver) hooks.load_driver(slot, value);
        break;
      case Field::kChannel:
        *s.channel = static_cast<int32_t>(text_to_int(value));
        break;
      case Field::kFormula:
        *s.formula = value;
        break;
    }
  } else if (key == "minx") {
    // The scale bounds are read by the user's locale: "1,5" gives 1.5 where the decimal mark is a
    // comma and 1 elsewhere. The fast capture values below go through c_text_to_double instead.
    f.scale->minx = locale_text_to_double(value);
  } else if (key == "maxx") {
    f.scale->maxx = locale_text_to_double(value);
  } else if (key == "miny") {
    f.scale->miny = locale_text_to_double(value);
  } else if (key == "maxy") {
    f.scale->maxy = locale_text_to_double(value);
  } else if (key == "nbmaxpoints") {
    *f.max_points = static_cast<int16_t>(text_to_int(value));
  } else if (key == "intervalle") {
    *f.interval = static_cast<int16_t>(text_to_int(value));  // "2.500" gives 2
  } else if (key == "affichage_lisible") {
    if (f.readable) *f.readable = text_to_int(value) != 0;
  } else if (f.fast && key.rfind("acqrapide_", 0) == 0) {
    FastCaptureSettings& fast = *f.fast;
    const double v = c_text_to_double(value);
    if (key == "acqrapide_intervalle") {
      // An infinite, NaN, zero or negative interval is dropped and the earlier value stays.
      if (std::isfinite(v) && v > 0) fast.interval_ms = v;
    } else if (key == "acqrapide_nbpoints") {
      fast.count = static_cast<int32_t>(text_to_int(value));
    } else if (key == "acqrapide_declenchement") {
      const int64_t t = text_to_int(value);
      // The range is tested in 64 bits before the narrowing: 4294967296 narrowed first would
      // become 0, a valid trigger.
      if (t >= 0 && t <= 2) fast.trigger = static_cast<int32_t>(t);
    } else if (key == "acqrapide_seuil") {
      if (std::isfinite(v)) fast.level = v;
    } else if (key == "acqrapide_avant") {
      if (std::isfinite(v) && v >= 0 && v < 100) fast.pretrigger_percent = v;
    } else if (key == "acqrapide_sortie") {
      // Both start from the present values because parse_trigger_output reads the level it is
      // given: "3" alone sets output 3 and keeps the level.
      int32_t output = fast.trigger_output, level = fast.output_level;
      if (parse_trigger_output(value, &output, &level)) {
        fast.trigger_output = output;
        fast.output_level = level;
      }
    }
  } else if (key.rfind("unite_", 0) == 0) {
    for (int s = 0; s < kSettingsSlots; ++s)
      if (f.slot[s].unit && key == std::string("unite_") + kSlotSuffix[s] + "$")
        *f.slot[s].unit = value;
  } else if (f.live_view_port && key == "vue_en_direct_port") {
    int32_t port = 0;
    if (whole_number(value, 1, 65535, &port)) *f.live_view_port = port;
  } else if (f.class_station && key.rfind("classe_", 0) == 0) {
    // Class mode, the station's link to the class
    ClassStationSettings& c = *f.class_station;
    // whole_number leaves c.port alone when it fails, so its result needs no test in this chain.
    if (key == "classe_serveur") c.host = value;
    else if (key == "classe_port") whole_number(value, 1, 65535, &c.port);
    else if (key == "classe_nom") c.cls = value;
    else if (key == "classe_poste") c.station = value;
    else if (key == "classe_compte") c.account = value;
    else if (key == "classe_mot_de_passe_fichier") c.password_file = value;
  } else if (key == "f_lng") {
    // No field keeps this path, so settings_text has no "f_lng" line to write.
    if (hooks.load_language) hooks.load_language(value);
  }
  // "ch_menu_calibrationp$" and "ch_messagecalibration$" are accepted in
  // settings files and have no effect, like every other key.
}

// A whole decimal number between blanks, nothing else; false when the
// text is not one or is beyond [lo, hi].
bool whole_number(const std::string& text, int32_t lo, int32_t hi, int32_t* out) {
  const size_t a = text.find_first_not_of(" \t");
  if (a == std::string::npos) return false;
  const size_t b = text.find_last_not_of(" \t");
  size_t i = a;
  bool minus = false;
  if (text[i] == '-' || text[i] == '+') minus = text[i++] == '-';
  // A sign with nothing after it, as in "-", is no number; without this test it would pass as 0.
  if (i > b) return false;
  int64_t v = 0;
  for (; i <= b; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
    // Stops long runs of digits before they overflow: v is at most 2^40 before each step, and ten
    // times that plus 9 still fits in 64 bits.
    if (v > int64_t(1) << 40) return false;
  }
  if (minus) v = -v;
  if (v < lo || v > hi) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

}  // namespace

bool parse_trigger_output(const std::string& value, int32_t* output, int32_t* level) {
  const size_t comma = value.find(',');
  // Results wait in o and l until both parts pass, so a bad level cannot leave a new output
  // behind. "3,1" splits into "3" and "1"; "3," fails because its second part is empty; without a
  // comma the first part is the whole text.
  int32_t o = 0, l = *level;
  if (!whole_number(value.substr(0, comma), -1, kMaxTriggerOutputs - 1, &o)) return false;
  if (comma != std::string::npos && !whole_number(value.substr(comma + 1), 0, 1, &l))
    return false;
  *output = o;
  *level = l;
  return true;
}

void apply_settings_text(const std::string& bytes, const SettingsFields& fields,
                         const SettingsHooks& hooks) {
  for_each_line(bytes, Decoding::kLatin1, [&](const std::string& line) {
    std::string key, value;
    if (split_key_value(line, key, value)) apply_line(key, value, fields, hooks);
  });
}

bool read_settings(const std::string& path, const SettingsFields& fields,
                   const SettingsHooks& hooks, ReadResult* result) {
  std::string bytes;
  // The file is held in memory before the first line is applied, so a failed read touches no field
  // and calls no loader.
  if (!read_key_file(path, bytes, result)) return false;
  apply_settings_text(bytes, fields, hooks);
  return true;
}

std::string settings_text(const SettingsFields& f) {
  // The marker must come first: it switches the decoding only from the line after it.
  std::string out = "#QL_UTF8\n";
  auto line = [&out](const std::string& key, const std::string& value) {
    out += key;
    out += '=';
    out += value;
    out += '\n';
  };
  for (int s = 0; s < kSettingsSlots; ++s)
    line(std::string("nomfichpilote") + kSlotSuffix[s] + "$", *f.slot[s].driver_file);
  for (int s = 0; s < kSettingsSlots; ++s)
    line(std::string("numvoie") + kSlotSuffix[s], std::to_string(*f.slot[s].channel));
  for (int s = 0; s < kSettingsSlots; ++s)
    line(std::string("fonc_transfo_") + kSlotSuffix[s] + "$", *f.slot[s].formula);
  line("minx", fixed_text(f.scale->minx, 5));
  line("maxx", fixed_text(f.scale->maxx, 5));
  line("miny", fixed_text(f.scale->miny, 5));
  line("maxy", fixed_text(f.scale->maxy, 5));
  line("nbmaxpoints", std::to_string(*f.max_points));
  // The interval is a whole number written with three decimals, 17 as "17.000"; the reader keeps
  // the part before the point.
  line("intervalle", fixed_text(*f.interval, 3));
  if (f.readable && *f.readable) line("affichage_lisible", "1");
  if (f.fast) {
    // Shortest text that reads back as the same double, "." as decimal point.
    auto number = [](double v) {
      // (printf writes the locale's decimal mark: it becomes a ".")
      std::string text;
      // Tries one significant digit, then two, and so on: 2.5 first gives "2", which reads back
      // differently, then "2.5", which matches. Seventeen digits are enough to tell any finite
      // double from its neighbours.
      for (int digits = 1; digits <= 17; ++digits) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.*g", digits, v);
        text = buf;
        for (char& c : text)
          if (c == ',') c = '.';
        if (c_text_to_double(text) == v) break;
      }
      return text;
    };
    // A default-built copy supplies the start values, so changing a default in the struct also
    // changes which values get a line.
    const FastCaptureSettings start;
    const FastCaptureSettings& v = *f.fast;
    if (v.interval_ms != start.interval_ms) line("acqrapide_intervalle", number(v.interval_ms));
    if (v.count != start.count) line("acqrapide_nbpoints", std::to_string(v.count));
    if (v.trigger != start.trigger) line("acqrapide_declenchement", std::to_string(v.trigger));
    if (v.level != start.level) line("acqrapide_seuil", number(v.level));
    if (v.pretrigger_percent != start.pretrigger_percent)
      line("acqrapide_avant", number(v.pretrigger_percent));
    if (v.trigger_output >= 0)
      line("acqrapide_sortie",
           std::to_string(v.trigger_output) + "," + std::to_string(v.output_level));
  }
  for (int s = 0; s < kSettingsSlots; ++s)
    if (f.slot[s].unit && !f.slot[s].unit->empty())
      line(std::string("unite_") + kSlotSuffix[s] + "$", *f.slot[s].unit);
  if (f.live_view_port && *f.live_view_port != kDefaultLiveViewPort)
    line("vue_en_direct_port", std::to_string(*f.live_view_port));
  if (f.class_station) {
    // Class mode, the station's link to the class
    const ClassStationSettings& c = *f.class_station;
    if (!c.host.empty()) line("classe_serveur", c.host);
    if (c.port != kDefaultClassPort) line("classe_port", std::to_string(c.port));
    if (!c.cls.empty()) line("classe_nom", c.cls);
    if (!c.station.empty()) line("classe_poste", c.station);
    if (!c.account.empty()) line("classe_compte", c.account);
    if (!c.password_file.empty()) line("classe_mot_de_passe_fichier", c.password_file);
  }
  return out;
}

bool write_settings_file(const std::string& path, const SettingsFields& fields,
                         std::string* error) {
  return write_file_atomically(path, settings_text(fields), error);
}

}  // namespace dravilo
