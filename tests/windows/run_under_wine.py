#!/usr/bin/env python3
"""Runs one cross-built test program under wine64 with the skip list applied.

    run_under_wine.py --build DIR --sdk DIR --node-dir DIR --skips FILE --run PROGRAM.exe
                      [--programs A.exe B.exe ...] [--filter GTEST_POSITIVE_FILTER]

The prefix is shared by every program of the build folder (created once, under a lock); Qt draws
offscreen and wine uses its null display driver, so no X server is needed. Stand-ins the tests
start run on the Linux side: this runner launches them on request (see StandInLauncher) and ends
them when it ends. The skip list's entries must all name tests of `--programs`; the ones that fall
under this run are printed with their reasons and left out. The result is the program's.
"""

import argparse
import ctypes
import fcntl
import hashlib
import json
import os
import re
import select
import signal
import subprocess
import sys
import tempfile
import threading
import time
import xml.etree.ElementTree as ET
from http.server import BaseHTTPRequestHandler, HTTPServer

WINE = "/usr/lib/wine/wine64"
PR_SET_PDEATHSIG = 1


def die_with_parent():
    """For children: killed when the thread that started them ends, so a runner killed by CTest
    leaves no wine program or stand-in behind."""
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def drain(stream):
    while stream.read(65536):
        pass


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Prefix:
    def __init__(self, work):
        self.work = work
        self.path = os.path.join(work, "prefix")
        self.home = os.path.join(work, "home")
        # Temporary files outside the checkout, as on Linux: the app's development lookups walk up
        # from the working folder, and a temp folder inside the checkout leads them to its agent.
        digest = hashlib.sha1(os.path.abspath(work).encode()).hexdigest()[:12]
        self.temp = os.path.join(tempfile.gettempdir(), f"veltaro-wine-temp-{digest}")
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("XDG_", "WINE", "QT_")) and k != "DISPLAY"}
        self.env.update(HOME=self.home, WINEPREFIX=self.path, WINEDEBUG="-all",
                        # No Mono or Gecko download prompts in a fresh prefix.
                        WINEDLLOVERRIDES="mscoree,mshtml=")

    def wine(self, args, timeout=180):
        subprocess.run([WINE, *args], env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=timeout, check=True)

    def ensure(self):
        os.makedirs(self.work, exist_ok=True)
        for folder in (self.home, self.temp):
            os.makedirs(folder, exist_ok=True)
        ready = os.path.join(self.path, ".veltaro-ready")
        with open(os.path.join(self.work, "prefix.lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            if os.path.exists(ready):
                return
            started = time.monotonic()
            self.wine(["wineboot", "-i"])
            self.wine(["reg", "add", r"HKCU\Software\Wine", "/v", "Version", "/d", "win10", "/f"])
            # Windows programs still need a window station for Qt's message window; the null
            # driver gives one without an X server.
            self.wine(["reg", "add", r"HKCU\Software\Wine\Drivers", "/v", "Graphics", "/d", "null", "/f"])
            # Temporary files on the drive that maps the Linux root, so paths the tests hand to
            # Linux-side stand-ins translate by dropping the drive.
            for name in ("TEMP", "TMP"):
                self.wine(["reg", "add", r"HKCU\Environment", "/v", name, "/t", "REG_SZ",
                           "/d", windows_path(self.temp), "/f"])
            # The display driver is chosen when the server starts: start it afresh.
            subprocess.run(["/usr/lib/wine/wineserver", "-k"], env=self.env, check=False)
            subprocess.run(["/usr/lib/wine/wineserver", "-w"], env=self.env, check=False)
            open(ready, "w").close()
            print(f"wine prefix {self.path} created in {time.monotonic() - started:.1f} s", flush=True)

    def start_server(self):
        """Wine's server and its services outlive the program that started them and keep its
        standard streams: started here without any, so no pipe of CTest's or ours stays open."""
        subprocess.run(["/usr/lib/wine/wineserver", "-p30"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        self.wine(["wineboot"])

    def unix_path(self, text):
        """A Windows path from the test program as a Linux path; other text unchanged."""
        m = re.match(r"^([A-Za-z]):[\\/](.*)$", text)
        if not m:
            return text
        drive = os.path.realpath(os.path.join(self.path, "dosdevices", m.group(1).lower() + ":"))
        return os.path.join(drive, *[p for p in re.split(r"[\\/]", m.group(2)) if p])


class StandInLauncher:
    """Starts `node src/server.js ARGS` in a folder on the Linux side for the test program, which
    finds this by VELTARO_STAND_IN_LAUNCHER. One thread serves every request, so the stand-ins'
    parent-death signal fires only when the runner goes."""

    def __init__(self, prefix):
        self.prefix = prefix
        self.processes = {}
        self.next_id = 1
        launcher = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def answer(self, body):
                data = json.dumps(body).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                request = json.loads(self.rfile.read(length) or b"{}")
                route = {"/start": launcher.start, "/stop": launcher.stop, "/running": launcher.running}.get(self.path)
                self.answer(route(request) if route else {"ok": False, "error": "no route " + self.path})

        self.server = HTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    @property
    def url(self):
        return f"http://127.0.0.1:{self.server.server_address[1]}"

    def start(self, request):
        folder = self.prefix.unix_path(request.get("folder", ""))
        args = [self.prefix.unix_path(a) for a in request.get("args", [])]
        last_key = request.get("lastKey", "")
        deadline = time.monotonic() + request.get("timeoutMs", 15000) / 1000
        try:
            process = subprocess.Popen(["node", "src/server.js", *args], cwd=folder, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=die_with_parent)
        except OSError as error:
            return {"ok": False, "error": f"node did not start: {error}"}
        values, pending = {}, b""
        while last_key not in values:
            left = deadline - time.monotonic()
            if left <= 0 or process.poll() is not None:
                process.kill()
                process.wait()
                return {"ok": False, "error": "no start lines; stderr: " + process.stderr.read().decode(errors="replace")}
            if select.select([process.stdout], [], [], min(left, 0.2))[0]:
                chunk = os.read(process.stdout.fileno(), 65536)
                pending += chunk
                while b"\n" in pending:
                    line, pending = pending.split(b"\n", 1)
                    key, _, value = line.decode(errors="replace").strip().partition(" ")
                    if key and value:
                        values[key] = value.strip()
        # Nobody reads its further output: keep the pipes from filling up.
        for stream in (process.stdout, process.stderr):
            threading.Thread(target=drain, args=(stream,), daemon=True).start()
        ident = self.next_id
        self.next_id += 1
        self.processes[ident] = process
        return {"ok": True, "id": ident, "values": values}

    def stop(self, request):
        process = self.processes.pop(request.get("id"), None)
        if process:
            process.kill()
            process.wait()
        return {"ok": True}

    def running(self, request):
        process = self.processes.get(request.get("id"))
        return {"ok": True, "running": bool(process and process.poll() is None)}

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        for process in self.processes.values():
            process.kill()
            process.wait()


def read_skips(path):
    """{test: reason} from `Suite.Test  # reason: ...` lines; blank lines and comments skipped."""
    skips, errors = {}, []
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            m = re.match(r"^(\S+)\s+#\s*reason:\s*(\S.*)$", line)
            if not m or not re.match(r"^[A-Za-z_]\w*\.[A-Za-z_]\w*$", m.group(1)):
                errors.append(f"{path}:{number}: not `Suite.Test  # reason: ...`: {line}")
            elif m.group(1) in skips:
                errors.append(f"{path}:{number}: {m.group(1)} is listed twice")
            else:
                skips[m.group(1)] = m.group(2)
    return skips, errors


def list_tests(prefix, env, program, gtest_filter=None):
    """The program's test names, from the report its listing writes (a listing can hang at exit
    under wine, like a run)."""
    report = os.path.join(prefix.work, "list-" + os.path.splitext(os.path.basename(program))[0] + f"-{os.getpid()}.xml")
    if os.path.exists(report):
        os.remove(report)
    args = [WINE, program, "--gtest_list_tests", f"--gtest_output=xml:{windows_path(report)}"]
    args += [f"--gtest_filter={gtest_filter}"] if gtest_filter else []
    process = subprocess.Popen(args, env=env, cwd=os.path.dirname(program), stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=die_with_parent)
    rc = wait_for_program(process, report, os.path.basename(program) + " --gtest_list_tests", grace=5, quiet=True)
    if rc != 0 or not os.path.exists(report):
        raise SystemExit(f"{program} --gtest_list_tests failed ({rc})")
    tests = [f"{suite.get('name')}.{case.get('name')}"
             for suite in ET.parse(report).iter("testsuite") for case in suite.iter("testcase")]
    os.remove(report)
    return tests


EXIT_GRACE_SECONDS = 30

# Wine's own services, which live as long as the server.
WINE_SERVICES = ("wineserver", "winedevice.exe", "services.exe", "plugplay.exe", "explorer.exe", "rpcss.exe",
                 "svchost.exe", "winemenubuilder.exe")


def prefix_processes(prefix):
    """(pid, command line) of the Linux processes running Windows programs in this prefix."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                environ = f.read().split(b"\0")
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:
            continue
        if ("WINEPREFIX=" + prefix.path).encode() in environ and command:
            found.append((int(pid), command))
    return found


def end_leftovers(prefix, name):
    """A program the test program started and left running (under wine, a `taskkill /T` that never
    returns) keeps the test program's standard streams, and with them CTest's pipe: it would wait
    for its time-out. Say what was left, then end every process of the prefix."""
    left = [command for _, command in prefix_processes(prefix)
            if not any(service in command.split(" ")[0].lower() for service in WINE_SERVICES)]
    for command in left:
        print(f"{name}: left running after it ended, now ended: {command}", flush=True)
    subprocess.run(["/usr/lib/wine/wineserver", "-k"], env=prefix.env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)


def wait_for_program(process, report, name, grace=EXIT_GRACE_SECONDS, quiet=False):
    """The program's exit code. Under wine a program whose tests have all ended sometimes never
    exits (a child or thread it left holds it): once its report is written it gets a grace period,
    then is ended and judged by the report, and the runner says so."""
    written = None
    while True:
        try:
            return process.wait(timeout=1)
        except subprocess.TimeoutExpired:
            pass
        if written is None and os.path.exists(report) and os.path.getsize(report) > 0:
            written = time.monotonic()
        if written is not None and time.monotonic() - written > grace:
            process.kill()
            process.wait()
            if not quiet:
                print(f"{name}: WARNING: still running {grace} s after its last test; ended it, "
                      f"result taken from its report", flush=True)
            root = ET.parse(report).getroot()
            return 1 if int(root.get("failures", "1")) or int(root.get("errors", "0")) else 0


def skipped_at_run_time(report):
    if not os.path.exists(report):
        return []
    found = []
    for case in ET.parse(report).iter("testcase"):
        if case.get("result") == "skipped" or case.find("skipped") is not None:
            message = case.find("skipped")
            text = (message.get("message") if message is not None else "") or ""
            found.append((f"{case.get('classname')}.{case.get('name')}", " ".join(text.split())))
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--sdk", required=True)
    parser.add_argument("--prepare-only", action="store_true", help="create the prefix and stop")
    parser.add_argument("--node-dir", help="folder holding the Windows node.exe")
    parser.add_argument("--skips")
    parser.add_argument("--run", help="the program to run")
    parser.add_argument("--programs", nargs="*", default=[], help="every program the skip list may name")
    parser.add_argument("--filter", default="", help="positive gtest filter: the suites of this run")
    opts = parser.parse_args()

    build = os.path.abspath(opts.build)
    prefix = Prefix(os.path.join(build, "windows-test"))
    prefix.ensure()
    prefix.start_server()
    if opts.prepare_only:
        return 0
    if not (opts.node_dir and opts.skips and opts.run):
        parser.error("--node-dir, --skips and --run are needed to run a program")
    env = dict(prefix.env)
    sdk = os.path.abspath(opts.sdk)
    env.update(
        WINEPATH=";".join(windows_path(p) for p in (opts.node_dir, os.path.join(sdk, "bin"), os.path.join(sdk, "qt", "bin"))),
        # Wine hands QT_* variables from Linux to Windows programs only under a WINE prefix.
        WINEQT_PLUGIN_PATH=windows_path(os.path.join(sdk, "qt", "plugins")),
        WINEQT_QPA_PLATFORM="offscreen",
        # Without a console Qt sends its messages to the debugger, which nobody reads here.
        WINEQT_FORCE_STDERR_LOGGING="1",
        VELTARO_DEV_AGENT_LOOKUP="1")

    program = os.path.join(build, opts.run)
    skips, errors = read_skips(opts.skips)
    known = set()
    for other in set(opts.programs) | {opts.run}:
        known.update(list_tests(prefix, env, os.path.join(build, other)))
    errors += [f"{opts.skips}: {name} names no test of {', '.join(sorted(set(opts.programs) | {opts.run}))}"
               for name in skips if name not in known]
    if errors:
        print("\n".join(errors), file=sys.stderr)
        return 2

    selected = list_tests(prefix, env, program, opts.filter or None)
    if not selected:
        print(f"{opts.run}: the filter {opts.filter!r} selects no test", file=sys.stderr)
        return 2
    left_out = [name for name in selected if name in skips]
    print(f"{opts.run}: {len(selected) - len(left_out)} of {len(selected)} tests run under wine; "
          f"left out by {os.path.basename(opts.skips)}:" if left_out else
          f"{opts.run}: all {len(selected)} tests run under wine", flush=True)
    for name in left_out:
        print(f"  {name}  -- {skips[name]}", flush=True)

    gtest_filter = (opts.filter or "*") + ("-" + ":".join(left_out) if left_out else "")
    with StandInLauncher(prefix) as launcher:
        env["VELTARO_STAND_IN_LAUNCHER"] = launcher.url
        started = time.monotonic()
        report = os.path.join(prefix.work, os.path.splitext(opts.run)[0] + ".xml")
        if os.path.exists(report):
            os.remove(report)
        process = subprocess.Popen([WINE, program, f"--gtest_filter={gtest_filter}",
                                    f"--gtest_output=xml:{windows_path(report)}"], env=env, cwd=build,
                                   stdin=subprocess.DEVNULL, preexec_fn=die_with_parent)
        rc = wait_for_program(process, report, opts.run)
    print(f"{opts.run}: exit code {rc} after {time.monotonic() - started:.0f} s under wine", flush=True)
    end_leftovers(prefix, opts.run)
    # A test that skipped itself did not run either: it belongs in the list, with its reason.
    skipped = skipped_at_run_time(report)
    if skipped:
        print(f"{opts.run}: skipped at run time but not in {os.path.basename(opts.skips)}:", flush=True)
        for name, message in skipped:
            print(f"  {name}  -- {message}", flush=True)
        return rc or 1
    return rc


if __name__ == "__main__":
    sys.exit(main())
