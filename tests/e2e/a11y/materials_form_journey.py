"""The materials form after sign-in, through the accessibility tree, each journey against its own
merchant-backend stand-in:

- materials: stored materials load; licence and ID card sides are picked in the file dialog;
  recognition (pending, then done) fills the fields the merchant has not edited; a refused save
  keeps the edits, the next one lands; "next" reaches the dashboard with the record saved.
- wrong-phone: with all files present, a malformed phone is named while it is typed and stops
  "next" and "save" without a request; once corrected, "next" goes through.
- glance: sign in and look at the form (a small screen, the dark theme) for the pictures."""

import argparse
import json
import os
import subprocess
import sys
import time
import urllib.error
import urllib.request
import uuid

import pyatspi

from veltaro_a11y import App, JourneyError, screenshot, text_of, write_png

TITLE = "商户资料采集"
DASHBOARD = "商户授权工作台"
LICENCE, ID_FRONT, ID_BACK = "营业执照", "身份证人像面", "身份证国徽面"
SLOT_FIELDS = {LICENCE: "license", ID_FRONT: "idFront", ID_BACK: "idBack"}

STORED_COMPANY = {
    "companyName": "深圳市南山测试科技有限公司",
    "creditCode": "91440300MA5G8Y3K2P",
    "registeredAddress": "广东省深圳市南山区科技园1号",
}
STORED_LEGAL = {"name": "王小明", "idCard": "440305199001011234"}
# What the stand-in recognises on a licence (its default recognition fixture).
RECOGNISED_COMPANY = "深圳市星禾跨境电子商务有限公司"
RECOGNISED_ADDRESS = "广东省深圳市南山区粤海街道科技南十二路18号星禾大厦12楼"
RECOGNISED_LEGAL_NAME = "李明远"


class StandIn:
    """One merchant-backend stand-in with a data folder of its own, and a client of its API."""

    def __init__(self, server_js, folder, timeout=15.0):
        os.makedirs(folder, exist_ok=True)
        self.out_path = os.path.join(folder, "backend.out")
        with open(self.out_path, "wb") as out:
            self.process = subprocess.Popen(
                ["node", server_js, "--port", "0", "--control", "--ocr-pending-polls", "1",
                 "--data", os.path.join(folder, "data")],
                stdout=out, stderr=subprocess.STDOUT)
        info = {}
        deadline = time.monotonic() + timeout
        while not {"LISTENING", "DEMO_USERNAME", "DEMO_PASSWORD"} <= info.keys():
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise JourneyError(f"the stand-in did not start:\n{_read(self.out_path)}")
            time.sleep(0.05)
            text = _read(self.out_path)
            for line in text[:text.rfind("\n") + 1].splitlines():
                name, _, value = line.partition(" ")
                info[name] = value
        self.url = info["LISTENING"]
        self.username = info["DEMO_USERNAME"]
        self.password = info["DEMO_PASSWORD"]
        self.token = None
        self.token = self._call("POST", "/api/desktop/login",
                                {"username": self.username, "password": self.password})["data"]["token"]

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)

    def record(self):
        """The merchant's profile and files, as the app reads them."""
        return self._call("GET", "/api/account/profile")["data"]

    def save(self, profile):
        self._call("PUT", "/api/merchant-profile", {"profile": profile})

    def upload(self, field, path):
        boundary = uuid.uuid4().hex
        with open(path, "rb") as f:
            content = f.read()
        body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"files\"; "
                f"filename=\"{os.path.basename(path)}\"\r\nContent-Type: image/png\r\n\r\n").encode() \
            + content + f"\r\n--{boundary}--\r\n".encode()
        self._call("POST", f"/api/account/profile/files/{field}", body,
                   content_type=f"multipart/form-data; boundary={boundary}")

    def add_fault(self, rule):
        self._call("POST", "/__sim/faults", rule)

    def _call(self, method, path, body=None, content_type="application/json"):
        data = body if isinstance(body, bytes) or body is None else json.dumps(body).encode()
        headers = {"Content-Type": content_type}
        if self.token:
            headers["Authorization"] = "Bearer " + self.token
        request = urllib.request.Request(self.url + path, data=data, method=method, headers=headers)
        try:
            with urllib.request.urlopen(request, timeout=10) as answer:
                return json.load(answer)
        except urllib.error.HTTPError as error:
            raise JourneyError(f"{method} {path}: HTTP {error.code} {error.read()[:300]!r}") from None


def dig(record, *path):
    for key in path:
        record = record.get(key, {}) if isinstance(record, dict) else {}
    return record


