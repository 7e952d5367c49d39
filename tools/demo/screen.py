"""A private screen for a run without one: Xvfb, openbox (the docking moves, maximises and raises
windows, which needs a window manager) and a session bus of its own, whose accessibility bus comes
up at once so a screen reader or a test script can find the app."""

import os
import shutil
import subprocess
import time

from processes import StartError, end_process, read_tail

SIZE = "1920x1080x24"


class PrivateScreen:
    def __init__(self, folder, env):
        self.folder = folder
        self.env = env
        self.xvfb = self.wm = self.bus = None
        self.display = self.bus_address = None

    def start(self):
        for tool in ("Xvfb", "openbox", "dbus-daemon", "xprop"):
            if not shutil.which(tool):
                raise StartError(f"--no-screen needs {tool} (Debian packages xvfb, openbox, dbus, x11-utils)")
        self._start_xvfb()
        self.env["DISPLAY"] = self.display
        self._start_wm()
        self._start_bus()
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address

    def stop(self):
        # The window manager first, so it does not see its display go away under it.
        end_process(self.wm, 3)
        end_process(self.xvfb, 3)
        end_process(self.bus, 3)

    def _start_xvfb(self):
        log = os.path.join(self.folder, "xvfb.log")
        # Xvfb picks a free display itself and names it on the descriptor.
        read_end, write_end = os.pipe()
        with open(log, "wb") as out:
            self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", SIZE, "-nolisten", "tcp"],
                                         env=self.env, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                         pass_fds=(write_end,))
        os.close(write_end)
        with os.fdopen(read_end, "rb") as pipe:
            number = pipe.readline().strip().decode()
        if not number:
            end_process(self.xvfb, 1)
            raise StartError(f"Xvfb did not start:\n{read_tail(log)}")
        self.display = f":{number}"

    def _start_wm(self):
        log = os.path.join(self.folder, "openbox.log")
        with open(log, "wb") as out:
            self.wm = subprocess.Popen(["openbox"], env=self.env, stdin=subprocess.DEVNULL, stdout=out,
                                       stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            check = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env, capture_output=True,
                                   text=True)
            if "window id" in check.stdout:
                return
            if self.wm.poll() is not None:
                break
            time.sleep(0.1)
        raise StartError(f"openbox did not start:\n{read_tail(log)}")

    def _start_bus(self):
        log = os.path.join(self.folder, "dbus.log")
        with open(log, "wb") as err:
            self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                                        env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=err)
        self.bus_address = self.bus.stdout.readline().decode().strip()
        self.bus.stdout.close()
        if not self.bus_address:
            raise StartError(f"the session bus did not start:\n{read_tail(log)}")
        # Activated now, with this display in its environment, which its key presses need; without
        # it (no at-spi2-core) the app runs all the same.
        try:
            subprocess.run(["dbus-send", "--session", "--dest=org.a11y.Bus", "--print-reply", "/org/a11y/bus",
                            "org.a11y.Bus.GetAddress"], env=dict(self.env, DBUS_SESSION_BUS_ADDRESS=self.bus_address),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10)
        except (OSError, subprocess.TimeoutExpired):
            pass
