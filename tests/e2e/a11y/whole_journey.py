"""A merchant's whole way through the real tavrel, driven through the accessibility tree: the real
agent with a headed Chromium docked beside the app under a real window manager, the merchant-backend
stand-in holding the merchant of tests/testdata/journey/merchant.json and the marketplace stand-in.

1. Sign in; the materials form shows the stored merchant; "下一步" reaches the dashboard with its
   cards and the TikTok, Shopee and Lazada groups in that order.
2. "开通 Shopee 店铺": the materials lack nothing Shopee needs or warns about (the legal person's
   video and the licence sit under the form's own keys "shopeeVideo" and "license"), so the
   workbench opens at once, without the reminder "Shopee 开店资料提醒".
3. The Shopee workbench docks beside the browser; the merchant picks "注册新账号" on the screen and
   types a password and the e-mail code into the sign-up page; the agent fills the company form
   and uploads the merchant's files; "返回主页" gives back the dashboard, maximised.
4. TikTok's "绑定连连收款": the agent signs in to the seller centre with the saved password; the
   merchant ticks the security check and types the LianLian password; the agent authorises the
   binding; back on the dashboard a toast says it is done.
5. Once the app and its browser have ended, no browser profile holds a saved sign-in or offers
   to save one.

The merchant acts on the browser only with the keyboard, on the app only through the screen. Each
hand-off is recognised by the agent's words in the workbench log and printed as "HANDOFF ...".
Wall times go out as "STAGE <name> <seconds>" lines, for app_start, sign_in, form (from "下一步" to
the dashboard), dashboard_load, then shopee_ and tiktok_ agent_start (from the press to the agent's
session on the screen), flow (to the session done, hand-offs included) and return (from "返回主页"
to the dashboard). Pictures go to <screenshots>/journey_*.png."""

import argparse
import json
import mimetypes
import os
import signal
import sys
import time
import uuid
from urllib.parse import quote

import pyatspi

import materials_form_journey as form_journey
import workbench_journey as bench
from veltaro_a11y import (App, JourneyError, check_browser_keeps_no_password, describe, end_processes, port_free,
                          processes_of_home, screenshot, start_announcing, x_input)

FORM_TITLE = "商户资料采集"
DASHBOARD_TITLE = "商户授权工作台"
DASHBOARD_CARDS = ("连连开户", "开始开店", "店铺授权状态")
GROUPS = ("TikTok", "Shopee", "Lazada")
GROUP_BUTTONS = ("一键开店", "绑定连连收款", "查看账户信息")
BIND = "绑定连连收款"
OPEN_SHOPEE = "开通 Shopee 店铺"
REMINDER = "Shopee 开店资料提醒"
LOADED_BADGE = "已配置"
SHOPEE_TITLE = "Shopee 开店工作台"
SHOPEE_FLOW = "Shopee 开店"
BINDING_TITLE = "TikTok 连连收款绑定"
BINDING_DONE = "TikTok 的 TikTok→连连收款绑定已完成"
DONE_HINT = "流程完成，可返回主页。"
HOME = "返回主页"
THEME_BUTTON = "暗黑模式"

# What the agent says when it hands the browser or a choice to the merchant.
ENTRY_CHOICE = "请在工作台选择“登录已有账号”或“注册新账号”"
SIGN_UP_CODE = "请在左侧输入收到的验证码并点击注册，完成后系统会自动继续"
SECURITY_CHECK = "请在左侧浏览器完成验证码或安全验证，完成后系统会自动继续"
LIANLIAN_SIGN_IN = "请在左侧完成连连账号登录或二次验证，完成后系统会自动继续"
SELLER_SIGN_IN_WAIT = "请在左侧登录卖家中心"
SELLER_SIGN_IN_STUCK = "页面停留在「Seller log in」，请在左侧手动处理到「收款账户」后点击继续执行"