def draw_fixture(path, tint):
    """A made-up card picture: a tinted frame with stripes, nothing like a real document."""
    width, height = 240, 150
    rows = bytearray()
    for y in range(height):
        for x in range(width):
            edge = x < 8 or y < 8 or x >= width - 8 or y >= height - 8
            stripe = 30 <= y < 120 and (y // 10) % 2 == 0 and 40 <= x < 200
            rows += bytes(tint) if edge else (b"\x50\x50\x50" if stripe else b"\xf0\xf0\xf0")
    write_png(path, width, height, bytes(rows))
    return path


class Journey:
    """A tavrel started against one stand-in, with a home folder of its own."""

    def __init__(self, args, name, theme="light"):
        self.args = args
        self.folder = os.path.join(args.workdir, name)
        self.stand_in = StandIn(args.stand_in, os.path.join(self.folder, "backend"))
        self.theme = theme
        self.app = None

    def start(self):
        work = os.path.join(self.folder, "work")
        home = os.path.join(self.folder, "home")
        os.makedirs(work, exist_ok=True)
        with open(os.path.join(work, "config.ini"), "w") as f:
            f.write(f"zemblyBaseUrl={self.stand_in.url}\n")
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                   XDG_CONFIG_HOME=os.path.join(home, ".config"))
        if self.theme == "dark":
            prefs = os.path.join(env["XDG_DATA_HOME"], "Quorvex", "Veltaro")
            os.makedirs(prefs, exist_ok=True)
            with open(os.path.join(prefs, "preferences.json"), "w") as f:
                json.dump({"theme_mode": 1}, f)
        self.app = App.start(self.args.tavrel, work, env=env)
        return self.app

    def stop(self):
        if self.app is not None:
            self.app.stop()
        self.stand_in.stop()

    def shot(self, name):
        if self.args.screenshots:
            screenshot(os.path.join(self.args.screenshots, f"materials_form_{name}.png"))

    def fixture(self, name, tint):
        folder = os.path.join(self.folder, "uploads")
        os.makedirs(folder, exist_ok=True)
        return draw_fixture(os.path.join(folder, name), tint)


# Steps shared by the journeys

def sign_in(app, stand_in):
    app.type_into(app.wait_for("text", "请输入手机号/账号"), stand_in.username)
    app.type_into(app.wait_for("password text", "请输入登录密码"), stand_in.password)
    app.press(app.wait_for("push button", "进入工作台"))
    app.wait_for("label", TITLE, timeout=30)
    # The first load is over once its progress bar goes.
    app.wait_gone("progress bar", "正在同步", timeout=30)


def field(app, name):
    return app.wait_for("text", name)


def upload_slot(app, label):
    """The upload card of a material; the section card around it carries the same title as a
    label, not as its name."""
    slots = [node for node in app.find_all(None, label) if node.getRoleName() in ("filler", "panel")]
    if len(slots) != 1:
        raise JourneyError(f"expected one upload card named {label!r}, found {len(slots)}")
    return slots[0]


def upload_with_dialog(app, label, path):
    slot = upload_slot(app, label)
    app.press(app.wait_for("push button", "上传文件", root=slot))
    app.choose_file(label, path)
    app.wait_for("alert", f"{label} 上传成功", what=f"toast after picking {os.path.basename(path)} in the file dialog")
    app.wait_for("label", "已上传", root=slot)
    app.wait_for("push button", "重新上传", root=slot)


def labelled_by(box):
    """The names of the labels a control is labelled by (how Linux screen readers name a drop-down,
    whose own name is its current text)."""
    names = []
    for relation in box.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            names += [relation.getTarget(i).name for i in range(relation.getNTargets())]
    return names


def address_boxes(app):
    """Province, city and district: the drop-downs labelled "省份", "城市" and "地区"."""
    card = app.wait_for("label", "营业执照信息").parent
    boxes = {}
    for box in app.find_all("combo box", root=card):
        for name in labelled_by(box):
            boxes[name] = box
    missing = [name for name in ("省份", "城市", "地区") if name not in boxes]
    if missing:
        raise JourneyError(f"no drop-down labelled {missing}")
    return [boxes["省份"], boxes["城市"], boxes["地区"]]


def expect_address(app, province, city, district, detail):
    expect(app, lambda: [box.name for box in address_boxes(app)], [province, city, district], "the address drop-downs")
    expect_text(app, "输入你的详细地址", detail)


def expect_text(app, name, value):
    control = field(app, name)
    expect(app, lambda: text_of(control), value, repr(name))


