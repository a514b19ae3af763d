"""The shipped Python client's checks of whom it talks to, against the real automation server
("jov /Automation") and against stand-ins a hostile local process could put in its place: a
socket in a folder others may enter, a folder of another user, a listener that runs as another
user; and a server that the launcher starts and that ends at once.

    python3 test_client.py --jov PATH --source DIR
"""

import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

ARGS = None
NOBODY = 65534  # an unprivileged user id for the cases that need another user (run as root)


def private_folder(parent, name):
    path = os.path.join(parent, name)
    os.makedirs(path, mode=0o700)
    os.chmod(path, 0o700)
    return path


class StandIn:
    """A listener on `path` in a child process, run as `uid` from listen() on when given (the
    socket file is made first, so it stays the test user's). It takes connections for a few
    seconds and reports how many came and how many bytes they sent."""

    SCRIPT = r"""
import os, socket, sys
path, uid = sys.argv[1], int(sys.argv[2])
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(path)
if uid >= 0:
    os.setuid(uid)
s.listen(4)
print("ready", flush=True)
s.settimeout(4)
connections = received = 0
try:
    while True:
        c, _ = s.accept()
        connections += 1
        c.settimeout(2)
        try:
            while True:
                piece = c.recv(65536)
                if not piece:
                    break
                received += len(piece)
        except OSError:
            pass
        c.close()
except OSError:
    pass
print(connections, received, flush=True)
"""

    def __init__(self, path, uid=-1):
        self.process = subprocess.Popen([sys.executable, "-c", self.SCRIPT, path, str(uid)],
                                        stdout=subprocess.PIPE, text=True)
        if self.process.stdout.readline().strip() != "ready":
            raise RuntimeError("the stand-in did not listen")

    def result(self):
        out, _ = self.process.communicate(timeout=30)
        connections, received = (int(x) for x in out.split())
        return connections, received


class ClientTrustTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="jov-client-")
        os.chmod(cls.folder, 0o700)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def environment(self, name):
        """A runtime, config and data folder of its own for one case, made private."""
        base = private_folder(self.folder, name)
        env = dict(os.environ)
        for var in ("XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME"):
            env[var] = private_folder(base, var.lower())
        env.pop("DISPLAY", None)
        return env

    def connect_in(self, env, **kwargs):
        saved = {k: os.environ.get(k) for k in ("XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME")}
        os.environ.update({k: env[k] for k in saved})
        try:
            return jov.connect(**kwargs)
        finally:
            for k, v in saved.items():
                if v is None:
                    os.environ.pop(k, None)
                else:
                    os.environ[k] = v

    def assert_untrusted(self, env, fragment):
        with self.assertRaises(jov.JovError) as refused:
            self.connect_in(env, start=False)
        self.assertEqual(refused.exception.code, jov.ERR_UNTRUSTED)
        self.assertIn(fragment, refused.exception.message)

    def test_real_server_and_its_folder(self):
        env = self.environment("real")
        log = open(os.path.join(self.folder, "real-server.out"), "wb")
        server = subprocess.Popen([ARGS.jov, "/Automation"], env=env, stdout=log, stderr=subprocess.STDOUT)
        try:
            runtime = os.path.join(env["XDG_RUNTIME_DIR"], "jov")
            sock = os.path.join(runtime, "automation.sock")
            deadline = time.monotonic() + 60
            while not os.path.exists(sock):
                self.assertIsNone(server.poll(), "the server did not start")
                self.assertLess(time.monotonic(), deadline, "the server did not start")
                time.sleep(0.05)
            # The real server passes every check.
            app = self.connect_in(env, start=False)
            self.assertEqual(app.ReleaseNumber, 90200)
            app.close()
            # Its folder opened to the group, then to everyone: refused before a byte is sent.
            for mode in (0o750, 0o705):
                os.chmod(runtime, mode)
                self.assert_untrusted(env, "is not a private folder of this user")
            os.chmod(runtime, 0o700)
            app = self.connect_in(env, start=False)
            self.assertEqual(app.ReleaseNumber, 90200)
            app.close()
        finally:
            server.terminate()
            server.wait(30)
            log.close()

    def test_stand_in_in_an_open_folder_hears_nothing(self):
        env = self.environment("open-folder")
        runtime = os.path.join(env["XDG_RUNTIME_DIR"], "jov")
        os.makedirs(runtime)
        os.chmod(runtime, 0o777)
        stand_in = StandIn(os.path.join(runtime, "automation.sock"))
        self.assert_untrusted(env, runtime)
        self.assertEqual(stand_in.result(), (0, 0))

    def test_a_socket_that_is_no_socket_is_refused(self):
        env = self.environment("not-a-socket")
        runtime = private_folder(env["XDG_RUNTIME_DIR"], "jov")
        with open(os.path.join(runtime, "automation.sock"), "w") as f:
            f.write("x")
        self.assert_untrusted(env, "is not an automation socket of this user")

    @unittest.skipUnless(os.getuid() == 0, "needs root to act as another user")
    def test_stand_in_of_another_user_hears_nothing(self):
        # A folder of another user, closed to everyone else: not this user's.
        env = self.environment("other-owner")
        runtime = private_folder(env["XDG_RUNTIME_DIR"], "jov")
        stand_in = StandIn(os.path.join(runtime, "automation.sock"))
        os.chown(runtime, NOBODY, NOBODY)
        self.assert_untrusted(env, "is not a private folder of this user")
        os.chown(runtime, 0, 0)
        self.assertEqual(stand_in.result(), (0, 0))

        # This user's folder and socket file, but the listener runs as another user: the
        # connection is made and closed at once, and nothing is sent on it.
        env = self.environment("other-peer")
        runtime = private_folder(env["XDG_RUNTIME_DIR"], "jov")
        stand_in = StandIn(os.path.join(runtime, "automation.sock"), uid=NOBODY)
        self.assert_untrusted(env, "runs as user id %d, not as this user" % NOBODY)
        self.assertEqual(stand_in.result(), (1, 0))

    def test_a_server_that_ends_at_once_is_reported_at_once(self):
        # The real server, registered with /Regserver, cannot make its folder: the runtime
        # folder is a file. The client says why as soon as the server has ended.
        env = self.environment("ends-at-once")
        blocked = os.path.join(env["XDG_RUNTIME_DIR"], "not-a-folder")
        with open(blocked, "w") as f:
            f.write("x")
        env["XDG_RUNTIME_DIR"] = blocked
        subprocess.run([ARGS.jov, "/Regserver"], env=env, check=True, capture_output=True, timeout=60)
        started = time.monotonic()
        with self.assertRaises(jov.JovError) as refused:
            self.connect_in(env, start=True, timeout=300)
        self.assertLess(time.monotonic() - started, 150, "the client waited for its whole time-out")
        self.assertEqual(refused.exception.code, jov.ERR_NOT_STARTED)
        message = refused.exception.message
        self.assertIn("ended before it listened (exit code", message)
        self.assertIn("Unable to make the folder " + blocked + "/jov", message)

        # A launcher that ends on a signal says so too.
        launcher = os.path.join(env["XDG_DATA_HOME"], "jov", "jov-automation")
        with open(launcher, "w") as f:
            f.write("#!/bin/sh\necho 'no display here' >&2\nkill -9 $$\n")
        with self.assertRaises(jov.JovError) as refused:
            self.connect_in(env, start=True, timeout=300)
        self.assertEqual(refused.exception.message,
                         "The Jov automation server ended before it listened (signal 9): no display here")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--jov", required=True)
    parser.add_argument("--source", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.jov, ARGS.source = os.path.abspath(ARGS.jov), os.path.abspath(ARGS.source)
    sys.path.insert(0, os.path.join(ARGS.source, "python"))
    import jov  # noqa: E402
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
