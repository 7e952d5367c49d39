"""Sign-in through the accessibility tree: validation after an empty attempt, a refused
password announced as a toast, then the demo merchant's sign-in reaching the wizard page in
the main layout."""

import argparse
import sys

import pyatspi

from veltaro_a11y import App, JourneyError, describe, screenshot

SUBMIT = "进入工作台"
ACCOUNT = "请输入手机号/账号"
PASSWORD = "请输入登录密码"
REMEMBER = "记住密码"
WIZARD_BODY = "商户资料采集"


def journey(app, username, password, shots):
    submit = app.wait_for("push button", SUBMIT)
    first = app.window_extents()

    # Nothing typed: the field errors appear, no request is made.
    app.press(submit)
    app.wait_for("label", "请输入账号")
    app.wait_for("label", "请输入密码")

    account = app.wait_for("text", ACCOUNT)
    secret = app.wait_for("password text", PASSWORD)
    app.type_into(account, username)
    app.type_into(secret, password + "-wrong")
    app.press(submit)
    app.wait_for("alert", "账号或密码错误")
    if shots:
        screenshot(f"{shots}/journey_sign_in_refused.png")

    app.type_into(secret, password)
    # First start: remember password is on.
    if not app.wait_for("check box", REMEMBER).getState().contains(pyatspi.STATE_CHECKED):
        raise JourneyError("remember password is not ticked on the first start")
    app.press(submit)
    app.wait_for("label", WIZARD_BODY, timeout=30)
    app.wait_gone("push button", SUBMIT)

    # The main layout: a window much larger than the sign-in one.
    app.wait_until(lambda: app.window_extents().width > first.width * 1.5,
                   f"the main layout (sign-in window was {first.width}x{first.height})")
    if shots:
        screenshot(f"{shots}/journey_signed_in.png")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tavrel", required=True)
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--username", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--screenshots", help="folder for pictures of the journey, when the X tools exist")
    args = parser.parse_args()
    app = App.start(args.tavrel, args.workdir)
    try:
        journey(app, args.username, args.password, args.screenshots)
    except JourneyError as error:
        print(f"FAIL: {error}", file=sys.stderr)
        return 1
    finally:
        app.stop()
    print("sign-in journey ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
