"""./run's demo as a merchant meets it: ./run --no-build --no-screen starts the app, the stand-ins
and a private screen; this script reads what ./run printed, finds the app on that screen's
accessibility bus and drives it the way whole_journey.py does.

1. Bad starts: the agent's port taken, no browser, the marketplace stand-in unable to start after
   the merchant backend did. ./run names the cause, exits non-zero
   and leaves no process behind.
2. Sign in with the printed account; the form shows the demo merchant with a file in every slot;
   "下一步" reaches the dashboard.
3. "创建并认证" on the "连连开户" card: the workbench docks, the merchant picks "注册新账号" and
   types the printed code and a password into LianLian's sign-up page; the agent submits the
   company verification with the merchant's data and files.
4. "返回主页" brings the dashboard back, maximised and in front of the browser; then the window is
   closed as a user closes it: ./run exits 0 and no process it started is left, nor any port it
   opened.

The app runs in the dark theme; pictures go to <screenshots>/demo_*.png."""

import argparse
import json
import os
import re
import signal
import socket
import subprocess
import sys
import time

import materials_form_journey as form_journey
import whole_journey
import workbench_journey as bench
from veltaro_a11y import App, JourneyError, end_processes, port_free, screenshot, x_input, x_windows

AGENT_PORT = 17321
OPEN_ACCOUNT_TITLE = "连连账号与认证工作台"
OPEN_ACCOUNT_FLOW = "连连账号创建与实名认证"
CREATE = "创建并认证"
CHOOSE_ROUTE = "请选择进入方式"
SIGN_UP = "注册新账号"
# What the agent logs when it hands the sign-up page over, and what the panel asks.
SIGN_UP_HANDOFF = "请在左侧页面输入验证码和登录密码，点击注册；完成后系统会自动继续"
SIGN_UP_PROMPT = "请在左侧页面输入验证码和登录密码，点击注册；完成后请点击下方“继续执行”。"
SLOTS = ("营业执照", "身份证人像面", "身份证国徽面", "手持营业执照", "手持身份证正面照片", "手持身份证背面照片", "视频资料")

PRINTED = {
    "username": r"Sign in to the app:\s+(\S+) / (\S+)",
    "code": r"Codes the sites ask:\s+(\S+)",
    "lianlian": r"LianLian account:\s+(\S+) / (\S+)",
    "backend": r"Merchant backend:\s+(\S+)",
    "market": r"Marketplace sites:\s+(\S+)\s+\(stand-in; what they received: (\S+)\)",
    "screen": r"Screen:\s+DISPLAY=(\S+), session bus (\S+)",
}


def check(condition, message):
    if not condition:
        raise JourneyError(message)


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except OSError:
        return ""


class Processes:
    """What runs under the test's home folder, which everything ./run starts inherits."""

    def __init__(self, home):
        self.wanted = b"HOME=" + os.fsencode(home)
        self.spared = set()
        pid = os.getpid()
        # This script and the shell and timeout around it carry the home too.
        while pid > 1:
            self.spared.add(pid)
            pid = parent_of(pid)

    def left(self):
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) in self.spared:
                continue
            try:
                with open(f"/proc/{entry}/environ", "rb") as f:
                    environ = f.read().split(b"\0")
                with open(f"/proc/{entry}/comm") as f:
                    name = f.read().strip()
            except OSError:
                continue
            if self.wanted in environ:
                found.append((int(entry), name))
        return found

    def expect_none(self, after):
        left = self.left()
        check(not left, f"after {after}, these processes of ./run are left: {left}")

    def end_all(self):
        end_processes([pid for pid, _ in self.left()], grace=5)


