"""Drives the real tavrel through the accessibility tree (AT-SPI), as a screen reader or a
tester's script would. Needs a session bus and an X display (dbus-run-session, Xvfb).

Journeys import this module: start the app with App.start(), find controls by role and
accessible name, type into them with the keyboard, press buttons through their action."""

import ctypes
import ctypes.util
import json
import os
import re
import shutil
import sqlite3
import struct
import subprocess
import sys
import tempfile
import time
import zlib

import pyatspi

# The demo's own check of a port, as a server binds it: journeys and ./run agree on "free".
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "demo"))
from processes import port_free  # noqa: E402,F401  (journeys import it from here)

DEFAULT_TIMEOUT = 20.0


class JourneyError(AssertionError):
    pass


def _showing(acc):
    try:
        return acc.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def _walk(acc, depth=0, prune_hidden=False):
    yield acc, depth
    try:
        count = acc.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = acc.getChildAtIndex(i)
        except Exception:
            continue
        if child is None:
            continue
        # The items of a closed drop-down list say they show; their list knows better.
        if prune_hidden and not _showing(child):
            continue
        yield from _walk(child, depth + 1, prune_hidden)


def describe(acc):
    """The tree under acc as indented lines; printed when a journey fails."""
    lines = []
    for node, depth in _walk(acc):
        try:
            flag = "" if _showing(node) else " (hidden)"
            lines.append(f"{'  ' * depth}[{node.getRoleName()}] {node.name!r}{flag}")
        except Exception as error:  # the node went away while we looked
            lines.append(f"{'  ' * depth}<gone: {error}>")
    return "\n".join(lines)


