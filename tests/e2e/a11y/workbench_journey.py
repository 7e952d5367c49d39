"""The workbench screen with the real agent and a headed Chromium, both docked under a real window
manager, driven through the accessibility tree (the screen) and the keyboard (the browser page, as
the merchant would). Each journey runs its own launcher, marketplace and merchant-backend stand-ins
and home folder:

- open-account: the route is chosen on the screen ("注册新账号"), the merchant types the SMS code
  and password on the LianLian sign-up page, the agent finishes the verification; the panel and the
  browser share the screen 20:80; "返回主页" gives the window back maximised.
- lazada-warehouse: a Lazada store opening signs in by itself and stops at the warehouse choice;
  "统一云仓" on the screen reaches the site's store form and the session completes.
- back-mid-run: the back button while a session waits for its route stops the session with the
  screen's closing reason and maximises the window again (dark theme).

The docked layout is photographed in both themes (workbench_docked_light.png / _dark.png)."""

import argparse
import json
import os
import re
import signal
import socket
import sys
import time
import urllib.request

from veltaro_a11y import (Box, JourneyError, check_browser_keeps_no_password, end_processes, frame_box, launch,
                          processes_of_home, screenshot, start_announcing, window_states, work_area, x_input, x_windows)

OPEN_ACCOUNT_TITLE = "连连账号与认证工作台"
LAZADA_TITLE = "Lazada 一键开店"
# The panel takes the right fifth of the work area, the browser the rest.
BROWSER_SHARE = 0.8
TOLERANCE = 4

PHONE = "13800000000"
COMPANY = "深圳市澄湖贸易有限公司"
CREDIT_CODE = "91440300MA5H7K2Q1X"
ADDRESS = "广东省深圳市福田区滨河大道9号"
LEGAL_NAME = "周亦安"
LEGAL_ID = "440304199203153318"
SELLER_EMAIL = "seller@example.com"
SELLER_PASSWORD = "Lz-Pass-7"

# The marketplace stand-in on a free port, its sites file for the agent, and a small read-only
# view of what the sites received, so a journey can see what reached the forms.
MARKETPLACE_JS = r"""
import fs from 'node:fs';
import http from 'node:http';
import { pathToFileURL } from 'node:url';
const [serverJs, sitesFile, optionsJson] = process.argv.slice(1);
const { startMarketplace } = await import(pathToFileURL(serverJs).href);
const sim = await startMarketplace(JSON.parse(optionsJson));
fs.writeFileSync(sitesFile, JSON.stringify(sim.sitesConfig()));
const sizes = (files) => Object.fromEntries(Object.entries(files || {}).map(([k, f]) => [k, f?.size ?? 0]));
const plain = (v) => (v && typeof v === 'object' ? { ...v, files: sizes(v.files) } : v ?? null);
const view = http.createServer((req, res) => {
  const sessions = [...sim.state.sessions.values()];
  const sites = {};
  for (const s of sessions) for (const [key, p] of Object.entries(s.sites)) {
    sites[key] = Object.fromEntries(Object.entries(p.data || {}).map(([stage, d]) => [stage, plain(d)]));
  }
  const kyc = sessions.map((s) => s.lianlian.kyc).find(Boolean);
  res.writeHead(200, { 'Content-Type': 'application/json' });
  res.end(JSON.stringify({ sites, lianlianKyc: plain(kyc), fileRequests: sim.state.fileRequests.map((r) => r.id) }));
});
view.listen(0, '127.0.0.1', () => process.stdout.write(
  `ORIGIN ${sim.origin}\nSIGNUP_CODE ${sim.opts.signupCode}\nMERCHANT_TOKEN ${sim.opts.merchantToken}\n`
  + `STATE http://127.0.0.1:${view.address().port}/\n`));
process.on('SIGTERM', () => process.exit(0));
"""


