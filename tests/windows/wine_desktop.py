"""The Windows build under wine, as a user meets it: a private prefix set to Windows 10, Windows
programs started in it, their windows found and driven with xdotool (wine has no accessibility
tree), and what a window draws read back from the X screen."""

import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e", "a11y"))
from veltaro_a11y import JourneyError, _grab_root_window, client_box, write_png  # noqa: E402
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "demo"))
from processes import running  # noqa: E402


# The primary button's fill: how the journeys find it on the screen.
PRIMARY_BLUE = (22, 119, 255)


def log(text):
    print(f"-- {text}", flush=True)


def read(path, start=0):
    """A file's text from byte start on; empty while it does not exist."""
    try:
        with open(path, "rb") as f:
            f.seek(start)
            return f.read().decode("utf-8", "replace")
    except OSError:
        return ""


def size_of(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return 0


def wine_program():
    """Debian keeps wine64 outside PATH."""
    for candidate in (shutil.which("wine64"), "/usr/lib/wine/wine64"):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    raise JourneyError("wine64 is not installed (Debian package wine64)")


class Wine:
    """One prefix and one home folder, both inside the test's work folder: wine links the
    prefix's Documents and Desktop into $HOME, so a private HOME keeps the user's own files out."""

    def __init__(self, work):
        self.work = work
        self.prefix = os.path.join(work, "prefix")
        self.home = os.path.join(work, "home")
        self.wine = wine_program()
        self.env = {key: value for key, value in os.environ.items() if not key.startswith(("XDG_", "WINE"))}
        self.env.update(HOME=self.home, WINEPREFIX=self.prefix, WINEDEBUG="-all",
                        # No Mono or Gecko download prompts in a fresh prefix.
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        os.makedirs(self.home, exist_ok=True)

    def boot(self):
        started = time.monotonic()
        self.run_to_end(["wineboot", "-i"], timeout=180)
        self.run_to_end(["reg", "add", r"HKCU\Software\Wine", "/v", "Version", "/d", "win10", "/f"])
        return time.monotonic() - started

    def start(self, args, cwd=None, out_path=None):
        out_path = out_path or os.path.join(self.work, "wine.out")
        with open(out_path, "ab") as out:
            return subprocess.Popen([self.wine, *args], cwd=cwd or self.work, env=self.env,
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)

    def run_to_end(self, args, timeout=120, cwd=None):
        process = self.start(args, cwd=cwd)
        try:
            return process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            raise JourneyError(f"wine {' '.join(args)} did not end within {timeout} s") from None

    def unix_path(self, windows_path):
        """C:\\Program Files\\X -> <prefix>/drive_c/Program Files/X."""
        drive, _, rest = windows_path.partition(":")
        return os.path.join(self.prefix, "drive_" + drive.lower(), *[p for p in re.split(r"[\\/]", rest) if p])

    def user_profile(self):
        users = os.path.join(self.prefix, "drive_c", "users")
        names = [n for n in os.listdir(users) if n not in ("Public",)] if os.path.isdir(users) else []
        if len(names) != 1:
            raise JourneyError(f"expected one user profile in {users}, found {names}")
        return os.path.join(users, names[0])

    def processes(self, image):
        """Pids of the wine processes running the Windows program image (e.g. "tavrel.exe")."""
        found = []
        wanted = image.lower().encode()
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    argv0 = f.read().split(b"\0")[0].replace(b"\\", b"/").lower()
                with open(f"/proc/{entry}/environ", "rb") as f:
                    ours = ("WINEPREFIX=" + self.prefix).encode() in f.read().split(b"\0")
            except OSError:
                continue
            if ours and argv0.rsplit(b"/", 1)[-1] == wanted and running(int(entry)):
                found.append(int(entry))
        return found

    def shut_down(self):
        """Ends everything still running in the prefix, wineserver included."""
        server = os.path.join(os.path.dirname(self.wine), "wineserver")
        if not os.access(server, os.X_OK):
            server = shutil.which("wineserver") or "wineserver"
        subprocess.run([server, "-k"], env=self.env, capture_output=True, timeout=30)


def windows_path(unix_path):
    """How a Windows program names a file of this machine: wine's drive Z: is /."""
    return "Z:" + os.path.abspath(unix_path).replace("/", "\\")


def wait_for(what, check, timeout=20.0, interval=0.2):
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise JourneyError(f"{what}: not within {timeout:.0f} s")
        time.sleep(interval)


def xdotool(*args):
    result = subprocess.run(("xdotool",) + tuple(str(a) for a in args), capture_output=True, text=True, timeout=30)
    if result.returncode != 0 and args[0] != "search":
        raise JourneyError(f"xdotool {' '.join(map(str, args))} failed: {result.stderr.strip()}")
    return result.stdout.strip()


def windows_titled(title):
    """Visible X windows with exactly this title, largest first."""
    ids = [int(w) for w in xdotool("search", "--onlyvisible", "--name", f"^{re.escape(title)}$").split()]
    boxes = [(client_box(w), w) for w in ids]
    return [w for box, w in sorted(((b, w) for b, w in boxes if b), key=lambda bw: -bw[0].width * bw[0].height)]


def app_window():
    """The app's top-level window, titled as the host names it."""
    return wait_for("the Veltaro window", lambda: (windows_titled("Veltaro") or [None])[0], timeout=20)


def shot(folder, name):
    """The whole screen saved as folder/windows_<name>.png; returned for reading."""
    screen = Screen()
    screen.save(os.path.join(folder, f"windows_{name}.png"))
    return screen


def map_state(window):
    info = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True, timeout=10).stdout
    match = re.search(r"Map State:\s+(\w+)", info)
    return match.group(1) if match else "gone"


def click(x, y):
    xdotool("mousemove", "--sync", int(x), int(y))
    time.sleep(0.15)
    xdotool("click", "1")


def type_text(text):
    xdotool("type", "--delay", "40", text)


class Screen:
    """One grab of the X screen, read pixel by pixel."""

    def __init__(self):
        self.width, self.height, self.rgb = _grab_root_window()

    def save(self, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        write_png(path, self.width, self.height, self.rgb)

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return self.rgb[i], self.rgb[i + 1], self.rgb[i + 2]

    def colours(self, box, step=3):
        return {self.pixel(x, y) for x in range(box.x, box.x + box.width, step)
                for y in range(box.y, box.y + box.height, step)}

    def boxes_of(self, colour, box, tolerance=12, min_width=40, min_height=20):
        """Rectangles in box filled with colour (the primary button's blue, say), found on a grid
        of every second pixel, top to bottom; each as (left, top, right, bottom)."""
        def near(p):
            return all(abs(a - b) <= tolerance for a, b in zip(p, colour))
        runs = []
        for y in range(box.y, box.y + box.height, 2):
            x = box.x
            while x < box.x + box.width:
                if near(self.pixel(x, y)):
                    start = x
                    while x < box.x + box.width and near(self.pixel(x, y)):
                        x += 2
                    if x - start >= min_width:
                        runs.append((start, y, x - 2))
                x += 2
        # A row through the button's label is cut into pieces: a run joins the rectangle it
        # overlaps and touches.
        found = []
        for left, y, right in runs:
            for rect in found:
                if left <= rect[2] and right >= rect[0] and y - rect[3] <= 4:
                    rect[0], rect[2], rect[3] = min(rect[0], left), max(rect[2], right), y
                    break
            else:
                found.append([left, y, right, y])
        return [tuple(r) for r in found if r[3] - r[1] >= min_height]

    def rows_of(self, colour, x, from_y, to_y, tolerance=6):
        """The y of the pixels in column x between from_y and to_y (upwards) with this colour."""
        step = -1 if to_y < from_y else 1
        return [y for y in range(from_y, to_y, step)
                if all(abs(a - b) <= tolerance for a, b in zip(self.pixel(x, y), colour))]
