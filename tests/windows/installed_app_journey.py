"""The Windows installer installed silently under wine, then the installed tavrel.exe as a user
meets it: its two startup logs, the sign-in screen, sign-in typed and clicked against the
merchant-backend stand-in (on the Linux side, over loopback), the materials form, "下一步" to the
dashboard, the agent started the Windows way, a second start that brings the first window
forward, closing, and a third start that signs in with the remembered password.

    installed_app_journey.py --installer FILE --tree DIR --source DIR --work DIR --shots DIR

Wine draws no accessibility tree, so controls are found by what the screen shows (the primary
button's blue, the input boxes' borders) and driven with xdotool."""

import argparse
import http.server
import json
import os
import re
import socket
import sys
import threading
import time
import urllib.request

from wine_desktop import (PRIMARY_BLUE, JourneyError, Wine, app_window, click, client_box, log, map_state, read,
                          shot, size_of, type_text, wait_for, windows_path, xdotool)

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "demo"))
from processes import end_process  # noqa: E402
from stand_ins import MerchantBackend, load_merchant  # noqa: E402

INSTALL_DIR = r"C:\Program Files\Quorvex\Veltaro"
AGENT_PORT = 17321
INPUT_BORDER = (217, 217, 217)
# Inno Setup's own files beside the installed program.
UNINSTALLER_FILES = {"unins000.exe", "unins000.dat"}

# What the host writes before its first frame, in this order (other lines come between them).
NATIVE_LINES = [
    "wWinMain begin", "Engine project created", "GpuPreference set to LowPowerPreference",
    "Entrypoint arguments applied", "Calling window.Create", "Win32Window::Create begin",
    re.compile(r"Win32Window::Create dpi=\d+ scale_factor=[\d.]+"), "CreateWindow ok", "UpdateTheme ok",
    "Calling OnCreate", "EngineWindow::OnCreate begin", re.compile(r"EngineWindow client area \d+x\d+"),
    "Window channel configured", "SetChildContent begin", "SetChildContent ok", "ForceRedraw begin",
    "EngineWindow::OnCreate ok", "OnCreate returned true", "Host window created",
    "Initial login window layout applied", "First frame callback",
]
STARTUP_STEPS = ["main() begin", "WindowService.ensureInitialized ok", "WindowService.prepareLoginWindow ok",
                 "StorageService.initialize ok", "root application started", "first frame rendered"]



