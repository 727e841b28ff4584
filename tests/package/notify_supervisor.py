#!/usr/bin/env python3
"""Runs one program the way a service manager runs a Type=notify unit.

Usage: notify_supervisor.py SOCKET REPORT SECONDS COMMAND...

Binds the datagram socket SOCKET (the program gets its name in NOTIFY_SOCKET
from the caller's COMMAND line), starts COMMAND and writes to REPORT, one line
each, as they happen:
  PID <pid>                    the program was started
  READY                        it sent READY=1
  EXIT <code> [STOPPING]       it ended (STOPPING: it had sent STOPPING=1)
  TIMEOUT                      it sent no READY=1 within SECONDS; it was killed
Waits on the socket and on the program's exit, nothing else.
"""
import os
import select
import socket
import subprocess
import sys
import time


def main():
    sock_path, report_path, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
    command = sys.argv[4:]
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    listener.bind(sock_path)
    os.chmod(sock_path, 0o666)

    with open(report_path, "w", buffering=1) as report:
        child = subprocess.Popen(command)
        exited = os.pidfd_open(child.pid)
        report.write(f"PID {child.pid}\n")
        ready = stopping = False
        deadline = time.monotonic() + seconds
        while True:
            timeout = None if ready else deadline - time.monotonic()
            if timeout is not None and timeout <= 0:
                child.kill()
                child.wait()
                report.write("TIMEOUT\n")
                return 124
            readable, _, _ = select.select([listener, exited], [], [], timeout)
            if listener in readable:
                fields = listener.recv(4096).decode(errors="replace").split("\n")
                if "READY=1" in fields and not ready:
                    ready = True
                    report.write("READY\n")
                if "STOPPING=1" in fields:
                    stopping = True
            elif exited in readable:
                code = child.wait()
                report.write(f"EXIT {code}{' STOPPING' if stopping else ''}\n")
                return 0


if __name__ == "__main__":
    sys.exit(main())