def get_json(url, token=None):
    headers = {"Authorization": "Bearer " + token} if token else {}
    with urllib.request.urlopen(urllib.request.Request(url, headers=headers), timeout=10) as answer:
        return json.load(answer)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Marketplace:
    def __init__(self, source, folder, options):
        self.sites_file = os.path.join(folder, "sites.json")
        self.process, info = start_announcing(
            ["node", "--input-type=module", "-e", MARKETPLACE_JS,
             os.path.join(source, "sim", "marketplace", "src", "server.js"), self.sites_file, json.dumps(options)],
            os.path.join(folder, "marketplace.out"), ("ORIGIN", "SIGNUP_CODE", "MERCHANT_TOKEN", "STATE"))
        self.origin = info["ORIGIN"]
        self.signup_code = info["SIGNUP_CODE"]
        self.merchant_token = info["MERCHANT_TOKEN"]
        self.state_url = info["STATE"]

    def file_url(self, number):
        return f"{self.origin}/backend/api/account/profile/file?id={number}"

    def state(self):
        return get_json(self.state_url)


class MerchantBackend:
    def __init__(self, source, folder):
        self.process, info = start_announcing(
            ["node", os.path.join(source, "sim", "merchant-backend", "src", "server.js"),
             "--port", "0", "--data", os.path.join(folder, "backend")],
            os.path.join(folder, "backend.out"), ("LISTENING", "DEMO_USERNAME", "DEMO_PASSWORD"))
        self.url = info["LISTENING"]
        self.username = info["DEMO_USERNAME"]
        self.password = info["DEMO_PASSWORD"]


