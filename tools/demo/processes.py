"""Starting helper programs, finding who holds a port, and ending every process a run started.

Each run puts a mark of its own in the environment of everything it starts. The app hands its
environment on to the agent, the agent to the browser and the browser to its helpers, so the mark
finds them all at the end, even those whose parents are gone or that left the process group."""

import os
import secrets
import signal
import socket
import subprocess
import time

MARK = "VELTARO_DEMO_RUN"


class StartError(Exception):
    """A check or a start that failed; its text says which and why."""


def new_mark():
    return secrets.token_hex(8)


def marked(mark):
    """The live processes carrying mark in their environment, this one excepted."""
    wanted = f"{MARK}={mark}".encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if wanted in f.read().split(b"\0") and running(int(entry)):
                    found.append(int(entry))
        except OSError:
            continue
    return found


def running(pid):
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            return f.read().rsplit(b")", 1)[1].split()[0] not in (b"Z", b"X")
    except (OSError, IndexError):
        return False


def end(pids, grace=8.0):
    """Asks each process to end, gives them grace seconds together, then kills what is left."""
    for pid in pids:
        try:
            os.kill(pid, signal.SIGTERM)
        except OSError:
            pass
    deadline = time.monotonic() + grace
    alive = [pid for pid in pids if running(pid)]
    while alive and time.monotonic() < deadline:
        time.sleep(0.1)
        alive = [pid for pid in alive if running(pid)]
    for pid in alive:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


def end_process(process, grace=8.0):
    """Ends a child started here and reaps it."""
    if process is None or process.poll() is not None:
        return
    end([process.pid], grace)
    try:
        process.wait(2)
    except subprocess.TimeoutExpired:
        pass


def command_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def port_holders(port):
    """The processes with a listening TCP socket on port, as "pid N (name)"; empty when none is
    visible (another user's process, say)."""
    inodes = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    # local address "HEXIP:HEXPORT", state 0A is LISTEN
                    if fields[3] == "0A" and int(fields[1].rsplit(":", 1)[1], 16) == port:
                        inodes.add(fields[9])
        except (OSError, StopIteration):
            continue
    holders = []
    if not inodes:
        return holders
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            for fd in os.listdir(f"/proc/{entry}/fd"):
                link = os.readlink(f"/proc/{entry}/fd/{fd}")
                if link.startswith("socket:[") and link[8:-1] in inodes:
                    holders.append(f"pid {entry} ({command_name(int(entry))})")
                    break
        except OSError:
            continue
    return holders


def port_free(port):
    with socket.socket() as s:
        # As a server binds: a connection of an earlier run in TIME_WAIT does not count.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def taken_text(port):
    holders = port_holders(port)
    return f"taken by {', '.join(holders)}" if holders else "taken by another program"


def read_tail(path, limit=2000):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")[-limit:].strip()
    except OSError:
        return ""


def start_announcing(what, command, out_path, keys, env, timeout=15.0, cwd=None, port=0):
    """Starts a server that prints "KEY value" lines once it listens (the stand-ins do) and
    returns it with the announced values; a StartError naming what when it exits or stays silent,
    and the holder of its port when the port it was given is taken."""
    try:
        return _start_announcing(what, command, out_path, keys, env, timeout, cwd)
    except StartError:
        if port and not port_free(port):
            raise StartError(f"{what} did not start: its port {port} is {taken_text(port)}") from None
        raise


def _start_announcing(what, command, out_path, keys, env, timeout, cwd):
    with open(out_path, "wb") as out:
        process = subprocess.Popen(command, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out,
                                   stderr=subprocess.STDOUT)
    info = {}
    deadline = time.monotonic() + timeout
    while not set(keys) <= info.keys():
        if process.poll() is not None:
            raise StartError(f"{what} did not start (exit {process.returncode}):\n{read_tail(out_path)}")
        if time.monotonic() > deadline:
            end_process(process)
            raise StartError(f"{what} did not start within {timeout:.0f} s:\n{read_tail(out_path)}")
        time.sleep(0.05)
        with open(out_path, "rb") as f:
            text = f.read().decode("utf-8", "replace")
        # Only whole lines: the last one may still be on its way.
        for line in text[:text.rfind("\n") + 1].splitlines():
            name, _, value = line.partition(" ")
            info[name] = value
    return process, info
