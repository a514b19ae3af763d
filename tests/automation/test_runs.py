"""The time-series, portfolio and reduction requests of the automation server, driven through
the shipped Python client on a workspace of programs this test writes: every number is checked
against what "jov /DA" prints for the same model and against a plain computation here.

    python3 test_runs.py --jov PATH --fixture PATH --source DIR
"""

import argparse
import csv
import itertools
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

ARGS = None
jov = None
base = None  # test_server: the server starter and the batch run

# Cash: one chance event, four attributes, one per period.
CASH_PROBABILITIES = [0.15, 0.25, 0.35, 0.25]
CASH_PERIODS = [[4, 1, 3, 2], [10, 40, 20, 30], [300, 100, 400, 200], [-5, 15, 25, 35]]


def cash_program(gets=None):
    """The Cash program; with `gets` (period numbers) a program of those periods only."""
    values = "".join("value V%d given A = %s;\n" % (k + 1, ", ".join(str(v) for v in CASH_PERIODS[k]))
                     for k in range(len(CASH_PERIODS)))
    periods = gets or list(range(1, len(CASH_PERIODS) + 1))
    head = "sequence(attributes = %d):\n" % len(periods) if len(periods) > 1 else "sequence:\n"
    return ("chance A.{a, b, c, d} = {0.15, 0.25, 0.35};\n" + values + head +
            "gamble on A then get " + ", ".join("V%d" % k for k in periods) + "\n")


# The portfolio's two projects, each a program of one chance event whose value is the NPV, the
# first of the portfolio's attributes (NPV, development costs, development success).
NORTH = {"title": "North", "event": "chance C.{a, b, c} = {0.2, 0.4};\n", "npv": "value V given C = 10, 20, 40;\n",
         "cost": 3, "outcomes": [(10, 0.2), (20, 0.4), (40, 0.4)]}
SOUTH = {"title": "South", "event": "chance D.{x, y} = {0.7};\n", "npv": "value V given D = -5, 50;\n",
         "cost": 2, "outcomes": [(-5, 0.7), (50, 0.3)]}


def project_program(project, attributes=True):
    """The project's program: with `attributes` its three portfolio attributes, else its NPV alone."""
    event = project["event"].split(" ")[1].split(".")[0]
    if not attributes:
        return project["event"] + project["npv"] + "sequence:\ngamble on %s then get V\n" % event
    return (project["event"] + project["npv"] + "value K = %d;\nvalue S = 1;\n" % project["cost"] +
            "sequence(attributes = 3):\ngamble on %s then get V, K, S\n" % event)


ONE = "chance E.{a, b} = {0.5};\nvalue U given E = 1, 2;\nsequence:\ngamble on E then get U\n"


def percentile(outcomes, level):
    """The smallest value whose cumulative probability reaches `level`, after a plain sort."""
    total = 0.0
    ordered = sorted(outcomes)
    for value, p in ordered:
        total += p
        if total >= level - 1e-12:
            return value
    return ordered[-1][0]


def expected(outcomes):
    return sum(v * p for v, p in outcomes)


def gauss_points(moments, n):
    """The n points and probabilities that keep the moments m0 .. m(2n-1), computed the plain
    way: the points are the roots of the n-th orthogonal polynomial (found by bisection between
    sign changes), the probabilities solve the Vandermonde system."""
    def solve(a, b):
        size = len(b)
        m = [row[:] + [b[i]] for i, row in enumerate(a)]
        for col in range(size):
            pivot = max(range(col, size), key=lambda r: abs(m[r][col]))
            m[col], m[pivot] = m[pivot], m[col]
            for r in range(size):
                if r != col:
                    f = m[r][col] / m[col][col]
                    m[r] = [x - f * y for x, y in zip(m[r], m[col])]
        return [m[i][size] / m[i][i] for i in range(size)]

    c = solve([[moments[i + j] for j in range(n)] for i in range(n)], [-moments[n + i] for i in range(n)])

    def poly(x):
        return x ** n + sum(c[i] * x ** i for i in range(n))

    spread = max(abs(moments[1] / moments[0]), (moments[2] / moments[0]) ** 0.5) * 10 + 1
    grid = [-spread + 2 * spread * k / 200000 for k in range(200001)]
    roots = []
    for lo, hi in zip(grid, grid[1:]):
        if poly(lo) == 0 or poly(lo) * poly(hi) < 0:
            for _ in range(200):
                mid = (lo + hi) / 2
                if poly(lo) * poly(mid) <= 0:
                    hi = mid
                else:
                    lo = mid
            roots.append((lo + hi) / 2)
    probabilities = solve([[x ** i for x in roots] for i in range(n)], moments[:n])
    return roots, probabilities


class RunsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="jov-automation-runs-")
        os.chmod(cls.folder, 0o700)
        programs = {"Cash": cash_program(), "One": ONE, "North": project_program(NORTH), "South": project_program(SOUTH),
                    "Broken": "value X = 1 + ;\nsequence:\nget X\n", "Wells": project_program(NORTH)}
        paths = {}
        for title, text in programs.items():
            paths[title] = os.path.join(cls.folder, title + ".jov")
            with open(paths[title], "w") as f:
                f.write(text)
        cls.workspace = os.path.join(cls.folder, "runs.da")
        subprocess.run([ARGS.fixture, cls.workspace, paths["Cash"], paths["One"], "--portfolio", paths["North"],
                        paths["South"]], check=True, cwd=cls.folder, timeout=120,
                       env=dict(os.environ, XDG_CONFIG_HOME=os.path.join(cls.folder, "config")))
        # A portfolio whose project does not compile, and one with a group of database projects.
        for name, groups in (("broken", ["--portfolio", paths["North"], paths["Broken"]]),
                             ("database", ["--portfolio", paths["South"], "--database", paths["Wells"]])):
            subprocess.run([ARGS.fixture, os.path.join(cls.folder, name + ".da"), paths["Cash"]] + groups, check=True,
                           cwd=cls.folder, timeout=120,
                           env=dict(os.environ, XDG_CONFIG_HOME=os.path.join(cls.folder, "config")))
        cls.server = base.Server(cls.folder)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def open(self):
        app = self.server.connect()
        app.OpenWorkspace(self.workspace)
        self.addCleanup(app.close)
        self.addCleanup(app.CloseWorkspace)
        return app, app.Workspace

    def new_results(self, ws, before):
        return [ws.Results(title) for title, key in ws.ActiveReports if (title, key) not in before]

    def refused(self, call, text):
        with self.assertRaises(jov.JovError) as refusal:
            call()
        self.assertEqual(refusal.exception.message, text)

    def export_percentiles(self, chart, name):
        """The series of a percentile chart from its XML export: title -> [(x, y)]."""
        path = os.path.join(self.folder, name)
        chart.Export(path, 0, 0)
        series = {}
        for s in ET.parse(path).getroot().iter("series"):
            points = [(int(p.findtext("x_value")), float(p.findtext("y_value"))) for p in s.iter("data_point")]
            series[s.findtext("title")] = points
        return series

    def export_profile(self, profile, name):
        """The midpoints and probabilities of a risk profile's CSV export, and its EV line."""
        path = os.path.join(self.folder, name)
        profile.Export(path, 0, 0)
        with open(path, newline="") as f:
            lines = f.read().splitlines()
        table = lines[lines.index("Interval midpoint and probability of interval table") + 2:]
        points = []
        for row in csv.reader(table):
            if len(row) >= 2 and row[0] and row[1]:
                points.append((float(row[0]), float(row[1])))
        ev = float(next(l for l in lines if l.startswith("EV / CE value,")).split(",")[1])
        return points, ev

    def test_time_series_equals_the_batch_run_of_each_period(self):
        app, ws = self.open()
        before = set(map(tuple, ws.ActiveReports))
        ws.TimeSeriesFromAttribute = 1
        ws.TimeSeriesNumPeriods = 4
        ws.TimeSeriesInitialPeriod = 2020
        ws.MonteSeed = 5
        ws.RunTimeSeries()
        self.assertNotEqual(ws.MonteSeed, -5)  # the seed served this run and is re-armed
        made = self.new_results(ws, before)
        self.assertEqual(len(made), 1)
        chart = made[0]
        self.assertEqual(chart.Type, 64)
        self.refused(lambda: chart.ReduceDist(0, "x", 3, 1), "Property or method only valid for Risk Profiles")
        series = self.export_percentiles(chart, "cash.xml")
        self.assertEqual(list(series), ["90th Percentile", "50th Percentile", "10th Percentile", "Expected Value"])
        for k, values in enumerate(CASH_PERIODS):
            outcomes = list(zip(values, CASH_PROBABILITIES))
            tolerance = (max(values) - min(values)) / 500 + 1e-9
            with self.subTest(period=k + 1):
                for title, level in (("90th Percentile", 0.9), ("50th Percentile", 0.5), ("10th Percentile", 0.1)):
                    x, y = series[title][k]
                    self.assertEqual(x, 2020 + k)
                    self.assertAlmostEqual(y, percentile(outcomes, level), delta=tolerance)
                x, y = series["Expected Value"][k]
                self.assertAlmostEqual(y, expected(outcomes), delta=1e-9)
                # The same period as the objective of a program run in batch mode.
                program = os.path.join(self.folder, "period%d.jov" % (k + 1))
                with open(program, "w") as f:
                    f.write(cash_program([k + 1]))
                batch_ev, _ = base.batch_expected_value(program, self.folder)
                self.assertAlmostEqual(y, batch_ev, places=3)

        # A window of the last two periods starts at the period number given.
        before = set(map(tuple, ws.ActiveReports))
        ws.TimeSeriesFromAttribute = 3
        ws.TimeSeriesNumPeriods = 2
        ws.TimeSeriesInitialPeriod = 7
        ws.RunTimeSeries()
        made = self.new_results(ws, before)
        self.assertEqual(len(made), 1)
        ev = self.export_percentiles(made[0], "window.xml")["Expected Value"]
        self.assertEqual([x for x, _ in ev], [7, 8])
        for (x, y), values in zip(ev, CASH_PERIODS[2:]):
            self.assertAlmostEqual(y, expected(list(zip(values, CASH_PROBABILITIES))), delta=1e-9)

        # Queued: the run's end comes as a notification.
        app.RunAsynchronous = 1
        job = ws.RunTimeSeries()
        done = app.wait_for_run(120)
        self.assertEqual((done["job"], done["ok"]), (job["job"], True))
        app.RunAsynchronous = 0

    def test_time_series_checks(self):
        app, ws = self.open()
        cases = [
            # (from, periods, text): four attributes, so the periods must lie in 1 .. 4.
            (4, 1, "Invalid attributes for time series"),
            (4, 0, "Invalid attributes for time series"),
            (2, 4, "Invalid attributes for time series"),
            (-1, 3, "Invalid attributes for time series"),
            (1, 1, "Fractile data is not available."),
            (1, 0, "Fractile data is not available."),
        ]
        before = ws.ActiveReports
        for first, periods, text in cases:
            with self.subTest(first=first, periods=periods):
                ws.TimeSeriesFromAttribute = first
                ws.TimeSeriesNumPeriods = periods
                self.assertEqual((ws.TimeSeriesFromAttribute, ws.TimeSeriesNumPeriods), (first, periods))
                self.refused(ws.RunTimeSeries, text)
                self.assertEqual(app.LastError, text)
        self.assertEqual(ws.ActiveReports, before)  # no chart of a refused request
        ws.Models("One").MakeMain()
        ws.TimeSeriesFromAttribute = 1
        ws.TimeSeriesNumPeriods = 2
        with self.assertRaises(jov.JovError) as refusal:
            ws.RunTimeSeries()
        self.assertTrue(refusal.exception.message.startswith(
            "Cannot run Time Series Percentiles because there is only one attribute."))

    def test_portfolio_analysis_rolls_up_the_two_projects(self):
        app, ws = self.open()
        before = set(map(tuple, ws.ActiveReports))
        ws.RunPortfolioAnalysis()
        made = self.new_results(ws, before)
        # The portfolio's default outputs that a client finds: its risk profile of the NPV and
        # the project value range (the risk/reward chart is a bubble chart, neither searched nor
        # listed).
        self.assertEqual(sorted(r.Type for r in made), [32, 84])
        profile = next(r for r in made if r.Type == 32)
        points, ev = self.export_profile(profile, "portfolio.csv")
        # The total of the two independent projects, every pair of outcomes by hand.
        total = {}
        for (a, pa), (b, pb) in itertools.product(NORTH["outcomes"], SOUTH["outcomes"]):
            total[a + b] = total.get(a + b, 0.0) + pa * pb
        self.assertAlmostEqual(ev, 37.5, places=9)
        self.assertAlmostEqual(ev, expected(NORTH["outcomes"]) + expected(SOUTH["outcomes"]), places=9)
        self.assertEqual(len(points), len(total))
        for (x, p), (want_x, want_p) in zip(points, sorted(total.items())):
            self.assertAlmostEqual(x, want_x, places=6)
            self.assertAlmostEqual(p, want_p, places=9)
        # Each project's NPV alone, as the batch run of its program gives it.
        for project in (NORTH, SOUTH):
            program = os.path.join(self.folder, project["title"] + "_npv.jov")
            with open(program, "w") as f:
                f.write(project_program(project, attributes=False))
            batch_ev, _ = base.batch_expected_value(program, self.folder)
            self.assertAlmostEqual(batch_ev, expected(project["outcomes"]), places=3)
        # A second analysis replaces the portfolio's risk profile (its profiles are cleared first);
        # the value chart, which holds no stored profile, stays beside the new one.
        ws.RunPortfolioAnalysis()
        again = self.new_results(ws, before)
        self.assertEqual(sorted(r.Type for r in again), [32, 84, 84])
        self.assertEqual(self.export_profile(next(r for r in again if r.Type == 32), "again.csv"), (points, ev))
        self.refused(lambda: ws.RunDataReport("NPV"), "Error running portfolio data report.")
        self.assertEqual(app.LastError, "Error running portfolio data report.")

    def test_portfolio_analysis_makes_the_tornado_its_option_asks_for(self):
        app, ws = self.open()
        ws.put("PortfolioOptions", "PortfolioTornado", 1)
        before = set(map(tuple, ws.ActiveReports))
        ws.RunPortfolioAnalysis()
        titles = sorted(title for title, key in ws.ActiveReports if (title, key) not in before)
        # The desktop's Analyze makes the same: the risk profile, the value range and the
        # tornado of the roll-up, whose events are the two projects.
        self.assertEqual(len(titles), 3, titles)
        self.assertTrue(any(t.startswith("Portfolio Tornado") for t in titles), titles)

    def test_portfolio_request_errors(self):
        app = self.server.connect()
        app.NewWorkspace()
        ws = app.Workspace
        # A workspace without models: the checks of every run request come first.
        for call in (ws.RunPortfolioAnalysis, lambda: ws.RunDataReport(""), ws.RunTimeSeries):
            self.refused(call, "No models or driver programs found.")
        # A model but no portfolio.
        ws.CreateProgram(project_program(NORTH), "Alone", 1)
        self.refused(ws.RunPortfolioAnalysis, "Portfolio definitions not valid.")
        self.refused(lambda: ws.RunDataReport("x"), "Error running portfolio data report.")
        # A project that does not compile fails the analysis, and nothing is made.
        app.OpenWorkspace(os.path.join(self.folder, "broken.da"))
        ws = app.Workspace
        before = ws.ActiveReports
        self.refused(ws.RunPortfolioAnalysis, "Error running portfolio analysis.")
        self.assertEqual(app.LastError, "Error running portfolio analysis.")
        self.assertEqual(ws.ActiveReports, before)
        # A group of database projects is refused with its reason.
        app.OpenWorkspace(os.path.join(self.folder, "database.da"))
        ws = app.Workspace
        self.refused(ws.RunPortfolioAnalysis, "The portfolio group Wells takes its projects from the database. "
                                              "Portfolio analysis of such groups is not available.")
        app.CloseWorkspace()
        self.refused(ws.RunPortfolioAnalysis, "No workspace loaded")
        self.refused(ws.RunTimeSeries, "No workspace loaded")
        self.assertEqual(app.LastError, "No workspace loaded")
        app.close()

    def test_reduce_dist_keeps_the_moments(self):
        app, ws = self.open()
        ws.CreateProgram(project_program(NORTH, attributes=False), "North NPV", 1)
        ws.Models("North NPV").MakeMain()
        before = set(map(tuple, ws.ActiveReports))
        ws.RunDecisionAnalysis()
        profile = next(r for r in self.new_results(ws, before) if r.Type == 32)
        points, _ = self.export_profile(profile, "north.csv")
        log = os.path.join(self.folder, "reduce.log")
        app.LogFile = log
        profile.ReduceDist(0, "my profile", 2, 1)
        profile.ReduceDist(0, "Three", 3, 1)
        profile.ReduceDist(0, "Quiet", 3, 0)  # neither output: nothing written
        # The clipboard first, then the log: the log's report shows the copy went through.
        profile.ReduceDist(0, "Both", 2, 3)
        # A profile of three points has no reduction to four: the failure is logged only.
        profile.ReduceDist(0, "Four", 4, 1)
        app.LogFile = ""
        with open(log, encoding="utf-8", errors="replace", newline="") as f:
            text = f.read()
        self.assertNotIn("Quiet", text)
        self.assertNotIn("Reduction results for: Four", text)
        self.assertIn("Caught exception in CJovResult::ReduceDist", text)
        self.assertLess(text.index("// Reduction results for: Both\r\n"),
                        text.index("Caught exception in CJovResult::ReduceDist"))
        for name, n in (("my_profile", 2), ("Three", 3)):
            with self.subTest(states=n):
                moments = [sum(p * x ** k for x, p in points) for k in range(2 * n)]
                block = text[text.index("// Reduction results for: %s\r\n" % name):]
                self.assertIn("// Moments 0-%d below\r\n" % (2 * n - 1), block)
                logged = [float(m) for m in re.findall(r"// M\d+ = (\S+)\r\n", block)[:2 * n]]
                for got, want in zip(logged, moments):
                    self.assertAlmostEqual(got, want, delta=1e-9 * max(1.0, abs(want)))
                statement = block[block.index("chance %s.{%d} = {" % (name, n)):block.index(" ;\r\n")]
                probabilities_text, values_text = statement.split("}\r\n=")
                written_p = [float(v) for v in re.findall(r"\t(\S+),", probabilities_text)]
                written_x = [float(v) for v in re.findall(r"\t(\S+),", values_text)]
                xs, ps = gauss_points(moments, n)
                self.assertEqual(len(written_p), n - 1)  # the last probability is left out
                for got, want in zip(written_x, xs):
                    self.assertAlmostEqual(got, want, delta=1e-6)
                for got, want in zip(written_p, ps):
                    self.assertAlmostEqual(got, want, delta=1e-9)
        # The checks, in order.
        self.refused(lambda: profile.ReduceDist(31, "x", 3, 1), "No risk profile data")
        self.refused(lambda: profile.ReduceDist(-1, "x", 3, 1), "No risk profile data")
        for states in (1, 7):
            self.refused(lambda: profile.ReduceDist(0, "x", states, 1), "Chance event must have between 2 and 6 states.")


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
    import test_server as base  # noqa: E402
    base.ARGS, base.jov = ARGS, jov
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
