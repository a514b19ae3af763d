"""The automation server driven as an analyst's script drives it: "jov /Automation" started on
a workspace made for the test, the shipped Python client, and every number compared with what
"jov /DA" prints for the same model and with a hand computation.

    python3 test_server.py --jov PATH --fixture PATH --source DIR
"""

import argparse
import csv
import json
import math
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET

ARGS = None


def hand_bid():
    """EV and CE of the Bid program by hand: the best alternative of each."""
    ev = max(0.3 * 500, 0.7 * 150)
    ce_high = -400 * math.log(0.3 * math.exp(-500 / 400) + 0.7)
    ce_low = -400 * math.log(0.7 * math.exp(-150 / 400) + 0.3)
    return ev, max(ce_high, ce_low)


def hand_drill(cost):
    """EV of the drill model by hand with the drilling cost `cost`: drill or skip (0)."""
    return max(-cost + 0.5 * 0 + 0.3 * 120 + 0.2 * 270, 0.0)


BAD_PICTURE_PATH = "Save location must have a .png, .svg or .bmp extension"

# The survey's policy tree as its outline: the optimal path open while decisions follow.
SURVEY_OUTLINE = [
    "decide to [33.4]",
    "-->Test.test then pay -5.0 then gamble on [33.4]",
    "      Signal.pos (0.6) then decide on [59.0]",
    "      -->Invest.yes then gamble on [59.0] ...",
    "         Invest.no then gamble on [-5.0] ...",
    "      Signal.neg (0.4) then decide on [-5.0]",
    "         Invest.yes then gamble on [-31.0] ...",
    "      -->Invest.no then gamble on [-5.0] ...",
    "   Test.skip then decide on [28.0] ...",
]


def survey_program():
    """The lines of the survey program the desktop's policy window tests use."""
    with open(os.path.join(ARGS.source, "tests", "support", "survey_program.h"), encoding="utf-8") as f:
        text = f.read()
    body = text[text.index("kSurveyProgram = {"):]
    body = body[:body.index("\n};")]
    return [json.loads(literal) for literal in re.findall(r'"(?:[^"\\]|\\.)*"', body)]


def png_size(path):
    """Width and height from a PNG file's header and IHDR chunk."""
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise AssertionError("not a PNG file: %r" % head[:16])
    return struct.unpack(">II", head[16:24])


def bmp_colours(path):
    """Width, height and the count of each colour of an uncompressed 24- or 32-bit BMP file."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] != b"BM":
        raise AssertionError("not a BMP file")
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height = struct.unpack_from("<ii", data, 18)
    bits, compression = struct.unpack_from("<HI", data, 28)
    if bits not in (24, 32) or compression not in (0, 3):
        raise AssertionError("unexpected BMP layout: %d bits, compression %d" % (bits, compression))
    step = bits // 8
    stride = (width * step + 3) & ~3
    colours = {}
    for row in range(abs(height)):
        line = data[offset + row * stride: offset + row * stride + width * step]
        for x in range(0, len(line), step):
            b, g, r = line[x], line[x + 1], line[x + 2]
            colours[(r, g, b)] = colours.get((r, g, b), 0) + 1
    return width, abs(height), colours


def profile_steps(root):
    """The steps of the first series of a cumulative risk profile in data units: the corners of
    its curve where it rises, mapped through the axes' tick marks and their labels (values along
    the bottom, percentages up the left side), worked apart from the program's axis code."""
    ns = "{http://www.w3.org/2000/svg}"
    ticks_x, ticks_y = [], []
    for line in root.iter(ns + "line"):
        x1, y1, x2, y2 = (float(line.get(k)) for k in ("x1", "y1", "x2", "y2"))
        if x1 == x2 and 0 < abs(y2 - y1) < 10:
            ticks_x.append(x1)
        elif y1 == y2 and 0 < abs(x2 - x1) < 10:
            ticks_y.append(y1)
    values, percents = [], []
    for t in root.iter(ns + "text"):
        text, x, y, size = t.text or "", float(t.get("x")), float(t.get("y")), float(t.get("font-size"))
        if text.endswith("%"):
            percents.append((float(text[:-1]) / 100, min(ticks_y, key=lambda ty: abs(ty - y))))
        else:
            try:
                values.append((float(text), x + len(text) * size * 0.3, y))
            except ValueError:
                pass
    bottom = max(y for _, _, y in values)
    values = [(v, min(ticks_x, key=lambda tx: abs(tx - cx))) for v, cx, y in values if y == bottom]

    def mapping(pairs):
        (v0, p0), (v1, p1) = min(pairs), max(pairs)
        return lambda pixel: v0 + (pixel - p0) * (v1 - v0) / (p1 - p0)

    to_value, to_probability = mapping(values), mapping(percents)
    curve = next(p for p in root.iter(ns + "polyline") if len(p.get("points").split()) > 2)
    points = [tuple(float(c) for c in pair.split(",")) for pair in curve.get("points").split()]
    # The corners are written to a hundredth of a pixel: a tenth of a unit and a thousandth
    # of a probability are well above that.
    return [(round(to_value(x1), 1), round(to_probability(y1), 3))
            for (x0, y0), (x1, y1) in zip(points, points[1:]) if x0 == x1 and y1 < y0]