def expect(app, read, wanted, what):
    """Waits until read() gives wanted; a timeout tells what it gave last."""
    seen = []

    def matches():
        seen[:] = [read()]
        return seen[0] == wanted
    try:
        app.wait_until(matches, what)
    except JourneyError:
        raise JourneyError(f"{what}: wanted {wanted!r}, found {seen[0] if seen else '(nothing)'!r}") from None


def wait_for_alert(app, part):
    """The toast whose text contains part: a server's message comes inside a sentence of the app's."""
    found = []

    def shown():
        found[:] = [alert.name for alert in app.find_all("alert") if part in alert.name]
        return found
    app.wait_until(shown, f"a toast containing {part!r}")
    return found[0]


def check(condition, message):
    if not condition:
        raise JourneyError(message)


# The journeys

def materials(journey):
    stand_in = journey.stand_in
    stand_in.save({"company": STORED_COMPANY, "legal_person": STORED_LEGAL})
    licence = journey.fixture("licence.png", (200, 40, 40))
    front = journey.fixture("id-front.png", (40, 90, 200))
    back = journey.fixture("id-back.png", (40, 160, 90))
    app = journey.start()
    sign_in(app, stand_in)

    # No licence yet: its fields wait for one.
    check(not app.find_all("label", "营业执照信息"), "the licence fields show before a licence is uploaded")
    upload_with_dialog(app, LICENCE, licence)
    expect_text(app, "公司名称", STORED_COMPANY["companyName"])
    expect_text(app, "统一社会信用代码", STORED_COMPANY["creditCode"])
    expect_address(app, "广东省", "深圳市", "南山区", "科技园1号")

    check(not app.find_all("label", "法人信息"), "the legal person's fields show before an ID card side is uploaded")
    upload_with_dialog(app, ID_FRONT, front)
    expect_text(app, "法人姓名", STORED_LEGAL["name"])
    expect_text(app, "手机号", "13800138000")
    expect_text(app, "法人邮箱", "demo@example.com")
    upload_with_dialog(app, ID_BACK, back)
    app.wait_for("label", "3 / 3")

    # The merchant's own credit code outlives recognition; untouched fields take its values.
    own_code = "91440300MA5W9N0001"
    app.type_into(field(app, "统一社会信用代码"), own_code)
    slot = upload_slot(app, LICENCE)
    app.press(app.wait_for("push button", "智能识别", root=slot))
    app.wait_for("push button", "识别中...", root=slot, timeout=5, what="pending recognition")
    app.wait_for("alert", "营业执照识别成功，请核对后提交")
    app.wait_for("push button", "智能识别", root=slot)
    expect_text(app, "公司名称", RECOGNISED_COMPANY)
    expect_text(app, "统一社会信用代码", own_code)
    expect_text(app, "法人姓名", RECOGNISED_LEGAL_NAME)
    expect_address(app, "广东省", "深圳市", "南山区", "粤海街道科技南十二路18号星禾大厦12楼")

    store_name = "Xinghe Crossborder"
    app.type_into(field(app, "店铺英文名"), store_name)
    journey.shot("filled")

    # A refused save says why and keeps what was typed; the next one lands.
    stand_in.add_fault({"method": "PUT", "path": "/api/merchant-profile", "times": 1, "status": 503,
                        "json": {"code": 503, "msg": "服务维护中", "message": "服务维护中"}})
    before = stand_in.record()["profile"]
    app.press(app.wait_for("push button", "保存"))
    wait_for_alert(app, "服务维护中")
    app.wait_for("push button", "保存")
    check(stand_in.record()["profile"] == before, "a refused save changed the record")
    expect_text(app, "店铺英文名", store_name)
    app.press(app.wait_for("push button", "保存"))
    app.wait_for("alert", "已保存到服务端")
    saved = stand_in.record()["profile"]
    check(dig(saved, "extensions", "tiktok_onboarding_profiles", "sg_cross_border_company", "store_name_en")
          == store_name, f"the saved record has no store name {store_name!r}")

    app.press(app.wait_for("push button", "下一步"))
    app.wait_for("label", DASHBOARD, timeout=30)
    app.wait_gone("label", TITLE)

    record = stand_in.record()
    profile = record["profile"]
    expected = [
        (("extensions", "tiktok_onboarding_profiles", "sg_cross_border_company", "store_name_en"), store_name),
        (("company", "companyName"), RECOGNISED_COMPANY),
        (("company", "creditCode"), own_code),
        (("company", "registeredAddress"), RECOGNISED_ADDRESS),
        (("legal_person", "name"), RECOGNISED_LEGAL_NAME),
        (("legal_person", "phone"), "13800138000"),
    ]
    for path, value in expected:
        check(dig(profile, *path) == value, f"saved {'.'.join(path)} is {dig(profile, *path)!r}, not {value!r}")
    files = {f["field"]: f["name"] for f in record["files"]}
    wanted = {SLOT_FIELDS[label]: os.path.basename(path)
              for label, path in ((LICENCE, licence), (ID_FRONT, front), (ID_BACK, back))}
    check(files == wanted, f"the stand-in holds the files {files}, not {wanted}")