class App:
    """One running tavrel and its accessible application object."""

    def __init__(self, process, accessible, log_path):
        self.process = process
        self.root = accessible
        self.log_path = log_path

    @classmethod
    def start(cls, tavrel, workdir, env=None, log_path=None, timeout=DEFAULT_TIMEOUT):
        # The accessibility bus must exist before the app starts, or Qt finds nobody to talk to.
        pyatspi.Registry.getDesktop(0)
        child_env = dict(os.environ if env is None else env)
        child_env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        child_env.setdefault("QT_QPA_PLATFORM", "xcb")
        log_path = log_path or os.path.join(workdir, "tavrel.out")
        out = open(log_path, "wb")
        process = subprocess.Popen([tavrel], cwd=workdir, env=child_env, stdout=out, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if process.poll() is not None:
                raise JourneyError(f"tavrel exited with {process.returncode}:\n{_read(log_path)}")
            accessible = cls._find_application(process.pid)
            if accessible is not None:
                return cls(process, accessible, log_path)
            time.sleep(0.1)
        process.kill()
        raise JourneyError(f"tavrel did not appear on the accessibility bus within {timeout} s")

    @staticmethod
    def _find_application(pid):
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            try:
                app = desktop.getChildAtIndex(i)
                if app is not None and app.get_process_id() == pid:
                    return app
            except Exception:
                continue
        return None

    def stop(self, timeout=10.0):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    # Finding things

    def find_all(self, role=None, name=None, showing=True, root=None):
        """Controls under root (the whole application by default) with this role and name."""
        found = []
        for node, _ in _walk(root or self.root, prune_hidden=showing):
            if node is root:
                continue
            try:
                if role is not None and node.getRoleName() != role:
                    continue
                if name is not None and node.name != name:
                    continue
                if showing and not _showing(node):
                    continue
            except Exception:
                continue
            found.append(node)
        return found

    def wait_for(self, role=None, name=None, timeout=DEFAULT_TIMEOUT, what=None, root=None):
        """The first showing control with this role and name under root, once it appears."""
        deadline = time.monotonic() + timeout
        while True:
            self._check_alive()
            found = self.find_all(role, name, root=root)
            if found:
                return found[0]
            if time.monotonic() >= deadline:
                where = f" in {root.name!r}" if root is not None else ""
                raise JourneyError(f"no {what or role} named {name!r}{where} within {timeout} s; the window shows:\n"
                                   + describe(self.root))
            time.sleep(0.1)

    def wait_gone(self, role=None, name=None, timeout=DEFAULT_TIMEOUT, root=None):
        deadline = time.monotonic() + timeout
        while self.find_all(role, name, root=root):
            self._check_alive()
            if time.monotonic() >= deadline:
                raise JourneyError(f"{role} named {name!r} still showing after {timeout} s")
            time.sleep(0.1)

    def choose_file(self, title, path, timeout=DEFAULT_TIMEOUT):
        """Picks path in the file dialog titled title by typing it into the dialog's file-name
        field, as a user who knows the path does; returns once the dialog has closed."""
        dialog = self.wait_for("dialog", title, timeout=timeout)
        fields = self.find_all("text", root=dialog)
        named = [f for f in fields if _FILE_NAME_FIELD.match(f.name or "")]
        if named:
            field = named[0]
        elif len(fields) == 1:
            field = fields[0]
        else:
            raise JourneyError(f"no file-name field in the dialog {title!r}:\n{describe(dialog)}")
        self.type_into(field, path)
        key("Return")
        self.wait_gone("dialog", title, timeout=timeout)

    def _check_alive(self):
        if self.process.poll() is not None:
            raise JourneyError(f"tavrel exited with {self.process.returncode}:\n{_read(self.log_path)}")

    # Acting

    def type_into(self, field, text):
        """Focuses the field, empties it and types text with the keyboard. A password field
        tells nobody what it holds, so only its length can be checked, when it tells that."""
        self.focus(field)
        self.clear(field)
        for ch in text:
            pyatspi.Registry.generateKeyboardEvent(_keysym(ch), None, pyatspi.KEY_SYM)
            time.sleep(0.01)
        if is_password(field):
            self.wait_until(lambda: field.queryText().characterCount in (0, len(text)),
                            f"the password field to hold {len(text)} characters")
        else:
            self.wait_until(lambda: text_of(field) == text,
                            f"the field {field.name!r} to hold {text!r} (holds {text_of(field)!r})")

    def clear(self, field):
        try:
            field.queryEditableText().deleteText(0, 1 << 20)
            return
        except NotImplementedError:
            pass
        key("End")
        for _ in range(field.queryText().characterCount):
            key("BackSpace")

    def focus(self, control):
        """Clicks into the control, as a user would; the window comes forward with it."""
        if control.getState().contains(pyatspi.STATE_FOCUSED):
            return
        self.click(control)
        self.wait_until(lambda: control.getState().contains(pyatspi.STATE_FOCUSED),
                        f"{control.name!r} to take the focus")

    def click(self, control):
        self.scroll_into_view(control)
        box = control.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        pyatspi.Registry.generateMouseEvent(box.x + box.width // 2, box.y + box.height // 2, "b1c")

    def press(self, control):
        action = control.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        for preferred in ("press", "click", "Press", "toggle"):
            if preferred in names:
                action.doAction(names.index(preferred))
                return
        if not names:
            raise JourneyError(f"{control.name!r} offers no action (disabled?)")
        action.doAction(0)

    def wait_until(self, condition, what, timeout=DEFAULT_TIMEOUT):
        deadline = time.monotonic() + timeout
        while True:
            self._check_alive()
            try:
                if condition():
                    return
            except Exception:
                pass
            if time.monotonic() >= deadline:
                raise JourneyError(f"waited {timeout} s for {what}")
            time.sleep(0.05)

    def scroll_into_view(self, control):
        """Moves the scroll bar of the nearest scrolled area around control until the control
        lies inside that area. A control outside every scrolled area is left where it is."""
        area, bar = _scrolled_area(control)
        if area is None:
            return
        view = area.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        box = control.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        if _inside(control, area):
            return
        value = bar.queryValue()
        # Centred in the area, within the scroll bar's range.
        wanted = value.currentValue + (box.y - view.y) - (view.height - box.height) / 2
        value.currentValue = max(value.minimumValue, min(value.maximumValue, wanted))
        self.wait_until(lambda: _inside(control, area), f"{control.name!r} to scroll into view")

    def window_extents(self):
        frame = self.root.getChildAtIndex(0)
        return frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)


def screenshot(path):
    """Saves the whole X screen as PNG, with the X tools when they are installed (x11-apps,
    netpbm), else straight from libX11; returns whether it did. For looking at a journey, never
    for deciding whether it passed."""
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    if all(shutil.which(tool) for tool in ("xwd", "xwdtopnm", "pnmtopng")):
        with open(path, "wb") as out:
            pipeline = subprocess.run("xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng", shell=True, stdout=out)
        return pipeline.returncode == 0
    try:
        width, height, rgb = _grab_root_window()
    except (OSError, RuntimeError):
        return False
    write_png(path, width, height, rgb)
    return True


def write_png(path, width, height, rgb):
    """Writes rows of 8-bit RGB pixels (width * height * 3 bytes) as a PNG file."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    stride = width * 3
    raw = b"".join(b"\x00" + rgb[y * stride:(y + 1) * stride] for y in range(height))
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n"
                  + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                  + chunk(b"IDAT", zlib.compress(raw, 6))
                  + chunk(b"IEND", b""))


class _XImage(ctypes.Structure):
    # The leading members of Xlib's XImage, enough to read a ZPixmap.
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong)]


def _grab_root_window():
    """(width, height, RGB bytes) of the X screen named by $DISPLAY, read with XGetImage."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultScreen.argtypes = [ctypes.c_void_p]
    x11.XRootWindow.restype = ctypes.c_ulong
    x11.XRootWindow.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XDisplayWidth.argtypes = x11.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XGetImage.restype = ctypes.POINTER(_XImage)
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                              ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XFree.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        raise RuntimeError("no X display")
    try:
        screen = x11.XDefaultScreen(display)
        width, height = x11.XDisplayWidth(display, screen), x11.XDisplayHeight(display, screen)
        z_pixmap, all_planes = 2, ctypes.c_ulong(-1).value
        image = x11.XGetImage(display, x11.XRootWindow(display, screen), 0, 0, width, height, all_planes, z_pixmap)
        if not image:
            raise RuntimeError("XGetImage failed")
        img = image.contents
        try:
            # Only the usual 24-bit layout: blue, green, red, pad, least significant byte first.
            if img.bits_per_pixel != 32 or img.byte_order != 0 or img.red_mask != 0xFF0000:
                raise RuntimeError("unexpected pixel layout")
            pixels = ctypes.string_at(img.data, img.bytes_per_line * height)
            stride = img.bytes_per_line
        finally:
            x11.XFree(img.data)
            x11.XFree(image)
    finally:
        x11.XCloseDisplay(display)
    rgb = bytearray(width * height * 3)
    for y in range(height):
        row = pixels[y * stride:y * stride + width * 4]
        out = memoryview(rgb)[y * width * 3:(y + 1) * width * 3]
        out[0::3] = row[2::4]
        out[1::3] = row[1::4]
        out[2::3] = row[0::4]
    return width, height, bytes(rgb)


def text_of(control):
    text = control.queryText()
    return text.getText(0, text.characterCount)


def is_password(control):
    return control.getRoleName() == "password text"


def _keysym(ch):
    # Latin-1 characters have keysyms equal to their code points.
    code = ord(ch)
    if code < 0x100:
        return code
    return 0x01000000 | code


def key(name):
    """Presses and releases a named key (see _NAMED) on the keyboard."""
    pyatspi.Registry.generateKeyboardEvent(_named_keysym(name), None, pyatspi.KEY_SYM)


_NAMED = {"BackSpace": 0xFF08, "Return": 0xFF0D, "Tab": 0xFF09, "Escape": 0xFF1B, "End": 0xFF57}

# The file-name field of Qt's own file dialog, in English or Chinese.
_FILE_NAME_FIELD = re.compile(r"^(File &?name|文件名)")


def _scrolled_area(control):
    """The nearest ancestor of control that scrolls vertically, and its scroll bar; a scroll
    area's accessible children are its viewport and the holders of its scroll bars."""
    node = control.parent
    while node is not None:
        try:
            for i in range(node.childCount):
                holder = node.getChildAtIndex(i)
                for j in range(holder.childCount if holder is not None else 0):
                    bar = holder.getChildAtIndex(j)
                    if bar is None or bar.getRoleName() != "scroll bar" or not _showing(bar):
                        continue
                    box = bar.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                    if box.height > box.width:
                        return node, bar
            node = node.parent
        except Exception:
            return None, None
    return None, None


def _inside(control, area):
    """Whether the middle of control is within the area, where a click lands."""
    box = control.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    view = area.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return view.y <= box.y + box.height // 2 < view.y + view.height


def _named_keysym(name):
    return _NAMED[name]


def _read(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")[-4000:]
    except OSError:
        return ""


# Programs other than tavrel, helper servers and the X windows around them

def launch(command, workdir, env=None, log_path=None, timeout=DEFAULT_TIMEOUT):
    """Starts a program of the product with its arguments (a screen's launcher, say) and returns it
    as an App once it shows on the accessibility bus; like App.start, output goes to log_path."""
    pyatspi.Registry.getDesktop(0)
    child_env = dict(os.environ if env is None else env)
    child_env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
    child_env.setdefault("QT_QPA_PLATFORM", "xcb")
    log_path = log_path or os.path.join(workdir, "app.out")
    with open(log_path, "wb") as out:
        process = subprocess.Popen(command, cwd=workdir, env=child_env, stdout=out, stderr=subprocess.STDOUT)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise JourneyError(f"{os.path.basename(command[0])} exited with {process.returncode}:\n{_read(log_path)}")
        accessible = App._find_application(process.pid)
        if accessible is not None:
            return Program(process, accessible, log_path, os.path.basename(command[0]))
        time.sleep(0.1)
    process.kill()
    raise JourneyError(f"{os.path.basename(command[0])} did not appear on the accessibility bus within {timeout} s")


class Program(App):
    """An App started by launch(); its failures name the program it runs."""

    def __init__(self, process, accessible, log_path, name):
        super().__init__(process, accessible, log_path)
        self.name = name

    def _check_alive(self):
        if self.process.poll() is not None:
            raise JourneyError(f"{self.name} exited with {self.process.returncode}:\n{_read(self.log_path)}")


def start_announcing(command, out_path, keys, env=None, timeout=15.0):
    """Starts a helper server that prints "KEY value" lines once it listens (the stand-ins do);
    returns the process and the announced values when every key in keys was printed."""
    with open(out_path, "wb") as out:
        process = subprocess.Popen(command, env=env, stdout=out, stderr=subprocess.STDOUT)
    info = {}
    deadline = time.monotonic() + timeout
    while not set(keys) <= info.keys():
        if process.poll() is not None or time.monotonic() > deadline:
            end_processes([process.pid])
            raise JourneyError(f"{command[:2]} did not start:\n{_read(out_path)}")
        time.sleep(0.05)
        text = _read(out_path)
        for line in text[:text.rfind("\n") + 1].splitlines():
            name, _, value = line.partition(" ")
            info[name] = value
    return process, info


def end_processes(pids, grace=8.0):
    """Asks each process to end, gives them grace seconds together, then kills what is left."""
    for pid in pids:
        try:
            os.kill(pid, 15)
        except OSError:
            pass
    deadline = time.monotonic() + grace
    alive = list(pids)
    while alive and time.monotonic() < deadline:
        time.sleep(0.1)
        alive = [pid for pid in alive if _running(pid)]
    for pid in alive:
        try:
            os.kill(pid, 9)
        except OSError:
            pass


# The browser's stores of saved sign-ins in a profile (SQLite, table "logins").
PASSWORD_STORES = ("Login Data", "Login Data For Account")


def saved_logins(store):
    """The (origin, username) rows of a browser's password store, read from a copy so that a
    browser still holding the file does not lock the reader out. Passwords are not read."""
    with tempfile.TemporaryDirectory() as folder:
        for suffix in ("", "-journal", "-wal"):
            if os.path.exists(store + suffix):
                shutil.copyfile(store + suffix, os.path.join(folder, "db" + suffix))
        with sqlite3.connect(os.path.join(folder, "db")) as db:
            return db.execute("SELECT origin_url, username_value FROM logins").fetchall()


def check_browser_keeps_no_password(home):
    """Every browser profile under home (the agent's, one per platform) holds no saved sign-in
    and does not offer to save one. Run after the browser has ended."""
    stores = []
    for folder, _, files in os.walk(home):
        stores += [os.path.join(folder, name) for name in files if name in PASSWORD_STORES]
    if not stores:
        raise JourneyError(f"no browser profile with a password store under {home}")
    for store in stores:
        rows = saved_logins(store)
        if rows:
            raise JourneyError(f"{store} keeps {len(rows)} saved sign-in(s): {rows}")
        prefs_path = os.path.join(os.path.dirname(store), "Preferences")
        try:
            with open(prefs_path, encoding="utf-8") as f:
                offers = json.load(f).get("credentials_enable_service", True)
        except (OSError, ValueError):
            offers = True
        if offers is not False:
            raise JourneyError(f"{prefs_path} leaves the browser offering to save passwords")
    return stores


def processes_of_home(home):
    """The processes whose HOME is home: a journey's app and whatever it started (its agent, the
    browser and the browser's helpers), even those whose parent is already gone."""
    wanted = b"HOME=" + os.fsencode(home)
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit() and int(entry) != os.getpid():
            try:
                with open(f"/proc/{entry}/environ", "rb") as f:
                    if wanted in f.read().split(b"\0"):
                        found.append(int(entry))
            except OSError:
                continue
    return found


def _running(pid):
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            return f.read().rsplit(b")", 1)[1].split()[0] != b"Z"
    except (OSError, IndexError):
        return False


class Box:
    """A rectangle on the X screen."""

    def __init__(self, x, y, width, height):
        self.x, self.y, self.width, self.height = x, y, width, height

    def close_to(self, other, tolerance):
        return all(abs(a - b) <= tolerance for a, b in zip(self.values(), other.values()))

    def values(self):
        return self.x, self.y, self.width, self.height

    def __repr__(self):
        return f"{self.width}x{self.height} at {self.x},{self.y}"


def _x(*command):
    return subprocess.run(command, capture_output=True, text=True, timeout=10).stdout


def x_windows(*criteria):
    """The visible top-level windows that `xdotool search` finds with these criteria
    (e.g. "--pid", "123" or "--class", "chromium"), largest first."""
    ids = [int(line) for line in _x("xdotool", "search", "--onlyvisible", *criteria).split()]
    sized = []
    for window in ids:
        box = client_box(window)
        if box is not None:
            sized.append((box.width * box.height, window))
    return [window for _, window in sorted(sized, reverse=True)]


def client_box(window):
    """Where the window's own content lies on the screen, without the window manager's frame."""
    info = _x("xwininfo", "-id", str(window))
    values = dict(re.findall(r"^\s*(Absolute upper-left X|Absolute upper-left Y|Width|Height):\s+(-?\d+)", info, re.M))
    if len(values) < 4:
        return None
    return Box(int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
               int(values["Width"]), int(values["Height"]))


def frame_box(window):
    """The window as the user sees it: its content with the frame the window manager draws
    around it (_NET_FRAME_EXTENTS: left, right, top, bottom)."""
    box = client_box(window)
    if box is None:
        return None
    extents = re.findall(r"\d+", _x("xprop", "-id", str(window), "_NET_FRAME_EXTENTS").partition("=")[2])
    left, right, top, bottom = (int(n) for n in extents) if len(extents) == 4 else (0, 0, 0, 0)
    return Box(box.x - left, box.y - top, box.width + left + right, box.height + top + bottom)


def window_states(window):
    """The window's _NET_WM_STATE atoms, e.g. {"_NET_WM_STATE_MAXIMIZED_HORZ", "_NET_WM_STATE_ABOVE"}."""
    return set(re.findall(r"_NET_WM_STATE_\w+", _x("xprop", "-id", str(window), "_NET_WM_STATE").partition("=")[2]))


def work_area():
    """The usable part of the screen as the window manager publishes it."""
    numbers = [int(n) for n in re.findall(r"\d+", _x("xprop", "-root", "_NET_WORKAREA").partition("=")[2])]
    if len(numbers) < 4:
        raise JourneyError("the window manager publishes no work area (is it running?)")
    return Box(*numbers[:4])


def x_input(*command):
    """Keyboard and mouse through xdotool, for windows the accessibility tree does not reach."""
    result = subprocess.run(("xdotool",) + command, capture_output=True, text=True, timeout=30)
    if result.returncode != 0:
        raise JourneyError(f"xdotool {' '.join(command)} failed: {result.stderr.strip()}")
    return result.stdout.strip()