# The marketplace stand-in on a free port, its sites file for the agent, and a read-only view of
# what its pages received and which accounts and sign-ins it holds.
MARKETPLACE_JS = r"""
import fs from 'node:fs';
import http from 'node:http';
import { pathToFileURL } from 'node:url';
const [serverJs, sitesFile, optionsJson] = process.argv.slice(1);
const { startMarketplace } = await import(pathToFileURL(serverJs).href);
const sim = await startMarketplace(JSON.parse(optionsJson));
fs.writeFileSync(sitesFile, JSON.stringify(sim.sitesConfig()));
const sizes = (files) => Object.fromEntries(Object.entries(files || {}).map(([k, f]) => [k, f?.size ?? 0]));
const view = http.createServer((req, res) => {
  const sites = {};
  const lianlian = { loggedIn: false, authorized: false };
  for (const s of sim.state.sessions.values()) {
    for (const [key, p] of Object.entries(s.sites)) {
      const site = (sites[key] ??= { stages: {}, payoutBound: false });
      for (const [stage, d] of Object.entries(p.data || {})) site.stages[stage] = { ...d, files: sizes(d.files) };
      site.payoutBound ||= Boolean(p.payoutBound);
    }
    lianlian.loggedIn ||= Boolean(s.lianlian.loggedIn);
    lianlian.authorized ||= Boolean(s.lianlian.authorized);
  }
  const accounts = Object.fromEntries(Object.entries(sim.state.accounts).map(([k, a]) => [k, Object.keys(a)]));
  res.writeHead(200, { 'Content-Type': 'application/json' });
  res.end(JSON.stringify({ sites, lianlian, accounts }));
});
view.listen(0, '127.0.0.1', () => process.stdout.write(
  `ORIGIN ${sim.origin}\nSIGNUP_CODE ${sim.opts.signupCode}\nSTATE http://127.0.0.1:${view.address().port}/\n`));
process.on('SIGTERM', () => process.exit(0));
"""


def check(condition, message):
    if not condition:
        raise JourneyError(message)


class Marketplace:
    def __init__(self, source, folder, options):
        self.sites_file = os.path.join(folder, "sites.json")
        self.process, info = start_announcing(
            ["node", "--input-type=module", "-e", MARKETPLACE_JS,
             os.path.join(source, "sim", "marketplace", "src", "server.js"), self.sites_file, json.dumps(options)],
            os.path.join(folder, "marketplace.out"), ("ORIGIN", "SIGNUP_CODE", "STATE"))
        self.origin = info["ORIGIN"]
        self.signup_code = info["SIGNUP_CODE"]
        self.state_url = info["STATE"]

    def state(self):
        return bench.get_json(self.state_url)


class MerchantBackend(form_journey.StandIn):
    def upload_as(self, field, path):
        """Uploads path under the material key field, with the media type its name implies."""
        media_type = mimetypes.guess_type(path)[0] or "application/octet-stream"
        boundary = uuid.uuid4().hex
        with open(path, "rb") as f:
            content = f.read()
        body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"files\"; "
                f"filename=\"{os.path.basename(path)}\"\r\nContent-Type: {media_type}\r\n\r\n").encode() \
            + content + f"\r\n--{boundary}--\r\n".encode()
        self._call("POST", "/api/account/profile/files/" + quote(field, safe=""), body,
                   content_type=f"multipart/form-data; boundary={boundary}")
        return len(content)


def make_material(path, tint):
    """A made-up picture or, for a video name, a few bytes that only look like a video file."""
    if path.endswith(".png"):
        form_journey.draw_fixture(path, tint)
    else:
        with open(path, "wb") as f:
            f.write(b"\x00\x00\x00\x18ftypmp42\x00\x00\x00\x00mp42isom" + bytes(range(256)) * 8)