def files_under(root):
    found = set()
    for folder, _, names in os.walk(root):
        for name in names:
            found.add(os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/"))
    return found


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def agent_call(path, token, timeout=5):
    request = urllib.request.Request(f"http://127.0.0.1:{AGENT_PORT}{path}",
                                     headers={"Authorization": f"Bearer {token}"})
    try:
        with urllib.request.urlopen(request, timeout=timeout) as answer:
            return json.load(answer)
    except (OSError, ValueError):
        return None


class Journey:
    DASHBOARD_LOAD = r"GET /devices/[^ ]*/openacctstatus 200"
    def __init__(self, args):
        self.args = args
        self.wine = Wine(args.work)
        self.install_dir = self.wine.unix_path(INSTALL_DIR)
        self.native_log = os.path.join(self.install_dir, "native_startup.log")
        self.startup_log = os.path.join(self.install_dir, "startup.log")
        self.backend = None
        self.app = None
        # The agent the app starts inherits this: what the app asked it shows from outside.
        self.agent_log = os.path.join(args.work, "agent-access.log")
        self.wine.env["AGENT_ACCESS_LOG"] = windows_path(self.agent_log)

    # -- the installer -------------------------------------------------------------------------

    def install(self):
        log(f"wine prefix ready in {self.wine.boot():.0f} s")
        started = time.monotonic()
        setup_log = os.path.join(self.args.work, "setup.log")
        code = self.wine.run_to_end([self.args.installer, "/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/SP-",
                                     "/LOG=" + windows_path(setup_log)], timeout=300)
        if code != 0:
            raise JourneyError(f"the installer exited with {code}:\n{read(setup_log)[-3000:]}")
        log(f"installed silently in {time.monotonic() - started:.0f} s")
        installed = files_under(self.install_dir)
        shipped = files_under(self.args.tree)
        missing, extra = sorted(shipped - installed), sorted(installed - shipped - UNINSTALLER_FILES)
        if missing or extra:
            raise JourneyError(f"installed files differ from the install tree: missing {missing[:10]}, "
                               f"not in the tree {extra[:10]}")
        for needed in ("tavrel.exe", "data/app.dll", "qt.conf", "plugins/platforms/qwindows.dll", "agent/node.exe",
                       "agent/src/index.js"):
            if needed not in installed:
                raise JourneyError(f"{needed} was not installed")
        log(f"{len(installed)} files in {INSTALL_DIR}, the same as the install tree")

    # -- the stand-in and the app ----------------------------------------------------------------

    def start_backend(self):
        folder = os.path.join(self.args.work, "backend")
        os.makedirs(folder, exist_ok=True)
        self.backend = MerchantBackend(self.args.source, folder, 0, dict(os.environ), extra_args=("--log",))
        self.backend.fill(load_merchant(), os.path.join(folder, "materials"))
        self.backend_out = os.path.join(folder, "merchant-backend.out")
        # Started from its shortcut, the program's working folder is the install folder.
        with open(os.path.join(self.install_dir, "config.ini"), "w", encoding="utf-8") as f:
            f.write(f"zemblyBaseUrl={self.backend.url}\n"
                    f"updateManifestUrl=http://127.0.0.1:{closed_port()}/desktop/win/latest.json\n")

    def count(self, pattern):
        """How many requests of this form the stand-in has answered so far."""
        return sum(1 for line in read(self.backend_out).splitlines() if re.match(pattern, line))

    def plant_foreign_stores(self):
        """Wine's Documents is the Linux home's folder, where a Linux build keeps its stores, sealed
        with the Linux side's data key (here: files no key opens). The Windows build must not trip
        over them."""
        documents = os.path.realpath(os.path.join(self.wine.user_profile(), "Documents"))
        os.makedirs(documents, exist_ok=True)
        for name in ("sessionBox.sqlite", "secureSessionBox.sqlite"):
            with open(os.path.join(documents, name), "wb") as f:
                f.write(b"SQLite format 3\0" + os.urandom(4080))
        return documents

    def start_app(self, expect_first_frame=True):
        native_from, startup_from = size_of(self.native_log), size_of(self.startup_log)
        started = time.monotonic()
        process = self.wine.start([os.path.join(self.install_dir, "tavrel.exe")], cwd=self.install_dir,
                                  out_path=os.path.join(self.args.work, "tavrel.out"))
        if expect_first_frame:
            wait_for("startup.log: first frame rendered",
                     lambda: "[Startup] first frame rendered" in read(self.startup_log, startup_from)
                     or process.poll() is not None, timeout=60)
            if process.poll() is not None:
                raise JourneyError(f"tavrel.exe exited with {process.returncode}:\n{read(self.startup_log, startup_from)}")
            log(f"first frame {time.monotonic() - started:.1f} s after the start")
            self.app = process
        return process, native_from, startup_from

    def check_logs(self, native_from, startup_from):
        native = read(self.native_log, native_from)
        lines = native.split("\n")
        if lines and lines[-1] == "":
            lines.pop()
        for line in lines:
            if not re.fullmatch(r"\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] .+\r", line):
                raise JourneyError(f"native_startup.log line not in the host's form (CR LF): {line!r}")
        messages = [line[26:].rstrip("\r") for line in lines]
        at = 0
        for wanted in NATIVE_LINES:
            while at < len(messages) and not (wanted.fullmatch(messages[at]) if hasattr(wanted, "fullmatch")
                                              else messages[at] == wanted):
                at += 1
            if at == len(messages):
                raise JourneyError(f"native_startup.log lacks {getattr(wanted, 'pattern', wanted)!r} in its place:\n"
                                   + "\n".join(messages))
            at += 1
        startup = read(self.startup_log, startup_from)
        if "\r" in startup:
            raise JourneyError("carriage return in startup.log")
        steps = re.findall(r"^\[[0-9T:.-]+\] \[Startup\] (.+)$", startup, re.M)
        if steps[:len(STARTUP_STEPS)] != STARTUP_STEPS:
            raise JourneyError(f"startup.log steps: {steps}")
        if "secure store unavailable" in startup:
            raise JourneyError(f"the secure store did not open:\n{startup}")
        log("native_startup.log and startup.log in order; the secure store is open")

    def window(self):
        return app_window()

    def shot(self, name):
        return shot(self.args.shots, name)

    def primary_buttons(self, screen, box):
        return screen.boxes_of(PRIMARY_BLUE, box)

    # -- the journey ------------------------------------------------------------------------------

    def sign_in_screen(self, name):
        window = self.window()
        box = wait_for("the sign-in window's size", lambda: (lambda b: b if b and b.width > 300 else None)(
            client_box(window)))
        screen = self.shot(name)
        if len(screen.colours(box)) < 40:
            raise JourneyError(f"the sign-in screen looks blank: {len(screen.colours(box))} colours in {box}")
        buttons = self.primary_buttons(screen, box)
        if not buttons:
            raise JourneyError(f"no primary button on the sign-in screen ({box})")
        left, top, right, bottom = buttons[-1]
        # The two inputs sit above the button: pairs of border rows in a column clear of their icons.
        column = left + (right - left) * 3 // 5
        borders = screen.rows_of(INPUT_BORDER, column, top - 1, max(box.y, top - 260))
        edges = [y for i, y in enumerate(borders) if i == 0 or borders[i - 1] - y > 1]
        if len(edges) < 4:
            raise JourneyError(f"the sign-in inputs were not found above the button (border rows {edges})")
        password_y = (edges[0] + edges[1]) // 2
        username_y = (edges[2] + edges[3]) // 2
        return window, box, ((left + right) // 2, (top + bottom) // 2), (column, username_y), (column, password_y)

    def sign_in_typed(self):
        window, _, button, username, password = self.sign_in_screen("sign_in")
        xdotool("windowactivate", "--sync", window)
        click(*username)
        type_text(self.backend.username)
        click(*password)
        type_text(self.backend.password)
        self.shot("sign_in_typed")
        logins = self.count(r"POST /api/desktop/login 200")
        click(*button)
        wait_for("the sign-in request", lambda: self.count(r"POST /api/desktop/login 200") > logins, timeout=20)
        log("signed in: typed and clicked")

    def materials_form(self, loads_before):
        wait_for("the materials form's load", lambda: self.count(r"GET /api/account/profile 200") > loads_before,
                 timeout=20)
        window = self.window()
        # Signed in: the main layout, then maximised.
        box = wait_for("the main layout", lambda: (lambda b: b if b and b.width >= 1300 else None)(client_box(window)))
        time.sleep(1.5)
        screen = self.shot("materials_form")
        # 下一步 is the form's one large primary button, right below 保存 in the actions card.
        buttons = self.primary_buttons(screen, box)
        if not buttons:
            raise JourneyError(f"no primary button (下一步) on the materials form {box}")
        left, top, right, bottom = max(buttons, key=lambda b: (b[2] - b[0]) * (b[3] - b[1]))
        saves = self.count(r"PUT /api/merchant-profile 200")
        dashboards = self.count(self.DASHBOARD_LOAD)
        click((left + right) // 2, (top + bottom) // 2)
        wait_for("下一步's save", lambda: self.count(r"PUT /api/merchant-profile 200") > saves)
        # Only the dashboard asks for the LianLian account's state: the press was 下一步's, not 保存's.
        wait_for("the dashboard's load", lambda: self.count(self.DASHBOARD_LOAD) > dashboards, timeout=20)
        time.sleep(1.0)
        self.shot("dashboard")
        log("materials form loaded; 下一步 reached the dashboard")
        return window

    def agent_started(self, start):
        """`start`: the agent access log's size from before the dashboard could start the agent, so
        a first call answered before node.exe showed in the process list still counts."""
        token_file = os.path.join(self.wine.user_profile(), ".store-agent", "agent-token")
        # A wine child's /proc environ is the Unix one wine started with, not its Windows block:
        # the token shows in the agent taking it, APP_PARENT_PID in the agent ending with the app.
        wait_for("agent\\node.exe started by the dashboard", lambda: self.wine.processes("node.exe"), timeout=30)
        # The app's health polling, with the token: it trusted the agent it started.
        wait_for("the app's token-bearing call to its agent",
                 lambda: re.search(r" GET /health 200 bearer$", read(self.agent_log, start), re.M), timeout=40)
        asked = read(self.agent_log, start)
        token = wait_for("the agent token file", lambda: read(token_file).strip())
        health = wait_for("the agent's /health", lambda: agent_call("/health", token), timeout=30)
        if health.get("code") != 0:
            raise JourneyError(f"/health answered {health}")
        current = agent_call("/api/session/current", token)
        if not current or current.get("code") != 0:
            raise JourneyError(f"the agent did not take the token: {current}")
        proofs = len(re.findall(r" challenge$", asked, re.M))
        log(f"agent\\node.exe answers on {AGENT_PORT}; the app reached it with its token after {proofs} challenge(s)")

    def second_instance(self, window):
        xdotool("windowminimize", "--sync", window)
        wait_for("the window minimised", lambda: map_state(window) != "IsViewable", timeout=10)
        native_from = size_of(self.native_log)
        second, _, _ = self.start_app(expect_first_frame=False)
        try:
            code = second.wait(20)
        except Exception:
            second.kill()
            raise JourneyError("a second tavrel.exe did not exit") from None
        if code != 0:
            raise JourneyError(f"the second tavrel.exe exited with {code}")
        if "Another application instance is already running" not in read(self.native_log, native_from):
            raise JourneyError("the second start did not log the running instance")
        wait_for("the first window back on screen", lambda: map_state(window) == "IsViewable", timeout=10)
        if len(self.wine.processes("tavrel.exe")) != 1:
            raise JourneyError(f"tavrel.exe processes: {self.wine.processes('tavrel.exe')}")
        log("a second start exited with 0 and brought the first window back")

    def close(self, window):
        native_from = size_of(self.native_log)
        xdotool("windowactivate", "--sync", window)
        xdotool("key", "--window", window, "alt+F4")
        closed = time.monotonic()
        wait_for("tavrel.exe ended after its window closed", lambda: not self.wine.processes("tavrel.exe"), timeout=10)
        took = time.monotonic() - closed
        wait_for("node.exe ended with the app", lambda: not self.wine.processes("node.exe"), timeout=10)
        if "Message loop exit" not in read(self.native_log, native_from):
            raise JourneyError("no \"Message loop exit\" in native_startup.log")
        if self.app:
            self.app.wait(10)
        log(f"closed: tavrel.exe ended {took:.1f} s after the close, its agent with it")

    def remembered_sign_in(self):
        self.start_app()
        window, _, button, _, _ = self.sign_in_screen("sign_in_remembered")
        logins = self.count(r"POST /api/desktop/login 200")
        loads = self.count(r"GET /api/account/profile 200")
        xdotool("windowactivate", "--sync", window)
        click(*button)
        wait_for("a sign-in with the remembered password",
                 lambda: self.count(r"POST /api/desktop/login 200") > logins, timeout=20)
        log("third start: 记住密码 filled the fields, one click signed in")
        return loads

    def agent_ends_with_a_killed_app(self):
        """A killed app cannot stop its agent: the agent watches APP_PARENT_PID and ends itself."""
        for pid in self.wine.processes("tavrel.exe"):
            os.kill(pid, 9)
        wait_for("tavrel.exe killed", lambda: not self.wine.processes("tavrel.exe"), timeout=10)
        killed = time.monotonic()
        wait_for("node.exe ending after its parent was killed", lambda: not self.wine.processes("node.exe"),
                 timeout=15)
        log(f"the agent ended {time.monotonic() - killed:.1f} s after the app was killed (APP_PARENT_PID)")

    def stranger_on_the_agent_port(self):
        """Another program on the agent's port, here a Linux one: wine cannot name its owner, and the
        app must not hand it the token however it answers."""
        seen = []

        class Stranger(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                seen.append((self.path, self.headers.get("Authorization"), self.headers.get("X-Agent-Challenge")))
                body = b'{"code":0,"data":{},"message":"ok"}'
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            do_POST = do_GET

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", AGENT_PORT), Stranger)
        thread = threading.Thread(target=server.serve_forever, daemon=True)
        thread.start()
        try:
            loads = self.remembered_sign_in()
            self.materials_form(loads)
            # The dashboard looks for its agent 2 s after it shows; give it time to try.
            wait_for("the app looking at the agent port", lambda: seen, timeout=20)
            time.sleep(6)
            tokens = [path for path, authorization, _ in seen if authorization]
            if tokens:
                raise JourneyError(f"the app sent its token to a stranger on port {AGENT_PORT}: {tokens}")
            challenges = sum(1 for _, _, challenge in seen if challenge)
            log(f"a stranger on port {AGENT_PORT} got {len(seen)} request(s), none with the token, "
                f"{challenges} with a challenge it could not answer")
            self.close(self.window())
        finally:
            server.shutdown()
            server.server_close()

    def run(self):
        try:
            self.install()
            self.start_backend()
            documents = self.plant_foreign_stores()
            log(f"stores no key of this user opens planted in {documents}")
            _, native_from, startup_from = self.start_app()
            self.check_logs(native_from, startup_from)
            loads = self.count(r"GET /api/account/profile 200")
            self.sign_in_typed()
            agent_from = size_of(self.agent_log)
            window = self.materials_form(loads)
            self.agent_started(agent_from)
            self.second_instance(window)
            self.close(window)
            loads = self.remembered_sign_in()
            agent_from = size_of(self.agent_log)
            self.materials_form(loads)
            self.agent_started(agent_from)
            self.agent_ends_with_a_killed_app()
            self.stranger_on_the_agent_port()
        finally:
            if self.app and self.app.poll() is None:
                self.app.kill()
            self.wine.shut_down()
            if self.backend:
                end_process(self.backend.process)


def main():
    parser = argparse.ArgumentParser()
    for name in ("--installer", "--tree", "--source", "--work", "--shots"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()
    try:
        Journey(args).run()
    except JourneyError as error:
        print(f"FAIL: {error}", file=sys.stderr)
        return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
