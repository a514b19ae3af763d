"""Workspaces the automation server opens from other places, driven through the shipped Python
client: fault trees embedding modules of library files, opened by a relative path and with the
library in the parent folder, a library that is missing, and workspaces embedded in workbooks,
read through the relay and a real headless Calc.

    python3 test_workspace_files.py --jov PATH --fixture PATH --source DIR
"""

import argparse
import ctypes
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

ARGS = None


class Server:
    """ "jov /Automation" with folders of its own, started in the folder `cwd`."""

    def __init__(self, folder, cwd):
        self.env = dict(os.environ)
        for name in ("XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME"):
            path = os.path.join(folder, name.lower())
            os.makedirs(path, mode=0o700, exist_ok=True)
            self.env[name] = path
        self.env.pop("DISPLAY", None)
        self.log = open(os.path.join(folder, "server.out"), "wb")
        self.process = subprocess.Popen([ARGS.jov, "/Automation"], env=self.env, cwd=cwd, stdout=self.log,
                                        stderr=subprocess.STDOUT)
        socket = os.path.join(self.env["XDG_RUNTIME_DIR"], "jov", "automation.sock")
        deadline = time.monotonic() + 60
        while not os.path.exists(socket):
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
                self.process.wait(60)
            except subprocess.TimeoutExpired:
                self.process.kill()
        self.log.close()