class WholeJourney(bench.Journey):
    """One tavrel with its own home, its stand-ins and the merchant they hold. The docking checks,
    the typing into Chromium and the agent's API come from the workbench journeys."""

    def __init__(self, args):
        self.args = args
        self.folder = args.workdir
        self.home = os.path.join(self.folder, "home")
        self.agent_port = args.agent_port
        self.app = None
        self.helpers = []
        with open(args.merchant, encoding="utf-8") as f:
            self.merchant = json.load(f)
        self.profile = self.merchant["profile"]
        self.accounts = self.merchant["accounts"]
        self.file_sizes = {}
        self.backend = self.market = None

    def start_stand_ins(self):
        os.makedirs(self.home, exist_ok=True)
        self.backend = MerchantBackend(os.path.join(self.args.source, "sim", "merchant-backend", "src", "server.js"),
                                       os.path.join(self.folder, "backend"))
        self.helpers.append(self.backend.process)
        self.backend.save(self.profile)
        folder = os.path.join(self.folder, "materials")
        os.makedirs(folder, exist_ok=True)
        tints = [(200, 40, 40), (40, 90, 200), (40, 160, 90), (150, 60, 170)]
        for number, entry in enumerate(self.merchant["files"]):
            path = os.path.join(folder, entry["name"])
            make_material(path, tints[number % len(tints)])
            self.file_sizes[entry["field"]] = self.backend.upload_as(entry["field"], path)

        tiktok, lianlian = self.accounts["tiktok"], self.accounts["lianlian"]
        self.market = Marketplace(self.args.source, self.folder, {
            "accounts": {"tiktok": {tiktok["email"]: tiktok["password"]},
                         "lianlian": {lianlian["phone"]: lianlian["password"]}},
            # TikTok's seller centre asks a signed-in browser to prove it is a person.
            "captcha": {"tiktok": True},
        })
        self.helpers.append(self.market.process)

    def environment(self):
        env = dict(os.environ, HOME=self.home, XDG_DATA_HOME=os.path.join(self.home, ".local", "share"),
                   XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                   AGENT_BROWSER_PATH="/usr/bin/chromium", AGENT_SITES_FILE=self.market.sites_file)
        env.pop("AGENT_HEADLESS", None)
        return env

    def write_config(self, work):
        os.makedirs(work, exist_ok=True)
        with open(os.path.join(work, "config.ini"), "w") as f:
            f.write(f"zemblyBaseUrl={self.backend.url}\n"
                    f"lianlianSigninPageUrl={self.market.origin}/lianlian/signin\n"
                    f"lianlianPasswordPageUrl={self.market.origin}/lianlian/signup\n")

    def start(self):
        if not port_free(self.agent_port):
            raise JourneyError(f"port {self.agent_port}, where the app starts its agent, is taken by another "
                               "program (an agent left over from another run?)")
        work = os.path.join(self.folder, "work")
        self.write_config(work)
        self.app = App.start(self.args.tavrel, work, env=self.environment(), timeout=30)
        return self.app

    def stop(self):
        if self.app is not None:
            end_processes([self.app.process.pid])
        # The agent and its browser run with this home; none may outlive the journey.
        end_processes(processes_of_home(self.home))
        end_processes([p.pid for p in self.helpers], grace=5)

    def output(self):
        with open(self.app.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def shot(self, name):
        if self.args.screenshots:
            screenshot(os.path.join(self.args.screenshots, f"journey_{name}.png"))

    def type_in_browser(self, *steps):
        # The typing starts with "xdotool mousemove --sync" to the page's margin, which waits for the
        # pointer to move: one still there from the last hand-off would stall it for 15 s.
        x_input("mousemove", "0", "0")
        super().type_in_browser(*steps)


def stage(name, since):
    print(f"STAGE {name} {time.monotonic() - since:.2f}", flush=True)


# The merchant on the screen and in the browser

def names_under(app, root):
    found = []
    for node in app.find_all(root=root):
        try:
            found.append(node.name or "")
        except Exception:
            continue
    return found


def wait_for_any(app, name, roles, timeout=20, what=None):
    """The first showing control named name whose role is one of roles."""
    found = []

    def shown():
        found[:] = [node for node in app.find_all(None, name) if node.getRoleName() in roles]
        return found
    app.wait_until(shown, what or f"a {' or '.join(roles)} named {name!r}", timeout)
    return found[0]


def group_card(app, name):
    """A platform group's card: the closest container around something named name (the card or
    its heading) that holds exactly one "绑定连连收款" button."""
    for node in app.find_all(None, name):
        card = node
        while card is not None:
            binds = app.find_all("push button", BIND, root=card)
            if len(binds) == 1:
                return card
            if len(binds) > 1:
                break
            card = card.parent
    return None


def position(node):
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.x, box.y


def dashboard_groups(app):
    """The three group cards, each with its three buttons, in the order the board lists them."""
    cards = {}
    for name in GROUPS:
        card = group_card(app, name)
        if card is None:
            return None
        if any(len(app.find_all("push button", button, root=card)) != 1 for button in GROUP_BUTTONS):
            return None
        cards[name] = card
    return cards


def wait_for_dashboard(app):
    app.wait_for("label", DASHBOARD_TITLE, timeout=30)
    app.wait_gone("label", FORM_TITLE, timeout=10)
    for name in DASHBOARD_CARDS:
        app.wait_for(None, name, timeout=20)
    cards = {}

    def loaded():
        cards["groups"] = dashboard_groups(app)
        return cards["groups"] is not None and app.find_all("push button", OPEN_SHOPEE)
    try:
        app.wait_until(loaded, "the dashboard's three platform groups and the start card", timeout=30)
    except JourneyError:
        raise JourneyError("the dashboard shows no TikTok, Shopee and Lazada groups with "
                           f"{' / '.join(GROUP_BUTTONS)} each, or no {OPEN_SHOPEE!r}:\n" + describe(app.root)) from None
    groups = cards["groups"]
    # The board's order is the order of its "绑定连连收款" buttons, as a screen reader meets them.
    order = [position(button) for button in app.find_all("push button", BIND)]
    wanted = [position(app.find_all("push button", BIND, root=groups[name])[0]) for name in GROUPS]
    check(order == wanted, f"the groups are not listed as {GROUPS}")
    return groups


def sign_in(journey, app):
    backend = journey.backend
    app.type_into(app.wait_for("text", "请输入手机号/账号"), backend.username)
    app.type_into(app.wait_for("password text", "请输入登录密码"), backend.password)
    journey.shot("sign_in")
    started = time.monotonic()
    app.press(app.wait_for("push button", "进入工作台"))
    app.wait_for("label", FORM_TITLE, timeout=30)
    app.wait_gone("progress bar", "正在同步", timeout=30)
    stage("sign_in", started)


def check_form(journey, app):
    """The form shows the stored merchant, ready for "下一步"."""
    company, legal = journey.profile["company"], journey.profile["legal_person"]
    form_journey.expect_text(app, "公司名称", company["companyName"])
    form_journey.expect_text(app, "统一社会信用代码", company["creditCode"])
    form_journey.expect_text(app, "法人姓名", legal["name"])
    form_journey.expect_text(app, "手机号", legal["phone"])
    form_journey.expect_text(app, "法人邮箱", legal["email"])
    form_journey.expect_address(app, "广东省", "深圳市", "福田区", "滨河大道9号")
    app.wait_for("label", "3 / 3")


def follow_session(journey, app, handlers, timeout=120):
    """Acts on each hand-off the agent announces in the log, once for each time it is announced,
    until the screen says the session is done. Any other hand-off, an error row or a failed session
    ends the journey. Returns the hand-offs in the order they came."""
    handled = {}
    seen = []
    deadline = time.monotonic() + timeout
    while True:
        rows = bench.log_rows(app)
        for badge, message in rows:
            if badge == "ERROR":
                raise JourneyError(f"the session logged an error: {message}\nthe log: {rows}")
        warnings = [message for badge, message in rows if badge == "WARN"]
        for message in dict.fromkeys(warnings):
            if warnings.count(message) <= handled.get(message, 0):
                continue
            if message not in handlers:
                raise JourneyError(f"an unexpected hand-off: {message!r}\nthe log: {rows}")
            print(f"HANDOFF {message}", flush=True)
            handlers[message]()
            handled[message] = handled.get(message, 0) + 1
            seen.append(message)
        if app.find_all("label", DONE_HINT):
            return seen
        if app.find_all("push button", "重新开始") or app.find_all("push button", "重试当前步骤"):
            raise JourneyError(f"the session failed; the log: {rows}")
        if time.monotonic() > deadline:
            raise JourneyError(f"the session did not finish within {timeout} s; the log: {rows}")
        time.sleep(0.2)


def wait_for_session_start(journey, app, title, flow):
    # The title shows in the top bar or, where the narrow panel leaves the bar's label blank, above
    # the panel in the window's frame.
    def titled():
        return app.find_all("label", title) or x_input("getwindowname", str(journey.app_window())) == title
    try:
        app.wait_until(titled, f"the title {title!r}", timeout=30)
    except JourneyError:
        raise JourneyError(f"neither the top bar nor the window shows the title {title!r}; the window is titled "
                           f"{x_input('getwindowname', str(journey.app_window()))!r}") from None
    bench.wait_for_row(app, "INFO", f"会话已启动：{flow}", timeout=60)


def finish_session(app, flow):
    bench.wait_for_row(app, "INFO", f"流程已完成：{flow}")
    app.wait_for("push button", HOME)
    check(not app.find_all("push button", "停止任务"), "a finished session still offers to stop")
    check(not app.find_all("push button", "继续执行"), "a finished session still offers to continue")


# The journey, stage by stage

def shopee_session(journey, app, started):
    """From the Shopee workbench opening to the session done."""
    market = journey.market
    wait_for_session_start(journey, app, SHOPEE_TITLE, SHOPEE_FLOW)
    stage("shopee_agent_start", started)
    started = time.monotonic()

    # Before anything is typed, the agent asks on the screen which way in.
    app.wait_for("label", "请选择进入方式", timeout=60)
    journey.expect_docked(with_browser=True)
    journey.shot("workbench_docked")

    email = journey.profile["legal_person"]["email"]
    password = journey.accounts["shopee"]["password"]

    def choose_sign_up():
        app.press(app.wait_for("push button", "注册新账号"))
        app.wait_gone("label", "请选择进入方式", timeout=20)

    def type_code():
        journey.shot("handoff")
        # E-mail and phone are filled; no Shopee password is stored, so the merchant makes one up.
        journey.type_in_browser(("key", "Tab"), ("key", "Tab"), ("key", "Tab"), ("key", "ctrl+a"),
                                ("type", password), ("key", "Tab"), ("type", market.signup_code),
                                ("key", "Return"))

    handoffs = follow_session(journey, app, {ENTRY_CHOICE: choose_sign_up, SIGN_UP_CODE: type_code})
    check(handoffs == [ENTRY_CHOICE, SIGN_UP_CODE], f"the Shopee hand-offs were {handoffs}")
    finish_session(app, SHOPEE_FLOW)
    stage("shopee_flow", started)
    journey.shot("shopee_done")

    # What reached Shopee is the merchant's own: the record as the form saved it, the files as stored.
    record = journey.backend.record()["profile"]
    company, legal = record["company"], record["legal_person"]
    state = market.state()
    stages = state["sites"].get("shopee", {}).get("stages", {})
    wanted = {"companyName": company.get("companyName"), "creditCode": company.get("creditCode"),
              "legalName": legal.get("name"), "address": company.get("registeredAddress"),
              "contactPhone": legal.get("phone")}
    got = {k: (stages.get("company") or {}).get(k) for k in wanted}
    check(got == wanted, f"Shopee's company form received {got}, not {wanted}")
    uploaded = (stages.get("documents") or {}).get("files", {})
    sizes = {k: journey.file_sizes[k] for k in ("license", "idFront", "idBack")}
    check(uploaded == sizes, f"Shopee received the files {uploaded}, not the merchant's {sizes}")
    check(email in state["accounts"].get("shopee", []), f"no Shopee account for {email}: {state['accounts']}")


def binding_session(journey, app, started):
    """From the TikTok binding workbench opening to the session done."""
    market = journey.market
    wait_for_session_start(journey, app, BINDING_TITLE, BINDING_TITLE)
    stage("tiktok_agent_start", started)
    started = time.monotonic()
    tiktok, lianlian = journey.accounts["tiktok"], journey.accounts["lianlian"]

    def prove_human():
        journey.type_in_browser(("key", "Tab"), ("key", "space"), ("key", "Tab"), ("key", "Return"))

    def sign_in_seller():
        journey.type_in_browser(("key", "Tab"), ("key", "ctrl+a"), ("type", tiktok["email"]), ("key", "Tab"),
                                ("key", "ctrl+a"), ("type", tiktok["password"]), ("key", "Return"))

    def sign_in_lianlian():
        journey.expect_docked(with_browser=True)
        journey.shot("tiktok_handoff")
        # The agent filled the phone; the password is the merchant's alone.
        journey.type_in_browser(("key", "Tab"), ("key", "Tab"), ("type", lianlian["password"]), ("key", "Return"))

    handoffs = follow_session(journey, app, {
        SECURITY_CHECK: prove_human, LIANLIAN_SIGN_IN: sign_in_lianlian,
        # Signing in by hand finishes the session, but means the agent was not given the saved password.
        SELLER_SIGN_IN_WAIT: sign_in_seller, SELLER_SIGN_IN_STUCK: sign_in_seller,
    })
    check(handoffs == [SECURITY_CHECK, LIANLIAN_SIGN_IN],
          f"the TikTok hand-offs were {handoffs}: the agent should sign in to the seller centre itself with "
          "the TikTok password saved in the merchant's profile")
    finish_session(app, BINDING_TITLE)
    stage("tiktok_flow", started)
    journey.shot("tiktok_done")

    state = market.state()
    check(state["sites"].get("tiktok", {}).get("payoutBound"), f"TikTok's payout is not bound: {state['sites']}")
    check(state["lianlian"]["authorized"], "LianLian did not authorise the binding")


def wait_for_materials(app):
    """The dashboard holds the merchant's materials once the LianLian card shows the phone they carry;
    a store opening pressed before that is answered with the loading toast."""
    app.wait_for("label", LOADED_BADGE, timeout=30)


def back_to_dashboard(journey, app, name, picture, toast=None):
    started = time.monotonic()
    app.press(app.wait_for("push button", HOME))
    app.wait_for("label", DASHBOARD_TITLE, timeout=30)
    app.wait_gone("list", "日志", timeout=10)
    if toast:
        # A toast lasts four seconds: looked for before anything slower.
        wait_for_any(app, toast, ("alert", "label"), timeout=10, what=f"the toast {toast!r}")
    stage(name, started)
    journey.shot(picture)
    journey.expect_maximised()


def dark_dashboard(journey, app):
    # Clicked, as the merchant does: a button that opens a menu may hold an action call until it closes.
    app.click(wait_for_any(app, THEME_BUTTON, ("push button", "push button menu", "toggle button")))
    item = wait_for_any(app, THEME_BUTTON, ("menu item", "check menu item", "radio menu item"))
    role = item.getRoleName()
    app.press(item)
    app.wait_gone(role, THEME_BUTTON, timeout=5)
    time.sleep(0.5)
    journey.shot("dashboard_dark")


def whole_journey(journey):
    started = time.monotonic()
    app = journey.start()
    app.wait_for("push button", "进入工作台", timeout=30)
    stage("app_start", started)
    sign_in(journey, app)

    check_form(journey, app)
    journey.shot("materials_form")
    started = time.monotonic()
    app.press(app.wait_for("push button", "下一步"))
    app.wait_for("label", DASHBOARD_TITLE, timeout=30)
    stage("form", started)
    started = time.monotonic()
    wait_for_dashboard(app)
    stage("dashboard_load", started)
    journey.shot("dashboard_light")

    # Shopee: the form's licence counts, so nothing is missing and nothing asks first.
    wait_for_materials(app)
    started = time.monotonic()
    app.press(app.wait_for("push button", OPEN_SHOPEE))
    seen = {}

    def answered():
        seen["reminder"] = app.find_all("dialog", REMINDER)
        return (seen["reminder"] or app.find_all("label", SHOPEE_TITLE)
                or x_input("getwindowname", str(journey.app_window())) == SHOPEE_TITLE)
    app.wait_until(answered, f"the Shopee workbench after {OPEN_SHOPEE!r}", timeout=30)
    check(not seen["reminder"], f"Shopee asked before launching:\n{describe(seen['reminder'][0]) if seen['reminder'] else ''}")
    shopee_session(journey, app, started)
    back_to_dashboard(journey, app, "shopee_return", "dashboard_returned")

    # TikTok: the payout goes to LianLian.
    groups = wait_for_dashboard(app)
    started = time.monotonic()
    app.press(app.find_all("push button", BIND, root=groups["TikTok"])[0])
    binding_session(journey, app, started)
    back_to_dashboard(journey, app, "tiktok_return", "dashboard_bound", toast=BINDING_DONE)

    dark_dashboard(journey, app)
    print(f"PEAK_RSS_KIB {peak_rss_kib(journey.app.process.pid)}", flush=True)


def peak_rss_kib(pid):
    """The app's peak resident memory so far, in KiB; 0 when the system does not say."""
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tavrel", required=True)
    parser.add_argument("--source", required=True, help="the checkout, for the stand-ins")
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--merchant", help="the merchant the backend stand-in holds (JSON)")
    parser.add_argument("--screenshots", help="folder for pictures of the journey")
    parser.add_argument("--agent-port", type=int, default=17321, help="where the app starts its agent")
    args = parser.parse_args()
    args.merchant = args.merchant or os.path.join(args.source, "tests", "testdata", "journey", "merchant.json")
    # Stopped from outside (a time budget): leave through the finally block, which ends the app,
    # its agent and browser and the stand-ins.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    started = time.monotonic()
    journey = WholeJourney(args)
    try:
        journey.start_stand_ins()
        whole_journey(journey)
        # The seller typed passwords into the browser and the agent typed saved ones: once the
        # browser has ended with the app, its profiles must hold none of them.
        journey.stop()
        stores = check_browser_keeps_no_password(journey.home)
        print(f"browser profiles keep no password ({len(stores)} password stores empty)", flush=True)
        print(f"whole journey ok ({time.monotonic() - started:.1f} s)", flush=True)
        return 0
    except Exception as error:  # a failed check, or the accessibility bus losing the app mid-call
        print(f"FAIL whole journey ({time.monotonic() - started:.1f} s): {error}", file=sys.stderr, flush=True)
        if journey.app is not None:
            journey.shot("failed")
            print(f"tavrel output:\n{journey.output()[-3000:]}", file=sys.stderr, flush=True)
        return 1
    finally:
        journey.stop()


if __name__ == "__main__":
    sys.exit(main())