def parent_of(pid):
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            return int(f.read().rsplit(b")", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return 0


def listening(url_or_port):
    port = url_or_port if isinstance(url_or_port, int) else int(re.search(r":(\d+)", url_or_port.split("//")[1]).group(1))
    with socket.socket() as s:
        s.settimeout(1)
        return s.connect_ex(("127.0.0.1", port)) == 0


class Hold:
    """Listens on a port, as another program would."""

    def __init__(self, port=0):
        self.socket = socket.socket()
        # Connections of an earlier run in TIME_WAIT must not stop it.
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.socket.bind(("127.0.0.1", port))
        self.socket.listen()
        self.port = self.socket.getsockname()[1]

    def close(self):
        self.socket.close()


class Run:
    """One ./run with its output in files."""

    def __init__(self, args, name, extra, env=None):
        self.out = os.path.join(args.workdir, f"{name}.out")
        self.err = os.path.join(args.workdir, f"{name}.err")
        command = [os.path.join(args.source, "run"), "--no-build", "--build-dir", args.build, "--no-screen",
                   "--workdir", os.path.join(args.workdir, name)] + extra
        with open(self.out, "wb") as out, open(self.err, "wb") as err:
            self.process = subprocess.Popen(command, env=env or os.environ, stdin=subprocess.DEVNULL, stdout=out,
                                            stderr=err)

    def finish(self, timeout):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise JourneyError(f"./run did not exit within {timeout} s:\n{self.output()[-3000:]}") from None

    def output(self):
        return read(self.out) + read(self.err)

    def printed(self, timeout=40):
        """The values of the demo's printed block, once it is all there."""
        deadline = time.monotonic() + timeout
        while True:
            text = read(self.out)
            found = {key: re.search(pattern, text) for key, pattern in PRINTED.items()}
            if all(found.values()):
                return {key: match.groups() for key, match in found.items()}
            if self.process.poll() is not None:
                raise JourneyError(f"./run exited with {self.process.returncode} before the demo started:\n"
                                   + self.output()[-3000:])
            if time.monotonic() > deadline:
                raise JourneyError(f"./run printed no demo accounts within {timeout} s:\n{self.output()[-3000:]}")
            time.sleep(0.1)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()


# Bad starts

def bad_starts(args, processes):
    check(port_free(AGENT_PORT), f"port {AGENT_PORT} is taken before the journey starts (an agent left over?)")
    cases = [
        # name, the port this script holds meanwhile (0: any free one), extra arguments, environment,
        # what ./run must say, whether the merchant-backend stand-in got to start
        ("agent-port-taken", AGENT_PORT, [], {}, "port {held}, where the app starts its agent, is taken by pid {pid} (",
         False),
        ("no-browser", 0, [], {"AGENT_BROWSER_PATH": "/nonexistent/chromium"}, "no browser at /nonexistent/chromium",
         False),
        ("marketplace-fails", 0, ["--marketplace-port", "{held}"], {},
         "the marketplace stand-in did not start: its port {held} is taken by pid {pid} (", True),
    ]
    for name, port, extra, env, message, backend_started in cases:
        held = Hold(port)
        try:
            fill = {"held": held.port, "pid": os.getpid()}
            run = Run(args, name, [a.format(**fill) for a in extra], dict(os.environ, **env))
            code = run.finish(30)
            check(code != 0, f"{name}: ./run exited with 0")
            check(message.format(**fill) in run.output(),
                  f"{name}: ./run does not say {message.format(**fill)!r}:\n{run.output()}")
            started = "LISTENING" in read(os.path.join(args.workdir, name, "merchant-backend.out"))
            check(started == backend_started,
                  f"{name}: the merchant-backend stand-in {'did not start' if backend_started else 'started'}")
            processes.expect_none(f"the bad start {name}")
        finally:
            held.close()
    print("bad starts ok", flush=True)


# The demo

class Running:
    """A process this script did not start, as App wants one."""

    def __init__(self, pid):
        self.pid = pid
        self.returncode = None

    def poll(self):
        try:
            with open(f"/proc/{self.pid}/stat", "rb") as f:
                gone = f.read().rsplit(b")", 1)[1].split()[0] in (b"Z", b"X")
        except (OSError, IndexError):
            gone = True
        if gone:
            self.returncode = -1
        return self.returncode


class DemoJourney(bench.Journey):
    """The docking checks and the typing into Chromium of the workbench journeys, on ./run's app."""

    def __init__(self, args, app):
        self.args = args
        self.app = app

    def shot(self, name):
        if self.args.screenshots:
            screenshot(os.path.join(self.args.screenshots, f"demo_{name}.png"))

    def type_in_browser(self, *steps):
        # A pointer still where the last typing left it would stall "mousemove --sync".
        x_input("mousemove", "0", "0")
        super().type_in_browser(*steps)


def find_app(run, timeout=30):
    """tavrel, started by ./run, once it shows on the accessibility bus."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        check(run.process.poll() is None, f"./run exited with {run.process.returncode}:\n{run.output()[-3000:]}")
        for pid in descendants(run.process.pid):
            if read(f"/proc/{pid}/comm").strip() == "tavrel":
                accessible = App._find_application(pid)
                if accessible is not None:
                    return App(Running(pid), accessible, run.out)
        time.sleep(0.2)
    raise JourneyError(f"no tavrel of ./run on the accessibility bus within {timeout} s:\n{run.output()[-3000:]}")


def descendants(root):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            children.setdefault(parent_of(int(entry)), []).append(int(entry))
    found, todo = [], [root]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def sign_in(journey, app, username, password):
    app.type_into(app.wait_for("text", "请输入手机号/账号", timeout=30), username)
    app.type_into(app.wait_for("password text", "请输入登录密码"), password)
    journey.shot("sign_in")
    app.press(app.wait_for("push button", "进入工作台"))
    app.wait_for("label", form_journey.TITLE, timeout=30)
    app.wait_gone("progress bar", "正在同步", timeout=30)


def check_form(app, merchant):
    company, legal = merchant["profile"]["company"], merchant["profile"]["legal_person"]
    form_journey.expect_text(app, "公司名称", company["companyName"])
    form_journey.expect_text(app, "统一社会信用代码", company["creditCode"])
    form_journey.expect_text(app, "法人姓名", legal["name"])
    app.wait_for("label", "3 / 3")
    for title in SLOTS:
        app.wait_for("label", "已上传", root=form_journey.upload_slot(app, title))


def press_create(app):
    """"创建并认证" once the card shows the merchant's LianLian phone, that is once the dashboard
    holds the materials; one press opens the workbench."""
    app.wait_for("label", "已配置", timeout=30)
    app.press(app.wait_for("push button", CREATE))
    app.wait_for("label", CHOOSE_ROUTE, timeout=60)


def open_account(journey, app, printed, merchant, materials):
    code = printed["code"][0]
    password = printed["lianlian"][1]
    press_create(app)
    whole_journey.wait_for_session_start(journey, app, OPEN_ACCOUNT_TITLE, OPEN_ACCOUNT_FLOW)

    def choose_sign_up():
        # No browser before the route is chosen; the panel already sits on the right.
        journey.expect_docked(with_browser=False)
        journey.shot("workbench_choice")
        app.press(app.wait_for("push button", SIGN_UP))
        app.wait_gone("label", CHOOSE_ROUTE, timeout=20)

    def type_code():
        app.wait_for("label", SIGN_UP_PROMPT, timeout=20)
        journey.expect_docked(with_browser=True)
        journey.shot("handoff")
        # Past the phone the agent filled: the printed code, then a password, then submit.
        journey.type_in_browser(("key", "Tab"), ("key", "Tab"), ("type", code), ("key", "Tab"), ("type", password),
                                ("key", "Return"))

    try:
        handoffs = whole_journey.follow_session(journey, app, {whole_journey.ENTRY_CHOICE: choose_sign_up,
                                                               SIGN_UP_HANDOFF: type_code})
    except JourneyError as error:
        # The failed buttons can show before the row that says why.
        time.sleep(1)
        raise JourneyError(f"{error}\nthe log a second later: {bench.log_rows(app)[-3:]}") from None
    check(handoffs == [whole_journey.ENTRY_CHOICE, SIGN_UP_HANDOFF], f"the hand-offs were {handoffs}")
    whole_journey.finish_session(app, OPEN_ACCOUNT_FLOW)
    journey.shot("workbench_done")

    state = bench.get_json(printed["market"][1])
    company, legal = merchant["profile"]["company"], merchant["profile"]["legal_person"]
    kyc = state["lianlian"]["kyc"] or {}
    wanted = {"companyName": company["companyName"], "creditCode": company["creditCode"], "legalName": legal["name"],
              "idCard": legal["id_card"], "address": company["registeredAddress"]}
    check({k: kyc.get(k) for k in wanted} == wanted, f"LianLian received the verification {kyc}, not {wanted}")
    sizes = {key: os.path.getsize(os.path.join(materials, name))
             for key, name in (("license", "licence.png"), ("idFront", "id-front.png"), ("idBack", "id-back.png"))}
    check(kyc.get("files") == sizes, f"LianLian received the files {kyc.get('files')}, not the demo's {sizes}")
    check(state["lianlian"]["loggedIn"], "the sign-up left LianLian signed out")

    # Clicked, as the merchant does, which brings the app in front of the browser again.
    app.click(app.wait_for("push button", whole_journey.HOME))
    app.wait_for("label", whole_journey.DASHBOARD_TITLE, timeout=30)
    app.wait_gone("list", "日志", timeout=10)
    journey.expect_maximised()
    app.wait_until(lambda: topmost(journey) == journey.app_window(), "the dashboard in front of the browser", 5)
    journey.shot("dashboard_returned")


def topmost(journey):
    """Of the app's window and Chromium's, the one the window manager stacks higher."""
    ours = {journey.app_window()} | set(x_windows("--class", "chromium"))
    stacking = subprocess.run(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"], capture_output=True, text=True,
                              timeout=10).stdout
    order = [int(w, 16) for w in re.findall(r"0x[0-9a-f]+", stacking)]
    return next((w for w in reversed(order) if w in ours), None)


def close_window(journey):
    """Alt+F4 on the app's window: openbox asks the app to close, as for a user."""
    window = str(journey.app_window())
    x_input("windowactivate", "--sync", window)
    journey.app.wait_until(lambda: x_input("getactivewindow") == window, "the app's window to take the focus", 5)
    x_input("key", "--clearmodifiers", "alt+F4")


def demo(args, processes):
    home = os.environ["HOME"]
    # The dark theme, for the pictures the whole journey takes in the light one.
    prefs = os.path.join(home, ".local", "share", "Quorvex", "Veltaro")
    os.makedirs(prefs, exist_ok=True)
    with open(os.path.join(prefs, "preferences.json"), "w") as f:
        json.dump({"theme_mode": 1}, f)
    with open(os.path.join(args.source, "tools", "demo", "merchant.json"), encoding="utf-8") as f:
        merchant = json.load(f)

    run = Run(args, "demo", [], dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1"))
    printed = {}
    try:
        printed = run.printed()
        # Everything below looks at ./run's private screen.
        os.environ["DISPLAY"], os.environ["DBUS_SESSION_BUS_ADDRESS"] = printed["screen"]
        app = find_app(run)
        journey = DemoJourney(args, app)
        sign_in(journey, app, *printed["username"])
        check_form(app, merchant)
        journey.shot("materials_form")
        app.press(app.wait_for("push button", "下一步"))
        whole_journey.wait_for_dashboard(app)
        journey.shot("dashboard")

        open_account(journey, app, printed, merchant, os.path.join(args.workdir, "demo", "materials"))

        close_window(journey)
        code = run.finish(40)
        check(code == 0, f"./run exited with {code} after the app closed:\n{run.output()[-3000:]}")
        processes.expect_none("the app closed")
        ports = [printed["backend"][0], printed["market"][0], printed["market"][1], AGENT_PORT]
        check(not [p for p in ports if listening(p)], f"still listening after ./run: {[p for p in ports if listening(p)]}")
    except Exception:
        if printed.get("screen"):
            screenshot(os.path.join(args.screenshots or args.workdir, "demo_failed.png"))
        raise
    finally:
        run.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True, help="the checkout, with ./run")
    parser.add_argument("--build", required=True, help="the build folder, with tavrel")
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--screenshots", help="folder for pictures of the demo")
    args = parser.parse_args()
    # Stopped from outside (a time budget): leave through the finally blocks.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    os.makedirs(args.workdir, exist_ok=True)
    processes = Processes(os.environ["HOME"])
    started = time.monotonic()
    try:
        bad_starts(args, processes)
        demo(args, processes)
        print(f"demo run ok ({time.monotonic() - started:.1f} s)", flush=True)
        return 0
    except Exception as error:  # a failed check, or the accessibility bus losing the app mid-call
        print(f"FAIL demo run ({time.monotonic() - started:.1f} s): {error}", file=sys.stderr, flush=True)
        return 1
    finally:
        processes.end_all()


if __name__ == "__main__":
    sys.exit(main())
