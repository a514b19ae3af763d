"""Client of the Jov automation server, for scripts (standard library only).

    import jov
    app = jov.connect()
    ws = app.Workspace
    ws.RunDecisionAnalysis()
    print(ws.MainModel.EvalResultEV)

The server is the program started as "jov /Automation"; connect() finds its socket in the
user's runtime folder ($XDG_RUNTIME_DIR/jov, else ~/.jov-run) and, when no server answers,
starts one with the launcher that "jov /Regserver" installed. Members are named as the object
model names them; properties with arguments are reached with get/put, for example
ws.get("RainbowLow", 0) and ws.put("RainbowLow", 0, 10.0). A failing member raises JovError
with the server's text.

Before a byte is sent the client checks whom it talks to, as the server checks its clients: the
socket's folder must be a folder of this user that no one else may enter (mode 0700 or closer),
the socket must be this user's, and the process listening on it must run as this user (its
credentials on the socket, SO_PEERCRED). Anything else is refused with JovError
(ERR_UNTRUSTED) and the socket is left alone. A server that the launcher started and that ends
before it listens is reported at once with its exit status and what it wrote on its error
output (ERR_NOT_STARTED).
"""

import json
import os
import socket
import stat
import struct
import subprocess
import tempfile
import time

__all__ = ["connect", "JovError", "JovObject", "socket_path"]

SOCKET_NAME = "automation.sock"
LAUNCHER_NAME = "jov-automation"

# Codes of the failures the client finds itself (the server's codes are those of its protocol).
ERR_CLOSED = -32099       # the server closed the connection
ERR_UNTRUSTED = -32098    # the socket, its folder or the process behind it is not this user's own
ERR_NOT_STARTED = -32097  # the server the launcher started ended before it listened


class JovError(Exception):
    """A refused or failed call: `code` is the protocol's code, the text the server's."""

    def __init__(self, code, message):
        super().__init__(message)
        self.code = code
        self.message = message


def socket_path():
    runtime = os.environ.get("XDG_RUNTIME_DIR")
    folder = os.path.join(runtime, "jov") if runtime else os.path.join(os.path.expanduser("~"), ".jov-run")
    return os.path.join(folder, SOCKET_NAME)


def _launcher_path():
    data = os.environ.get("XDG_DATA_HOME") or os.path.join(os.path.expanduser("~"), ".local", "share")
    return os.path.join(data, "jov", LAUNCHER_NAME)


def _check_private_folder(folder):
    """Raises JovError (ERR_UNTRUSTED) unless `folder` is a folder (not a link) of this user that
    only this user may enter; a missing folder raises FileNotFoundError (no server runs)."""
    st = os.lstat(folder)
    if not stat.S_ISDIR(st.st_mode) or st.st_uid != os.getuid() or st.st_mode & 0o077:
        raise JovError(ERR_UNTRUSTED, "The folder %s is not a private folder of this user." % folder)


def _check_socket_file(path):
    """Raises JovError (ERR_UNTRUSTED) when `path` is there but is not a socket of this user;
    a missing socket raises FileNotFoundError."""
    st = os.lstat(path)
    if not stat.S_ISSOCK(st.st_mode) or st.st_uid != os.getuid():
        raise JovError(ERR_UNTRUSTED, "%s is not an automation socket of this user." % path)


def _peer_uid(sock):
    """The user id of the process at the other end of a connected Unix-domain socket."""
    creds = sock.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i"))
    _pid, uid, _gid = struct.unpack("3i", creds)
    return uid


class _Channel:
    def __init__(self, path):
        _check_private_folder(os.path.dirname(os.path.abspath(path)))
        _check_socket_file(path)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            self.sock.connect(path)
            uid = _peer_uid(self.sock)
        except OSError:
            self.sock.close()
            raise
        if uid != os.getuid():
            self.sock.close()
            raise JovError(ERR_UNTRUSTED, "The process listening on %s runs as user id %d, not as this user."
                           % (path, uid))
        self.file = self.sock.makefile("rb")
        self.next_id = 1
        self.notifications = []

    def close(self):
        try:
            self.file.close()
        finally:
            self.sock.close()

    def send_line(self, data):
        self.sock.sendall(data)

    def request(self, method, params):
        ident = self.next_id
        self.next_id += 1
        line = json.dumps({"jsonrpc": "2.0", "id": ident, "method": method, "params": params})
        self.send_line(line.encode("utf-8") + b"\n")
        while True:
            answer = self.file.readline()
            if not answer:
                raise JovError(ERR_CLOSED, "The Jov automation server closed the connection.")
            message = json.loads(answer)
            if "id" not in message:
                self.notifications.append(message)
                continue
            if message["id"] != ident:
                continue
            if "error" in message:
                raise JovError(message["error"]["code"], message["error"]["message"])
            return message.get("result")

    def wait_notification(self, timeout=60.0):
        """The next notification the server sent (a queued run's end), or None after timeout."""
        if self.notifications:
            return self.notifications.pop(0)
        self.sock.settimeout(timeout)
        try:
            answer = self.file.readline()
        except (socket.timeout, OSError):
            return None
        finally:
            self.sock.settimeout(None)
        return json.loads(answer) if answer else None


