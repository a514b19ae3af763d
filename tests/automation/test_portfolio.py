"""The automation server's portfolio and database members, driven through the shipped Python
client: "jov /Automation" on a workspace with a portfolio whose database link is a SQLite file
made here and named in a private odbc.ini (the SQLite ODBC driver through unixODBC). Rows the
server writes are read back with Python's own sqlite3 module; measure names, project IDs and
filtered grid rows are worked out here by plain rules and compared.

    python3 test_portfolio.py --jov PATH --fixture PATH --source DIR
"""

import argparse
import csv
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import unittest

ARGS = None
DSN = "jov_portfolio_test"

# The portfolio the fixture writes: per element its group, database flag, project IDs (for the
# query element: what the table Projects gives), source text and category codes.
ELEMENTS = [
    ("Alpha", "Fields", False, [], "alpha.csv", {0: 1, 1: 5}),
    ("Beta", "Fields", False, [], "beta.csv", {0: 2}),
    ("North", "Wells", True, [1, 2, 3, 7], "(none)", {0: 1}),
    ("South", "Wells", True, [4, 5], "(none)", {0: 2}),
    ("Queried", "Wells", True, [9, 10], "(none)", {0: 3}),
]
GRID_LABELS = ["North (#1)", "North (#2)", "South (#4)", "South (#5)", "beta.csv", "Queried (#9)"]


def measure_names(names, flags, status_rows):
    """The measure list by its rule: the names, each name flagged 8 (and the first) "given
    success", each name flagged 16 per status row, then "Productivity Ratio"."""
    out = list(names)
    out += [n + " given success" for i, (n, f) in enumerate(zip(names, flags)) if i == 0 or f & 8]
    for row in status_rows:
        out += [n + " " + row for n, f in zip(names, flags) if f & 16]
    return out + ["Productivity Ratio"]


def label(name, project):
    return "%s (#%d)" % (name, project)


def grid_rows(filter_labels):
    """Data(0) of the report grid "Projects" under a filter list: the heading row, then the rows
    whose label is in the list (every row for an empty list)."""
    rows = [["Project", "Value"]]
    for i, text in enumerate(GRID_LABELS):
        if not filter_labels or text in filter_labels:
            rows.append([text, (i + 1) * 10.0])
    return rows


def category_filter(pairs, show):
    """DisplayCategories' filter list on a grid, by its rule."""
    out = []
    for name, _group, database, ids, source, codes in ELEMENTS:
        matches = any(codes.get(t) == c for t, c in pairs)
        if matches != show:
            continue
        out += [label(name, i) for i in ids] if database else [source]
    return out


class PortfolioAutomationTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="jov-portfolio-")
        os.chmod(cls.folder, 0o700)
        cls.database = os.path.join(cls.folder, "portfolio.db")
        with sqlite3.connect(cls.database) as db:
            db.execute('CREATE TABLE "Results" ("ModelID" INTEGER, "ProjectID" INTEGER, "NodeID" VARCHAR(100), '
                       '"RunDate" TIMESTAMP, "RevisionID" INTEGER, "Val" REAL, "Note" VARCHAR(100))')
            db.execute('CREATE TABLE "Projects" ("ID" INTEGER, "Status" VARCHAR(20))')
            db.executemany('INSERT INTO "Projects" VALUES (?, ?)',
                           [(9, "Launched"), (10, "Launched"), (11, "New"), (9, "Launched")])
        odbc_ini = os.path.join(cls.folder, "odbc.ini")
        with open(odbc_ini, "w") as f:
            f.write("[%s]\nDriver=SQLite3\nDatabase=%s\n" % (DSN, cls.database))
        os.environ["ODBCINI"] = odbc_ini
        cls.workspace = os.path.join(cls.folder, "portfolio.da")
        subprocess.run([ARGS.fixture, cls.workspace, ARGS.source, DSN], check=True, cwd=cls.folder, timeout=120,
                       env=dict(os.environ, XDG_CONFIG_HOME=os.path.join(cls.folder, "config")))
        cls.server = test_server.Server(cls.folder)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def setUp(self):
        self.app = self.server.connect()
        # The workspace's query element and data source are this test's own: the client allows
        # what the file asks for.
        self.app.AllowWorkspaceQueries = 1
        self.app.OpenWorkspace(self.workspace)
        self.ws = self.app.Workspace

    def tearDown(self):
        self.app.AllowWorkspaceQueries = 0
        self.app.put("Options", "LogAPICalls", 0)
        self.app.LogFile = ""
        self.app.CloseWorkspace()
        self.app.close()

    def refused(self, call):
        with self.assertRaises(jov.JovError) as refused:
            call()
        return refused.exception.message

    def rows(self, sql, params=()):
        with sqlite3.connect(self.database) as db:
            return db.execute(sql, params).fetchall()

    def api_log(self):
        path = os.path.join(self.folder, "api-%s.log" % self.id().split(".")[-1])
        self.app.put("Options", "LogAPICalls", 1)
        self.app.LogFile = path
        return path

    def log_lines(self, path):
        self.app.LogFile = ""
        with open(path, encoding="utf-8", errors="replace") as f:
            return [l for l in f.read().splitlines() if l.startswith("RIVOVE")]

    def test_portfolio_options_read_and_write_the_portfolio(self):
        ws = self.ws
        # Defaults of a portfolio, then what each kind of setter keeps.
        self.assertEqual([ws.PortfolioOptions(n) for n in ("PortfolioDistribution", "RiskReward", "TabularResults",
                                                            "TimeSeriesFromIndex", "FirstYear")], [1, 1, 0, 1, 0])
        cases = [
            ("TabularResults", 5, 1),
            ("RiskReward", 0, 0),
            ("ColumnsAreYears", -2, 1),
            ("FirstYear", 2031, 2031),
            ("PortfolioDistributionIndex", -3, -3),
            ("TimeSeriesFromIndex", 4, 4),
            ("TimeSeriesToIndex", 6, 6),
            ("MultipleRowsPerProject", 9, 9),
        ]
        log = self.api_log()
        for name, value, expected in cases:
            with self.subTest(name):
                ws.put("PortfolioOptions", name, value)
                self.assertEqual(ws.PortfolioOptions(name), expected)
        for name in ("tabularresults", "FirstYear ", "Nope"):
            with self.subTest(name):
                self.assertEqual(self.refused(lambda: ws.PortfolioOptions(name)), "Invalid portfolio option.")
                self.assertEqual(self.refused(lambda: ws.put("PortfolioOptions", name, 1)),
                                 "Invalid portfolio option.")
        self.assertEqual(self.app.LastError, "Invalid portfolio option.")
        lines = self.log_lines(log)
        self.assertIn("RIVOVE CJovWorkspace::SetPortfolioOptions TabularResults", lines)
        self.assertIn("RIVOVE CJovWorkspace::GetPortfolioOptions FirstYear", lines)
        # The settings are kept with the workspace.
        saved = os.path.join(self.folder, "options.da")
        self.app.SaveWorkspaceAs(saved)
        self.app.CloseWorkspace()
        self.app.OpenWorkspace(saved)
        ws = self.app.Workspace
        self.assertEqual([ws.PortfolioOptions(n) for n, _v, _e in cases], [e for _n, _v, e in cases])

    def test_attributes_list_every_measure(self):
        self.assertEqual(self.ws.PortfolioAttributes,
                         measure_names(["NPV", "Cost", "Success", "Revenue"], [9, 2, 4, 24], ["Continuing", "New"]))
        # A new workspace has the default portfolio.
        self.app.NewWorkspace()
        fresh = self.app.Workspace
        self.assertEqual(fresh.PortfolioAttributes,
                         ["NPV", "Development Costs", "Development Success", "NPV given success", "Productivity Ratio"])
        self.assertEqual(fresh.PortfolioOptions("TabularResults"), 0)
        self.assertIsNone(fresh.PortfolioGroup("Wells"))
        # Options set on a portfolio without groups are kept with the workspace too.
        fresh.put("PortfolioOptions", "FirstYear", 2031)
        fresh.put("PortfolioOptions", "TabularResults", 1)
        saved = os.path.join(self.folder, "fresh.da")
        self.app.SaveWorkspaceAs(saved)
        self.app.CloseWorkspace()
        self.app.OpenWorkspace(saved)
        fresh = self.app.Workspace
        self.assertEqual([fresh.PortfolioOptions("FirstYear"), fresh.PortfolioOptions("TabularResults")], [2031, 1])
        self.app.CloseWorkspace()
        self.assertEqual(self.refused(lambda: fresh.PortfolioAttributes), "No workspace loaded")
        for call in (lambda: fresh.PortfolioOptions("FirstYear"), lambda: fresh.PortfolioGroup("Wells"),
                     lambda: fresh.DeleteProjectData(), lambda: fresh.DBDeleteData("Results", "1 = 1")):
            self.assertEqual(self.refused(call), "No workspace loaded")

    def test_database_rows_are_written_read_and_deleted(self):
        ws = self.ws
        log = self.api_log()
        self.rows('DELETE FROM "Results"')
        fields = "ModelID,ProjectID,NodeID,Val,Note"
        self.assertEqual(ws.DBExportData("Results", fields, '3,7,"N1",5,\'first\'', 0, 0, ""), 1)
        # The same model, project and node again: the row is updated.
        self.assertEqual(ws.DBExportData("Results", fields, '3,7,"N1",6,\'first\'', 0, 0, ""), 1)
        # Appended: a second row; quoted names may hold commas.
        self.assertEqual(ws.DBExportData("Results", '"ModelID",ProjectID,NodeID,Val,Note',
                                         "3,7,N2,1.5,'it''s'", 1, 0, ""), 1)
        self.assertEqual(ws.DBExportData("Results", fields, "4,8,N1,2,NULL", 0, 0, ""), 1)
        written = self.rows('SELECT "ModelID", "ProjectID", "NodeID", "Val", "Note" FROM "Results" '
                            'ORDER BY "ModelID", "NodeID"')
        self.assertEqual(written, [(3, 7, "N1", 6.0, "first"), (3, 7, "N2", 1.5, "it's"), (4, 8, "N1", 2.0, None)])
        self.assertEqual(self.rows('SELECT COUNT(*) FROM "Results" WHERE "RunDate" IS NULL'), [(0,)])

        # The select gives every row of the condition, its columns in the order asked.
        selected = ws.DBSelectData("Results", "NodeID,Val,Note", '"ModelID" = 3')
        expected = self.rows('SELECT "NodeID", "Val", "Note" FROM "Results" WHERE "ModelID" = 3')
        self.assertEqual(sorted(map(tuple, selected)), sorted(expected))
        self.assertEqual(ws.DBSelectData("Results", "NodeID", '"ModelID" = 99'), [])

        # Refusals: their texts, and which become LastError.
        cases = [
            (lambda: ws.DBExportData("Results", "a,b", "1", 0, 0, ""), "Invalid arguments to DBExportData", True),
            (lambda: ws.DBExportData("", "Val", "1", 0, 0, ""), "Invalid arguments to DBExportData", True),
            (lambda: ws.DBSelectData("", "Val", ""), "Invalid arguments to DBSelectData", True),
            (lambda: ws.DBSelectData("NoSuchTable", "Val", ""), "DBSelectData failed", True),
            (lambda: ws.DBSelectData("Results", "Val", "no such condition"), "DBSelectData failed", True),
            (lambda: ws.DBDeleteData("", '"ModelID" = 3'), "Invalid arguments for DBDeleteData", False),
        ]
        for call, text, stored in cases:
            with self.subTest(text):
                self.app.WriteToLog("")  # a successful call leaves LastError as it was
                before = self.app.LastError
                self.assertEqual(self.refused(call), text)
                self.assertEqual(self.app.LastError, text if stored else before)
        # A failed export reports 0 rather than failing the call.
        self.assertEqual(ws.DBExportData("NoSuchTable", "Val", "1", 0, 0, ""), 0)

        self.assertEqual(ws.DBDeleteData("Results", "\"NodeID\" = 'N2'"), 1)
        self.assertEqual(self.rows('SELECT "NodeID", "ModelID" FROM "Results" ORDER BY "ModelID"'),
                         [("N1", 3), ("N1", 4)])
        # A delete without a condition is refused: no row goes.
        self.assertEqual(ws.DBDeleteData("Results", ""), 0)
        self.assertEqual(ws.DBDeleteData("Results", "no such condition"), 0)
        self.assertEqual(len(self.rows('SELECT * FROM "Results"')), 2)
        lines = self.log_lines(log)
        for member in ("DBExportData", "DBSelectData", "DBDeleteData"):
            self.assertIn("RIVOVE CJovWorkspace::%s " % member, lines)
        # Without a main model the export and the select refuse.
        ws.MainModel.Delete()
        for call in (lambda: ws.DBExportData("Results", "Val", "1", 0, 0, ""),
                     lambda: ws.DBSelectData("Results", "Val", "")):
            self.assertEqual(self.refused(call), "No models or driver programs found.")

    def test_a_workspaces_query_and_data_source_need_the_clients_switch(self):
        self.app.CloseWorkspace()
        self.app.AllowWorkspaceQueries = 0
        self.assertEqual(self.app.AllowWorkspaceQueries, 0)
        self.app.OpenWorkspace(self.workspace)
        ws = self.app.Workspace
        queried = ws.PortfolioGroup("Wells").PortfolioElement("Queried")
        message = self.refused(lambda: queried.ProjectIDs)
        self.assertIn("AllowWorkspaceQueries", message)
        self.assertIn("Projects", message)  # the statement, shown to the client
        message = self.refused(lambda: ws.DBSelectData("Results", "Val", ""))
        self.assertIn("DBSelectData failed", message)
        self.assertIn("AllowWorkspaceQueries", message)
        self.assertIn(DSN, message)
        # Typed lists of the file need nothing; the client's own query runs.
        self.assertEqual(ws.PortfolioGroup("Wells").PortfolioElement("South").ProjectIDs, "4,5")
        self.app.AllowWorkspaceQueries = 1
        self.assertEqual(queried.ProjectIDs, "9,10")
        self.assertEqual(ws.DBSelectData("Results", "Val", "1 = 0"), [])

    def test_group_and_element_objects(self):
        ws = self.ws
        described = {i["interface"]: {m["name"]: m for m in i["members"]} for i in self.app.describe()}
        self.assertEqual({n: (m["dispid"], m["access"]) for n, m in described["IJovPortfolioGroup"].items()},
                         {"Name": (1, "read-only"), "PortfolioElement": (2, "read-only"), "ModelID": (3, "read-only")})
        self.assertEqual({n: (m["dispid"], m["access"]) for n, m in described["IJovPortfolioElement"].items()},
                         {"Name": (1, "read-only"), "ProjectIDs": (2, "read/write"),
                          "PrevExtractedProjectIDs": (3, "read-only")})
        log = self.api_log()
        wells = ws.PortfolioGroup("Wells")
        self.assertEqual((wells.Name, wells.ModelID), ("Wells", 7))
        self.assertIsNone(ws.PortfolioGroup("wells"))
        self.assertEqual(ws.PortfolioGroup("Fields").ModelID, 0)
        self.assertEqual(self.refused(lambda: setattr(wells, "Name", "x")), "Unable to write read-only property.")
        self.assertEqual(self.refused(lambda: setattr(wells, "ModelID", 3)), "Unable to write read-only property.")
        self.assertIsNone(wells.PortfolioElement("Alpha"))  # an element of the other group
        for name, group, database, ids, _source, _codes in ELEMENTS:
            with self.subTest(name):
                element = ws.PortfolioGroup(group).PortfolioElement(name)
                self.assertEqual(element.Name, name)
                self.assertEqual(element.ProjectIDs, ",".join(map(str, ids)))
        queried = wells.PortfolioElement("Queried")
        self.assertEqual(queried.PrevExtractedProjectIDs, "8")
        self.assertEqual(wells.PortfolioElement("North").PrevExtractedProjectIDs, "")

        south = wells.PortfolioElement("South")
        south.ProjectIDs = "6-4 // reversed range"
        self.assertEqual(south.ProjectIDs, "4,5,6")
        for bad in ("0", "4-", "a1", "3,-5"):
            with self.subTest(bad):
                self.assertEqual(self.refused(lambda: setattr(south, "ProjectIDs", bad)), "ProjectIDs invalid")
                self.assertEqual(south.ProjectIDs, "4,5,6")
        self.assertEqual(self.app.LastError, "ProjectIDs invalid")
        south.ProjectIDs = ""  # an empty text changes nothing
        self.assertEqual(south.ProjectIDs, "4,5,6")
        self.assertEqual(south.Name, "South")
        # A typed list replaces a query with its extracted IDs.
        queried.ProjectIDs = "4,5"
        self.assertEqual((queried.ProjectIDs, queried.PrevExtractedProjectIDs), ("4,5", ""))
        # Only elements of database groups take project IDs.
        alpha = ws.PortfolioGroup("Fields").PortfolioElement("Alpha")
        alpha.ProjectIDs = "4,5"
        self.assertEqual(alpha.ProjectIDs, "")
        lines = self.log_lines(log)
        for line in ("RIVOVE CJovWorkspace::GetPortfolioGroup ", "RIVOVE CJovPortfolioGroup::GetName ",
                     "RIVOVE CJovPortfolioGroup::GetPortfolioElement South",
                     "RIVOVE CJovPortfolioElement::SetProjectIDs 6-4 // reversed range",
                     "RIVOVE CJovPortfolioElement::GetPrevExtractedProjectIDs "):
            self.assertIn(line, lines)

        # Handles of a closed or replaced workspace's portfolio are stale, not dangling.
        self.app.CloseWorkspace()
        self.assertEqual(self.refused(lambda: wells.Name), "No workspace loaded")
        self.app.OpenWorkspace(self.workspace)
        for stale in (wells, south):
            self.assertEqual(self.refused(lambda: stale.Name), "No valid document reference")
        self.assertEqual(self.app.Workspace.PortfolioGroup("Wells").PortfolioElement("South").ProjectIDs, "4,5")

    def test_categories_and_project_data(self):
        ws = self.ws
        self.assertEqual(ws.PortfolioCategories(0), [["East", 1], ["West", 2], ["Offshore", 3]])
        self.assertEqual(ws.PortfolioCategories(1), [["Early", 5], ["Late", 6]])
        self.assertEqual(ws.PortfolioCategories(11), [])
        for bad in (-1, 12):
            self.assertEqual(self.refused(lambda: ws.PortfolioCategories(bad)),
                             "Invalid category type index: must be 0 to 11.")
        # ExtractProjectData counts the IDs a project-ID text gives, a query through the link.
        self.assertEqual(ws.ExtractProjectData("1-5,7,9,11-15"), 12)
        distinct = {row[0] for row in self.rows('SELECT "ID" FROM "Projects"')}
        self.assertEqual(ws.ExtractProjectData("SQL|select \"ID\" from \"Projects\""), len(distinct))
        for bad in ("0", "", "SQL|select nothing"):
            with self.subTest(bad):
                self.assertEqual(self.refused(lambda: ws.ExtractProjectData(bad)), "ProjectIDs invalid")
        self.assertTrue(self.refused(lambda: ws.SetProjectIDs("1,2")).startswith("SetProjectIDs names no element"))

        # DeleteProjectData deletes the export table's rows of the database projects of each
        # database group's model, and no others.
        self.rows('DELETE FROM "Results"')
        rows = [(7, 2), (7, 5), (7, 6), (3, 2), (7, 10), (7, 11)]
        with sqlite3.connect(self.database) as db:
            db.executemany('INSERT INTO "Results" ("ModelID", "ProjectID", "NodeID") VALUES (?, ?, \'N\')', rows)
        portfolio_projects = {(7, i) for _n, group, database, ids, _s, _c in ELEMENTS if database for i in ids}
        ws.DeleteProjectData()
        left = self.rows('SELECT "ModelID", "ProjectID" FROM "Results" ORDER BY "ModelID", "ProjectID"')
        self.assertEqual(left, sorted(r for r in rows if r not in portfolio_projects))
        self.assertEqual(left, [(3, 2), (7, 6), (7, 11)])
        # Without a database group there is nothing to delete: a clear failure.
        self.app.NewWorkspace()
        self.assertEqual(self.refused(lambda: self.app.Workspace.DeleteProjectData()),
                         "No group of the portfolio takes its projects from the database.")

    def test_display_filters_of_a_grid(self):
        grid = self.ws.Results("Projects")
        self.assertEqual(grid.Data(0), grid_rows([]))
        cases = [
            ("2,4", 1, [label("North", 2), label("South", 4)]),
            ("7, 9", 1, [label("North", 7), label("Queried", 9)]),
            ("", 1, []),
        ]
        for projects, value, labels in cases:
            with self.subTest(projects):
                grid.DisplayProjects(projects, value)
                self.assertEqual(grid.Data(0), grid_rows(labels))
        # The export takes the rows the filter shows.
        grid.DisplayProjects("2,4", 1)
        exported = os.path.join(self.folder, "projects.csv")
        grid.Export(exported, 0, 0)
        with open(exported, newline="") as f:
            rows = [[r[0], float(r[1]) if i else r[1]] for i, r in enumerate(csv.reader(f))]
        self.assertEqual(rows, grid_rows([label("North", 2), label("South", 4)]))
        # Hiding listed projects keeps the labels of the other elements.
        grid.DisplayProjects("4", 0)
        hidden_filter = [label(n, 4) for n, _g, _d, ids, _s, _c in ELEMENTS if 4 not in ids]
        self.assertEqual(grid.Data(0), grid_rows(hidden_filter))
        self.assertNotIn([label("South", 4), 30.0], grid.Data(0))

        for pairs, value in ([((0, 2),), 1], [((0, 3), (1, 5)), 1], [((0, 1), (0, 3)), 0]):
            with self.subTest(pairs):
                grid.DisplayCategories(",".join(str(t) for t, _c in pairs), ",".join(str(c) for _t, c in pairs),
                                       value)
                self.assertEqual(grid.Data(0), grid_rows(category_filter(pairs, value == 1)))
        self.assertEqual(grid.Data(0), grid_rows(["beta.csv", "South (#4)", "South (#5)"]))

        before = self.app.LastError
        refusals = [
            (lambda: grid.DisplayCategories("0", "9", 1), "No portfolio elements could be found with the parameters given."),
            (lambda: grid.DisplayCategories("12", "1", 1), "No portfolio elements could be found with the parameters given."),
            (lambda: grid.DisplayProjects("", 0), "DisplayProjects needs one or more project IDs to hide rows of a grid."),
        ]
        for call, text in refusals:
            with self.subTest(text):
                self.assertEqual(self.refused(call), text)
        self.assertEqual(self.app.LastError, before)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--jov", required=True)
    parser.add_argument("--fixture", required=True)
    parser.add_argument("--source", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.jov, ARGS.fixture, ARGS.source = (os.path.abspath(p) for p in (ARGS.jov, ARGS.fixture, ARGS.source))
    sys.path.insert(0, os.path.join(ARGS.source, "python"))
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import jov  # noqa: E402
    import test_server  # noqa: E402
    test_server.ARGS, test_server.jov = ARGS, jov
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
