"""The table of the points in the real program, with the mouse: a table of
an RC discharge read from a file, "Tableau des mesures" opened from the
Analyse menu beside the graph; a click on a row and a Shift click three
rows further select four rows, which the graph marks in orange, and "Copier
les lignes" puts exactly those rows on the clipboard as "Copier données
(.,)" writes them."""

import math

import harness
from steps import TableSteps

FICHIERS, ANALYSE = 0, 5
TABLEAU = 22   # the row of the Analyse menu, counted by Down


class PointsTable(harness.E2ETestCase, TableSteps):

    def test_rows_selected_in_the_table_are_marked_and_copied(self):
        lines = ["t;U"]
        for i in range(60):
            t = i / 1000
            lines.append("%.3f;%.3f" % (t, 5 * math.exp(-t / 0.010)))
        app = self.start(files={"rc.csv": "\r\n".join(lines) + "\r\n"})
        self.menu_item(app, FICHIERS, 1)
        dlg = app.wait_window("^lit fichier de mesures$")
        app.type_path(dlg, self.folder / "rc.csv")
        app.wait_gone(dlg)
        self.assertEqual(self.count(app, self.ORANGE), 0, "nothing marked before the table")

        self.menu_item(app, ANALYSE, TABLEAU)
        table = app.wait_window("^Tableau des mesures$")
        top = self.wait_for(lambda: self.header_top(app, table), "the table drawn")
        self.assertEqual(self.count(app, self.ORANGE), 0, "the table alone marks nothing")
        # Rows 3 to 6 (from 0): a click, then a Shift click.
        self.click_row(app, table, top, 3)
        self.click_row(app, table, top, 6, shift=True)
        self.wait_for(lambda: self.count(app, self.ORANGE) > 10, "the rows marked on the graph")
        self.screenshot("table-beside-the-graph")

        # "Copier les lignes", the second button of the row above the header.
        self.click(app, table, 140, top // 2)
        text = self.wait_for(self.clipboard_text, "the rows on the clipboard")
        want = "".join("%.3f,%.3f\r\n" % (i / 1000, float("%.3f" % (5 * math.exp(-i / 10))))
                       for i in range(3, 7))
        self.assertEqual(text, want)

        app.close(table)
        app.wait_gone(table)
        app.close()
        self.assertEqual(app.wait_exit(), 0)


if __name__ == "__main__":
    harness.main()