class Journey:
    """One launcher with its own home, agent port and stand-ins."""

    def __init__(self, args, name, theme="light"):
        self.args = args
        self.name = name
        self.theme = theme
        self.folder = os.path.join(args.workdir, name)
        self.home = os.path.join(self.folder, "home")
        self.app = None
        self.agent_port = free_port()
        self.helpers = []
        self.backend = self.market = None

    def start_stand_ins(self, market_options):
        os.makedirs(self.home, exist_ok=True)
        self.backend = MerchantBackend(self.args.source, self.folder)
        self.helpers.append(self.backend.process)
        self.market = Marketplace(self.args.source, self.folder, market_options or {})
        self.helpers.append(self.market.process)

    def open(self, label, title, options):
        work = os.path.join(self.folder, "work")
        os.makedirs(work, exist_ok=True)
        with open(os.path.join(work, "config.ini"), "w") as f:
            f.write(f"zemblyBaseUrl={self.backend.url}\n"
                    f"lianlianSigninPageUrl={self.market.origin}/lianlian/signin\n"
                    f"lianlianPasswordPageUrl={self.market.origin}/lianlian/signup\n")
        env = dict(os.environ, HOME=self.home, XDG_DATA_HOME=os.path.join(self.home, ".local", "share"),
                   XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                   AGENT_BROWSER_PATH="/usr/bin/chromium", AGENT_SITES_FILE=self.market.sites_file)
        env.pop("AGENT_HEADLESS", None)
        command = [self.args.launcher, "--label", label, "--title", title,
                   "--options", json.dumps(options, ensure_ascii=False),
                   "--username", self.backend.username, "--password", self.backend.password,
                   "--agent-port", str(self.agent_port), "--theme", self.theme]
        self.app = launch(command, work, env=env, log_path=os.path.join(self.folder, "launcher.out"), timeout=30)
        self.wait_for_line("WORKBENCH_OPEN", timeout=30)
        return self.app

    def stop(self):
        if self.app is not None:
            end_processes([self.app.process.pid])
        # The agent and its browser run with this home; none of them may outlive the journey, even
        # when the launcher died without taking them along.
        end_processes(processes_of_home(self.home))
        end_processes([p.pid for p in self.helpers], grace=5)

    def output(self):
        with open(self.app.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def wait_for_line(self, line, timeout=20):
        """Waits for a whole line of the launcher's output; returns the output up to then."""
        deadline = time.monotonic() + timeout
        while True:
            text = self.output()
            if line in text.splitlines():
                return text
            if self.app.process.poll() is not None:
                raise JourneyError(f"the launcher exited with {self.app.process.returncode} before {line!r}:\n"
                                   + text[-3000:])
            if time.monotonic() > deadline:
                raise JourneyError(f"the launcher did not print {line!r} within {timeout} s:\n{text[-3000:]}")
            time.sleep(0.1)

    def agent(self, path):
        """The agent's own API, with the token the app keeps for it in this home."""
        with open(os.path.join(self.home, ".store-agent", "agent-token")) as f:
            token = f.read().strip()
        answer = get_json(f"http://127.0.0.1:{self.agent_port}{path}", token)
        if answer.get("code") != 0:
            raise JourneyError(f"the agent refused {path}: {answer}")
        return answer["data"]

    def shot(self, name):
        if self.args.screenshots:
            screenshot(os.path.join(self.args.screenshots, f"workbench_{name}.png"))

    # The windows

    def app_window(self):
        windows = x_windows("--pid", str(self.app.process.pid))
        if not windows:
            raise JourneyError("the launcher shows no window")
        return windows[0]

    def expect_docked(self, with_browser, timeout=30):
        """Waits until the panel fills the right fifth of the work area and, with_browser, Chromium
        the rest. Frames are compared (content plus what openbox draws around it): the app places
        its frame, and Chromium draws its own."""
        area = work_area()
        split = round(area.width * BROWSER_SHARE)
        panel = Box(area.x + split, area.y, area.width - split, area.height)
        seen = {}

        def docked():
            seen["panel"] = frame_box(self.app_window())
            if not seen["panel"] or not seen["panel"].close_to(panel, TOLERANCE):
                return False
            if not with_browser:
                return True
            browsers = x_windows("--class", "chromium")
            seen["browser"] = frame_box(browsers[0]) if browsers else None
            browser = seen["browser"]
            return (browser is not None and abs(browser.x - area.x) <= TOLERANCE
                    and abs(browser.y - area.y) <= TOLERANCE and abs(browser.width - split) <= TOLERANCE)
        try:
            self.app.wait_until(docked, "the docked layout", timeout=timeout)
        except JourneyError:
            self.app._check_alive()
            raise JourneyError(f"not docked on the work area {area}: wanted the panel at {panel}"
                               + (f" and the browser {split} wide at {area.x},{area.y}" if with_browser else "")
                               + f"; found {seen}") from None
        # The arrangement ends with a brief keep-on-top and the focus on the panel; once that is
        # over, keep-on-top must be off again.
        time.sleep(1.0)
        self.app.wait_until(lambda: "_NET_WM_STATE_ABOVE" not in window_states(self.app_window()),
                            "the panel to drop keep-on-top", timeout=5)
        return seen

    def expect_maximised(self):
        area = work_area()
        seen = {}

        def maximised():
            window = self.app_window()
            seen["states"], seen["frame"] = window_states(window), frame_box(window)
            return ({"_NET_WM_STATE_MAXIMIZED_HORZ", "_NET_WM_STATE_MAXIMIZED_VERT"} <= seen["states"]
                    and abs(seen["frame"].width - area.width) <= TOLERANCE)
        try:
            self.app.wait_until(maximised, "the window to be maximised", timeout=10)
        except JourneyError:
            self.app._check_alive()
            raise JourneyError(f"the window is not maximised again on {area}: {seen}") from None

    def type_in_browser(self, *steps):
        """Acts on the page in Chromium with the keyboard: ("key", name) or ("type", text)."""
        browsers = x_windows("--class", "chromium")
        if not browsers:
            raise JourneyError("no Chromium window to type into")
        browser = browsers[0]
        x_input("windowactivate", "--sync", str(browser))
        self.app.wait_until(lambda: x_input("getactivewindow") == str(browser), "Chromium to take the focus", 5)
        # Keys go to the toolbar until the page has the focus: click its blank left margin, below
        # the toolbar and the warning bar, so the next Tab starts from the top of the document.
        geometry = dict(line.split("=", 1) for line in
                        x_input("getwindowgeometry", "--shell", str(browser)).splitlines() if "=" in line)
        x_input("mousemove", "--sync", str(int(geometry["X"]) + 40), str(int(geometry["Y"]) + 420))
        x_input("click", "1")
        time.sleep(0.3)
        for kind, value in steps:
            if kind == "key":
                x_input("key", "--clearmodifiers", value)
            else:
                x_input("type", "--delay", "40", value)
            time.sleep(0.1)


# What the screen shows

LOG_ROW = re.compile(r"^\d\d:\d\d:\d\d (INFO|STEP|WARN|ERROR) (.+)$")


def log_rows(app):
    """The log list's rows as (badge, message); every row must read "HH:mm:ss BADGE message"."""
    rows = []
    for item in app.find_all("list item", root=app.wait_for("list", "日志")):
        match = LOG_ROW.match(item.name or "")
        if not match:
            raise JourneyError(f"a log row reads {item.name!r}, not 'HH:mm:ss BADGE message'")
        rows.append(match.groups())
    return rows


def wait_for_row(app, badge, message, timeout=20):
    app.wait_until(lambda: (badge, message) in log_rows(app), f"the log row {badge} {message!r}", timeout)


def check(condition, message):
    if not condition:
        raise JourneyError(message)


def material_urls(market):
    return {"businessLicenseUrl": market.file_url(11), "idCardPortraitUrl": market.file_url(12),
            "idCardEmblemUrl": market.file_url(13)}


def merchant_options(market):
    return {"merchantApiBaseUrl": f"{market.origin}/backend", "merchantToken": market.merchant_token,
            "companyName": COMPANY, "companyCreditCode": CREDIT_CODE, "registeredAddress": ADDRESS,
            "legalPersonName": LEGAL_NAME, "legalIdCard": LEGAL_ID, **material_urls(market)}


def lazada_options(market):
    return {**merchant_options(market), "flow": "lazada_shop_onboarding", "sellerType": "corporate",
            "basedCountry": "CN", "registrationEmail": SELLER_EMAIL, "registrationPhone": PHONE,
            "registrationPassword": SELLER_PASSWORD}


def lazada_market():
    return {"accounts": {"lazada": {SELLER_EMAIL: SELLER_PASSWORD}}}


# The journeys

def open_account(journey):
    market = journey.market
    app = journey.open("OpenAcct", OPEN_ACCOUNT_TITLE, {
        **merchant_options(market), "txnSeqno": "OPEN20260101120000000", "userId": PHONE, "regPhone": PHONE})

    app.wait_for("label", "请选择进入方式", timeout=40)
    wait_for_row(app, "WARN", "请在工作台选择“登录已有账号”或“注册新账号”")
    check(("INFO", "会话已启动：连连账号创建与实名认证") in log_rows(app), "the log does not start with the session")
    # No browser before the route is chosen, but the panel already sits on the right.
    journey.expect_docked(with_browser=False)

    app.press(app.wait_for("push button", "注册新账号"))
    app.wait_for("label", "请在左侧页面输入验证码和登录密码，点击注册；完成后请点击下方“继续执行”。", timeout=40)
    app.wait_for("push button", "继续执行")
    app.wait_gone("label", "请选择进入方式")
    journey.expect_docked(with_browser=True)

    # The merchant's part: past the phone the agent filled, the code and a password, then submit.
    journey.type_in_browser(("key", "Tab"), ("key", "Tab"), ("type", market.signup_code), ("key", "Tab"),
                            ("type", "Ll-Pass-1"), ("key", "Return"))
    app.wait_for("label", "流程完成，可返回主页。", timeout=60)
    wait_for_row(app, "INFO", "流程已完成：连连账号创建与实名认证")
    app.wait_for("push button", "返回主页")
    check(not app.find_all("push button", "停止任务"), "a finished session still offers to stop")
    check(not app.find_all("push button", "继续执行"), "a finished session still offers to continue")

    kyc = market.state()["lianlianKyc"] or {}
    wanted = {"companyName": COMPANY, "creditCode": CREDIT_CODE, "legalName": LEGAL_NAME, "idCard": LEGAL_ID,
              "address": ADDRESS}
    check({k: kyc.get(k) for k in wanted} == wanted, f"LianLian received the verification {kyc}")
    check(all(kyc.get("files", {}).get(k, 0) > 0 for k in ("license", "idFront", "idBack")),
          f"LianLian received the files {kyc.get('files')}")
    check(sorted(market.state()["fileRequests"]) == ["11", "12", "13"], "the materials were not each fetched once")

    app.press(app.wait_for("push button", "返回主页"))
    journey.wait_for_line("WORKBENCH_CLOSED true")
    journey.expect_maximised()


def lazada_warehouse(journey):
    market = journey.market
    app = journey.open("Lazada", LAZADA_TITLE, lazada_options(market))

    app.wait_for("label", "请选择开店路线", timeout=40)
    check(not app.find_all("label", "选择发货云仓"), "the warehouse choice shows before the store step")
    journey.expect_docked(with_browser=True)
    app.press(app.wait_for("push button", "登录已有账号"))

    # Sign-in, company form and documents go by themselves; the store form waits for the warehouse.
    app.wait_for("label", "选择发货云仓", timeout=60)
    unified = app.wait_for("push button", "统一云仓")
    app.wait_for("push button", "本地云仓")
    wait_for_row(app, "STEP", "选择发货云仓")
    wait_for_row(app, "INFO", "资料文件已上传")
    journey.expect_docked(with_browser=True)
    journey.shot("docked_light")

    app.press(unified)
    wait_for_row(app, "INFO", "已选择统一云仓", timeout=30)
    app.wait_for("label", "Lazada 企业跨境入驻流程已完成当前自动化阶段，可以在左侧查看结果。", timeout=40)
    app.wait_gone("label", "选择发货云仓")
    app.wait_for("push button", "返回主页")

    lazada = market.state()["sites"].get("lazada", {})
    check((lazada.get("store") or {}).get("warehouse") == "unified", f"the store form received {lazada.get('store')}")
    check((lazada.get("company") or {}).get("creditCode") == CREDIT_CODE,
          f"the company form received {lazada.get('company')}")
    check(all((lazada.get("documents") or {}).get("files", {}).get(k, 0) > 0 for k in ("license", "idFront", "idBack")),
          f"the documents form received {lazada.get('documents')}")

    app.press(app.wait_for("push button", "返回主页"))
    journey.wait_for_line("WORKBENCH_CLOSED true")
    journey.expect_maximised()


def back_mid_run(journey):
    app = journey.open("Lazada", LAZADA_TITLE, lazada_options(journey.market))
    app.wait_for("label", "请选择开店路线", timeout=40)
    journey.expect_docked(with_browser=True)
    journey.shot("docked_dark")
    session = journey.agent("/api/session/current")
    check(session.get("status") in ("running", "waiting_user"), f"the session is not live: {session.get('status')}")
    app.wait_for("push button", "停止任务")

    app.press(app.wait_for("push button", "返回"))
    journey.wait_for_line("WORKBENCH_CLOSED false")
    journey.expect_maximised()

    # The agent outlives the screen; its log says why the session ended.
    stops = []

    def stopped():
        logs = journey.agent(f"/api/session/logs?sessionId={session['sessionId']}&limit=1000")["items"]
        stops[:] = [entry for entry in logs if entry.get("event") == "session.stopped"]
        return stops
    app.wait_until(stopped, "the agent to log the stop", timeout=10)
    check([entry["payload"].get("reason") for entry in stops] == ["workbench_closed"],
          f"the agent logged the stops {[(e['message'], e['payload'].get('reason')) for e in stops]}")
    check(journey.agent("/api/session/current").get("status") == "stopped", "the agent's session is not stopped")


JOURNEYS = {
    "open-account": (open_account, "light", None),
    "lazada-warehouse": (lazada_warehouse, "light", lazada_market),
    "back-mid-run": (back_mid_run, "dark", lazada_market),
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True, help="the workbench_launcher binary")
    parser.add_argument("--source", required=True, help="the checkout, for the stand-ins")
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--screenshots", help="folder for pictures of the journeys")
    parser.add_argument("journeys", nargs="+", choices=list(JOURNEYS))
    args = parser.parse_args()
    # Stopped from outside (a time budget): leave through the finally blocks, which end the
    # launcher, its agent and browser and the stand-ins.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    failed = []
    for name in args.journeys:
        run, theme, market = JOURNEYS[name]
        started = time.monotonic()
        journey = None
        try:
            journey = Journey(args, name, theme)
            journey.start_stand_ins(market() if market else None)
            run(journey)
            # Passwords were typed into the browser; once it has ended, its profile keeps none.
            journey.stop()
            check_browser_keeps_no_password(journey.home)
            print(f"{name} journey ok ({time.monotonic() - started:.1f} s)", flush=True)
        except Exception as error:  # a failed check, or the accessibility bus losing the app mid-call
            failed.append(name)
            print(f"FAIL {name} ({time.monotonic() - started:.1f} s): {error}", file=sys.stderr, flush=True)
            if journey is not None and journey.app is not None:
                journey.shot(f"failed_{name}")
                print(f"launcher output:\n{journey.output()[-3000:]}", file=sys.stderr, flush=True)
        finally:
            if journey is not None:
                journey.stop()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
