"""Self-update of the installed program under wine, with real installers: this build's installer
installed silently, then a second build of the same sources as the next version served by the
update-server stand-in (on the Linux side, over loopback).

1. A forced release: its dialog opens over the sign-in screen with one button; "立即更新" shows the
   download rising, the program starts the verified installer and ends with 0; the installer
   replaces the program, the new version starts by itself (its version in startup.log and on the
   sign-in screen), and its own update checks install nothing again.
2. The old version installed once more, then a normal release: downloaded in the background with
   no dialog and kept for the next start (pending_update.json); closed; the next start hands over
   to the installer before any frame; the new version starts, drops the record and installs
   nothing again.

    self_update_journey.py --installer OLD.exe --next-installer NEW.exe --next-tree DIR --version OLD
                           --next-version NEW --source DIR --work DIR --shots DIR

Wine has no accessibility tree: the dialog is found by its window title (which follows the phase)
and read from the screen; the program's stages come from its logs and the stand-in's request log.

Where wine differs from Windows: its Restart Manager never reports a program using the files, so
/CLOSEAPPLICATIONS closes nothing here; the program must have ended by itself before the installer
replaces tavrel.exe (which wine, like Windows, refuses while it runs). On Windows the program may still
be running when Setup looks, but it does not register for a restart either way, so on both the new
version is started by the installer script's own [Run] entry. Wine 8 keeps %TEMP% in the profile
folder, Windows under AppData\Local."""

import argparse
import glob
import hashlib
import json
import os
import re
import sys
import time
import urllib.error
import urllib.request

from wine_desktop import (PRIMARY_BLUE, JourneyError, Screen, Wine, app_window, client_box, log, read, shot,
                          size_of, wait_for, windows_path, windows_titled, xdotool)

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e", "a11y"))
from veltaro_a11y import end_processes, start_announcing  # noqa: E402

INSTALL_DIR = r"C:\Program Files\Quorvex\Veltaro"
# Where a normal release's installer waits for the next start: under the program data folder, in
# a folder the app makes with an access list that lets only administrators and SYSTEM write
# (wine maps that list to Unix modes and reads no owner back, so the app checks the folder rule only).
PENDING_DIR = r"C:\ProgramData\Quorvex\Veltaro\updates\downloads"
SWITCHES = ["/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/CLOSEAPPLICATIONS", "/RESTARTAPPLICATIONS"]
PROMPT, DOWNLOADING, INSTALLING, DONE = "发现新版本", "正在下载...", "正在安装...", "更新完成"
READY_LINE = "[Update] 普通更新已在后台下载完成，将在下次启动时自动安装"
# 1 MiB every 60 ms: a 40 MB installer takes about 2.5 s, long enough to watch the bar rise.
TRICKLE = {"pathPrefix": "/downloads/", "trickle": {"chunkBytes": 1 << 20, "delayMs": 60}}
CHECK_SECONDS = 4



def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def check(condition, message):
    if not condition:
        raise JourneyError(message)


class UpdateServer:
    def __init__(self, source, folder):
        self.process, info = start_announcing(
            ["node", os.path.join(source, "sim", "update-server", "src", "server.js"), "--port", "0"],
            os.path.join(folder, "update-server.out"), ("LISTENING", "MANIFEST", "CONTROL"))
        self.base, self.manifest_url = info["LISTENING"], info["MANIFEST"]

    def control(self, method, path, body=None, raw=None):
        data = raw if raw is not None else None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(f"{self.base}/__control/{path}", data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=60) as answer:
                return json.loads(answer.read() or b"{}")
        except urllib.error.HTTPError as error:
            raise JourneyError(f"the update server refused {method} {path}: {error.read().decode()}") from None

    def publish(self, version, installer, force):
        """The real installer under its release name, and the manifest pointing at it."""
        with open(installer, "rb") as f:
            stored = self.control("PUT", f"downloads/Tavrel-{version}-windows.exe", raw=f.read())
        self.control("POST", "manifest", {"version": version, "url": stored["url"], "sha256": stored["sha256"],
                                          "notes": f"{version} 的更新说明", "force": force})
        return stored

    def requests(self, path):
        return [r for r in self.control("GET", "requests")["requests"] if r["path"] == path]


