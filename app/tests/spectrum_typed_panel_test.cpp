// "Spectre", typed models in "Modéliser…" with "Régler un paramètre du
// modèle…", and the result panel, through scripted dialogs and the app's
// redraw (the fake window is 640 x 480).
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/fit.h"
#include "app/analysis_view.h"
#include "app/commands.h"
#include "app/result_panel.h"
#include "base/numtext.h"
#include "graph/graph.h"
#include "tests/support/app_fixture.h"
#include "tests/support/fakes.h"
#include "tests/support/files.h"

namespace dravilo {
namespace {

// Runs the analysis commands on computed captures whose right answer is known, and checks the text
// lines, the curves and the pixels they produce. A test fills st.lists, queues its dialog answers
// and runs a command; the spectrum, the result boxes and the panel then change what is drawn from
// the shared state st. The spectrum is a temporary view that puts the scale, results and cursors
// of the lists aside and gives them back when it ends. The panel makes the graph itself narrower,
// so positions on it have to be computed from the current image width.
constexpr int kW = 640, kH = 480;

// Prepares the labels of the two menu items whose check marks the tests read, then draws the graph
// once so that a plot exists before the first command.
struct Tools2 : test::AppTest<test::NoDriverHost> {
  void SetUp() override {
    window.labels[CMD_SPECTRUM] = "Spectre";
    window.labels[CMD_RESULT_PANEL] = "Résultats à côté du graphe";
    redraw_graph(app);
  }
  void run(int id) { table.run(app, id); }
  // Compares a block of a starting at column x0 with the block of b starting at column 0. The
  // offset applies to a alone, so the order of the two images matters.
  static bool same(const graph::Image& a, const graph::Image& b, int x0, int w, int h) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (a.pixel(x0 + x, y) != b.pixel(x, y)) return false;
    return true;
  }
};

// A sound-like capture: 1 V at 50 Hz and 0.25 V at 120 Hz, 1 kHz for 1 s.
PointList two_sines(double jitter = 0) {
  PointList l;
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> d(-jitter, jitter);
  for (int i = 0; i < 1000; ++i) {
    // Jitter moves one point in seven (i = 3, 10, 17 and so on) by at most the given amount; with
    // 0 the spacing stays at 1 ms. The fixed seed gives the same points on every run.
    const double t = i * 0.001 + (i % 7 == 3 ? d(gen) : 0);
    // The signal is computed at the moved time, so a jittered point is still on the curve and its
    // spacing alone is wrong. Over 1 s both sines make whole numbers of cycles, which puts them
    // exactly on 1 Hz steps.
    l.push_back({t, std::sin(2 * M_PI * 50 * t) + 0.25 * std::sin(2 * M_PI * 120 * t + 1)});
  }
  return l;
}

TEST_F(Tools2, TheSpectrumOfACaptureAndBack) {
  st.lists[LIST_P] = two_sines();
  redraw_graph(app);  // the graph has seen these lists: the result is theirs
  ResultBox box;
  box.kind = "statistiques";
  box.lines = {"une boîte"};
  // A box unrelated to the spectrum, there to show that the results of the lists are hidden while
  // it is shown and come back afterwards.
  st.analysis.results.push_back(box);
  const UserScale before = st.scale;
  dialogs.answer_list(1);  // Hann
  run(CMD_SPECTRUM);
  ASSERT_TRUE(st.spectrum.shown) << (dialogs.calls.empty() ? "" : dialogs.calls.back().text);
  EXPECT_EQ(dialogs.of_kind("list").at(0).text, "aucune|Hann|Hamming");
  EXPECT_TRUE(window.item_checked(CMD_SPECTRUM));
  ASSERT_GE(st.spectrum.lines.size(), 4u);
  EXPECT_EQ(st.spectrum.lines[0], "Spectre de P (fenêtre : Hann)");
  EXPECT_EQ(st.spectrum.lines[1], "1000 points, résolution 1.0 Hz");
  EXPECT_EQ(st.spectrum.lines[2], "f = 50.0 Hz   amplitude = 1.000");
  EXPECT_EQ(st.spectrum.lines[3], "f = 120.0 Hz   amplitude = 0.250");
  // The graph: the spectrum alone, from 0 to 500 Hz, amplitude from 0.
  const std::vector<CurveRef> curves = drawn_curves(st);
  ASSERT_EQ(curves.size(), 3u);
  // 1000 points give 1000 / 2 + 1 = 501 frequencies, from 0 to 500 Hz in steps of 1 Hz.
  EXPECT_EQ(curves[0].points->size(), 501u);
  EXPECT_EQ(st.scale.miny, 0);
  // The upper bound may be rounded up past 500 Hz, so a range is checked and not one value.
  EXPECT_GE(st.scale.maxx, 500);
  EXPECT_LT(st.scale.maxx, 600);
  EXPECT_TRUE(st.analysis.results.empty());
  // The cursors work on it: a click on the 50 Hz peak reads it.
  run(CMD_CURSOR);
  // The peak's frequency and amplitude are turned into a pixel with the plot's own conversion. A
  // press and a release on that same pixel make a click.
  const int c = graph::column(st.plot, kW, 50.0), r = graph::row(st.plot, kH, 1.0);
  graph_pointer(app, PointerEvent{PointerAction::press, 1, c, r, 0});
  graph_pointer(app, PointerEvent{PointerAction::release, 1, c, r, 0});
  ASSERT_TRUE(st.analysis.cursors[0]);
  // A pixel column is much coarser than 1e-9 Hz, so this holds only if the cursor takes the
  // frequency of the spectrum's point and not that of the pixel.
  EXPECT_NEAR(st.analysis.cursors[0]->p.t, 50, 1e-9);
  const graph::Layers L = analysis_layers(app);
  ASSERT_FALSE(L.text_box.empty());
  EXPECT_EQ(L.text_box.back().substr(0, 37), "Curseur 1 (P) : f = 50.000 Hz ; ampli");
  // Chosen again: back to the lists, their scale and their results.
  run(CMD_SPECTRUM);
  EXPECT_FALSE(st.spectrum.shown);
  EXPECT_FALSE(window.item_checked(CMD_SPECTRUM));
  EXPECT_EQ(st.scale.maxx, before.maxx);
  EXPECT_EQ(st.scale.miny, before.miny);
  ASSERT_EQ(st.analysis.results.size(), 1u);
  // The addresses are compared: the curve drawn is the list itself again, not a copy of it.
  EXPECT_EQ(drawn_curves(st)[0].points, &st.lists[LIST_P]);
}

TEST_F(Tools2, BetweenTheCursorsOnlyTheirPoints) {
  st.lists[LIST_P] = two_sines();
  redraw_graph(app);
  // Points 100 to 599, both included, are 500 points at 1 ms. They last 0.5 s, so the frequencies
  // are 2 Hz apart: 50 Hz is step 25, and there are 500 / 2 + 1 = 251 values.
  st.analysis.cursors.place(analysis::make_cursor("P", st.lists[LIST_P], 100));
  st.analysis.cursors.place(analysis::make_cursor("P", st.lists[LIST_P], 599));
  dialogs.answer_list(0);  // no window: 500 points, 2 Hz bins, 50 Hz on one
  run(CMD_SPECTRUM);
  ASSERT_TRUE(st.spectrum.shown);
  EXPECT_EQ(st.spectrum.lines[1], "500 points, résolution 2.0 Hz");
  EXPECT_EQ(st.spectrum.lists[0].size(), 251u);
  EXPECT_EQ(st.spectrum.lines[2], "f = 50.0 Hz   amplitude = 1.000");
  // The cursors of the curve come back with it.
  run(CMD_SPECTRUM);
  EXPECT_TRUE(st.analysis.cursors.both());
}

TEST_F(Tools2, NewListsEndTheSpectrum) {
  st.lists[LIST_P] = two_sines();
  const UserScale before = st.scale;
  dialogs.answer_list(2);  // Hamming
  run(CMD_SPECTRUM);
  ASSERT_TRUE(st.spectrum.shown);
  EXPECT_EQ(st.spectrum.lines[0], "Spectre de P (fenêtre : Hamming)");
  // New data reaching the feed is enough to close the spectrum; no command is run. The check mark
  // and the scale have to follow.
  st.feed.begin(FeedBegin{});
  st.feed.append_one(LIST_P, {0, 1});
  EXPECT_FALSE(st.spectrum.shown);
  EXPECT_FALSE(window.item_checked(CMD_SPECTRUM));
  EXPECT_EQ(st.scale.maxx, before.maxx);
  EXPECT_EQ(drawn_curves(st)[0].points, &st.lists[LIST_P]);
}

TEST_F(Tools2, SavingALessonOrSettingsSavesTheListsNotTheSpectrum) {
  test::TempDir dir;
  st.lists[LIST_P] = two_sines();
  const UserScale before = st.scale;
  dialogs.answer_list(1);
  run(CMD_SPECTRUM);
  ASSERT_TRUE(st.spectrum.shown);
  dialogs.answer(dir.file("tp.dravilo"));
  run(CMD_SAVE_LESSON);
  EXPECT_FALSE(st.spectrum.shown);
  EXPECT_EQ(st.scale.maxx, before.maxx);
  // The spectrum is asked for again because saving the lesson has just closed it.
  dialogs.answer_list(1);
  run(CMD_SPECTRUM);
  dialogs.answer(dir.file("r.cfg"));
  run(CMD_SAVE_SETTINGS);
  EXPECT_FALSE(st.spectrum.shown);
  // The newline before maxx ties the match to the start of a line. The value must be the one from
  // before the spectrum, not its bound of 500 Hz or more.
  EXPECT_NE(test::slurp(dir.file("r.cfg")).find("\nmaxx=" + fixed_text(before.maxx, 5)),
            std::string::npos);
}

TEST_F(Tools2, ASpectrumNeedsEvenTimes) {
  // A shift of up to 0.2 ms on a 1 ms step is enough for the capture to be refused.
  st.lists[LIST_P] = two_sines(0.0002);
  dialogs.answer_list(0);
  run(CMD_SPECTRUM);
  EXPECT_FALSE(st.spectrum.shown);
  ASSERT_EQ(dialogs.of_kind("message").size(), 1u);
  EXPECT_EQ(dialogs.of_kind("message")[0].text,
            "Les points de P ne sont pas également espacés dans le temps : le spectre demande un "
            "intervalle constant entre les mesures.");
  st.lists[LIST_P] = {{0, 1}, {1, 2}};
  dialogs.answer_list(0);
  run(CMD_SPECTRUM);
  EXPECT_EQ(dialogs.of_kind("message").back().text, "Il faut au moins 4 points pour un spectre.");
}

// An RC charge from t = 0: 4.8 V, τ = 5 ms, offset 0.05 V, a little noise.
PointList charge() {
  PointList l;
  std::mt19937 gen(11);
  std::normal_distribution<double> noise(0, 0.01);
  for (int i = 0; i < 200; ++i) {
    // 200 points 0.1 ms apart end at 19.9 ms, nearly four times τ, so the curve comes within about
    // 2 % of its final level and the fit can tell E from tau.
    const double t = i * 0.0001;
    l.push_back({t, 4.8 * (1 - std::exp(-t / 0.005)) + 0.05 + noise(gen)});
  }
  return l;
}

double param(const ResultBox& b, const std::string& name) {
  for (const auto& p : b.params)
    if (p.first == name) return p.second;
  // NAN makes a missing parameter fail the test, since neither EXPECT_EQ nor EXPECT_NEAR accepts
  // it.
  return NAN;
}

TEST_F(Tools2, ATypedChargeGivesTheBuiltInChargeAndItsParametersCanBeSetByHand) {
  st.lists[LIST_P] = charge();
  st.scale = {-0.001, 0.021, -1, 6};
  // The list's rows follow the Model values, so the enum is the answer. The row after the last
  // built-in model, number kModelCount, is the typed one.
  dialogs.answer_list(int16_t(analysis::Model::charge));
  run(CMD_MODEL);
  dialogs.answer_list(int16_t(analysis::kModelCount));  // the typed model's row
  dialogs.answer("U = E*(1-exp(-t/tau)) + B");
  dialogs.answer("");  // starting values guessed
  run(CMD_MODEL);
  ASSERT_EQ(st.analysis.results.size(), 2u)
      << (dialogs.of_kind("message").empty() ? "" : dialogs.of_kind("message")[0].text);
  const ResultBox& builtin = st.analysis.results[0];
  const ResultBox& typed = st.analysis.results[1];
  // The same quantity under its two names: the built-in model's first, then the one used in the
  // typed formula.
  const char* const pairs[][2] = {{"A", "E"}, {"τ", "tau"}, {"B", "B"}};
  for (const auto& p : pairs) {
    // The tolerance is a millionth of the built-in value, so both fits have to reach the same
    // minimum; being near 4.8 V would not be enough. The uncertainties are held to the same rule
    // below.
    EXPECT_NEAR(param(typed, p[1]), param(builtin, p[0]), 1e-6 * std::fabs(param(builtin, p[0])))
        << p[1];
    EXPECT_NEAR(param(typed, std::string("u(") + p[1] + ")"),
                param(builtin, std::string("u(") + p[0] + ")"),
                1e-6 * param(builtin, std::string("u(") + p[0] + ")"))
        << p[1];
  }
  EXPECT_EQ(typed.lines[0], "Modèle saisi (P)");
  EXPECT_EQ(typed.lines[1], "U = E*(1-exp(-t/tau)) + B");
  EXPECT_EQ(typed.lines[2].substr(0, 4), "E = ");
  EXPECT_EQ(typed.lines.back().substr(0, 6), "R² = ");
  ASSERT_FALSE(typed.curve.empty());

  // E set to 3 by hand: the curve is drawn again at once, no uncertainty.
  dialogs.answer_list(0);
  dialogs.answer("3");
  run(CMD_MODEL_PARAMETER);
  // The box is changed in its place: it is still the second one, after the built-in model's.
  const ResultBox& hand = st.analysis.results[1];
  EXPECT_EQ(param(hand, "E"), 3);
  EXPECT_EQ(hand.lines[2], "(paramètres réglés à la main)");
  EXPECT_EQ(hand.lines[3], "E = 3.0000");
  const double tau = param(hand, "tau"), b = param(hand, "B");
  const Point end = hand.curve.back();
  // tau and B are read back from the box, so this checks that the curve was computed from the
  // parameters it lists. With no fit in between, 1e-12 is enough.
  EXPECT_NEAR(end.y, 3 * (1 - std::exp(-end.t / tau)) + b, 1e-12);
}

TEST_F(Tools2, TypedModelsThatCannotBeFittedSaySoPlainly) {
  st.lists[LIST_P] = charge();
  st.scale = {-0.001, 0.021, -1, 6};
  // A null start means that the model is refused before starting values are asked for, so no
  // answer is queued for that box. In the second case the text has 20 characters; position 21 is
  // just past its end, where the closing parenthesis is missing.
  struct Case {
    const char* model;
    const char* start;
    const char* message;
  } cases[] = {
      {"U = E*foo(-t/tau)", nullptr, "« foo » n'est pas une fonction connue."},
      {"U = E*(1-exp(-t/tau)", nullptr, "Le modèle ne se lit pas, au caractère 21 : )"},
      {"U = E + B", nullptr, "Le modèle n'utilise pas la variable t : c'est une constante."},
      {"U = E*(1-exp(-t/tau))", "zz=3", "Le modèle n'a pas de paramètre « zz »."},
      {"U = E*(1-exp(-t/tau))", "E=trois", "Valeur de départ illisible : « E=trois » (écrire nom=valeur)."},
      {"U = SQR(a - t)", "a=-1", "Le modèle ne donne pas de nombre avec les valeurs de départ : donnez-en d'autres."},
  };
  for (const Case& c : cases) {
    dialogs.calls.clear();
    dialogs.answer_list(int16_t(analysis::kModelCount));
    dialogs.answer(c.model);
    if (c.start) dialogs.answer(c.start);
    run(CMD_MODEL);
    const auto messages = dialogs.of_kind("message");
    ASSERT_EQ(messages.size(), 1u) << c.model;
    EXPECT_EQ(messages[0].text, c.message) << c.model;
    // A refused model must leave no box behind; the parameter command after the loop relies on it
    // to find no typed model.
    EXPECT_TRUE(st.analysis.results.empty()) << c.model;
  }
  run(CMD_MODEL_PARAMETER);
  EXPECT_EQ(dialogs.of_kind("message").back().text, "Aucun modèle saisi n'est affiché.");
  // Typed starting values, with spaces and a decimal comma.
  dialogs.answer_list(int16_t(analysis::kModelCount));
  dialogs.answer("U = E*(1-exp(-t/tau))");
  // A semicolon separates the values, which leaves the comma free to be a decimal sign: tau starts
  // at 0.004.
  dialogs.answer("tau = 0,004 ; E=5");
  run(CMD_MODEL);
  ASSERT_EQ(st.analysis.results.size(), 1u);
  // The start is 0.001 away from the true 0.005, five times the tolerance, so the fit must really
  // have moved tau.
  EXPECT_NEAR(param(st.analysis.results[0], "tau"), 0.005, 0.0002);
}

// A damped oscillation that a model box would half hide.
PointList damped() {
  PointList l;
  for (int i = 0; i < 300; ++i) {
    // Times run from 0.5 to 9.47. Starting away from 0 is what brings the sentence about the moved
    // origin into the panel.
    const double t = 0.5 + i * 0.03;
    l.push_back({t, 6 * std::exp(-t / 4) * std::sin(2 * M_PI * t / 1.5)});
  }
  return l;
}

TEST_F(Tools2, ThePanelTakesTheBoxesBesideTheCurves) {
  st.lists[LIST_P] = damped();
  st.scale = {0, 10, -7, 7};
  // On with nothing to show: the plain picture.
  run(CMD_RESULT_PANEL);
  EXPECT_TRUE(window.item_checked(CMD_RESULT_PANEL));
  graph::Image plain;
  PlotWindow pw;
  // Drawn directly without any layer, as the reference for a panel that is on but has nothing to
  // show.
  graph::redraw(plain, pw, st.scale, st.lists, kW, kH);
  EXPECT_EQ(st.image.width(), kW);
  EXPECT_TRUE(same(st.image, plain, 0, kW, kH));

  dialogs.answer_list(int16_t(analysis::Model::sinusoide_amortie));
  run(CMD_MODEL);
  ASSERT_EQ(st.analysis.results.size(), 1u);
  // The graph is narrower, and it is the graph with the model but no box.
  const int gw = st.image.width();
  ASSERT_LT(gw, kW);
  ASSERT_GT(gw, kW / 2);
  graph::Layers L = analysis_layers(app);
  // Emptying the text box leaves the model's curve in the layers, so the reference picture has the
  // curve but not the box.
  L.text_box.clear();
  graph::Image expected;
  graph::redraw(expected, pw, st.scale, st.lists, gw, kH, L);
  EXPECT_TRUE(same(st.image, expected, 0, gw, kH));
  // The picture shown: the graph, a grey rule, the panel with the box's
  // text, and the sentence of the moved origin.
  const graph::Image& shown = shown_picture(app);
  ASSERT_EQ(shown.width(), kW);
  EXPECT_TRUE(same(shown, st.image, 0, gw, kH));
  // Column gw is the rule and the panel starts at gw + 1, which is why the count of black pixels
  // below begins there.
  EXPECT_EQ(shown.pixel(gw, 10), graph::kPanelRuleColour);
  int black = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = gw + 1; x < kW; ++x) black += shown.pixel(x, y) == graph::kBlack;
  // A loose minimum that shows text was written, without depending on the exact shape of the
  // letters.
  EXPECT_GT(black, 200);
  const std::vector<std::string>& lines = st.result_panel.lines;
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            "x compté depuis 0.500000 (origine déplacée)");
  // Off: the box is over the graph again, at the full width.
  run(CMD_RESULT_PANEL);
  EXPECT_EQ(st.image.width(), kW);
  // With the panel off no combined picture is made: the one shown is the graph's own image, the
  // same object.
  EXPECT_EQ(&shown_picture(app), &st.image);
  graph::Layers full = analysis_layers(app);
  EXPECT_FALSE(full.text_box.empty());
}

