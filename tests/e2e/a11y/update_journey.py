"""Updates of the real tavrel, driven through the accessibility tree against the update-server
stand-in, with made-up installers (shell scripts) that write down how they were started.

1. A forced release: its dialog opens over the sign-in screen, cannot be put aside (no "later"
   button, Escape and the window's close do nothing), and "立即更新" shows the download rising
   before "更新完成"; the installer runs with the silent switches and the app ends with 0.
2. A normal release: downloaded in the background without a word on the screen and kept for the
   next start; the app closes normally. The next start runs the installer and ends with 0 before
   any window shows. The installer does not take (the version stays the old one): the next three
   starts run it again the same way; the start after that skips the release, shows the sign-in
   screen and neither queues it again nor calls that a failed download.

Each start of the app has a home, a working folder and a temporary folder of its own. Wall times
go out as "STAGE <name> <seconds>" lines; pictures go to <screenshots>/update_*.png."""

import argparse
import base64
import hashlib
import json
import os
import re
import signal
import subprocess
import sys
import time
import traceback
import urllib.error
import urllib.request

import pyatspi

from veltaro_a11y import (App, JourneyError, describe, end_processes, processes_of_home, screenshot,
                          start_announcing, x_input, x_windows)

SIGN_IN = "进入工作台"
PROMPT_TITLE = "发现新版本"
FORCED_TEXT = "本次为重要更新，需完成更新后才能继续使用。"
UPDATE_NOW = "立即更新"
LATER = "稍后再说"
DOWNLOADING_TITLE = "正在下载..."
INSTALLING_TITLE = "正在安装..."
DONE_TITLE = "更新完成"
DONE_TEXT = "更新已安装，请重新启动应用。"
PROGRESS_BAR = "下载进度"
PERCENT = re.compile(r"^(\d{1,3})%$")
READY_LINE = "[Update] 普通更新已在后台下载完成，将在下次启动时自动安装"
FAILED_LINE = "[Update] 普通更新后台下载失败，本次先跳过"
SKIPPED_LINE = "[Update] 该版本多次安装未成功，已跳过，等待更新的版本: 1.3.0"
INSTALL_RETRIES = 3
SWITCHES = ["/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/CLOSEAPPLICATIONS", "/RESTARTAPPLICATIONS"]
ARGS_FILE = "installer-args.txt"
RUN_FILE = "installer-run.txt"
INSTALLER_SIZE = 64 * 1024
# 16 pieces 200 ms apart: the download takes about three seconds, long enough to see it rise.
TRICKLE = {"pathPrefix": "/downloads/", "trickle": {"chunkBytes": 4096, "delayMs": 200}}


def check(condition, message):
    if not condition:
        raise JourneyError(message)


def stage(name, since):
    print(f"STAGE {name} {time.monotonic() - since:.2f}", flush=True)


