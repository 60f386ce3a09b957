#!/usr/bin/env python3
"""A service manager's notification socket for script tests: binds a
datagram socket at PATH and appends every notification to LOG, one line
each, prefixed with the milliseconds since it started, until killed."""
import os
import socket
import sys
import time

path, log = sys.argv[1], sys.argv[2]
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(path)
os.chmod(path, 0o777)  # a program run as another user may write to it
start = time.monotonic()
with open(log, "a", buffering=1) as out:
    while True:
        data = s.recv(4096).decode("utf-8", "replace")
        for line in data.split("\n"):
            if line:
                out.write("%d %s\n" % ((time.monotonic() - start) * 1000, line))
