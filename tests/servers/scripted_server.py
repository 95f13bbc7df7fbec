#!/usr/bin/python3
"""A pyftpdlib server that misbehaves on request and records what it heard.

Usage: scripted_server.py --root DIR --user NAME --script FILE --transcript FILE
(password in $FTP_TEST_PASSWORD). Prints "READY <port>" when listening on
127.0.0.1. The script (JSON) is read again for every new connection:

  {"banner": "220-Hello\\r\\n220 there\\r\\n",      raw greeting (optional)
   "rules": [                                      first match wins
     {"command": "EPSV", "reply": "502 No."},       reply instead of serving
     {"command": "SIZE", "raw": "213-a\\r\\n213 5\\r\\n"}, bytes as they are
     {"command": "NOOP", "silent": true},          never answer
     {"command": "CWD", "reply": "421 Bye.", "close": true},
     {"command": "PASV", "pasv_host": "10,9,8,7"}, serve, but name this host
     {"command": "RETR", "cut_after": 5000},       serve, reset data after N bytes
     {"command": "MLSD", "listing": ["line", ...]}, serve these lines as data
     {"command": "STOR", "stall_after": 8192},      serve, then stop reading the
         data after N bytes; the server still notices a reset of the data
         connection and answers it, unless "stall_silent": true
     {"command": "NOOP", "drip": "123-wait", "every": 0.3, "count": 20,
      "then": "200 done"},                         one line every 0.3 s, then
         the last line (no "then": the reply never ends)
     {"command": "AUTH", "reply": "234 Go.", "mute": true}, reply, then
         never answer anything again (a TLS handshake that never ends)
     {"command": "X", "arg": "only this argument", "times": 1, ...}
   ]}

Every command line is appended to the transcript as received (Latin-1, one
per line), except that the argument of PASS is written as "****".
"""
import argparse
import warnings
warnings.simplefilter("ignore", DeprecationWarning)
import asynchat  # noqa: E402  (the module pyftpdlib is built on)
import json
import logging
import os
import re
import socket
import struct
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer


def watch_parent():
    sys.stdin.buffer.read()
    os._exit(0)


def reset_socket(sock):
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass


class CuttingDTP(DTPHandler):
    """Resets the data connection after the rule's number of bytes."""

    def _limit(self):
        limits = [getattr(self.cmd_channel, name, None) for name in ("cut_after", "stall_after")]
        limits = [n for n in limits if n is not None]
        return min(limits) if limits else None

    def _cut(self):
        self.cmd_channel.cut_after = None
        reset_socket(self.socket)
        self._resp = ("426 Connection closed; transfer aborted.", logging.debug)
        self.close()

    def send(self, data):
        limit = self._limit()
        if limit is not None:
            left = limit - self.tot_bytes_sent
            if left <= 0:
                self._cut()
                return 0
            data = data[:left]
        return super().send(data)

    def recv(self, buffer_size):
        # An upload is cut after exactly the rule's number of bytes: no more
        # is taken from the socket, so no more reaches the file.
        limit = self._limit()
        if limit is not None:
            buffer_size = max(1, min(buffer_size, limit - self.tot_bytes_received))
        return super().recv(buffer_size)

    def handle_read(self):
        super().handle_read()
        channel = self.cmd_channel
        stall = getattr(channel, "stall_after", None)
        if stall is not None and not self._closed and self.tot_bytes_received >= stall:
            channel.stall_after = None
            if channel.stall_silent:
                self.del_channel()  # not even a reset is noticed
            else:
                self.modify_ioloop_events(0)
            return
        limit = self._limit()
        if limit is not None and not self._closed and self.tot_bytes_received >= limit:
            self._cut()

    handle_read_event = handle_read  # the base class binds its own


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--transcript", required=True)
    args = parser.parse_args()
    password = os.environ.get("FTP_TEST_PASSWORD", "")
    lock = threading.Lock()

    def record(text):
        with lock, open(args.transcript, "a", encoding="latin-1") as f:
            f.write(text + "\n")

    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, password, args.root, perm="elradfmwMT")

    class Handler(FTPHandler):
        auth_failed_timeout = 0
        use_sendfile = False
        dtp_handler = CuttingDTP

        def on_connect(self):
            self.cut_after = None
            self.stall_after = None
            self.stall_silent = False
            self.pasv_host = None
            try:
                with open(args.script, encoding="latin-1") as f:
                    self.script = json.load(f)
            except (OSError, ValueError):
                self.script = {}
            self.rules = [dict(r) for r in self.script.get("rules", [])]

        def handle(self):
            self.on_connect()
            banner = self.script.get("banner")
            if banner is None:
                return super().handle()
            self.push_raw(banner)

        def push_raw(self, text):
            # Bytes as they are: no CR LF added, no UTF-8.
            asynchat.async_chat.push(self, text.encode("latin-1"))

        def respond(self, resp, logfun=logging.debug):
            if self.pasv_host and resp.startswith("227 "):
                resp = re.sub(r"\d+,\d+,\d+,\d+,", self.pasv_host + ",", resp, count=1)
                self.pasv_host = None
            super().respond(resp, logfun)

        def drip(self, line, every, count, then):
            # Paced by the server's own loop: the other sessions go on.
            if self._closed:
                return
            if count > 0:
                self.push_raw(line + "\r\n")
                self.call_later(every, self.drip, line, every, count - 1, then)
            elif then is not None:
                self.push_raw(then + "\r\n")

        def match(self, cmd, arg):
            for rule in self.rules:
                if rule.get("command", "").upper() != cmd:
                    continue
                if "arg" in rule and rule["arg"] != arg:
                    continue
                times = rule.get("times")
                if times is not None:
                    if times <= 0:
                        continue
                    rule["times"] = times - 1
                return rule
            return None

        def collect_incoming_data(self, data):
            if getattr(self, "muted", False):
                return
            super().collect_incoming_data(data)

        def found_terminator(self):
            if getattr(self, "muted", False):
                self._in_buffer = []
                return
            raw = b"".join(self._in_buffer)
            text = raw.decode("latin-1")
            cmd = text.split(" ")[0].upper()
            arg = text[len(cmd) + 1:]
            record("PASS ****" if cmd == "PASS" else text)
            rule = self.match(cmd, arg)
            if rule is None:
                return super().found_terminator()
            if "pasv_host" in rule:
                self.pasv_host = rule["pasv_host"]
                return super().found_terminator()
            if "cut_after" in rule:
                self.cut_after = int(rule["cut_after"])
                return super().found_terminator()
            if "stall_after" in rule:
                self.stall_after = int(rule["stall_after"])
                self.stall_silent = bool(rule.get("stall_silent"))
                return super().found_terminator()
            self._in_buffer = []
            self._in_buffer_len = 0
            if "listing" in rule:
                data = "".join(line + "\r\n" for line in rule["listing"])
                self.push_dtp_data(data.encode("latin-1"), isproducer=False, cmd=cmd)
                return
            if rule.get("silent"):
                return
            if "drip" in rule:
                self.drip(rule["drip"], float(rule.get("every", 1)),
                          int(rule.get("count", 1)), rule.get("then"))
                return
            if "raw" in rule:
                self.push_raw(rule["raw"])
            elif "reply" in rule:
                self.push_raw(rule["reply"] + "\r\n")
            if rule.get("mute"):
                self.muted = True
            if rule.get("close"):
                self.close_when_done()

    Handler.authorizer = authorizer
    server = FTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=watch_parent, daemon=True).start()
    print("READY %d" % server.address[1], flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