def fake_installer(version):
    """A shell script of INSTALLER_SIZE bytes that writes who started it, then its arguments one a
    line, into files beside itself; the argument file appears whole and last. The padding makes the
    download take a while."""
    head = ("#!/bin/sh\n"
            f"# Stand-in installer of {version}.\n"
            'here=$(dirname "$0")\n'
            f'printf \'pid=%s\\nppid=%s\\nself=%s\\n\' "$$" "$PPID" "$0" > "$here/{RUN_FILE}"\n'
            f'printf \'%s\\n\' "$@" > "$here/{ARGS_FILE}.part"\n'
            f'mv "$here/{ARGS_FILE}.part" "$here/{ARGS_FILE}"\n'
            "exit 0\n").encode()
    line = b"# " + b"-" * 61 + b"\n"
    body = head + line * ((INSTALLER_SIZE - len(head)) // len(line))
    rest = INSTALLER_SIZE - len(body)
    return body + (b"#" * (rest - 1) + b"\n" if rest else b"")


class UpdateServer:
    def __init__(self, source, folder):
        self.process, info = start_announcing(
            ["node", os.path.join(source, "sim", "update-server", "src", "server.js"), "--port", "0"],
            os.path.join(folder, "update-server.out"), ("LISTENING", "MANIFEST", "INSTALLER", "SHA256", "CONTROL"))
        self.base = info["LISTENING"]
        self.manifest_url = info["MANIFEST"]

    def control(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(f"{self.base}/__control/{path}", data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=10) as response:
                return json.loads(response.read() or b"{}")
        except urllib.error.HTTPError as error:
            raise JourneyError(f"the update server refused {method} {path}: {error.read().decode()}") from None

    def publish(self, version, content, force):
        """The installer goes up and the manifest points at it."""
        return self.control("POST", "releases", {"version": version, "force": force,
                                                 "notes": f"{version} 的更新说明",
                                                 "contentBase64": base64.b64encode(content).decode()})

    def downloads_served(self, name):
        return [r for r in self.control("GET", "requests")["requests"] if r["path"] == f"/downloads/{name}"]


class Start:
    """One home, working folder and temporary folder for the app; several starts may share it."""

    def __init__(self, args, folder, manifest_url):
        self.args = args
        self.folder = folder
        self.home = os.path.join(folder, "home")
        self.work = os.path.join(folder, "work")
        self.tmp = os.path.join(folder, "tmp")
        for path in (self.home, self.work, self.tmp):
            os.makedirs(path, exist_ok=True)
        self.app_data = os.path.join(self.home, ".local", "share", "Quorvex", "Veltaro")
        self.updates = os.path.join(self.app_data, "updates")
        self.record = os.path.join(self.updates, "pending_update.json")
        with open(os.path.join(self.work, "config.ini"), "w") as f:
            f.write(f"updateManifestUrl={manifest_url}\nupdateCheckIntervalSeconds=5\n")
        self.count = 0
        self.app = None

    def environment(self):
        env = dict(os.environ, HOME=self.home, XDG_DATA_HOME=os.path.join(self.home, ".local", "share"),
                   XDG_CONFIG_HOME=os.path.join(self.home, ".config"), TMPDIR=self.tmp, VELTARO_DEV_AGENT_LOOKUP="1")
        env.pop("LOCALAPPDATA", None)
        return env

    def next_log(self):
        self.count += 1
        return os.path.join(self.folder, f"tavrel-{self.count}.out")

    def start(self):
        self.app = App.start(self.args.tavrel, self.work, env=self.environment(), log_path=self.next_log(), timeout=30)
        return self.app

    def output(self):
        return read_text(self.app.log_path) if self.app else ""

    def stop(self):
        if self.app is not None:
            end_processes([self.app.process.pid])
        # Whatever the app started (an agent, an installer) runs with this home.
        end_processes(processes_of_home(self.home))


class LogTail:
    """What the app's log files gain from now on."""

    def __init__(self, *paths):
        self.starts = {path: size_of(path) for path in paths}

    def new(self):
        text = []
        for path, start in self.starts.items():
            try:
                with open(path, "rb") as f:
                    f.seek(start)
                    text.append(f.read().decode("utf-8", "replace"))
            except OSError:
                continue
        return "".join(text)


def size_of(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return 0


def read_text(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except OSError:
        return ""


def wait_for_file(path, what, timeout=5.0):
    deadline = time.monotonic() + timeout
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            raise JourneyError(f"no {what} within {timeout} s ({path})")
        time.sleep(0.05)
    return read_text(path)


def expect_switches(folder, who):
    lines = wait_for_file(os.path.join(folder, ARGS_FILE), f"argument file from the installer {who}").splitlines()
    check(lines == SWITCHES, f"the installer {who} got the arguments {lines}, not {SWITCHES}")


def run_facts(folder):
    return dict(line.split("=", 1) for line in read_text(os.path.join(folder, RUN_FILE)).splitlines() if "=" in line)


def wait_exit(process, timeout, what):
    try:
        return process.wait(timeout)
    except subprocess.TimeoutExpired:
        raise JourneyError(f"tavrel still runs {timeout} s after {what}") from None


def shot(args, name):
    if args.screenshots:
        screenshot(os.path.join(args.screenshots, f"update_{name}.png"))


def app_window(app):
    """The app's main window: of its visible X windows the largest."""
    windows = x_windows("--pid", str(app.process.pid))
    check(windows, "the app shows no window")
    return str(windows[0])


def window_named(app, title):
    for window in x_windows("--pid", str(app.process.pid)):
        if x_input("getwindowname", str(window)) == title:
            return str(window)
    raise JourneyError(f"the app has no window titled {title!r}")


def send_keys(app, window, keys):
    """Keys to the window as a user types them: the window manager brings it forward first."""
    x_input("windowactivate", "--sync", window)
    app.wait_until(lambda: x_input("getactivewindow") == window, f"window {window} to take the focus", 5)
    x_input("key", "--clearmodifiers", keys)


def close_normally(start, what):
    """Alt+F4 on the main window: openbox asks the app to close, as for a user; the app ends with 0."""
    app = start.app
    send_keys(app, app_window(app), "alt+F4")
    code = wait_exit(app.process, 15, f"its window was closed ({what})")
    check(code == 0, f"tavrel ended with {code} when its window was closed ({what}):\n{start.output()[-2000:]}")
    expect_no_leftovers(start, f"the window was closed ({what})")


def expect_no_leftovers(start, what, timeout=5.0):
    """Nothing the app started (an agent, say) outlives it; the stand-in installers end at once."""
    deadline = time.monotonic() + timeout
    while True:
        left = processes_of_home(start.home)
        if not left:
            return
        if time.monotonic() > deadline:
            names = [read_text(f"/proc/{pid}/cmdline").replace("\0", " ").strip() for pid in left]
            raise JourneyError(f"still running {timeout} s after {what}: {names}")
        time.sleep(0.1)


def inside(inner, outer):
    return (outer.x <= inner.x and outer.y <= inner.y and inner.x + inner.width <= outer.x + outer.width
            and inner.y + inner.height <= outer.y + outer.height)


# The forced release

def watch_download(app, dialog, args):
    """Follows the dialog from the press until it says it is done, reading the percent label and
    the progress bar as often as the bus answers. Returns the titles, percents and bar values in
    the order they showed, and whether the done text was there with no button to press."""
    titles, percents, values = [], [], []
    label = bar = None
    done_text = False
    pictured = False
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and app.process.poll() is None:
        try:
            title = dialog.name
            if not titles or titles[-1] != title:
                titles.append(title)
            if title == DONE_TITLE:
                # The app only waits to end now: a live "确定" would let the user work on until
                # the process is killed.
                buttons = [b.name for b in app.find_all("push button", root=dialog)]
                done_text = not buttons and bool(app.find_all("label", DONE_TEXT, root=dialog))
                break
            if label is None and title == DOWNLOADING_TITLE:
                found = [n for n in app.find_all("label", root=dialog) if PERCENT.match(n.name or "")]
                bars = app.find_all("progress bar", PROGRESS_BAR, root=dialog)
                if found and bars:
                    label, bar = found[0], bars[0]
            if label is not None:
                match = PERCENT.match(label.name or "")
                if match and (not percents or percents[-1] != int(match[1])):
                    percents.append(int(match[1]))
                value = bar.queryValue().currentValue
                if not values or values[-1] != value:
                    values.append(value)
                if not pictured and percents and 0 < percents[-1] < 50:
                    shot(args, "downloading")
                    pictured = True
        except Exception:
            # A node that went away while the dialog changed pane; the next round reads again.
            pass
        time.sleep(0.02)
    return titles, percents, values, done_text


def rising(seq, top):
    """Distinct values strictly between 0 and top, and whether the whole sequence never fell."""
    return [v for v in seq if 0 < v < top], all(a <= b for a, b in zip(seq, seq[1:]))


def forced_release(args, server, folder):
    installer = fake_installer("1.2.0")
    published = server.publish("1.2.0", installer, force=True)
    server.control("POST", "faults", TRICKLE)
    start = Start(args, folder, server.manifest_url)
    try:
        started = time.monotonic()
        app = start.start()
        app.wait_for("push button", SIGN_IN, timeout=30)
        dialog = app.wait_for("dialog", PROMPT_TITLE, timeout=30)
        stage("forced_prompt", started)

        # Over the sign-in screen, which stays beneath it.
        check(app.find_all("push button", SIGN_IN), "the sign-in screen went away under the update dialog")
        box = dialog.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        check(inside(box, app.window_extents()),
              f"the update dialog ({box.width}x{box.height} at {box.x},{box.y}) does not lie over the main window")
        app.wait_for("label", FORCED_TEXT, root=dialog)
        app.wait_for("label", "1.2.0", root=dialog)
        check(not app.find_all("push button", LATER), f"a forced release offers {LATER!r}:\n{describe(dialog)}")
        buttons = [b.name for b in app.find_all("push button", root=dialog)]
        check(buttons == [UPDATE_NOW], f"the forced dialog offers {buttons}, not only {UPDATE_NOW!r}")
        shot(args, "prompt")

        # Nor can it be put aside from the keyboard or the window's frame.
        for keys in ("Escape", "alt+F4"):
            send_keys(app, window_named(app, PROMPT_TITLE), keys)
            time.sleep(0.8)
            check(app.process.poll() is None, f"{keys} on the forced dialog ended the app")
            check(app.find_all("dialog", PROMPT_TITLE), f"{keys} closed the forced dialog")

        started = time.monotonic()
        app.press(app.wait_for("push button", UPDATE_NOW, root=dialog))
        titles, percents, values, done_text = watch_download(app, dialog, args)
        stage("forced_download", started)
        print(f"SEEN titles={titles} percents={percents} bar={values}", flush=True)
        check(DONE_TITLE in titles, f"the dialog never said {DONE_TITLE!r}; its titles were {titles}:\n"
              + start.output()[-2000:])
        check(titles[0] == DOWNLOADING_TITLE and set(titles) <= {DOWNLOADING_TITLE, INSTALLING_TITLE, DONE_TITLE},
              f"the dialog went through {titles}")
        check(done_text, f"{DONE_TITLE!r} without {DONE_TEXT!r}, or with a button to press")
        middle, steady = rising(percents, 100)
        check(len(middle) >= 2 and steady, f"the percent label did not rise step by step: {percents}")
        middle, steady = rising(values, 1000)
        check(len(middle) >= 2 and steady, f"the progress bar did not rise step by step: {values}")

        started = time.monotonic()
        code = wait_exit(app.process, 10, DONE_TITLE)
        stage("forced_exit", started)
        check(code == 0, f"tavrel ended with {code} after starting the installer:\n{start.output()[-2000:]}")
        expect_no_leftovers(start, "the forced update")

        # The installer was fetched from the temporary folder, slowly, in one piece, and run there.
        expect_switches(start.tmp, "of the forced release")
        facts = run_facts(start.tmp)
        path = os.path.join(start.tmp, published["name"])
        check(facts.get("self") == path, f"the installer ran as {facts.get('self')!r}, not {path!r}")
        check(facts.get("ppid") != str(app.process.pid), "the installer is a child of the app, which has ended")
        with open(path, "rb") as f:
            check(f.read() == installer, "the installer on disk differs from the one published")
        served = server.downloads_served(published["name"])
        check(served and all(r["outcome"] == "complete" and r["faults"] for r in served),
              f"the installer was not downloaded whole through the slow path: {served}")
    except Exception:
        shot(args, "forced_failed")
        raise
    finally:
        start.stop()


# The normal release, installed at the next start

def quiet_start_with_download(start, server, published):
    """The app downloads in the background and says so on standard output only."""
    app = start.start()
    app.wait_for("push button", SIGN_IN, timeout=30)

    def ready():
        check(not app.find_all("dialog"), f"a normal release opened a dialog:\n{describe(app.root)}")
        return os.path.exists(start.record) and READY_LINE in start.output()
    app.wait_until(ready, f"{start.record} and the line {READY_LINE!r}", timeout=40)
    check(not app.find_all("dialog"), f"a normal release opened a dialog:\n{describe(app.root)}")
    record = json.loads(read_text(start.record))
    downloads = os.path.join(start.updates, "downloads")
    path = os.path.join(downloads, published["name"])
    check(record.get("version") == "1.3.0" and record.get("installerPath") == path,
          f"the pending record is {record}, not 1.3.0 at {path}")
    with open(path, "rb") as f:
        check(hashlib.sha256(f.read()).hexdigest() == published["sha256"],
              "the kept installer is not the one published")
    check(not os.path.exists(os.path.join(downloads, ARGS_FILE)), "the installer ran while the app was running")

    # The next check finds the release already kept: no second download, still no dialog.
    app.wait_until(lambda: start.output().count(READY_LINE) >= 2, "the second update check", timeout=20)
    check(not app.find_all("dialog"), f"a normal release opened a dialog:\n{describe(app.root)}")
    served = server.downloads_served(published["name"])
    check(len(served) == 1, f"the kept installer was downloaded again: {served}")
    return downloads


class ClientWatch:
    """The windows the window manager takes on while this watch runs: xprop prints the root
    window's client list each time it changes, so even a window shown for a moment is caught."""

    def __init__(self, path):
        self.path = path
        with open(path, "wb") as out:
            self.process = subprocess.Popen(["xprop", "-root", "-spy", "_NET_CLIENT_LIST"], stdout=out,
                                            stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 5
        while "\n" not in read_text(path):
            if time.monotonic() > deadline:
                end_processes([self.process.pid])
                raise JourneyError(f"xprop -spy printed nothing: {read_text(path)}")
            time.sleep(0.02)

    def finish(self):
        """The windows that came up after the watch started, even those gone again."""
        # The window manager may take a moment over a window it was just asked to show.
        time.sleep(0.5)
        end_processes([self.process.pid], grace=2)
        lists = [set(re.findall(r"0x[0-9a-f]+", line)) for line in read_text(self.path).splitlines()]
        return sorted(set().union(*lists[1:]) - lists[0]) if lists else []


def installing_start(start, logs):
    """Starts the app over a pending installer; it must start it and leave before any window shows.
    Returns the ended process, its output, the windows that came up and what the logs gained."""
    env = dict(start.environment(), QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
    log_path = start.next_log()
    watch = ClientWatch(os.path.join(start.folder, f"clients-{start.count}.out"))
    with open(log_path, "wb") as out:
        process = subprocess.Popen([start.args.tavrel], cwd=start.work, env=env, stdout=out, stderr=subprocess.STDOUT)
    try:
        process.wait(20)
    except subprocess.TimeoutExpired:
        end_processes([process.pid])
        raise JourneyError(f"tavrel still runs 20 s after a start over a pending update:\n{read_text(log_path)}")
    finally:
        shown = watch.finish()
    output = read_text(log_path)
    check(process.returncode == 0, f"the start over a pending update ended with {process.returncode}:\n{output}")
    new = logs.new()
    check("First frame callback" not in new and "first frame rendered" not in new,
          f"the start over a pending update drew its window; the logs gained:\n{new[-2000:]}")
    check("main() begin" not in new,
          f"the start over a pending update went on starting; the logs gained:\n{new[-2000:]}")
    expect_no_leftovers(start, "the start over a pending update")
    return process, output, shown, new


def normal_release(args, server, folder):
    installer = fake_installer("1.3.0")
    published = server.publish("1.3.0", installer, force=False)
    start = Start(args, folder, server.manifest_url)
    problems = []
    try:
        started = time.monotonic()
        downloads = quiet_start_with_download(start, server, published)
        stage("normal_download", started)
        shot(args, "normal_downloaded")
        close_normally(start, "a release waiting for the next start")
        check(os.path.exists(start.record), "closing the app removed the pending record")

        started = time.monotonic()
        # The app's own logs sit beside it or, where that folder is read-only, in its home and
        # temporary folders.
        beside = os.path.dirname(args.tavrel)
        logs = LogTail(os.path.join(beside, "startup.log"), os.path.join(beside, "native_startup.log"),
                       os.path.join(start.tmp, "quorvex_startup.log"),
                       os.path.join(start.home, ".local", "share", "Quorvex", "Installation", "logs",
                                    "native_startup.log"))
        process, output, shown, logged = installing_start(start, logs)
        stage("normal_install_start", started)
        expect_switches(downloads, "of the pending release")
        facts = run_facts(downloads)
        check(facts.get("ppid") != str(process.pid), "the installer is a child of the app, which has ended")
        check("[Update]" not in output, f"the start over a pending update looked for updates:\n{output}")
        if shown:
            # Told at the end, so the start after it is still tried.
            host_lines = [line for line in logged.splitlines() if "SetWindowPos" in line or "login window" in line]
            problems.append(f"the start over a pending update showed a window before it ended (the window manager "
                            f"took on {shown}); the host logged:\n" + "\n".join(host_lines)
                            + f"\nand the app printed:\n{output.strip()}")

        # Still 1.1.16: the installer did not take. The next starts run it again, three times.
        os.rename(os.path.join(downloads, ARGS_FILE), os.path.join(start.folder, "first-" + ARGS_FILE))
        for retry in range(1, INSTALL_RETRIES + 1):
            started = time.monotonic()
            process, output, shown, logged = installing_start(start, logs)
            stage(f"normal_install_retry_{retry}", started)
            expect_switches(downloads, f"of the pending release, retry {retry}")
            check("[Update]" not in output, f"retry {retry} looked for updates:\n{output}")
            os.rename(os.path.join(downloads, ARGS_FILE), os.path.join(start.folder, f"retry-{retry}-" + ARGS_FILE))

        # Then the release is skipped: the app starts normally and leaves it alone.
        started = time.monotonic()
        app = start.start()
        app.wait_for("push button", SIGN_IN, timeout=30)
        stage("normal_after_install", started)
        # Its first check sees 1.3.0 again; that release must not be queued a second time.
        app.wait_until(lambda: "[Update] 发现新版本: 1.3.0" in start.output()
                       and (SKIPPED_LINE in start.output() or READY_LINE in start.output()
                            or FAILED_LINE in start.output()),
                       "the first update check after the install attempts", timeout=30)
        check(READY_LINE not in start.output() and not os.path.exists(start.record),
              "after installs that did not take, the app queued 1.3.0 again: the next start would run the "
              f"installer once more:\n{start.output()[-2000:]}")
        check(FAILED_LINE not in start.output(),
              f"a skipped release was reported as a failed download:\n{start.output()[-2000:]}")
        check(not os.path.exists(os.path.join(downloads, published["name"])),
              "the installer of the skipped release is still kept")
        check(not os.path.exists(os.path.join(downloads, ARGS_FILE)), "the installer ran again")
        check(not app.find_all("dialog"), f"a dialog opened after the install attempt:\n{describe(app.root)}")
        shot(args, "after_install")
        close_normally(start, "after the install attempt")
    except Exception:
        shot(args, "normal_failed")
        if start.app is not None:
            print(f"tavrel output ({os.path.basename(start.app.log_path)}):\n{start.output()[-3000:]}",
                  file=sys.stderr, flush=True)
        raise
    finally:
        start.stop()
    check(not problems, "\n".join(problems))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tavrel", required=True)
    parser.add_argument("--source", required=True, help="the checkout, for the update-server stand-in")
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--screenshots", help="folder for pictures of the journey")
    args = parser.parse_args()
    args.tavrel = os.path.abspath(args.tavrel)
    # Stopped from outside (a time budget): leave through the finally blocks.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    os.makedirs(args.workdir, exist_ok=True)
    started = time.monotonic()
    server = None
    try:
        server = UpdateServer(args.source, args.workdir)
        forced_release(args, server, os.path.join(args.workdir, "forced"))
        server.control("POST", "reset")
        normal_release(args, server, os.path.join(args.workdir, "normal"))
        print(f"update journey ok ({time.monotonic() - started:.1f} s)", flush=True)
        return 0
    except Exception as error:  # a failed check, or the accessibility bus losing the app mid-call
        if not isinstance(error, JourneyError):
            traceback.print_exc()
        print(f"FAIL update journey ({time.monotonic() - started:.1f} s): {error}", file=sys.stderr, flush=True)
        return 1
    finally:
        if server is not None:
            end_processes([server.process.pid], grace=5)


if __name__ == "__main__":
    sys.exit(main())
