#!/usr/bin/python3
"""A plain pyftpdlib server for the tests.

Usage: pyftpd_server.py --root DIR --user NAME [--cert PEM --key PEM]
(password in $FTP_TEST_PASSWORD). With a certificate: FTP over TLS, required
for the login and for every data connection.
Listens on 127.0.0.1 on a port of the system's choosing and prints
"READY <port>" once it accepts connections. Ends when stdin closes (the test
that started it went away) or on SIGTERM.
"""
import argparse
import logging
import os
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def watch_parent():
    sys.stdin.buffer.read()
    os._exit(0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--transcript")
    args = parser.parse_args()
    password = os.environ.get("FTP_TEST_PASSWORD", "")

    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, password, args.root, perm="elradfmwMT")

    base = FTPHandler
    if args.cert:
        from pyftpdlib.handlers import TLS_FTPHandler
        base = TLS_FTPHandler

    class Handler(base):
        auth_failed_timeout = 0
        use_sendfile = False
        permit_foreign_addresses = False

        def pre_process_command(self, line, cmd, arg):
            if args.transcript:
                with open(args.transcript, "a", encoding="latin-1") as f:
                    f.write(("PASS ****" if cmd == "PASS" else line) + "\n")
            return super().pre_process_command(line, cmd, arg)

    Handler.authorizer = authorizer
    if args.cert:
        Handler.certfile = args.cert
        Handler.keyfile = args.key
        Handler.tls_control_required = True
        Handler.tls_data_required = True
    server = FTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=watch_parent, daemon=True).start()
    print("READY %d" % server.address[1], flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
