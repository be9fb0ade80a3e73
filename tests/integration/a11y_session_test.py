#!/usr/bin/python3
"""The real tavrin_app read through the desktop's accessibility bus (AT-SPI),
as a screen reader reads it: the application, the main window's search field
and list, and the confirm dialog that Delete opens, with its buttons.

Usage (inside `TAVRIN_XSESSION_A11Y=1 scripts/xsession`):
    a11y_session_test.py TAVRIN_APP TAVRIN_CLI
"""
import os
import subprocess
import sys
import time
import unittest
import warnings

import pyatspi

# pyatspi's own calls into the library it wraps are deprecated there.
warnings.filterwarnings("ignore", category=DeprecationWarning)

APP, CLI = sys.argv[1], sys.argv[2]
DATA = os.path.join(os.environ["XDG_DATA_HOME"], "com.tavrin.app")
ENV = dict(os.environ, TAVRIN_APP_DATA_DIR=DATA)
COPIED = "screen reader sample 4711"
# Generous for two busy cores: every wait ends as soon as its event is seen.
LIMIT = 60.0


def eventually(look, what, limit=LIMIT):
    """The first true answer of `look`, asked until `limit` seconds passed."""
    deadline = time.monotonic() + limit
    while True:
        try:
            found = look()
        except Exception:  # a node that went away while it was walked
            found = None
        if found:
            return found
        if time.monotonic() > deadline:
            raise AssertionError(f"not found within {limit:.0f} s: {what}")
        time.sleep(0.1)


def logged():
    """Every line the application logged so far."""
    folder = os.path.join(DATA, "logs")
    text = ""
    for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        with open(os.path.join(folder, name), errors="replace") as f:
            text += f.read()
    return text


def walk(node, depth=0):
    if node is None or depth > 60:
        return
    yield node
    for child in node:
        yield from walk(child, depth + 1)


def find(root, role, name=None, contains=None):
    for node in walk(root):
        if node.getRole() != role:
            continue
        if name is not None and node.name != name:
            continue
        if contains is not None and contains not in node.name:
            continue
        if showing(node):
            return node
    return None


def showing(node):
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


class ReadByScreenReader(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(DATA, exist_ok=True)
        cls.log = open(os.path.join(os.environ["XDG_RUNTIME_DIR"], "app.log"), "w")
        cls.app = subprocess.Popen([APP], env=ENV, stdout=cls.log, stderr=subprocess.STDOUT)

    @classmethod
    def tearDownClass(cls):
        cls.app.kill()
        cls.app.wait()
        cls.log.close()

    def app_node(self):
        desktop = pyatspi.Registry.getDesktop(0)
        return next((a for a in desktop if a is not None and a.name == "Tavrin"), None)

    def test_main_window_search_list_and_delete_dialog(self):
        # A copy the application records, as the user makes one once it has
        # started (its last set-up line comes after the clipboard's watch).
        eventually(lambda: self.app_node(), "the application on the accessibility bus")
        eventually(lambda: "monitor started" in logged(), "the application's set-up")
        subprocess.run(["xclip", "-selection", "clipboard"], input=COPIED.encode(), check=True)
        eventually(
            lambda: COPIED
            in subprocess.run([CLI, "list"], env=ENV, capture_output=True, text=True).stdout,
            "the copy in the history",
        )
        # A second launch shows `main`.
        self.assertEqual(subprocess.run([APP], env=ENV, timeout=LIMIT).returncode, 0)

        app = self.app_node()
        frame = eventually(
            lambda: next(
                (f for f in app if f is not None and f.name == "Tavrin" and showing(f)), None
            ),
            "the main window",
        )
        search = eventually(
            lambda: find(frame, pyatspi.ROLE_ENTRY, name="Search history"),
            "the search field by its label",
        )
        self.assertTrue(search.getState().contains(pyatspi.STATE_EDITABLE))
        rows = eventually(lambda: find(frame, pyatspi.ROLE_LIST_BOX, name="Clips"), "the list")
        row = eventually(
            lambda: find(rows, pyatspi.ROLE_LIST_ITEM, contains=COPIED),
            "the first row by its preview",
        )
        self.assertIn("Text", row.name)
        self.assertTrue(row.getState().contains(pyatspi.STATE_SELECTED))
        # The list box answers its current option through the Selection
        # interface too, as screen readers ask a list for its choice.
        selection = rows.querySelection()
        self.assertEqual(selection.nSelectedChildren, 1)
        self.assertEqual(selection.getSelectedChild(0).name, row.name)

        # Tab on to the list, as the user does (the window's buttons and the
        # search bar come first); Delete then asks.
        focused = lambda node: node.getState().contains(pyatspi.STATE_FOCUSED)
        holder = lambda: [
            (n.getRoleName(), n.name)
            for n in walk(frame)
            if focused(n) and n.getRole() not in (pyatspi.ROLE_SCROLL_PANE, pyatspi.ROLE_DOCUMENT_WEB)
        ]
        # With the list focused, a screen reader's focus is on its current row.
        in_list = lambda: focused(rows) or focused(row)
        for _ in range(12):
            if in_list():
                break
            before = holder()
            subprocess.run(["xdotool", "key", "Tab"], check=True)
            eventually(lambda: holder() != before, "the focus moved by Tab")
        self.assertTrue(in_list(), f"the list takes the focus by Tab, not {holder()}")
        subprocess.run(["xdotool", "key", "Delete"], check=True)
        dialog = eventually(
            lambda: find(frame, pyatspi.ROLE_DIALOG, name="Delete this clip?"),
            "the confirm dialog by its question",
        )
        cancel = find(dialog, pyatspi.ROLE_PUSH_BUTTON, name="Cancel")
        self.assertIsNotNone(cancel, "the dialog's Cancel button")
        self.assertIsNotNone(find(dialog, pyatspi.ROLE_PUSH_BUTTON, name="OK"), "its OK button")

        # Cancel, pressed through the accessibility tree, keeps the clip.
        action = cancel.queryAction()
        action.doAction(0)
        eventually(
            lambda: find(frame, pyatspi.ROLE_DIALOG, name="Delete this clip?") is None,
            "the dialog closed",
        )
        self.assertIsNotNone(find(rows, pyatspi.ROLE_LIST_ITEM, contains=COPIED))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
