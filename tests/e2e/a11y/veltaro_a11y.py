"""Drives the real tavrel through the accessibility tree (AT-SPI), as a screen reader or a
tester's script would. Needs a session bus and an X display (dbus-run-session, Xvfb).

Journeys import this module: start the app with App.start(), find controls by role and
accessible name, type into them with the keyboard, press buttons through their action."""

import os
import shutil
import subprocess
import time

import pyatspi

DEFAULT_TIMEOUT = 20.0


class JourneyError(AssertionError):
    pass


def _showing(acc):
    try:
        return acc.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def _walk(acc, depth=0):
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
        if child is not None:
            yield from _walk(child, depth + 1)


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

    def find_all(self, role=None, name=None, showing=True):
        found = []
        for node, _ in _walk(self.root):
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

    def wait_for(self, role=None, name=None, timeout=DEFAULT_TIMEOUT, what=None):
        """The one showing control with this role and name, once it appears."""
        deadline = time.monotonic() + timeout
        while True:
            self._check_alive()
            found = self.find_all(role, name)
            if found:
                return found[0]
            if time.monotonic() >= deadline:
                raise JourneyError(f"no {what or role} named {name!r} within {timeout} s; the window shows:\n"
                                   + describe(self.root))
            time.sleep(0.1)

    def wait_gone(self, role=None, name=None, timeout=DEFAULT_TIMEOUT):
        deadline = time.monotonic() + timeout
        while self.find_all(role, name):
            self._check_alive()
            if time.monotonic() >= deadline:
                raise JourneyError(f"{role} named {name!r} still showing after {timeout} s")
            time.sleep(0.1)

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
        _key_name("End")
        for _ in range(field.queryText().characterCount):
            _key_name("BackSpace")

    def focus(self, control):
        """Clicks into the control, as a user would; the window comes forward with it."""
        if control.getState().contains(pyatspi.STATE_FOCUSED):
            return
        self.click(control)
        self.wait_until(lambda: control.getState().contains(pyatspi.STATE_FOCUSED),
                        f"{control.name!r} to take the focus")

    def click(self, control):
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

    def window_extents(self):
        frame = self.root.getChildAtIndex(0)
        return frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)


def screenshot(path):
    """Saves the whole X screen as PNG when the X tools are installed (x11-apps, netpbm);
    returns whether it did. For looking at a journey, never for deciding whether it passed."""
    if not all(shutil.which(tool) for tool in ("xwd", "xwdtopnm", "pnmtopng")):
        return False
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as out:
        pipeline = subprocess.run("xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng", shell=True, stdout=out)
    return pipeline.returncode == 0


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


def _key_name(name):
    pyatspi.Registry.generateKeyboardEvent(_named_keysym(name), None, pyatspi.KEY_SYM)


_NAMED = {"BackSpace": 0xFF08, "Return": 0xFF0D, "Tab": 0xFF09, "Escape": 0xFF1B, "End": 0xFF57}


def _named_keysym(name):
    return _NAMED[name]


def _read(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")[-4000:]
    except OSError:
        return ""