TEST_F(Tools2, ThePanelIsASettingWrittenOnlyWhenOn) {
  test::TempDir dir;
  dialogs.answer(dir.file("sans.cfg"));
  run(CMD_SAVE_SETTINGS);
  EXPECT_EQ(test::slurp(dir.file("sans.cfg")).find("resultats_a_cote"), std::string::npos);
  run(CMD_RESULT_PANEL);
  dialogs.answer(dir.file("avec.cfg"));
  run(CMD_SAVE_SETTINGS);
  const std::string with = test::slurp(dir.file("avec.cfg"));
  EXPECT_NE(with.find("\nresultats_a_cote=1\n"), std::string::npos) << with;
  // A second, separate application, so that the setting can only come from the file it loads.
  test::AppParts<test::NoDriverHost> other;
  other.window.labels[CMD_RESULT_PANEL] = "Résultats à côté du graphe";
  other.dialogs.answer(dir.file("avec.cfg"));
  other.table.run(other.app, CMD_LOAD_SETTINGS);
  EXPECT_TRUE(other.st.result_panel.on);
  EXPECT_TRUE(other.window.item_checked(CMD_RESULT_PANEL));
}

TEST_F(Tools2, WithThePanelCursorsStillLandOnTheirPoints) {
  st.lists[LIST_P] = damped();
  st.scale = {0, 10, -7, 7};
  run(CMD_RESULT_PANEL);
  run(CMD_CURSOR);
  auto click = [&](double t, double y) {
    // The width is read at each click because the first cursor's box narrows the graph; a column
    // computed from kW would then fall on another time.
    const int c = graph::column(st.plot, st.image.width(), t),
              r = graph::row(st.plot, st.image.height(), y);
    graph_pointer(app, PointerEvent{PointerAction::press, 1, c, r, 0});
    graph_pointer(app, PointerEvent{PointerAction::release, 1, c, r, 0});
  };
  const Point& p = st.lists[LIST_P][100];
  click(p.t, p.y);  // the first cursor's box narrows the graph
  ASSERT_TRUE(st.analysis.cursors[0]);
  // Exact equality, since the cursor takes the time of the list's point and not that of the
  // clicked pixel.
  EXPECT_EQ(st.analysis.cursors[0]->p.t, p.t);
  ASSERT_LT(st.image.width(), kW);
  const Point& q = st.lists[LIST_P][200];
  click(q.t, q.y);
  ASSERT_TRUE(st.analysis.cursors[1]);
  EXPECT_EQ(st.analysis.cursors[1]->p.t, q.t);
  // A click on the panel places no cursor.
  const analysis::CursorPair before = st.analysis.cursors;
  // Column 635 is right of the narrowed graph, inside the panel. Both cursors are already placed,
  // so a click wrongly accepted there would move one of them.
  graph_pointer(app, PointerEvent{PointerAction::press, 1, kW - 5, 100, 0});
  graph_pointer(app, PointerEvent{PointerAction::release, 1, kW - 5, 100, 0});
  EXPECT_EQ(st.analysis.cursors[0]->p.t, before[0]->p.t);
  EXPECT_EQ(st.analysis.cursors[1]->p.t, before[1]->p.t);
}

}  // namespace
}  // namespace dravilo
