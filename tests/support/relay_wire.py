"""The spreadsheet relay's messages and its exchange of proofs, written a second time with
Python's own struct, hmac and hashlib, for the tests that play a peer of the relay or of the
program (a fake listener, a client without the key).

    import relay_wire
    data = relay_wire.message("Authenticate", [("t", nonce)])
    command, args = relay_wire.read_message(sock)      # args: [(type code, value), ...]
    relay_wire.proof(key, "client", client_nonce, relay_nonce)
"""

import hashlib
import hmac
import os
import struct

TEXT, BYTE, DOUBLE, ERROR = 16, 15, 14, 1


def message(command, args, word2=1):
    out = struct.pack("<ii", 0, word2) + command.encode() + b"\0" + struct.pack("<i", len(args))
    for kind, value in args:
        if kind == "t":
            out += struct.pack("<i", TEXT) + value.encode() + b"\0"
        elif kind == "b":
            out += struct.pack("<iB", BYTE, value)
        elif kind == "d":
            out += struct.pack("<id", DOUBLE, value)
        else:
            raise ValueError(kind)
    return out


def _exactly(sock, n):
    data = b""
    while len(data) < n:
        got = sock.recv(n - len(data))
        if not got:
            raise EOFError("closed after %d of %d bytes" % (len(data), n))
        data += got
    return data


def _text(sock):
    data = b""
    while True:
        c = _exactly(sock, 1)
        if c == b"\0":
            return data.decode()
        data += c


def read_message(sock):
    """One message from the socket: (command, [(type, value), ...]). EOFError when the peer
    closes first."""
    _exactly(sock, 8)
    command = _text(sock)
    (count,) = struct.unpack("<i", _exactly(sock, 4))
    args = []
    for _ in range(count):
        (kind,) = struct.unpack("<i", _exactly(sock, 4))
        if kind == TEXT:
            args.append((kind, _text(sock)))
        elif kind == BYTE:
            args.append((kind, _exactly(sock, 1)[0]))
        elif kind == DOUBLE:
            args.append((kind, struct.unpack("<d", _exactly(sock, 8))[0]))
        elif kind in (ERROR, 10, 11, 12):
            args.append((kind, struct.unpack("<i", _exactly(sock, 4))[0]))
        elif kind == 13:
            args.append((kind, struct.unpack("<f", _exactly(sock, 4))[0]))
        else:
            raise ValueError("type %d" % kind)
    return command, args


def nonce():
    return os.urandom(32).hex()


def proof(key, role, client_nonce, relay_nonce):
    label = {"client": "jov-sheetrelay client", "relay": "jov-sheetrelay relay"}[role]
    text = "%s\n%s\n%s" % (label, client_nonce, relay_nonce)
    return hmac.new(key.encode(), text.encode(), hashlib.sha256).hexdigest()