def wrong_phone(journey):
    stand_in = journey.stand_in
    # Everything else valid, so the phone is the only thing that can stop "next".
    stand_in.save({"company": STORED_COMPANY, "legal_person": STORED_LEGAL})
    for label, tint in ((LICENCE, (200, 40, 40)), (ID_FRONT, (40, 90, 200)), (ID_BACK, (40, 160, 90))):
        stand_in.upload(SLOT_FIELDS[label], journey.fixture(f"{SLOT_FIELDS[label]}.png", tint))
    app = journey.start()
    sign_in(app, stand_in)
    app.wait_for("label", "3 / 3")
    phone = field(app, "手机号")
    before = stand_in.record()

    # Too short for "next" (the message under the field), a wrong leading digit for "save" (a toast).
    # Either shows under the field as it is typed, before any press.
    cases = [("下一步", "12345", "label"), ("保存", "23800138000", "alert")]
    for button, typed, shown_as in cases:
        app.type_into(phone, typed)
        app.wait_for("label", "手机号码格式不正确", what=f"the message under the field after typing {typed!r}")
        app.press(app.wait_for("push button", button))
        app.wait_for(shown_as, "手机号码格式不正确", what=f"{shown_as} after {button} with {typed!r}")
        app.wait_for("push button", button)
        check(app.find_all("label", TITLE), f"{button} with the phone {typed!r} left the form")
        check(stand_in.record() == before, f"{button} with the phone {typed!r} changed the record")
    journey.shot("phone_error")

    app.type_into(phone, "13912345678")
    app.wait_gone("label", "手机号码格式不正确")
    app.press(app.wait_for("push button", "下一步"))
    app.wait_for("label", DASHBOARD, timeout=30)
    saved = stand_in.record()["profile"]
    check(dig(saved, "legal_person", "phone") == "13912345678",
          f"the corrected phone was not saved: {dig(saved, 'legal_person', 'phone')!r}")


def glance(journey):
    app = journey.start()
    sign_in(app, journey.stand_in)
    # However small the screen, the window fits on it and "next" is within reach by scrolling.
    window = app.window_extents()
    width, height = (int(n) for n in journey.args.screen.split("x"))
    check(window.x >= 0 and window.y >= 0 and window.x + window.width <= width and window.y + window.height <= height,
          f"the window {window.width}x{window.height} at {window.x},{window.y} does not fit a {width}x{height} screen")
    journey.shot(journey.args.shot_name or journey.theme)
    next_button = app.wait_for("push button", "下一步")
    app.scroll_into_view(next_button)
    box = next_button.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    check(window.y <= box.y and box.y + box.height <= window.y + window.height,
          f"'下一步' at y {box.y}..{box.y + box.height} lies outside the window's {window.y}..{window.y + window.height}")


JOURNEYS = {
    "materials": (materials, "light"),
    "wrong-phone": (wrong_phone, "light"),
    "glance": (glance, "light"),
    "dark-glance": (glance, "dark"),
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tavrel", required=True)
    parser.add_argument("--stand-in", required=True, help="the stand-in's server.js")
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--screenshots", help="folder for pictures of the journeys")
    parser.add_argument("--shot-name", help="picture name of a glance")
    parser.add_argument("--screen", default="1920x1080", help="the X screen's size, WIDTHxHEIGHT")
    parser.add_argument("journeys", nargs="+", choices=sorted(JOURNEYS))
    args = parser.parse_args()
    failed = []
    for name in args.journeys:
        run, theme = JOURNEYS[name]
        started = time.monotonic()
        journey = None
        try:
            journey = Journey(args, name, theme)
            run(journey)
            print(f"{name} journey ok ({time.monotonic() - started:.1f} s)", flush=True)
        except JourneyError as error:
            failed.append(name)
            print(f"FAIL {name}: {error}", file=sys.stderr)
        finally:
            if journey is not None:
                journey.stop()
    return 1 if failed else 0


def _read(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except OSError:
        return ""


if __name__ == "__main__":
    sys.exit(main())
