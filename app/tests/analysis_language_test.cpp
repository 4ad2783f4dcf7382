// The graph tools' read-outs in the language of the loaded language file:
// the cursor box and cross-hair labels, the model, tangent and statistics
// boxes, the model list, a failed fit's message and the name of a kept run,
// each as the English file words it, with the locale's decimal separator in
// the readable display. (The French texts are those of the analysis and
// Analyse-menu tests, which run with no language file.)
#include <clocale>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/fit.h"
#include "analysis/readout_texts.h"
#include "analysis/text.h"
#include "app/analysis_view.h"
#include "app/commands.h"
#include "graph/graph.h"
#include "tests/support/app_fixture.h"
#include "tests/support/fakes.h"

namespace dravilo {
namespace {

const std::string kDataDir = std::string(DRAVILO_SOURCE_DIR) + "/data";
constexpr int kW = 640, kH = 480;

// One program with the English language file loaded through "Langage ?".
struct English : test::AppParts<test::NoDriverHost> {
  English() {
    redraw_graph(app);
    dialogs.answer(kDataDir + "/dravilo-en.lng");
    table.run(app, CMD_LANGUAGE);
  }
  void run(int id) { table.run(app, id); }
  void click(double t, double y) {
    const int c = graph::column(st.plot, kW, t), r = graph::row(st.plot, kH, y);
    graph_pointer(app, PointerEvent{PointerAction::press, 1, c, r, 0});
    graph_pointer(app, PointerEvent{PointerAction::release, 1, c, r, 0});
  }
  // The box in the corner of the graph, one line each.
  std::string box() { return analysis::joined(analysis_layers(app).text_box); }
};

PointList line_of(int n, double t0, double dt, double (*f)(double)) {
  PointList l;
  for (int i = 0; i < n; ++i) l.push_back({t0 + i * dt, f(t0 + i * dt)});
  return l;
}

// A discharge from t = 0.5 s (τ = 0.2 s, a little noise that repeats): the
// model is written from the start of the range, so the box has its origin.
PointList discharge() {
  PointList l;
  for (int i = 0; i < 100; ++i) {
    const double t = 0.5 + i * 0.01;
    l.push_back({t, 4 * std::exp(-(t - 0.5) / 0.2) + 0.01 * std::sin(i * 1.7)});
  }
  return l;
}

TEST(AnalysisLanguage, EnglishReadOutsOfEveryTool) {
  struct Row {
    const char* tool;
    std::function<std::string(English&)> act;  // the text the tool gives
    std::string expected;
    bool locale_separator = false;  // numbers with the locale's separator
  };
  const std::vector<Row> rows = {
      {"cursor pair, copied",
       [](English& e) {
         e.st.lists[LIST_P] = line_of(11, 0, 0.5, [](double t) { return -t; });
         e.st.lists[LIST_A] = line_of(11, 0, 0.5, [](double t) { return 1.25 * t; });
         e.run(CMD_CURSOR);
         e.click(1, 1.25);
         e.click(4, -4);
         e.run(CMD_COPY_CURSOR);
         EXPECT_EQ(e.box(), e.window.clipboard_text) << "the box and the copy agree";
         return e.window.clipboard_text;
       },
       "Cursor 1 (A): t = 1.000 s; y = 1.250\n"
       "Cursor 2 (P): t = 4.000 s; y = -4.000\n"
       "Δt = 3.000 s; Δy = -5.250; 1/Δt = 0.3333 Hz\n"},
      {"cursors at one time",
       [](English& e) {
         e.st.lists[LIST_P] = line_of(11, 0, 0.5, [](double t) { return -t; });
         e.run(CMD_CURSOR);
         e.click(2, -2);
         e.click(2, -2);
         return e.box();
       },
       "Cursor 1 (P): t = 2.000 s; y = -2.000\n"
       "Cursor 2 (P): t = 2.000 s; y = -2.000\n"
       "Δt = 0.000 s; Δy = 0.000; 1/Δt = —\n"},
      {"cross-hair labels",
       [](English& e) {
         e.st.lists[LIST_P] = line_of(11, 0, 0.5, [](double t) { return -t; });
         e.run(CMD_CURSOR);
         e.click(1, -1);
         e.click(3.5, -3.5);
         std::string labels;
         for (const graph::Cursor& c : analysis_layers(e.app).cursors) labels += c.label + "\n";
         return labels;
       },
       "1: 1.000; -1.000\n"
       "2: 3.500; -3.500\n"},
      {"readable display, cursor box",
       [](English& e) {
         e.st.lists[LIST_P] = line_of(11, 0, 0.5, [](double t) { return -t; });
         e.run(CMD_READABLE);
         e.run(CMD_CURSOR);
         e.click(1, -1);
         e.click(3.5, -3.5);
         e.run(CMD_COPY_CURSOR);
         return e.window.clipboard_text;
       },
       "Cursor 1 (P): t = 1.000 s; y = -1.000\n"
       "Cursor 2 (P): t = 3.500 s; y = -3.500\n"
       "Δt = 2.500 s; Δy = -2.500; 1/Δt = 0.4000 Hz\n",
       true},
      {"model list",
       [](English& e) {
         e.st.lists[LIST_P] = discharge();
         e.dialogs.answer_list(kListCancel);
         e.run(CMD_MODEL);
         return e.dialogs.of_kind("list").at(0).text;
       },
       "proportional: y = a·x|linear: y = a·x + b|parabola: y = a·x² + b·x + c|"
       "exponential decay: y = A·e^(−x/τ) + B|exponential rise: y = A·(1 − e^(−x/τ)) + B|"
       "power law: y = a·x^n|sine: y = A·sin(2π·x/T + φ) + B|"
       "damped sine: y = A·e^(−x/τ)·sin(2π·x/T + φ) + B|"
       "typed model: a formula and its parameters"},
      {"model box, copied",
       [](English& e) {
         e.st.lists[LIST_P] = discharge();
         e.dialogs.answer_list(int16_t(analysis::Model::exp_decroissante));
         e.run(CMD_MODEL);
         e.run(CMD_COPY_MODEL);
         EXPECT_EQ(e.box(), e.window.clipboard_text);
         return e.window.clipboard_text;
       },
       "Model: exponential decay (P)\n"
       "y = A·e^(−x/τ) + B\n"
       "x origin: 0.500000\n"
       "A = 4.0008 ± 0.0031\n"
       "τ = 0.19997 ± 0.00034\n"
       "B = -0.0001 ± 0.0014\n"
       "n = 100 points\n"
       "RMS deviation = 0.0071\n"  // the noise's 0.01 / √2
       "R² = 0.999951\n"},
      {"failed fit",
       [](English& e) {
         e.st.lists[LIST_P] = {{0, 1}, {1, 2}};
         e.dialogs.answer_list(int16_t(analysis::Model::parabole));
         e.run(CMD_MODEL);
         return e.dialogs.of_kind("message").at(0).text;
       },
       "Model: parabola (P)\n"
       "Too few points for this model\n"},
      {"tangent box",
       [](English& e) {
         e.st.lists[LIST_S] = line_of(41, -4, 0.2, [](double t) { return t * t / 2; });
         e.run(CMD_TANGENT);
         e.click(2, 2);
         return e.box();
       },
       "Tangent (S) at t = 2.000 s\n"
       "slope = 2.000\n"
       "crosses y = 0 at t = 1.000 s\n"
       "y-intercept = -2.000\n"},
      {"statistics box",
       [](English& e) {
         e.st.lists[LIST_A] = {{0, 1}, {0.5, 3}, {2, 1}};
         e.run(CMD_STATISTICS);
         return e.box();
       },
       "Statistics (A) from t = 0.000 s to t = 2.000 s\n"
       "n = 3\n"
       "minimum = 1.000\n"
       "maximum = 3.000\n"
       "mean = 1.667\n"
       "standard deviation = 1.155\n"
       "area under the curve = 4.000\n"},
      {"statistics of one point",
       [](English& e) {
         e.st.lists[LIST_P] = {{1, 2}};
         e.run(CMD_STATISTICS);
         return e.box();
       },
       "Statistics (P) from t = 1.000 s to t = 1.000 s\n"
       "n = 1\n"
       "minimum = 2.000\n"
       "maximum = 2.000\n"
       "mean = 2.000\n"
       "standard deviation = —\n"
       "area under the curve = 0.000\n"},
      {"kept run without a name",
       [](English& e) {
         e.st.lists[LIST_P] = line_of(11, 0, 0.5, [](double t) { return t; });
         e.dialogs.answer("");
         e.run(CMD_KEEP_RUN);
         EXPECT_EQ(e.dialogs.of_kind("input").at(0).preset, "run 1");
         e.st.lists[LIST_P].clear();
         e.run(CMD_CURSOR);
         e.click(2, 2);
         return e.st.analysis.kept[0].name + "\n" + e.box();
       },
       "run 1\n"
       "Cursor 1 (run 1 P): t = 2.000 s; y = 2.000\n"},
      {"list titles (axes, legend, XY dialog)",
       [](English& e) {
         e.st.analysis.channel_name[LIST_A] = "sinus 50 Hz";
         return list_title(e.st.texts, e.st.analysis, LIST_P) + "\n" +
                list_title(e.st.texts, e.st.analysis, LIST_A) + "\n";
       },
       "P\n"
       "A: sinus 50 Hz\n"},
  };
  const char* dp = std::localeconv()->decimal_point;
  const char locale_sep = dp && dp[0] == ',' ? ',' : '.';
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tool);
    English e;
    std::string expected = row.expected;
    if (row.locale_separator)
      for (char& ch : expected)
        if (ch == '.') ch = locale_sep;  // the English texts have no other "."
    EXPECT_EQ(row.act(e), expected);
  }
}

// The read-out words of the program's own table with no language file are
// the French ones the analysis library writes by default (the two are kept
// in two places); the French file brings them back after the English one.
TEST(AnalysisLanguage, TheTableGivesTheFrenchReadOutsByDefault) {
  test::AppParts<test::NoDriverHost> p;
  EXPECT_TRUE(readout_texts(p.st.texts) == analysis::ReadoutTexts());
  p.dialogs.answer(kDataDir + "/dravilo-en.lng");
  p.table.run(p.app, CMD_LANGUAGE);
  EXPECT_FALSE(readout_texts(p.st.texts) == analysis::ReadoutTexts());
  p.dialogs.answer(kDataDir + "/dravilo-fr.lng");
  p.table.run(p.app, CMD_LANGUAGE);
  EXPECT_TRUE(readout_texts(p.st.texts) == analysis::ReadoutTexts());
}

}  // namespace
}  // namespace dravilo