class SelfUpdate:
    def __init__(self, args):
        self.args = args
        self.wine = Wine(args.work)
        self.install_dir = self.wine.unix_path(INSTALL_DIR)
        self.startup_log = os.path.join(self.install_dir, "startup.log")
        self.server = None
        self.app = None
        self.outputs = 0

    # -- installing and starting ---------------------------------------------------------------

    def install(self, installer, what):
        started = time.monotonic()
        setup_log = os.path.join(self.args.work, f"setup-{what}.log")
        code = self.wine.run_to_end([installer, "/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/SP-",
                                     "/LOG=" + windows_path(setup_log)], timeout=300)
        check(code == 0, f"the installer exited with {code}:\n{read(setup_log)[-3000:]}")
        log(f"{os.path.basename(installer)} installed silently ({what}) in {time.monotonic() - started:.0f} s")

    def configure(self):
        # The program reads config.ini from its working folder, the install folder when started from
        # its shortcut or by the installer. No merchant backend: the journey stays on the sign-in screen.
        with open(os.path.join(self.install_dir, "config.ini"), "w", encoding="utf-8") as f:
            f.write(f"updateManifestUrl={self.server.manifest_url}\nupdateCheckIntervalSeconds={CHECK_SECONDS}\n"
                    "zemblyBaseUrl=http://127.0.0.1:9\n")

    def temp_folder(self):
        # Wine 8 keeps %TEMP% in the profile itself; Windows under AppData\Local.
        profile = self.wine.user_profile()
        for folder in (os.path.join(profile, "Temp"), os.path.join(profile, "AppData", "Local", "Temp")):
            if os.path.isdir(folder):
                return folder
        raise JourneyError(f"no temporary folder in {profile}")

    def setup_logs(self):
        """The logs of installers started without /LOG (tavrel.iss sets SetupLogging): one per run."""
        return sorted(glob.glob(os.path.join(self.temp_folder(), "Setup Log *.txt")))

    def updates_folder(self):
        found = glob.glob(os.path.join(self.wine.user_profile(), "AppData", "*", "Quorvex", "Veltaro", "updates"))
        return found[0] if found else None

    def start_app(self):
        """tavrel.exe as its shortcut starts it; returns the process and where its output goes."""
        self.outputs += 1
        out = os.path.join(self.args.work, f"tavrel-{self.outputs}.out")
        process = self.wine.start([os.path.join(self.install_dir, "tavrel.exe")], cwd=self.install_dir,
                                  out_path=out)
        return process, out

    def first_frame(self, since, version, process=None):
        """startup.log from byte since: the program of this version started and drew its first frame."""
        def started():
            if process is not None and process.poll() is not None:
                raise JourneyError(f"tavrel.exe exited with {process.returncode}:\n{read(self.startup_log, since)}")
            text = read(self.startup_log, since)
            return "[Startup] first frame rendered" in text and text
        text = wait_for(f"version {version}'s first frame", started, timeout=60)
        versions = re.findall(r"^\[[0-9T:.-]+\] \[Version\] (.+)$", text, re.M)
        check(versions == [version], f"startup.log names the version(s) {versions}, not {version}:\n{text}")
        return text

    def window(self):
        return app_window()

    def shot(self, name):
        return shot(self.args.shots, f"update_{name}")

    def version_line(self, name):
        """The sign-in screen's last line, "版本 v" + version, as pixels: the grey text below the
        primary button. Returns the line's pixel rows, trimmed to the text's extent."""
        window = self.window()
        box = wait_for("the sign-in window's size", lambda: (lambda b: b if b and b.width > 300 else None)(
            client_box(window)))
        # The version arrives from the host after the first frame.
        time.sleep(1.0)
        screen = self.shot(name)
        buttons = screen.boxes_of(PRIMARY_BLUE, box)
        check(buttons, f"no primary button on the sign-in screen ({box})")
        left, _, right, bottom = buttons[-1]
        background = screen.pixel(left - 4, bottom + 6)
        rows = []
        for y in range(bottom + 4, min(box.y + box.height, bottom + 80)):
            row = tuple(screen.pixel(x, y) for x in range(left, right))
            if any(p != background for p in row):
                rows.append(row)
            elif rows:
                break
        check(rows, f"no version line below the sign-in button (in {name})")
        inked = [x for x in range(right - left) if any(r[x] != background for r in rows)]
        return [r[inked[0]:inked[-1] + 1] for r in rows]

    def close_app(self):
        window = self.window()
        xdotool("windowactivate", "--sync", window)
        xdotool("key", "--window", window, "alt+F4")
        wait_for("tavrel.exe ended after its window closed", lambda: not self.wine.processes("tavrel.exe"),
                 timeout=15)

    def installers_running(self):
        return [pid for name in ("Tavrel-%s-windows.exe", "Tavrel-%s-windows.tmp")
                for pid in self.wine.processes(name % self.args.next_version)]

    def update_installed(self, logs_before, since):
        """One more installer run, to its end; then the installed files are the next version's."""
        def finished():
            new = [p for p in self.setup_logs() if p not in logs_before]
            return new if new and "Log closed." in read(new[-1]) and not self.installers_running() else None
        new = wait_for("the update's installer to finish", finished, timeout=120)
        check(len(new) == 1, f"the installer ran {len(new)} times: {new}")
        setup = read(new[0])
        # Inno's log names the command line it was given.
        for switch in SWITCHES:
            check(switch in setup, f"the installer was not given {switch}:\n{setup[:1500]}")
        for name in ("tavrel.exe", "data/app.dll"):
            check(sha256_of(os.path.join(self.install_dir, name)) == sha256_of(os.path.join(self.args.next_tree, name)),
                  f"{name} in the install folder is not the next version's")
        log(f"the installer ran once with the five switches and replaced the program "
            f"({time.monotonic() - since:.0f} s after the hand-over)")
        return new[0]

    def new_version_up(self, since, name, old_line):
        """The installer started the next version: its logs, its window, its sign-in screen."""
        self.first_frame(since, self.args.next_version)
        processes = wait_for("tavrel.exe of the next version", lambda: self.wine.processes("tavrel.exe"), timeout=10)
        check(len(processes) == 1, f"tavrel.exe processes after the update: {processes}")
        line = self.version_line(name)
        check(line != old_line, "the sign-in screen's version line is the old version's")
        # "版本 v1.1.1" stays; only the last digit differs.
        width = min(len(line[0]), len(old_line[0]))
        same = [x for x in range(width) if all(a[x] == b[x] for a, b in zip(line, old_line))]
        check(len(line) == len(old_line) and len(same) > width * 0.7,
              "the version line changed more than its last digits")
        log(f"version {self.args.next_version} started by the installer: startup.log and the sign-in screen say so")

    def installs_nothing_again(self, logs, downloads):
        """The new version's own checks see the release it is and leave it."""
        checks = len(self.server.requests("/desktop/win/latest.json"))
        wait_for("two update checks of the new version",
                 lambda: len(self.server.requests("/desktop/win/latest.json")) >= checks + 2, timeout=30)
        check(self.setup_logs() == logs, "the installer ran again")
        check(not self.installers_running(), "an installer is running again")
        check(not windows_titled(PROMPT), "the new version offers its own release")
        served = self.server.requests(f"/downloads/Tavrel-{self.args.next_version}-windows.exe")
        check(len(served) == downloads, f"the installer was downloaded again: {served}")
        check(len(self.wine.processes("tavrel.exe")) == 1, "the new version is no longer running")
        log("the new version checked twice and installed nothing again")

    # -- the journeys ----------------------------------------------------------------------------

    def watch_dialog(self, dialog):
        """The dialog from the press until the program ends: its titles in order, and the width of
        the bar's blue fill at each look while it downloads."""
        titles, fills = [], []
        deadline = time.monotonic() + 90
        while time.monotonic() < deadline and self.app.poll() is None:
            try:
                title = xdotool("getwindowname", dialog)
            except JourneyError:
                title = None  # gone with the program
            if title and (not titles or titles[-1] != title):
                titles.append(title)
            if title == DOWNLOADING:
                box = client_box(dialog)
                if box:
                    screen = Screen()
                    blue = sum(1 for x in range(box.x, box.x + box.width)
                               for y in range(box.y, box.y + box.height, 2)
                               if _near(screen.pixel(x, y), PRIMARY_BLUE))
                    if not fills or fills[-1] != blue:
                        fills.append(blue)
                    if len(fills) == 3:
                        screen.save(os.path.join(self.args.shots, "windows_update_downloading.png"))
            time.sleep(0.05)
        return titles, fills

    def forced_release(self):
        logs = self.setup_logs()
        # Nothing newer at first: the sign-in screen's own version line, before a dialog covers it.
        self.server.control("POST", "manifest", {"version": self.args.version})
        since = size_of(self.startup_log)
        self.app, out = self.start_app()
        self.first_frame(since, self.args.version, self.app)
        old_line = self.version_line("sign_in_old")
        published = self.server.publish(self.args.next_version, self.args.next_installer, force=True)
        self.server.control("POST", "faults", TRICKLE)
        dialog = str(wait_for("the forced update dialog", lambda: (windows_titled(PROMPT) or [None])[0], timeout=30))
        box = client_box(dialog)
        main = client_box(self.window())
        check(main.x <= box.x and box.x + box.width <= main.x + main.width and main.y <= box.y,
              f"the dialog {box} does not lie over the sign-in window {main}")
        time.sleep(0.5)
        screen = self.shot("forced_prompt")
        # A small button: its label cuts the rows through it into short runs.
        buttons = screen.boxes_of(PRIMARY_BLUE, box, min_width=8)
        check(len(buttons) == 1, f"the forced dialog shows {len(buttons)} primary buttons, not 立即更新 alone")
        # Escape does not put a forced release aside.
        xdotool("windowactivate", "--sync", dialog)
        xdotool("key", "--window", dialog, "Escape")
        time.sleep(0.8)
        check(windows_titled(PROMPT) and self.app.poll() is None, "Escape closed the forced dialog")

        left, top, right, bottom = buttons[0]
        pressed = time.monotonic()
        xdotool("mousemove", "--sync", (left + right) // 2, (top + bottom) // 2)
        time.sleep(0.15)
        xdotool("click", "1")
        titles, fills = self.watch_dialog(dialog)
        code = wait_for("tavrel.exe to end after starting the installer", lambda: self.app.poll() is not None
                        or None, timeout=30) and self.app.returncode
        ended, since = time.monotonic(), size_of(self.startup_log)
        log(f"dialog titles {titles}, bar fill {fills[:12]}{'...' if len(fills) > 12 else ''}")
        check(code == 0, f"tavrel.exe ended with {code} after starting the installer:\n{read(out)[-2000:]}")
        check(titles and titles[0] == DOWNLOADING and DONE in titles
              and set(titles) <= {DOWNLOADING, INSTALLING, DONE}, f"the dialog went through {titles}")
        rising = [f for f in fills if f > 0]
        check(len(set(rising)) >= 3 and rising == sorted(rising), f"the bar did not rise step by step: {fills}")
        served = self.server.requests(f"/downloads/{published['name']}")
        check(len(served) == 1 and served[0]["outcome"] == "complete" and served[0]["faults"],
              f"the installer was not downloaded once, whole, through the slow path: {served}")
        log(f"downloaded and verified in {ended - pressed:.1f} s; tavrel.exe ended with 0")
        # Downloaded into the temporary folder, whole.
        kept = os.path.join(self.temp_folder(), published["name"])
        check(os.path.exists(kept) and sha256_of(kept) == published["sha256"],
              f"no verified installer at {kept}")

        self.update_installed(logs, ended)
        self.new_version_up(since, "forced_new_version", old_line)
        self.installs_nothing_again(self.setup_logs(), 1)
        self.server.control("DELETE", "faults")
        return old_line

    def normal_release(self, old_line):
        self.close_app()
        self.install(self.args.installer, "the old version again")
        self.server.control("DELETE", "requests")
        published = self.server.publish(self.args.next_version, self.args.next_installer, force=False)
        logs = self.setup_logs()

        since = size_of(self.startup_log)
        self.app, out = self.start_app()
        self.first_frame(since, self.args.version, self.app)

        def ready():
            check(not windows_titled(PROMPT), "a normal release opened the update dialog")
            folder = self.updates_folder()
            record = folder and os.path.join(folder, "pending_update.json")
            return record if record and os.path.exists(record) and READY_LINE in read(out) else None
        record_path = wait_for("pending_update.json and the line " + READY_LINE, ready, timeout=60)
        record = json.loads(read(record_path))
        check(record.get("version") == self.args.next_version, f"the pending record is {record}")
        kept = self.wine.unix_path(record.get("installerPath", "C:\\"))
        check(os.path.dirname(kept) == self.wine.unix_path(PENDING_DIR)
              and sha256_of(kept) == published["sha256"], f"the kept installer {kept} is not the published one")
        # The next check finds it kept: no second download, no dialog, nothing installed yet.
        wait_for("the second update check", lambda: read(out).count(READY_LINE) >= 2, timeout=30)
        check(not windows_titled(PROMPT), "a normal release opened the update dialog")
        check(len(self.server.requests(f"/downloads/{published['name']}")) == 1, "the kept installer was downloaded again")
        check(self.setup_logs() == logs, "the installer ran while the old version was running")
        self.shot("normal_downloaded")
        log("the normal release was downloaded once in the background and kept for the next start")
        self.close_app()
        check(self.app.wait(10) == 0, f"closing the old version ended it with {self.app.returncode}")
        check(os.path.exists(record_path), "closing the program removed the pending record")

        since = size_of(self.startup_log)
        self.app, out = self.start_app()
        try:
            code = self.app.wait(30)
        except Exception:
            raise JourneyError(f"tavrel.exe still runs 30 s after a start over a pending update:\n{read(out)}") from None
        handed = time.monotonic()
        check(code == 0, f"the start over a pending update ended with {code}:\n{read(out)}")
        check(read(self.startup_log, since) == "",
              f"the start over a pending update went on starting:\n{read(self.startup_log, since)}")
        log("the next start handed over to the installer and ended with 0 before its first frame")
        self.update_installed(logs, handed)
        self.new_version_up(since, "normal_new_version", old_line)
        check(not os.path.exists(record_path), "the new version left the pending record in place")
        # The installer of the release now running is superseded: gone once the installer let go of it.
        wait_for("the installed release's installer deleted", lambda: not os.path.exists(kept), timeout=30)
        self.installs_nothing_again(self.setup_logs(), 1)
        self.close_app()

    def run(self):
        try:
            log(f"wine prefix ready in {self.wine.boot():.0f} s")
            self.install(self.args.installer, "first")
            self.server = UpdateServer(self.args.source, self.args.work)
            self.configure()
            old_line = self.forced_release()
            self.normal_release(old_line)
        finally:
            self.shot("last")
            if self.app and self.app.poll() is None:
                self.app.kill()
            self.wine.shut_down()
            if self.server:
                end_processes([self.server.process.pid], grace=5)


def _near(pixel, colour, tolerance=12):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel, colour))


def main():
    parser = argparse.ArgumentParser()
    for name in ("--installer", "--next-installer", "--next-tree", "--version", "--next-version", "--source",
                 "--work", "--shots"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()
    started = time.monotonic()
    try:
        SelfUpdate(args).run()
    except JourneyError as error:
        print(f"FAIL: {error}", file=sys.stderr)
        return 1
    print(f"PASS ({time.monotonic() - started:.0f} s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
