"""Starts tavrel the way ./run does: by default against the merchant-backend and marketplace
stand-ins with the demo merchant, or against a real merchant backend (--backend URL). Prints what
a merchant will be asked to type, waits for the app to exit, then ends everything it started."""

import argparse
import os
import shutil
import signal
import subprocess
import sys

import processes
from processes import MARK, StartError
from screen import PrivateScreen
from stand_ins import Marketplace, MerchantBackend, UpdateServer, built_version, load_merchant

# Where the app always starts its agent.
AGENT_PORT = 17321


def log(text):
    print(f"\033[1m==> {text}\033[0m", file=sys.stderr, flush=True)


def parse_args(argv):
    parser = argparse.ArgumentParser(prog="./run", description="Starts the app; the demo stand-ins by default.")
    parser.add_argument("--source", required=True, help=argparse.SUPPRESS)
    parser.add_argument("--build", required=True, help=argparse.SUPPRESS)
    parser.add_argument("--backend", metavar="URL", help="a real merchant backend; the real marketplace sites")
    parser.add_argument("--no-screen", action="store_true",
                        help="run on a private screen (Xvfb, openbox, a session bus of its own)")
    parser.add_argument("--workdir", help="where config.ini, the stand-ins' data and logs go (default <build>/run)")
    parser.add_argument("--backend-port", type=int, default=0, metavar="N",
                        help="the merchant-backend stand-in's port (default: a free one)")
    parser.add_argument("--marketplace-port", type=int, default=0, metavar="N",
                        help="the marketplace stand-in's port (default: a free one)")
    args = parser.parse_args(argv)
    if args.backend is not None and not args.backend.startswith(("http://", "https://")):
        parser.error(f"--backend wants an http:// or https:// address, not {args.backend!r}")
    return args


def find_browser(env):
    chosen = env.get("AGENT_BROWSER_PATH")
    if chosen:
        if not (os.path.isfile(chosen) and os.access(chosen, os.X_OK)):
            raise StartError(f"no browser at {chosen} (AGENT_BROWSER_PATH)")
        return chosen
    # The agent drives any Chromium-based browser; Debian's Chromium first.
    for name in ("chromium", "chromium-browser", "google-chrome", "google-chrome-stable", "microsoft-edge"):
        found = shutil.which(name, path=env.get("PATH"))
        if found:
            return found
    raise StartError("Chromium is missing: the agent drives a headed Chromium (Debian package chromium), "
                     "or set AGENT_BROWSER_PATH to another Chromium-based browser")


def check(args, env):
    tavrel = os.path.join(args.build, "tavrel")
    if not os.access(tavrel, os.X_OK):
        raise StartError(f"{tavrel} is not built (./run without --no-build builds it)")
    if not shutil.which("node", path=env.get("PATH")):
        raise StartError("Node.js is missing: the agent and the stand-ins run on it (Debian package nodejs)")
    if not os.path.isdir(os.path.join(args.source, "agent", "node_modules")):
        raise StartError("the agent's packages are not installed (npm ci in agent/, or ./run without --no-build)")
    env["AGENT_BROWSER_PATH"] = find_browser(env)
    if not processes.port_free(AGENT_PORT):
        # The app would end whatever holds it.
        raise StartError(f"port {AGENT_PORT}, where the app starts its agent, is {processes.taken_text(AGENT_PORT)} "
                         "(another Veltaro, or an agent left over?)")
    if not args.no_screen:
        use_desktop(env)
    return tavrel


def use_desktop(env):
    if env.get("DISPLAY"):
        if env.pop("WAYLAND_DISPLAY", None):
            # Placing windows side by side needs X11: under Wayland the app and the browser go through XWayland.
            env.setdefault("QT_QPA_PLATFORM", "xcb")
            log("Wayland session: the app and the browser use XWayland, so they can dock side by side")
        return
    if env.get("WAYLAND_DISPLAY"):
        log("Wayland without XWayland: the browser will not dock beside the app")
        return
    raise StartError("no screen (DISPLAY is unset): run ./run from a desktop, or ./run --no-screen, "
                     "or xvfb-run -a ./run")


