#!/usr/bin/python3
"""A plain pyftpdlib server for the tests.

Usage: pyftpd_server.py --root DIR --user NAME   (password in $FTP_TEST_PASSWORD)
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
    args = parser.parse_args()
    password = os.environ.get("FTP_TEST_PASSWORD", "")

    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, password, args.root, perm="elradfmwMT")

    class Handler(FTPHandler):
        auth_failed_timeout = 0
        use_sendfile = False
        permit_foreign_addresses = False

    Handler.authorizer = authorizer
    server = FTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=watch_parent, daemon=True).start()
    print("READY %d" % server.address[1], flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