class JovObject:
    """One object of the server (application, workspace, model, result, node, tree node,
    portfolio group, portfolio element)."""

    def __init__(self, channel, handle, interface):
        object.__setattr__(self, "_channel", channel)
        object.__setattr__(self, "_handle", handle)
        object.__setattr__(self, "_interface", interface)
        object.__setattr__(self, "_members", _members(channel, interface))

    def _wrap(self, value):
        if isinstance(value, dict) and "handle" in value and "interface" in value:
            return JovObject(self._channel, value["handle"], value["interface"])
        return value

    def get(self, name, *args):
        return self._wrap(self._channel.request("get", {"handle": self._handle, "name": name, "args": list(args)}))

    def put(self, name, *args_and_value):
        *args, value = args_and_value
        self._channel.request("put", {"handle": self._handle, "name": name, "args": list(args), "value": value})

    def call(self, name, *args):
        return self._wrap(self._channel.request("call", {"handle": self._handle, "name": name, "args": list(args)}))

    def release(self):
        self._channel.request("release", {"handle": self._handle})

    @property
    def handle(self):
        return self._handle

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        member = self._members.get(name.lower())
        if member is None:
            # Unknown here: let the server say so.
            return self.get(name)
        if member["kind"] == "method":
            return lambda *args: self.call(member["name"], *args)
        if member["params"]:
            return lambda *args: self.get(member["name"], *args)
        return self.get(member["name"])

    def __setattr__(self, name, value):
        self.put(name, value)

    def __repr__(self):
        return "<Jov %s handle %d>" % (self._interface, self._handle)


_described = {}


def _members(channel, interface):
    key = id(channel)
    if key not in _described:
        table = channel.request("describe", {})
        _described[key] = {i["interface"]: {m["name"].lower(): m for m in i["members"]} for i in table}
    return _described[key].get(interface, {})


class Application(JovObject):
    """The connection's application object; closing it ends the connection."""

    def __init__(self, channel):
        super().__init__(channel, 1, "IJovApplication")

    def describe(self, interface=None):
        return self._channel.request("describe", {"interface": interface} if interface else {})

    def wait_for_run(self, timeout=600.0):
        """Waits for the notification that a queued run ended: {"job", "ok", "error"}."""
        message = self._channel.wait_notification(timeout)
        return message["params"] if message else None

    def close(self):
        self._channel.close()


_started = []


def _start_failure(process, errors):
    """The text for a started server that ended: its exit status and its error output."""
    errors.seek(0)
    said = errors.read().decode("utf-8", "replace").strip()
    code = process.returncode
    status = "exit code %d" % code if code >= 0 else "signal %d" % -code
    return "The Jov automation server ended before it listened (%s)%s" % (status, ": " + said if said else ".")


def connect(path=None, start=True, timeout=30.0):
    """Connects to the running server of this user, starting it with the registered launcher
    when none answers and `start` is set."""
    path = path or socket_path()
    try:
        return Application(_Channel(path))
    except OSError:
        if not start or not os.path.exists(_launcher_path()):
            raise
    # What the server says on its error output is kept (in a file that has no name) to tell
    # why, should it end before it listens.
    errors = tempfile.TemporaryFile()
    try:
        # The server outlives this script; it is kept here so that it is not reported as abandoned.
        process = subprocess.Popen([_launcher_path()], stdout=subprocess.DEVNULL, stderr=errors,
                                   start_new_session=True)
        _started.append(process)
        deadline = time.monotonic() + timeout
        while True:
            ended = process.poll() is not None
            try:
                return Application(_Channel(path))
            except OSError:
                # A server that ended may have found another one already serving: the connect
                # above is tried once more after it ended.
                if ended:
                    raise JovError(ERR_NOT_STARTED, _start_failure(process, errors))
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)
    finally:
        errors.close()