class LibraryModuleTest(unittest.TestCase):
    """Fault trees embedding a tree of a library file: the library is found against the
    workspace's own folder however the workspace was named, and a missing one is named in
    the failure."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="jov-automation-libraries-")
        os.chmod(cls.folder, 0o700)
        subprocess.run([ARGS.fixture, cls.folder], check=True, timeout=120,
                       env=dict(os.environ, XDG_CONFIG_HOME=os.path.join(cls.folder, "config")))
        cls.work = os.path.join(cls.folder, "work")
        os.makedirs(cls.work)
        cls.server = Server(cls.folder, cls.work)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_a_library_is_found_against_the_workspaces_folder(self):
        app = self.server.connect()
        for path in ("../samples/outer.da", os.path.join(self.folder, "samples", "outer.da"),
                     os.path.join(self.folder, "parent", "ws", "outer.da"), "../parent/ws/outer.da"):
            with self.subTest(path=path):
                app.OpenWorkspace(path)
                # The library's tree came along: without it the file does not open at all.
                self.assertEqual(app.Workspace.MainModel.Title, "Outer")
                app.CloseWorkspace()
        app.close()

    def test_a_missing_library_is_named_in_the_failure(self):
        app = self.server.connect()
        with self.assertRaises(jov.JovError) as refused:
            app.OpenWorkspace("../missing/outer.da")
        missing = os.path.join(self.folder, "missing", "gone.da")
        self.assertEqual(refused.exception.message,
                         'Invalid file name or unable to open file: Library file "%s" not found.' % missing)
        app.close()


def embedded_workbook(path, workspace, count=None):
    """An .xlsx workbook whose hidden sheet "Jov_WS" holds the bytes of the file `workspace`:
    A1 a stamp, A2 the count of words (or `count`), then one little-endian signed word a cell.
    Written part by part, as the format lays it out."""
    with open(workspace, "rb") as f:
        data = f.read()
    data += b"\0" * (-len(data) % 4)
    words = struct.unpack("<%di" % (len(data) // 4), data)
    cells = [77, len(words) if count is None else count] + list(words)
    main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
    rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    pkg = "http://schemas.openxmlformats.org/package/2006/relationships"
    sheet_type = "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"
    parts = {
        "[Content_Types].xml":
            '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/'
            'content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.'
            'relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName='
            '"/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.'
            'main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="%s"/><Override PartName='
            '"/xl/worksheets/sheet2.xml" ContentType="%s"/></Types>' % (sheet_type, sheet_type),
        "_rels/.rels":
            '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="%s"><Relationship Id="rId1" Type="%s/'
            'officeDocument" Target="xl/workbook.xml"/></Relationships>' % (pkg, rel),
        "xl/workbook.xml":
            '<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="%s" xmlns:r="%s"><sheets><sheet name="Model" '
            'sheetId="1" r:id="rId1"/><sheet name="Jov_WS" sheetId="2" state="hidden" r:id="rId2"/></sheets>'
            '</workbook>' % (main, rel),
        "xl/_rels/workbook.xml.rels":
            '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="%s"><Relationship Id="rId1" Type="%s/'
            'worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="%s/worksheet" '
            'Target="worksheets/sheet2.xml"/></Relationships>' % (pkg, rel, rel),
        "xl/worksheets/sheet1.xml":
            '<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="%s"><sheetData><row r="1"><c r="A1" '
            't="inlineStr"><is><t>Price</t></is></c></row></sheetData></worksheet>' % main,
        "xl/worksheets/sheet2.xml":
            '<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="%s"><sheetData>%s</sheetData></worksheet>'
            % (main, "".join('<row r="%d"><c r="A%d"><v>%d</v></c></row>' % (i + 1, i + 1, v)
                             for i, v in enumerate(cells))),
    }
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in parts.items():
            z.writestr(name, text)


def live_children():
    """The processes whose parent is this test and that still run. The test reaps what its
    programs start detached (see main), so a relay or office left by the server is found here
    once the server has ended."""
    me, out = os.getpid(), []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                rest = f.read()
            with open("/proc/%s/cmdline" % name, "rb") as f:
                command = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
        except OSError:
            continue
        state, parent = rest[rest.rfind(")") + 2:].split()[:2]
        if int(parent) != me:
            continue
        if state in ("Z", "X"):
            try:
                os.waitpid(int(name), os.WNOHANG)
            except ChildProcessError:
                pass
            continue
        out.append(name + " " + command)
    return out


class EmbeddedWorkspaceTest(unittest.TestCase):
    """Workspaces kept in workbooks, read by the server through the relay it starts and Calc."""

    @classmethod
    def setUpClass(cls):
        relay = os.path.join(os.path.dirname(ARGS.jov), "jov-sheetrelay")
        if not os.access("/usr/lib/libreoffice/program/soffice", os.X_OK):
            raise unittest.SkipTest("LibreOffice Calc is not installed")
        if not os.access(relay, os.X_OK):
            raise unittest.SkipTest("jov-sheetrelay was not built (no office SDK)")
        cls.folder = tempfile.mkdtemp(prefix="jov-automation-embedded-")
        os.chmod(cls.folder, 0o700)
        subprocess.run([ARGS.fixture, cls.folder], check=True, timeout=120,
                       env=dict(os.environ, XDG_CONFIG_HOME=os.path.join(cls.folder, "config")))
        cls.server = Server(cls.folder, cls.folder)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_a_workspace_embedded_in_a_workbook_opens(self):
        book = os.path.join(self.folder, "Plan.xlsx")
        embedded_workbook(book, os.path.join(self.folder, "plain.da"))
        app = self.server.connect()
        app.OpenWorkspace(book)
        self.assertEqual(app.Workspace.MainModel.Title, "Plain")
        app.CloseWorkspace()
        app.close()

    def test_z_nothing_of_the_relay_is_left_when_the_server_ends(self):
        # Runs last: the workbooks above had the server start the relay and its Calc.
        self.server.stop()
        deadline = time.monotonic() + 0.5
        left = live_children()
        while left and time.monotonic() < deadline:
            time.sleep(0.05)
            left = live_children()
        for process in left:
            os.kill(int(process.split()[0]), signal.SIGKILL)
        self.assertEqual(left, [])

    def test_a_count_past_the_stored_words_is_refused(self):
        # The largest count a block may have, where a few hundred words are stored.
        book = os.path.join(self.folder, "Huge.xlsx")
        embedded_workbook(book, os.path.join(self.folder, "plain.da"), count=1703933)
        app = self.server.connect()
        with self.assertRaises(jov.JovError) as refused:
            app.OpenWorkspace(book)
        self.assertEqual(refused.exception.message, "Invalid file name or unable to open file: "
                         "Unable to load data from Excel workbook for embedded workspace.")
        app.close()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--jov", required=True)
    parser.add_argument("--fixture", required=True)
    parser.add_argument("--source", required=True)
    ARGS, rest = parser.parse_known_args()
    # What the server starts detached comes back to this test when the server ends.
    PR_SET_CHILD_SUBREAPER = 36
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    ARGS.jov, ARGS.fixture, ARGS.source = (os.path.abspath(p) for p in (ARGS.jov, ARGS.fixture, ARGS.source))
    sys.path.insert(0, os.path.join(ARGS.source, "python"))
    import jov  # noqa: E402
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