def write_config(workdir, backend_url, market, updates):
    lines = [f"zemblyBaseUrl={backend_url}", f"updateManifestUrl={updates.manifest_url}"]
    if market is not None:
        lines += [f"lianlianSigninPageUrl={market.origin}/lianlian/signin",
                  f"lianlianPasswordPageUrl={market.origin}/lianlian/signup"]
    with open(os.path.join(workdir, "config.ini"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def print_demo(backend, market, accounts, screen, updates):
    code = market.signup_code
    tiktok, lazada, lianlian = accounts["tiktok"], accounts["lazada"], accounts["lianlian"]
    lines = [
        "",
        "Veltaro demo",
        f"  Sign in to the app:   {backend.username} / {backend.password}",
        f"  Codes the sites ask:  {code}  (the e-mail and SMS code of every sign-up)",
        f"  LianLian account:     {lianlian['phone']} / {lianlian['password']}"
        "  (or \"注册新账号\": the code and a password of your choice)",
        f"  TikTok seller:        {tiktok['email']} / {tiktok['password']}"
        "  (saved in the materials: the agent signs in itself)",
        f"  Lazada seller:        {lazada['email']} / {lazada['password']}  (saved in the materials)",
        "  Shopee seller:        no account yet: \"注册新账号\", then the code and a password of your choice",
        f"  Merchant backend:     {backend.url}  (stand-in; drawn sample materials, afresh every start)",
        f"  Marketplace sites:    {market.origin}  (stand-in; what they received: {market.state_url})",
        f"  Update server:        {updates.url}  (stand-in offering {updates.version}, the version built;"
        f" publish another: {updates.control_url}releases)",
    ]
    if screen is not None:
        lines.append(f"  Screen:               DISPLAY={screen.display}, session bus {screen.bus_address}")
    lines += ["Closing the app stops everything ./run started.", ""]
    print("\n".join(lines), flush=True)


class Run:
    def __init__(self, args):
        self.args = args
        self.mark = processes.new_mark()
        self.env = dict(os.environ)
        self.env[MARK] = self.mark
        self.env.pop("AGENT_SITES_FILE", None)
        self.env.pop("AGENT_HEADLESS", None)
        self.helpers = []
        self.screen = None
        self.app = None

    def start(self):
        args = self.args
        workdir = args.workdir or os.path.join(args.build, "run")
        os.makedirs(workdir, exist_ok=True)
        tavrel = check(args, self.env)
        # The update checks go to a stand-in offering this very build, never to the real server.
        updates = UpdateServer(args.source, workdir, built_version(args.build), self.env)
        self.helpers.append(updates.process)
        log(f"Update-server stand-in at {updates.url}, offering {updates.version}")
        if args.backend is None:
            merchant = load_merchant()
            backend = MerchantBackend(args.source, workdir, args.backend_port, self.env)
            self.helpers.append(backend.process)
            backend.fill(merchant, os.path.join(workdir, "materials"))
            log(f"Merchant-backend stand-in at {backend.url}")
            market = Marketplace(workdir, args.marketplace_port, merchant["accounts"], self.env)
            self.helpers.append(market.process)
            log(f"Marketplace stand-in at {market.origin}")
            self.env["AGENT_SITES_FILE"] = market.sites_file
            write_config(workdir, backend.url, market, updates)
        else:
            write_config(workdir, args.backend, None, updates)
            log(f"Merchant backend at {args.backend}; the real marketplace sites")
        if args.no_screen:
            self.screen = PrivateScreen(workdir, self.env)
            self.screen.start()
        if args.backend is None:
            print_demo(backend, market, merchant["accounts"], self.screen, updates)
        log("Starting Veltaro")
        # The agent and Node come from this checkout and the search path, as in a debug build.
        self.env["VELTARO_DEV_AGENT_LOOKUP"] = "1"
        self.app = subprocess.Popen([tavrel], cwd=workdir, env=self.env, stdin=subprocess.DEVNULL)

    def wait(self):
        code = self.app.wait()
        return code if code >= 0 else 128 - code

    def stop(self):
        processes.end_process(self.app, 10)
        # What the app left: its agent, the browser and the browser's helpers.
        keep = {p.pid for p in self.helpers if p is not None}
        if self.screen is not None:
            keep |= {p.pid for p in (self.screen.xvfb, self.screen.wm, self.screen.bus) if p is not None}
        processes.end([pid for pid in processes.marked(self.mark) if pid not in keep])
        for helper in self.helpers:
            processes.end_process(helper, 5)
        if self.screen is not None:
            self.screen.stop()
        processes.end(processes.marked(self.mark), 3)


def main(argv):
    args = parse_args(argv)
    args.build = os.path.abspath(args.build)
    run = Run(args)

    def leave(signum, _frame):
        raise SystemExit(128 + signum)
    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, leave)
    try:
        run.start()
        return run.wait()
    except StartError as error:
        print(f"./run: {error}", file=sys.stderr, flush=True)
        return 1
    except KeyboardInterrupt:
        return 130
    finally:
        # A second Ctrl+C must not cut the clean-up short.
        for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(signum, signal.SIG_IGN)
        run.stop()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