class Server:
    def __init__(self, folder):
        self.folder = folder
        self.env = dict(os.environ)
        for name in ("XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME"):
            path = os.path.join(folder, name.lower())
            os.makedirs(path, mode=0o700, exist_ok=True)
            self.env[name] = path
        self.env.pop("DISPLAY", None)
        self.log = open(os.path.join(folder, "server.out"), "wb")
        self.process = subprocess.Popen([ARGS.jov, "/Automation"], env=self.env, stdout=self.log,
                                        stderr=subprocess.STDOUT)
        self.socket = os.path.join(self.env["XDG_RUNTIME_DIR"], "jov", "automation.sock")
        deadline = time.monotonic() + 60
        while not os.path.exists(self.socket):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the automation server did not start: " + self.output())
            time.sleep(0.05)

    def output(self):
        self.log.flush()
        with open(self.log.name, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def connect(self):
        os.environ["XDG_RUNTIME_DIR"] = self.env["XDG_RUNTIME_DIR"]
        return jov.connect(start=False)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
        self.log.close()


def batch_expected_value(program, folder):
    """The "Expected value = " and "Certain equivalent = " of "jov /DA" on the program."""
    out = subprocess.run([ARGS.jov, "/DA", program], cwd=folder, capture_output=True, text=True, timeout=120)
    if out.returncode != 0:
        raise RuntimeError(out.stdout + out.stderr)
    ev = float(re.search(r"Expected value = (-?[0-9.]+)", out.stdout).group(1))
    ce = re.search(r"Certain equivalent = (-?[0-9.]+)", out.stdout)
    return ev, float(ce.group(1)) if ce else None


def raw_request(path, data, read=True):
    """Sends bytes on a new connection and returns the answer lines (decoded)."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(path)
    try:
        try:
            s.sendall(data)
        except (BrokenPipeError, ConnectionResetError):
            pass
        if not read:
            return []
        s.settimeout(30)
        chunks = b""
        while b"\n" not in chunks:
            try:
                piece = s.recv(65536)
            except (ConnectionResetError, socket.timeout):
                break
            if not piece:
                break
            chunks += piece
        return [json.loads(line) for line in chunks.split(b"\n") if line.strip()]
    finally:
        s.close()


class AutomationTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="jov-automation-")
        os.chmod(cls.folder, 0o700)
        cls.workspace = os.path.join(cls.folder, "analysis.da")
        cls.drill_program = os.path.join(cls.folder, "drill_model.jov")
        subprocess.run([ARGS.fixture, cls.workspace, cls.drill_program, ARGS.source], check=True,
                       cwd=cls.folder, timeout=120,
                       env=dict(os.environ, XDG_CONFIG_HOME=os.path.join(cls.folder, "config")))
        cls.server = Server(cls.folder)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def open_workspace(self, app):
        app.OpenWorkspace(self.workspace)
        return app.Workspace

    def result_of_kind(self, ws, kinds):
        for title, _key in ws.ActiveReports:
            result = ws.Results(title)
            if result is not None and result.Type in kinds:
                return result
        return None

    def test_analyst_script(self):
        app = self.server.connect()
        self.assertEqual(app.ReleaseNumber, 90200)
        self.assertEqual(app.LastError, "")
        ws = self.open_workspace(app)
        self.assertEqual(ws.Title, "analysis")
        # Models and nodes.
        model = ws.MainModel
        self.assertEqual((model.Title, model.Type), ("Drill", 1))
        self.assertEqual(ws.Models("Bid").Type, 4)
        self.assertIsNone(ws.Models("drill"))  # titles compare exactly
        decision = model.Nodes("Drill")
        self.assertEqual(decision.Type, 0)
        oil = model.Nodes("Oil")
        self.assertEqual(oil.Type, 1)
        self.assertEqual([oil.Probabilities(i) for i in range(2)], ["0.5", "0.3"])
        cost = model.Nodes("Drilling_Cost")  # found by its identifier
        self.assertEqual(cost.VariableName, "Drilling_Cost")
        self.assertEqual(" ".join(cost.Name.split()), "Drilling Cost")
        self.assertEqual(model.Nodes(cost.Name).Type, 3)  # and by its own name
        self.assertEqual(cost.Values(0), "70")

        # Decision analysis: the model's EV equals jov /DA on its program and the hand value.
        ws.PolicySummary = 1
        ws.RunDecisionAnalysis()
        batch_ev, _ = batch_expected_value(self.drill_program, self.folder)
        self.assertAlmostEqual(model.EvalResultEV, hand_drill(70), places=9)
        self.assertAlmostEqual(model.EvalResultEV, batch_ev, places=1)
        self.assertAlmostEqual(model.EvalResultCE, hand_drill(70), places=9)

        # The risk profile: -70, 50 and 200 with 0.5, 0.3 and 0.2 (drilling, the policy).
        profile = self.result_of_kind(ws, {32})
        self.assertIsNotNone(profile)
        csv_path = os.path.join(self.folder, "profile.csv")
        profile.Export(csv_path, 0, 0)
        with open(csv_path, newline="") as f:
            lines = f.read().splitlines()
        table = lines[lines.index("Interval midpoint and probability of interval table") + 2:]
        points = {}
        for row in table:
            cells = row.split(",")
            if len(cells) >= 2 and cells[1]:
                points[float(cells[0])] = float(cells[1])
        self.assertEqual(points, {-70.0: 0.5, 50.0: 0.3, 200.0: 0.2})
        ev_line = next(l for l in lines if l.startswith("EV / CE value,"))
        self.assertAlmostEqual(float(ev_line.split(",")[1]), hand_drill(70), places=9)

        # The policy: the summary says to drill.
        summary = self.result_of_kind(ws, {34})
        self.assertIsNotNone(summary)
        txt_path = os.path.join(self.folder, "policy.txt")
        with self.assertRaises(jov.JovError) as refused:
            summary.Export(os.path.join(self.folder, "policy.xml"), 0, 0)
        self.assertEqual(refused.exception.message, "Unknown file extension/type for export")
        summary.Export(txt_path, 0, 0)
        with open(txt_path, encoding="utf-8", errors="replace") as f:
            policy = " ".join(f.read().split())
        self.assertIn("Drill drill: 1.0 skip: 0.0", policy)
        self.assertIn("Oil dry: 0.5 wet: 0.3 soaking: 0.2", policy)

        # A changed value counts at the next run: drilling at 50 is worth 40.
        cost.put("Values", 0, "50")
        self.assertEqual(cost.Values(0), "50")
        ws.RunDecisionAnalysis()
        self.assertAlmostEqual(model.EvalResultEV, hand_drill(50), places=9)

        # Tornado over the chance events and a rainbow over the drilling cost.
        before = len(ws.ActiveReports)
        ws.RunTornado(38, 0)
        tornado = self.result_of_kind(ws, {37, 38})
        self.assertIsNotNone(tornado)
        self.assertEqual(len(ws.ActiveReports), before + 1)
        tornado_csv = os.path.join(self.folder, "tornado.csv")
        tornado.Export(tornado_csv, 0, 0)
        with open(tornado_csv, encoding="utf-8", errors="replace") as f:
            self.assertIn("Oil", f.read())

        ws.put("RainbowValue", 0, "Drilling_Cost")
        ws.put("RainbowLow", 0, 0.0)
        ws.put("RainbowHigh", 0, 90.0)
        ws.put("RainbowStepSize", 0, 40.0)
        ws.RunRainbow(1)
        self.assertAlmostEqual(ws.get("RainbowHigh", 0), 90.0)  # the object's own field stays
        rainbow = self.result_of_kind(ws, {35})
        self.assertIsNotNone(rainbow)
        rainbow_csv = os.path.join(self.folder, "rainbow.csv")
        rainbow.Export(rainbow_csv, 0, 0)
        with open(rainbow_csv, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
        start = lines.index("Drilling Cost,Expected Value,Policy") + 1
        end = lines.index("", start)
        runs = [tuple(float(x) for x in row.split(",")[:2]) for row in lines[start:end]]
        # Three steps, 0, 40 and 80 (the high value lowered to 80): EV 90, 50 and 10.
        self.assertEqual(runs, [(c, hand_drill(c)) for c in (0.0, 40.0, 80.0)])

        # A value tornado over the drilling cost's range 50 to 90 (nominal 50): 40, 40 and 0.
        self.assertEqual((cost.SensLow, cost.SensHigh), (0.0, 0.0))
        cost.SensLow = 50.0
        self.assertEqual((cost.SensLow, cost.SensHigh), (50.0, 0.0))
        cost.SensHigh = 90.0
        ws.RunTornado(37, 0)
        value_tornado = self.result_of_kind(ws, {37})
        value_csv = os.path.join(self.folder, "value_tornado.csv")
        value_tornado.Export(value_csv, 0, 0)
        with open(value_csv, encoding="utf-8", errors="replace") as f:
            row = next(l for l in f.read().splitlines() if l.startswith("Drilling_Cost,")).split(",")
        self.assertEqual([float(x) for x in row[4:7]], [hand_drill(50), hand_drill(50), hand_drill(90)])
        ws.RunOptionValue()
        self.assertIsNotNone(self.result_of_kind(ws, {42}))
        with self.assertRaises(jov.JovError) as refused:
            ws.RunTornado(39, 3)
        self.assertEqual(refused.exception.message, "Invalid tornado option.")

        # A model of one decision level keeps no policy-tree levels.
        ws.PolicyLevels = 1
        ws.RunDecisionAnalysis()
        self.assertEqual(ws.PolicyLevels, 0)

        # Monte Carlo on the simulation program; a seed set serves the next run only.
        ws.Models("Sim").MakeMain()
        ws.MonteSeed = 5
        self.assertEqual(ws.MonteSeed, -5)
        ws.RunMonteCarloSimulation()
        self.assertNotEqual(ws.MonteSeed, -5)
        self.assertLessEqual(ws.MonteSeed, 0)
        sim_ev, _ = batch_expected_value(self.write_program("sim.jov", "Sim", app), self.folder)
        self.assertAlmostEqual(ws.Models("Sim").EvalResultEV, 14.0, places=9)
        self.assertAlmostEqual(sim_ev, 14.0, places=1)
        with self.assertRaises(jov.JovError) as refused:
            ws.RunDecisionAnalysis()
        self.assertTrue(refused.exception.message.startswith(
            "Cannot run a Decision Analysis because this model contains continuous chance nodes."))
        self.assertEqual(app.LastError, refused.exception.message)

        # A small model by hand: EV 150 and CE 98.8 under the risk tolerance 400.
        ws.Models("Bid").MakeMain()
        ws.RunDecisionAnalysis()
        bid = ws.Models("Bid")
        ev, ce = hand_bid()
        self.assertAlmostEqual(bid.EvalResultEV, ev, places=6)
        self.assertAlmostEqual(bid.EvalResultCE, ce, places=6)
        batch_ev, batch_ce = batch_expected_value(self.write_program("bid.jov", "Bid", app), self.folder)
        self.assertAlmostEqual(bid.EvalResultEV, batch_ev, places=1)
        self.assertAlmostEqual(bid.EvalResultCE, batch_ce, places=1)

        # Save, close, open again: the changed value was kept.
        ws.Models("Drill").MakeMain()
        saved = os.path.join(self.folder, "saved.da")
        app.SaveWorkspaceAs(saved)
        app.CloseWorkspace()
        with self.assertRaises(jov.JovError) as refused:
            model.Title
        self.assertEqual(refused.exception.message, "No workspace loaded")
        app.OpenWorkspace(saved)
        again = app.Workspace.MainModel.Nodes("Drilling_Cost")
        self.assertEqual(again.Values(0), "50")
        app.CloseWorkspace()
        app.close()

    def write_program(self, name, title, app):
        """The program text of a driver program, as the fixture wrote it, for jov /DA."""
        texts = {
            "Bid": "decision Bid.{high, low};\nchance Win.{yes, no} given Bid = {0.3}, {0.7};\n"
                   "value Gain given Bid, Win = 500, 0, 150, 0;\nsequence:\n"
                   "use tolerance 400 then decide on Bid then gamble on Win then get Gain\n",
            "Sim": "#options -e\ndecision D.{low, high};\nchance X.{1} = ;\nvalue X given D = 5, 7;\n"
                   "value V = X * 2;\nsequence:\ndecide on D then gamble on X then get V\n",
        }
        path = os.path.join(self.folder, name)
        with open(path, "w") as f:
            f.write(texts[title])
        return path

    def test_tree_nodes_and_includes(self):
        app = self.server.connect()
        ws = self.open_workspace(app)
        model = ws.MainModel
        drill = model.Nodes("Drill")
        self.assertEqual([drill.TreeNodes(k) is None for k in (0, 1, 2)], [True, False, True])
        tree = drill.TreeNodes(1)
        self.assertEqual((tree.Type, tree.Name, tree.BranchControl, tree.BranchBlock), (0, "Drill", -1, ""))
        # Controlling the decision to skip: the next run takes the changed tree (EV 0).
        tree.BranchControl = 1
        self.assertEqual((tree.BranchControl, tree.BranchBlock), (1, "1,0"))
        ws.RunDecisionAnalysis()
        self.assertAlmostEqual(model.EvalResultEV, 0.0, places=9)
        tree.BranchControl = -1
        self.assertEqual((tree.BranchControl, tree.BranchBlock), (-1, ""))
        ws.RunDecisionAnalysis()
        self.assertAlmostEqual(model.EvalResultEV, hand_drill(70), places=9)
        # Two branches: blocking one would leave one open, and a short text is refused.
        for text in ("1,0", "0,0", "1"):
            with self.subTest(text):
                with self.assertRaises(jov.JovError) as refused:
                    tree.BranchBlock = text
                self.assertEqual(refused.exception.message, "Invalid state(s) for branch control/block")
                self.assertEqual(tree.BranchBlock, "")
        with self.assertRaises(jov.JovError):
            tree.BranchControl = 2
        oil_tree = model.Nodes("Oil").TreeNodes(1)
        self.assertEqual(oil_tree.Type, 1)
        with self.assertRaises(jov.JovError) as refused:
            oil_tree.BranchBlock
        self.assertEqual(refused.exception.message, "Property or method only valid for decision nodes")
        # Renaming a tree node renames its model node.
        tree.Name = "Drill it"
        self.assertEqual(drill.Name, "Drill it")
        with self.assertRaises(jov.JovError) as refused:
            tree.Name = ""
        self.assertEqual(refused.exception.message, "Tree Nodes must have a non-empty name.")
        # Include files: models only.
        self.assertEqual(model.IncludeStart, "")
        model.IncludeEnd = "after.jov"
        self.assertEqual(model.IncludeEnd, "after.jov")
        model.IncludeEnd = ""
        self.assertEqual(model.IncludeEnd, "")
        with self.assertRaises(jov.JovError) as refused:
            ws.Models("Bid").IncludeStart
        self.assertEqual(refused.exception.message, "Property or method only valid for Models")
        # Node data checks.
        oil = model.Nodes("Oil")
        with self.assertRaises(jov.JovError) as refused:
            drill.Probabilities(0)
        self.assertEqual(refused.exception.message, "Property or method only valid for chance nodes")
        with self.assertRaises(jov.JovError) as refused:
            oil.Probabilities(3)
        self.assertEqual(refused.exception.message, "Invalid index for Probabilities/Values")
        self.assertEqual(oil.DefaultState, 0)  # "dry~"
        oil.DefaultState = -1
        self.assertEqual(oil.DefaultState, -1)
        oil.DefaultState = 2
        self.assertEqual(oil.DefaultState, 2)
        with self.assertRaises(jov.JovError) as refused:
            oil.DefaultState = 3
        self.assertEqual(refused.exception.message, "Invalid state index")
        with self.assertRaises(jov.JovError) as refused:
            model.Nodes("Payoff").DefaultState
        self.assertTrue(refused.exception.message.startswith("Property or method only valid for event nodes"))
        with self.assertRaises(jov.JovError) as refused:
            model.Nodes("Payoff").SensLow = 1.0
        self.assertEqual(refused.exception.message,
                         "SensLow/SensHigh only valid for unconditioned value nodes with a single value")
        app.CloseWorkspace()
        app.close()

    def test_exit_closes_and_ends_with_its_code(self):
        folder = os.path.join(self.folder, "exit")
        os.makedirs(folder, mode=0o700)
        server = Server(folder)
        try:
            saved = os.environ.get("XDG_RUNTIME_DIR")
            app = server.connect()
            app.OpenWorkspace(self.workspace)
            app.put("Options", "LogAPICalls", 1)
            log = os.path.join(folder, "exit.log")
            app.LogFile = log
            app.Exit(3)  # answered, then the server ends
            self.assertEqual(server.process.wait(60), 3)
            app.close()
            with open(log, encoding="utf-8", errors="replace") as f:
                lines = [l for l in f.read().splitlines() if l.startswith("RIVOVE")]
            self.assertEqual(lines[-3:], ["RIVOVE CJovApplication::CloseWorkspace ", "RIVOVE CJovApplication::Exit ",
                                          "RIVOVE CJovApplication::FinalRelease "])
            self.assertFalse(os.path.exists(server.socket))
        finally:
            server.stop()
            os.environ["XDG_RUNTIME_DIR"] = saved or ""
            self.server.connect().close()

    def test_documents_and_grids(self):
        app = self.server.connect()
        with self.assertRaises(jov.JovError) as refused:
            app.OpenWorkspace(os.path.join(self.folder, "missing.da"))
        self.assertEqual(refused.exception.message, "Invalid file name or unable to open file")
        app.NewWorkspace()
        with self.assertRaises(jov.JovError) as refused:
            app.SaveWorkspace()
        self.assertEqual(refused.exception.message, "File unnamed or unable to save file")
        app.CloseWorkspace()
        with self.assertRaises(jov.JovError) as refused:
            app.Workspace
        self.assertEqual(refused.exception.message, "No workspace loaded")
        ws = self.open_workspace(app)
        # Programs made from text and from a file.
        ws.CreateProgram("value K = 5;\n", "Made", 1)
        self.assertEqual(ws.Models("Made").Type, 4)
        source = os.path.join(self.folder, "imported.jov")
        with open(source, "w") as f:
            f.write("value J = 6;\n")
        ws.ImportProgram(source, "Imported", 0)
        self.assertEqual(ws.Models("Imported").Type, 2)
        with self.assertRaises(jov.JovError) as refused:
            ws.ImportProgram(os.path.join(self.folder, "missing.jov"), "Missing", 0)
        self.assertEqual(refused.exception.message, "Could not import program")
        notes = ws.Models("Notes")
        with self.assertRaises(jov.JovError) as refused:
            notes.MakeMain()
        self.assertEqual(refused.exception.message, "This type of document cannot be main.")
        with self.assertRaises(jov.JovError) as refused:
            notes.Title = ""
        self.assertEqual(refused.exception.message, "Models must have a non-empty name.")
        notes.Title = "Notes 2"
        self.assertIsNone(ws.Models("Notes"))
        self.assertEqual(ws.Models("Notes 2").Title, "Notes 2")
        with self.assertRaises(jov.JovError) as refused:
            notes.get("Options", "x")
        self.assertEqual(refused.exception.message, "Invalid option.")
        notes.Delete()
        with self.assertRaises(jov.JovError) as refused:
            notes.Title
        self.assertEqual(refused.exception.message, "No valid document reference")
        with self.assertRaises(jov.JovError) as refused:
            notes.get("Options", "x")
        self.assertEqual(refused.exception.message, "Invalid option.")

        # The report grid: sizes, cells, sheets, and a sheet count set past the real one.
        titles = {title: key for title, key in ws.ActiveReports}
        self.assertIn("Report", titles)
        grid = ws.Results("Report")
        self.assertEqual(grid.Type, 18)
        self.assertEqual(ws.ResultsFromTime(titles["Report"]).Title, "Report")
        self.assertIsNone(ws.ResultsFromTime(12345))
        self.assertEqual(grid.NumSheets, 2)
        self.assertEqual((grid.NumRows(0), grid.NumColumns(0), grid.NumFixedRows(0), grid.NumFixedColumns(0)),
                         (3, 2, 1, 1))
        self.assertEqual(grid.Data(0), [["Row", "Value", "Count"], ["a", 1.5, 10.0], ["b", 2.5, 20.0],
                                        ["a", 3.5, 30.0]])
        self.assertEqual(grid.Data(1), [[42.0]])
        for sheet in (-1, 2):
            with self.assertRaises(jov.JovError) as refused:
                grid.NumRows(sheet)
            self.assertEqual(refused.exception.message, "Invalid sheet index.")
        grid.NumSheets = 5
        self.assertEqual(grid.NumSheets, 5)
        with self.assertRaises(jov.JovError) as refused:
            grid.Data(3)  # beyond the grid's own sheets: refused, not read
        self.assertEqual(refused.exception.message, "Invalid sheet index.")
        with self.assertRaises(jov.JovError) as refused:
            grid.Export(os.path.join(self.folder, "report.csv"), -1, 0)
        self.assertEqual(refused.exception.message, "A valid sheet must be specified for export")
        report_csv = os.path.join(self.folder, "report.csv")
        grid.Export(report_csv, 0, 0)
        with open(report_csv, encoding="utf-8", errors="replace") as f:
            text = f.read()
        self.assertIn("2.5", text)
        with self.assertRaises(jov.JovError) as refused:
            grid.Export(os.path.join(self.folder, "report.txt"), 0, 0)
        self.assertEqual(refused.exception.message, "Unknown file extension/type for export")
        with self.assertRaises(jov.JovError) as refused:
            grid.DisplaySize(2)
        self.assertEqual(refused.exception.message, "Incorrect index given for JovResult::GetDisplaySize. Must be 0 or 1.")
        with self.assertRaises(jov.JovError) as refused:
            grid.put("DisplaySize", 2, 800)
        self.assertEqual(refused.exception.message, "Incorrect index given for JovResult::SetDisplaySize. Must be 0 or 1.")
        last = app.LastError
        # Refusals of the display members are not kept as LastError.
        refusals = [
            (lambda: grid.ShowLegend(2), "Value for CJovResult::ShowLegend must be 0 or 1."),
            (lambda: grid.DisplayProjects(",3", 1), "Input string for CJovResult::DisplayProject cannot start or end with ','"),
            (lambda: grid.DisplayProjects("1,-2", 1),
             "Error parsing passed comma-separated string in DisplayProjects. Please verify the parameters are correct."),
            (lambda: grid.DisplayProjects("1" * 17, 1),
             "Error parsing passed comma-separated string in DisplayProjects. Please verify the parameters are correct."),
            (lambda: grid.DisplayProjects("1", 2), "Value for CJovResult::DisplayProject must be 0 or 1."),
            (lambda: grid.DisplayCategories("1,2", "5", 1),
             "Input strings for CJovResult::DisplayCategories must be of equal length"),
            (lambda: grid.DisplayCategories("", "5", 1),
             "CJovResult::DisplayCategories must have one or more comma separated category codes/types"),
            (lambda: grid.DisplayCategories("1,", "5", 1),
             "Input strings for CJovResult::DisplayCategories cannot start or end with ','"),
        ]
        for call, text in refusals:
            with self.subTest(text):
                with self.assertRaises(jov.JovError) as refused:
                    call()
                self.assertEqual(refused.exception.message, text)
        self.assertEqual(app.LastError, last)
        with self.assertRaises(jov.JovError) as refused:
            grid.SavePicture(os.path.join(self.folder, "report.BMP"))
        self.assertEqual(refused.exception.message, BAD_PICTURE_PATH)
        self.assertEqual(app.LastError, refused.exception.message)
        # A grid has no picture: nothing is written.
        grid.SavePicture(os.path.join(self.folder, "report.png"))
        self.assertFalse(os.path.exists(os.path.join(self.folder, "report.png")))
        # A chart is no grid.
        ws.RunDecisionAnalysis()
        chart = self.result_of_kind(ws, {32})
        self.assertEqual(chart.NumSheets, -1)
        with self.assertRaises(jov.JovError) as refused:
            chart.NumRows(0)
        self.assertEqual(refused.exception.message, "Property is only available for grids.")
        chart.ShowDistStatistics()
        with self.assertRaises(jov.JovError) as refused:
            chart.ReduceDist(31, "Reduced", 3, 1)
        self.assertEqual(refused.exception.message, "No risk profile data")
        with self.assertRaises(jov.JovError) as refused:
            chart.DisplayProjects("1", 1)
        self.assertEqual(refused.exception.message, "Incorrect report type.")
        with self.assertRaises(jov.JovError) as refused:
            grid.ShowDistStatistics()
        self.assertEqual(refused.exception.message, "Property or method only valid for Risk Profiles")
        with self.assertRaises(jov.JovError) as refused:
            chart.Title = ""
        self.assertEqual(refused.exception.message, "Results must have a non-empty name.")
        chart.Title = "My profile"
        self.assertEqual(ws.Results("My profile").Type, 32)
        chart.Delete()
        self.assertIsNone(ws.Results("My profile"))
        model = ws.MainModel
        self.assertNotEqual(model.EvalResultsValid, 0)
        model.ClearMemory()
        self.assertEqual(model.EvalResultsValid, 0)
        app.CloseWorkspace()
        app.close()

    def test_main_window_shows_by_show_command(self):
        app = self.server.connect()
        self.assertEqual(app.Show, 0)  # hidden until a client shows it
        # Each show command, and the state Show reads back: 0 hidden, 1 normal, 2 minimised,
        # 3 maximised; 5 and 8 show the window as it was (minimised when hidden so), an
        # unknown command changes nothing.
        steps = [(1, 1), (3, 3), (6, 2), (9, 1), (2, 2), (5, 2), (10, 1), (7, 2), (4, 1), (11, 2),
                 (0, 0), (42, 0), (8, 2), (9, 1), (0, 0)]
        for command, state in steps:
            app.Show = command
            self.assertEqual(app.Show, state, "after show command %d" % command)
        app.close()

    def test_pictures_of_results(self):
        app = self.server.connect()
        ws = self.open_workspace(app)
        log_path = os.path.join(self.folder, "pictures.log")
        app.LogFile = log_path
        ws.RunDecisionAnalysis()
        profile = self.result_of_kind(ws, {32})
        self.assertIsNotNone(profile)

        # Without a display size the picture has the default size; with one, that size.
        png = os.path.join(self.folder, "profile.png")
        profile.SavePicture(png)
        self.assertEqual(png_size(png), (640, 480))
        profile.put("DisplaySize", 0, 500)
        profile.put("DisplaySize", 1, 300)
        profile.SavePicture(png)
        self.assertEqual(png_size(png), (500, 300))

        # The bitmap: white ground, black axes and text, the coloured curve.
        bmp = os.path.join(self.folder, "profile.bmp")
        profile.SavePicture(bmp)
        width, height, colours = bmp_colours(bmp)
        self.assertEqual((width, height), (500, 300))
        self.assertEqual(max(colours, key=colours.get), (255, 255, 255))
        self.assertGreaterEqual(len(colours), 3)

        # The SVG: the axes' tick labels place the risk profile's steps. By hand the cumulative
        # profile of the drill model rises to 0.5 at -70, 0.8 at 50 and 1 at 200.
        svg = os.path.join(self.folder, "profile.svg")
        profile.SavePicture(svg)
        root = ET.parse(svg).getroot()
        self.assertEqual(root.tag, "{http://www.w3.org/2000/svg}svg")
        self.assertEqual((float(root.get("width")), float(root.get("height"))), (500.0, 300.0))
        texts = [t.text for t in root.iter("{http://www.w3.org/2000/svg}text")]
        self.assertIn("Cumulative Probability", texts)
        self.assertGreater(sum(1 for _ in root.iter()), 20)
        self.assertEqual(profile_steps(root), [(-70.0, 0.5), (50.0, 0.8), (200.0, 1.0)])

        # Refused paths: the extension compared exactly in lower case, at least four characters.
        for name in ("profile.PNG", "profile.emf", "profile.jpg", "png", "profile"):
            with self.subTest(name):
                with self.assertRaises(jov.JovError) as refused:
                    profile.SavePicture(os.path.join(self.folder, name) if name != "png" else name)
                self.assertEqual(refused.exception.message, BAD_PICTURE_PATH)
                self.assertEqual(app.LastError, BAD_PICTURE_PATH)
        # A file that cannot be written: the write error, and the log line.
        missing = os.path.join(self.folder, "missing", "profile.png")
        with self.assertRaises(jov.JovError) as refused:
            profile.SavePicture(missing)
        self.assertIn("its folder does not exist", refused.exception.message)
        self.assertFalse(os.path.exists(missing))
        with open(log_path, encoding="utf-8", errors="replace") as f:
            self.assertIn("Caught exception in CJovResult::SavePicture", f.read())
        # A display size too large to draw is refused with its reason, in every format, and
        # no file is made; the largest one allowed is drawn at its size.
        for width, height in ((100000, 300), (500, 8193), (2 ** 31 - 1, 2 ** 31 - 1)):
            profile.put("DisplaySize", 0, width)
            profile.put("DisplaySize", 1, height)
            for ext in ("png", "bmp", "svg"):
                huge = os.path.join(self.folder, "huge." + ext)
                with self.subTest(width=width, height=height, ext=ext):
                    with self.assertRaises(jov.JovError) as refused:
                        profile.SavePicture(huge)
                    self.assertEqual(refused.exception.message,
                                     "The display size %d x %d is too large for a picture: "
                                     "at most 8192 pixels a side." % (width, height))
                    self.assertFalse(os.path.exists(huge))
        profile.put("DisplaySize", 0, 8192)
        profile.put("DisplaySize", 1, 300)
        widest = os.path.join(self.folder, "widest.png")
        profile.SavePicture(widest)
        self.assertEqual(png_size(widest), (8192, 300))

        # The clipboard lives in the server's process; the copy succeeds there.
        profile.CopyPicture(0)
        profile.Delete()
        for call in (lambda: profile.CopyPicture(0), lambda: profile.SavePicture(png)):
            with self.assertRaises(jov.JovError) as refused:
                call()
            self.assertEqual(refused.exception.message, "No valid document reference")
        app.LogFile = ""
        app.CloseWorkspace()
        app.close()

    def test_policy_tree_export_and_picture(self):
        app = self.server.connect()
        ws = self.open_workspace(app)
        ws.CreateProgram("\n".join(survey_program()) + "\n", "Survey", 1)
        ws.Models("Survey").MakeMain()
        ws.PolicyTree = 1
        ws.RunDecisionAnalysis()
        tree = self.result_of_kind(ws, {33})
        self.assertIsNotNone(tree)
        with self.assertRaises(jov.JovError) as refused:
            tree.Export(os.path.join(self.folder, "tree.xml"), 0, 0)
        self.assertEqual(refused.exception.message, "Unknown file extension/type for export")
        path = os.path.join(self.folder, "tree.Txt")
        tree.Export(path, 0, 0)
        with open(path, "rb") as f:
            text = f.read().decode("utf-8")
        self.assertTrue(text.endswith("\r\n"))
        # The outline the desktop's Export Data writes for the survey (its policy window test):
        # by hand testing is worth -5 + 0.6 x 64 = 33.4, investing after a positive signal
        # -5 + 64 = 59, after a negative one -5 - 26 = -31 against -5 without, 28 blind.
        self.assertEqual(text.split("\r\n")[:-1], SURVEY_OUTLINE)

        svg = os.path.join(self.folder, "tree.svg")
        tree.SavePicture(svg)
        root = ET.parse(svg).getroot()
        texts = " ".join(t.text or "" for t in root.iter("{http://www.w3.org/2000/svg}text"))
        for shown in ("Test", "Signal", "Invest", "33.4", "59.0", "-31.0", "28.0"):
            self.assertIn(shown, texts)
        png = os.path.join(self.folder, "tree.png")
        tree.SavePicture(png)
        width, height = png_size(png)
        self.assertEqual([width, height], [int(float(v)) for v in root.get("viewBox").split()[2:]])
        tree.CopyPicture(0)
        app.CloseWorkspace()
        app.close()

    def test_regserver_lets_a_client_start_the_server(self):
        folder = os.path.join(self.folder, "on-demand")
        runtime, data = os.path.join(folder, "runtime"), os.path.join(folder, "data")
        os.makedirs(runtime, mode=0o700)
        env = dict(os.environ, XDG_DATA_HOME=data, XDG_RUNTIME_DIR=runtime,
                   XDG_CONFIG_HOME=os.path.join(folder, "config"))
        subprocess.run([ARGS.jov, "/Regserver"], env=env, check=True, capture_output=True, timeout=60)
        launcher = os.path.join(data, "jov", "jov-automation")
        self.assertTrue(os.access(launcher, os.X_OK))
        saved = {k: os.environ.get(k) for k in ("XDG_DATA_HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME")}
        os.environ.update({k: env[k] for k in saved})
        try:
            app = jov.connect(start=True, timeout=60)  # no server runs: the launcher starts one
            self.assertEqual(app.ReleaseNumber, 90200)
            app.Exit(0)
            app.close()
            self.assertEqual(jov._started[-1].wait(30), 0)
        finally:
            for k, v in saved.items():
                if v is None:
                    os.environ.pop(k, None)
                else:
                    os.environ[k] = v
        socket_file = os.path.join(runtime, "jov", "automation.sock")
        deadline = time.monotonic() + 30
        while os.path.exists(socket_file) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(os.path.exists(socket_file))
        subprocess.run([ARGS.jov, "/Unregserver"], env=env, check=True, capture_output=True, timeout=60)
        self.assertFalse(os.path.exists(launcher))
        with self.assertRaises(OSError):
            os.environ.update({k: env[k] for k in saved})
            try:
                jov.connect(start=True, timeout=2)
            finally:
                for k, v in saved.items():
                    if v is None:
                        os.environ.pop(k, None)
                    else:
                        os.environ[k] = v

    def test_options_and_log(self):
        app = self.server.connect()
        ws = self.open_workspace(app)
        with self.assertRaises(jov.JovError):
            app.get("Options", "logapicalls")
        app.put("Options", "LogAPICalls", 5)
        self.assertEqual(app.get("Options", "LogAPICalls"), 1)
        log = os.path.join(self.folder, "api.log")
        app.LogFile = log
        self.assertEqual(app.LogFile, log)
        ws.PolicyTree = 0
        with self.assertRaises(jov.JovError) as refused:
            app.ErrorsToLog = 3
        self.assertEqual(refused.exception.message, "ErrorsToLog needs to be 0, 1 or 2.")
        ws.DistributionIntervals = -1
        for bad in (-2, 10001):
            with self.assertRaises(jov.JovError):
                ws.DistributionIntervals = bad
        self.assertEqual(ws.DistributionIntervals, -1)
        with self.assertRaises(jov.JovError):
            ws.DistributionGraphFormat = -1
        ws.MonteSeed = 12345
        self.assertEqual(ws.MonteSeed, -12345)
        ws.MonteSeed = -2147483648  # held at the largest seed instead of overflowing
        self.assertEqual(ws.MonteSeed, 2147483647)
        with self.assertRaises(jov.JovError) as refused:
            ws.put("Options", "ZeroEquivalent", 0)
        self.assertIn("greater than or equal to 1 and less than or equal to 15", refused.exception.message)
        app.put("Options", "LogAPICalls", 0)
        ws.put("Options", "ProbsAsPercents", 7)
        self.assertEqual(ws.get("Options", "ProbsAsPercents"), 1)
        ws.put("Options", "DecimalPlaces", 4)
        ws.RunDecisionAnalysis()
        ws.put("Options", "DecimalPlaces", 1)
        app.put("Options", "LogAPICalls", 1)
        app.LogFile = ""
        with open(log, encoding="utf-8", errors="replace") as f:
            text = f.read()
        self.assertIn("RIVOVE CJovWorkspace::SetPolicyTree \n", text)
        self.assertNotIn("RIVOVE CJovWorkspace::RunDecisionAnalysis", text)  # logging was off
        self.assertIn("Expected value = 20.0000", text)  # the run's lines follow the setting
        app.put("Options", "LogAPICalls", 0)

        # A client's text of 15 MB goes into the log cut to 64 KB with a marker that says how
        # long it was; the cut never splits a character (here a two-byte one across the limit).
        cut_log = os.path.join(self.folder, "cut.log")
        app.LogFile = cut_log
        huge = "a" * 65535 + "\u00e9" + "b" * (15 * 1024 * 1024)
        size = len(huge.encode("utf-8"))
        app.WriteToLog(huge)
        app.WriteLnToLog(huge)
        app.Warning(huge)
        app.WriteLnToLog("after")
        short = "y" * 65536
        app.WriteLnToLog(short)  # a text of the limit exactly is kept whole
        app.LogFile = ""
        with open(cut_log, "rb") as f:
            logged = f.read().decode("utf-8")
        kept = "a" * 65535
        marker = "\u2026 [cut: %d bytes in all]" % size
        self.assertEqual(logged, kept + marker + kept + marker + "\r\n" + kept + marker + "\r\n"
                         + "after\r\n" + short + "\r\n")
        app.CloseWorkspace()
        app.close()

    def test_pokes_give_values_of_the_main_model(self):
        """Another program's "let NAME = value" comes over the socket as Poke: the value holds in
        the main model's compile until it is compiled again; the node keeps its own value."""
        app = self.server.connect()
        ws = self.open_workspace(app)
        model = ws.MainModel
        # The first poke compiles the model; the run after it uses the poked cost.
        app.Poke("Drilling_Cost", "50")
        ws.RunDecisionAnalysis()
        self.assertAlmostEqual(model.EvalResultEV, hand_drill(50), places=9)
        self.assertEqual(model.Nodes("Drilling_Cost").Values(0), "70")
        # Blanks around either text are allowed; the longest poke (item, value and the five
        # characters of "let" and "=" make 32,768) is taken.
        item = "Drilling_Cost"
        longest = "0" * (32768 - 5 - len(item) - 2) + "80"
        app.Poke(" " + item + " ", " 65 ")
        ws.RunDecisionAnalysis()
        self.assertAlmostEqual(model.EvalResultEV, hand_drill(65), places=9)
        app.Poke(item, longest)
        ws.RunDecisionAnalysis()
        self.assertAlmostEqual(model.EvalResultEV, hand_drill(80), places=9)
        # Refused pokes change nothing; nothing of them runs as program text.
        only_literals = 'Value "Drilling_Cost" may be given only a number or a string in double quotes'
        refused = [
            (item, "2*3", only_literals),
            (item, "1; let Drilling_Cost = 5", only_literals),
            (item, "", only_literals),
            ("Nope", "1", 'Value "Nope" not found'),
            ("Drilling_Cost=5;x", "1", "Expected value name."),
            (item, longest + "0", "Maximum line length exceeded."),
        ]
        for name, value, text in refused:
            with self.subTest(name=name[:20], value=value[:20]):
                with self.assertRaises(jov.JovError) as failure:
                    app.Poke(name, value)
                self.assertEqual(failure.exception.message, text)
        ws.RunDecisionAnalysis()
        self.assertAlmostEqual(model.EvalResultEV, hand_drill(80), places=9)
        app.CloseWorkspace()
        with self.assertRaises(jov.JovError) as failure:
            app.Poke(item, "1")
        self.assertEqual(failure.exception.message, "No workspace loaded")
        app.close()

    def test_describe_lists_every_member(self):
        app = self.server.connect()
        table = {i["interface"]: i for i in app.describe()}
        self.assertEqual(len(table), 8)
        workspace = {m["name"]: m for m in table["IJovWorkspace"]["members"]}
        self.assertEqual(len(workspace), 52)
        self.assertEqual(workspace["TimeSeriesNumPeriods"]["dispid"], 30)
        self.assertNotIn("TimeSeriesToAttribute", workspace)
        self.assertEqual(workspace["RunTornado"]["params"], [{"name": "Type", "type": "long"},
                                                            {"name": "opt", "type": "long"}])
        self.assertEqual({m["name"]: m["type"] for m in table["IJovModel"]["members"]}["Type"], "unsigned long")
        application = {m["name"]: m for m in table["IJovApplication"]["members"]}
        self.assertEqual(len(application), 24)
        allow = application["AllowWorkspaceQueries"]
        self.assertEqual((allow["dispid"], allow["type"], allow["help"]), (40, "long", "property AllowWorkspaceQueries"))
        self.assertEqual((application["AllowExcelMacros"]["dispid"], application["AllowExcelMacros"]["type"]),
                         (21, "long"))
        # The names the type library declares where they differ from the dispatch names.
        declared = {(i["interface"], m["name"]): m["library_name"]
                    for i in table.values() for m in i["members"] if "library_name" in m}
        self.assertEqual(declared, {
            ("IJovWorkspace", "TimeSeriesNumPeriods"): "TimeSeriesToAttribute",
            ("IJovNode", "Name"): "name", ("IJovNode", "Values"): "values",
            ("IJovTreeNode", "Name"): "name",
            ("IJovPortfolioGroup", "Name"): "name",
            ("IJovPortfolioElement", "Name"): "name", ("IJovPortfolioElement", "ProjectIDs"): "projectIDs",
        })
        app.close()

    def test_queued_runs(self):
        app = self.server.connect()
        ws = self.open_workspace(app)
        app.RunAsynchronous = 7
        self.assertEqual(app.RunAsynchronous, 1)
        first = ws.RunDecisionAnalysis()
        second = ws.RunDecisionAnalysis()
        self.assertNotEqual(first["job"], second["job"])
        done = [app.wait_for_run(120), app.wait_for_run(120)]
        self.assertEqual([d["job"] for d in done], [first["job"], second["job"]])
        self.assertTrue(all(d["ok"] for d in done))
        ws.Models("Sim").MakeMain()
        failing = ws.RunDecisionAnalysis()
        done = app.wait_for_run(120)
        self.assertEqual((done["job"], done["ok"]), (failing["job"], False))
        self.assertTrue(done["error"].startswith("Cannot run a Decision Analysis"))
        self.assertEqual(app.LastError, done["error"])
        app.RunAsynchronous = 0
        app.CloseWorkspace()
        app.close()

    def test_bad_calls(self):
        app = self.server.connect()
        ws = self.open_workspace(app)
        model = ws.MainModel
        cases = [
            ("unknown member", lambda: ws.get("NoSuchMember"), -32001),
            ("read-only put", lambda: ws.put("Title", "x"), -32000),
            ("wrong type", lambda: ws.call("RunTornado", "37", 0), -32602),
            ("wrong count", lambda: ws.call("RunTornado", 37), -32602),
            ("text for a long", lambda: ws.put("PolicyTree", "yes"), -32602),
            ("number too large", lambda: ws.put("PolicyTree", 2 ** 40), -32602),
            ("method as property", lambda: ws.get("RunDecisionAnalysis"), -32602),
            ("bad tornado type", lambda: ws.RunTornado(40, 0), -32000),
            ("bad rainbow count", lambda: ws.RunRainbow(3), -32000),
        ]
        for name, call, code in cases:
            with self.subTest(name):
                with self.assertRaises(jov.JovError) as refused:
                    call()
                self.assertEqual(refused.exception.code, code)
        self.assertEqual(app.LastError, "Rainbow count must be 1 or 2")

        # A released handle, and a handle of another connection.
        node = model.Nodes("Oil")
        node.release()
        with self.assertRaises(jov.JovError) as refused:
            node.Type
        self.assertEqual(refused.exception.code, -32002)
        other = self.server.connect()
        stranger = jov.JovObject(other._channel, ws.handle, "IJovWorkspace")
        with self.assertRaises(jov.JovError) as refused:
            stranger.Title
        self.assertEqual(refused.exception.code, -32002)
        other.close()

        # A model deleted through another object: the first one is stale, not dangling.
        bid_a, bid_b = ws.Models("Bid"), ws.Models("Bid")
        bid_a.Delete()
        with self.assertRaises(jov.JovError) as refused:
            bid_b.Title
        self.assertEqual(refused.exception.message, "No valid document reference")

        # Malformed JSON and a 100 MB message are refused; the server keeps serving.
        answers = raw_request(self.server.socket, b"{not json\n")
        self.assertEqual(answers[0]["error"]["code"], -32700)
        answers = raw_request(self.server.socket, b'{"jsonrpc":"2.0","id":1,"method":"get","params":[]}\n')
        self.assertEqual(answers[0]["error"]["code"], -32602)
        deep = b'{"jsonrpc":"2.0","id":1,"method":"get","params":{"handle":1,"name":"Title","args":'
        answers = raw_request(self.server.socket, deep + b"[" * 1000000 + b"]" * 1000000 + b"}}\n")
        self.assertEqual(answers[0]["error"]["message"], "Request nested too deeply.")
        answers = raw_request(self.server.socket, b"x" * (100 * 1024 * 1024))
        self.assertEqual(answers[0]["error"]["code"], -32003)
        # A NUL byte ends no request: what follows it is not dropped unread, the line is refused.
        good = b'{"jsonrpc":"2.0","id":1,"method":"get","params":{"handle":1,"name":"ReleaseNumber"}}'
        for line in (good + b"\0garbage\n", good + b"\0\n", b"\0" + good + b"\n"):
            answers = raw_request(self.server.socket, line)
            self.assertEqual(answers[0]["error"],
                             {"code": -32700, "message": "Parse error: the request holds a NUL byte."})
        self.assertEqual(raw_request(self.server.socket, good + b"\n")[0]["result"], 90200)

        # A client that leaves in the middle of a run: the run ends and the server goes on.
        app.CloseWorkspace()
        lines = [
            {"jsonrpc": "2.0", "id": 1, "method": "call",
             "params": {"handle": 1, "name": "OpenWorkspace", "args": [self.workspace]}},
            {"jsonrpc": "2.0", "id": 2, "method": "get", "params": {"handle": 1, "name": "Workspace", "args": []}},
            {"jsonrpc": "2.0", "id": 3, "method": "call",
             "params": {"handle": 2, "name": "RunDecisionAnalysis", "args": []}},
        ]
        raw_request(self.server.socket, b"".join(json.dumps(l).encode() + b"\n" for l in lines), read=False)
        deadline = time.monotonic() + 60
        while True:
            probe = self.server.connect()
            try:
                ev = probe.Workspace.MainModel.EvalResultEV
            except jov.JovError:
                ev = None
            probe.close()
            if ev is not None and abs(ev - hand_drill(70)) < 1e-9:
                break
            self.assertLess(time.monotonic(), deadline, "the left run did not end")
            time.sleep(0.2)
        again = self.server.connect()
        self.assertEqual(again.ReleaseNumber, 90200)
        again.close()
        app.close()
        self.assertIsNone(self.server.process.poll())


def macro_workbook(path, marker):
    """An .ods workbook with a Basic macro "Mark" that appends a line to `marker`."""
    sys.path.insert(0, os.path.join(ARGS.source, "tests", "support"))
    import basic_workbook
    basic_workbook.write(path, """Sub Mark
  Dim n As Integer
  n = FreeFile()
  Open "%s" For Append As #n
  Print #n, "ran"
  Close #n
End Sub""" % marker)


class PostRunMacroTest(unittest.TestCase):
    """The post-run spreadsheet macro, run by a real headless Calc through the relay that the
    server starts itself."""

    @classmethod
    def setUpClass(cls):
        relay = os.path.join(os.path.dirname(ARGS.jov), "jov-sheetrelay")
        if not os.access("/usr/lib/libreoffice/program/soffice", os.X_OK):
            raise unittest.SkipTest("LibreOffice Calc is not installed")
        if not os.access(relay, os.X_OK):
            raise unittest.SkipTest("jov-sheetrelay was not built (no office SDK)")
        cls.folder = tempfile.mkdtemp(prefix="jov-automation-macro-")
        os.chmod(cls.folder, 0o700)
        cls.workspace = os.path.join(cls.folder, "analysis.da")
        subprocess.run([ARGS.fixture, cls.workspace, os.path.join(cls.folder, "drill_model.jov"), ARGS.source],
                       check=True, cwd=cls.folder, timeout=120,
                       env=dict(os.environ, XDG_CONFIG_HOME=os.path.join(cls.folder, "config")))
        cls.marker = os.path.join(cls.folder, "marker.txt")
        cls.book = os.path.join(cls.folder, "macros.ods")
        macro_workbook(cls.book, cls.marker)
        cls.server = Server(cls.folder)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def runs_of_macro(self):
        if not os.path.exists(self.marker):
            return 0
        with open(self.marker, encoding="utf-8") as f:
            return sum(1 for line in f if line.strip() == "ran")

    def test_the_macro_runs_after_a_successful_queued_run_only(self):
        app = self.server.connect()
        app.OpenWorkspace(self.workspace)
        ws = app.Workspace
        app.PostRunExcelMacro = self.book + "!Mark"
        self.assertEqual(app.PostRunExcelMacro, self.book + "!Mark")

        # Inside the client's call: no macro.
        ws.RunDecisionAnalysis()
        self.assertEqual(self.runs_of_macro(), 0)

        # Queued and successful, but the client has not allowed the workbook's macros: the
        # notice is a failure with the reason, and the macro has not run.
        app.RunAsynchronous = 1
        self.assertEqual(app.AllowExcelMacros, 0)
        ws.RunDecisionAnalysis()
        done = app.wait_for_run(300)
        self.assertFalse(done["ok"])
        self.assertEqual(done["error"],
                         "The macro %s!Mark was not run: the macros of the workbook %s are not allowed. Allow "
                         "them with the automation property AllowExcelMacros or the profile setting "
                         "ExcelMacroWorkbooks." % (self.book, self.book))
        self.assertEqual(self.runs_of_macro(), 0)

        # Allowed, queued and successful: the macro has run when the notice arrives.
        app.AllowExcelMacros = 1
        self.assertEqual(app.AllowExcelMacros, 1)
        job = ws.RunDecisionAnalysis()
        done = app.wait_for_run(300)
        self.assertEqual((done["job"], done["ok"]), (job["job"], True), done)
        self.assertEqual(self.runs_of_macro(), 1)

        # Queued and failed: no macro.
        ws.Models("Sim").MakeMain()
        ws.RunDecisionAnalysis()
        done = app.wait_for_run(120)
        self.assertFalse(done["ok"])
        self.assertEqual(self.runs_of_macro(), 1)
        ws.Models("Drill").MakeMain()

        # A macro that cannot be run makes the notice a failure with the reason.
        app.PostRunExcelMacro = self.book + "!NoSuchMacro"
        ws.RunDecisionAnalysis()
        done = app.wait_for_run(120)
        self.assertFalse(done["ok"])
        self.assertEqual(done["error"], "The macro " + self.book + "!NoSuchMacro was not found.")
        self.assertEqual(app.LastError, done["error"])
        self.assertEqual(self.runs_of_macro(), 1)

        # An empty name runs nothing.
        app.PostRunExcelMacro = ""
        ws.RunDecisionAnalysis()
        self.assertTrue(app.wait_for_run(120)["ok"])
        self.assertEqual(self.runs_of_macro(), 1)
        app.RunAsynchronous = 0
        app.CloseWorkspace()
        app.close()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--jov", required=True)
    parser.add_argument("--fixture", required=True)
    parser.add_argument("--source", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.jov, ARGS.fixture, ARGS.source = (os.path.abspath(p) for p in (ARGS.jov, ARGS.fixture, ARGS.source))
    sys.path.insert(0, os.path.join(ARGS.source, "python"))
    import jov  # noqa: E402
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
