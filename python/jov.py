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
"""

import json
import os
import socket
import subprocess
import time

__all__ = ["connect", "JovError", "JovObject", "socket_path"]

SOCKET_NAME = "automation.sock"
LAUNCHER_NAME = "jov-automation"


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


class _Channel:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            self.sock.connect(path)
        except OSError:
            self.sock.close()
            raise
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
                raise JovError(-32099, "The Jov automation server closed the connection.")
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


def connect(path=None, start=True, timeout=30.0):
    """Connects to the running server of this user, starting it with the registered launcher
    when none answers and `start` is set."""
    path = path or socket_path()
    try:
        return Application(_Channel(path))
    except OSError:
        if not start or not os.path.exists(_launcher_path()):
            raise
    # The server outlives this script; it is kept here so that it is not reported as abandoned.
    _started.append(subprocess.Popen([_launcher_path()], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, start_new_session=True))
    deadline = time.monotonic() + timeout
    while True:
        try:
            return Application(_Channel(path))
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.1)
