#!/usr/bin/python3
"""What a screen reader hears, read from outside the program through AT-SPI.

The real program against the demo server (its media sent slowly, so that the
background download lasts). The login window is activated once it is up, as
a window manager that activates it late would, and the learner signs in with
the keyboard alone (X test events): the cursor must be in "Nom d'utilisateur",
Tab go to "Mot de passe" and Entrée sign in. The accessibility tree is then
read with pyatspi while the download runs (subject cards and "Révision"
disabled), paused and taken up again through the band's own button (the band
and the button say what they show), and after it (enabled); each subject card
must be named "Sujet N, spécial|standard, nouveau|en cours|vu", the chosen
card and language heard as selected (the languages as the page tabs of
the list "Langues"), and the revision menu's entries
"Catégorie, N sur M vus".

    accessibility_tree.py BIN_DIR
"""
import ctypes
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

import pyatspi
from gi.repository import GLib

# The automation socket's client, shared with scripts/screenshot_driver.py.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
import automation_client  # noqa: E402

BIN = sys.argv[1]
WORK = tempfile.mkdtemp(prefix="virelo-a11y-")
SOCKET = os.path.join(WORK, "pilote.sock")


def fail(message):
    print("ÉCHEC : " + message)
    sys.exit(1)


def call(command):
    return automation_client.call(SOCKET, command)


def wait(what, condition, seconds=120):
    if not automation_client.wait_until(condition, seconds):
        fail("délai dépassé en attendant " + what)


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name and "virelo" in app.name.lower():
            return app
    return None


def nodes(root):
    stack = [root]
    while stack:
        node = stack.pop()
        if node is None:
            continue
        yield node
        try:
            stack.extend(node.getChildAtIndex(i) for i in range(node.childCount))
        except Exception:  # a node gone while walking
            pass


def controls(pattern):
    app = application()
    if app is None:
        return []
    return [n for n in nodes(app) if n.name and re.match(pattern, n.name)]


def enabled(node):
    states = node.getState()
    return states.contains(pyatspi.STATE_ENABLED) and states.contains(pyatspi.STATE_SENSITIVE)


def selected(node):
    states = node.getState()
    return states.contains(pyatspi.STATE_SELECTABLE) and states.contains(pyatspi.STATE_SELECTED)


def focused():
    """The name of the control that has the keyboard focus, if any."""
    app = application()
    names = [n.name for n in nodes(app) if n.getState().contains(pyatspi.STATE_FOCUSED)] if app else []
    return names[-1] if names else None


def press(node):
    node.queryAction().doAction(0)


def pump():
    """Delivers the accessibility events that have arrived."""
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def band_button(band):
    buttons = [band.getChildAtIndex(i) for i in range(band.childCount)]
    buttons = [b for b in buttons if b is not None and b.getRole() == pyatspi.ROLE_PUSH_BUTTON]
    if not buttons:
        fail(f"pas de bouton dans le bandeau « {band.name} »")
    return buttons[0]


class ClassHint(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("klass", ctypes.c_char_p)]


class Display:
    """The X display, used as a window manager and a keyboard use it."""

    def __init__(self):
        c = ctypes
        self.x = c.cdll.LoadLibrary("libX11.so.6")
        self.xtest = c.cdll.LoadLibrary("libXtst.so.6")
        self.x.XOpenDisplay.restype = c.c_void_p
        self.x.XOpenDisplay.argtypes = [c.c_char_p]
        self.x.XDefaultRootWindow.restype = c.c_ulong
        self.x.XDefaultRootWindow.argtypes = [c.c_void_p]
        self.x.XQueryTree.argtypes = [c.c_void_p, c.c_ulong, c.POINTER(c.c_ulong), c.POINTER(c.c_ulong),
                                      c.POINTER(c.POINTER(c.c_ulong)), c.POINTER(c.c_uint)]
        self.x.XFetchName.argtypes = [c.c_void_p, c.c_ulong, c.POINTER(c.c_char_p)]
        self.x.XGetClassHint.argtypes = [c.c_void_p, c.c_ulong, c.POINTER(ClassHint)]
        self.x.XSetInputFocus.argtypes = [c.c_void_p, c.c_ulong, c.c_int, c.c_ulong]
        self.x.XStringToKeysym.restype = c.c_ulong
        self.x.XStringToKeysym.argtypes = [c.c_char_p]
        self.x.XKeysymToKeycode.restype = c.c_ubyte
        self.x.XKeysymToKeycode.argtypes = [c.c_void_p, c.c_ulong]
        self.x.XSync.argtypes = [c.c_void_p, c.c_int]
        self.xtest.XTestFakeKeyEvent.argtypes = [c.c_void_p, c.c_uint, c.c_int, c.c_ulong]
        self.display = self.x.XOpenDisplay(None)
        if not self.display:
            fail("pas d'écran X")

    def activate(self, title):
        """Gives the window of that title the keyboard (no window manager runs).

        The program's window is the one with a class (its group leader,
        never shown, bears the same title)."""
        c = ctypes
        root, parent, children, count = c.c_ulong(), c.c_ulong(), c.POINTER(c.c_ulong)(), c.c_uint()
        self.x.XQueryTree(self.display, self.x.XDefaultRootWindow(self.display), c.byref(root), c.byref(parent),
                          c.byref(children), c.byref(count))
        windows = []
        for i in range(count.value):
            name, hint = c.c_char_p(), ClassHint()
            if (self.x.XFetchName(self.display, children[i], c.byref(name)) and name.value == title.encode()
                    and self.x.XGetClassHint(self.display, children[i], c.byref(hint))):
                windows.append(children[i])
        if not windows:
            fail(f"pas de fenêtre « {title} »")
        self.x.XSetInputFocus(self.display, windows[-1], 2, 0)  # RevertToParent, CurrentTime
        self.x.XSync(self.display, 0)

    def key(self, name):
        code = self.x.XKeysymToKeycode(self.display, self.x.XStringToKeysym(name.encode()))
        for down in (1, 0):
            self.xtest.XTestFakeKeyEvent(self.display, code, down, 0)
        self.x.XSync(self.display, 0)

    def type(self, text):
        for character in text:
            self.key(character)


CARD = r"^Sujet \d+, (spécial|standard), (nouveau|en cours|vu)$"

port = 20000 + os.getpid() % 20000
server = subprocess.Popen([os.path.join(BIN, "virelo-demo-server"), "--port", str(port), "--data-dir",
                           os.path.join(WORK, "serveur"), "--quiet", "--debit", "10"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
env = dict(os.environ, VIRELO_AUTOMATION=SOCKET, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
env.pop("QT_QPA_PLATFORM", None)
program = None
try:
    for _ in range(600):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            break
        except OSError:
            time.sleep(0.2)
    program = subprocess.Popen([os.path.join(BIN, "virelo"), "--server-base", f"http://127.0.0.1:{port}",
                                "--data-dir", os.path.join(WORK, "profil")], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait("l'écran de connexion", lambda: call({"cmd": "find", "name": "loginButton"}).get("visible"))
    wait("le programme dans l'arbre d'accessibilité", lambda: application() is not None, 30)

    # The login window, activated once it is up: ready for the keyboard.
    display = Display()
    display.activate("Virelo")
    wait("le curseur dans « Nom d'utilisateur »", lambda: focused() == "Nom d'utilisateur", 30)
    display.type("demo")
    display.key("Tab")
    wait("le curseur dans « Mot de passe »", lambda: focused() == "Mot de passe", 30)
    display.type("demo1234")
    display.key("Return")
    wait("l'accueil après Entrée", lambda: call({"cmd": "find", "name": "homeScreen"}).get("visible"), 60)
    print("connexion au clavier : « Nom d'utilisateur », Tab, « Mot de passe », Entrée")

    # While the background download runs.
    # (the cards are made again as the download moves: they are read, with
    # their states, in the same look that finds them)
    cards = []

    def cards_while_downloading():
        found = [(c.name, enabled(c)) for c in controls(CARD)]
        if found and call({"cmd": "find", "name": "homeScreen"})["properties"].get("isPreloading") is True:
            cards[:] = found
        return bool(cards)

    wait("les sujets pendant le téléchargement", cards_while_downloading)
    busy = [name for name, active in cards if active]
    if busy:
        fail("cartes annoncées actives pendant le téléchargement : " + ", ".join(busy))
    revision = controls(r"^Révision$")
    if not revision or enabled(revision[0]):
        fail("« Révision » annoncé actif pendant le téléchargement")
    print(f"pendant le téléchargement : {len(cards)} cartes et « Révision » annoncés désactivés")

    # Paused and taken up again with the band's button: the band and the
    # button say so, each time.
    RUNNING = r"^Chargement des (sujets|panneaux)$"
    wait("le bandeau du téléchargement", lambda: controls(RUNNING), 60)
    pause = band_button(controls(RUNNING)[0])
    if pause.name != "Mettre en pause" or "Arrête le téléchargement" not in pause.description:
        fail(f"bouton du bandeau : « {pause.name} » ({pause.description})")
    press(pause)
    wait("le bandeau en pause", lambda: controls(r"^Téléchargement en pause$"), 30)
    band = controls(r"^Téléchargement en pause$")[0]
    resume = band_button(band)
    heard = (band.name, band.description, resume.name, resume.description)
    if heard[2] != "Reprendre" or "Continue le téléchargement" not in heard[3]:
        fail(f"bouton du bandeau en pause : « {heard[2]} » ({heard[3]})")
    if "déjà téléchargées restent disponibles" not in heard[1]:
        fail("le bandeau en pause dit : " + heard[1])
    press(resume)
    wait("le bandeau repris", lambda: controls(RUNNING) and band_button(controls(RUNNING)[0]).name == "Mettre en pause", 30)
    print(f"en pause : « {heard[0]} », « {heard[2]} » ({heard[3]}) ; repris")

    # After it.
    wait("la fin du téléchargement",
         lambda: call({"cmd": "find", "name": "homeScreen"})["properties"].get("isPreloading") is False, 600)
    wait("les cartes actives", lambda: controls(CARD) and all(enabled(c) for c in controls(CARD)), 30)
    names = [c.name for c in controls(CARD)]
    if "Sujet 1, spécial, nouveau" not in names:
        fail("pas de « Sujet 1, spécial, nouveau » parmi " + ", ".join(names))
    wait("« Révision » actif", lambda: controls(r"^Révision$") and enabled(controls(r"^Révision$")[0]), 60)
    print(f"après le téléchargement : {len(names)} cartes actives, par exemple « {names[0]} »")

    # The chosen card and the chosen language are heard as selected.
    chosen = [c.name for c in controls(CARD) if selected(c)]
    if chosen != ["Sujet 1, spécial, nouveau"]:
        fail("cartes annoncées choisies : " + ", ".join(chosen))
    tabs = controls(r"^[^,]+, \d+ sujets?")
    chosen_tabs = [t.name for t in tabs if selected(t)]
    if len(tabs) < 2 or len(chosen_tabs) != 1 or not chosen_tabs[0].startswith("FRANÇAIS, "):
        fail(f"langues annoncées choisies : {chosen_tabs} parmi {len(tabs)}")
    # ... as the page tabs of the list "Langues".
    if any(t.getRole() != pyatspi.ROLE_PAGE_TAB or t.parent.getRole() != pyatspi.ROLE_PAGE_TAB_LIST
           or t.parent.name != "Langues" for t in tabs):
        fail("les langues ne sont pas annoncées comme les onglets de la liste « Langues » : "
             + ", ".join(f"{t.getRoleName()} dans {t.parent.getRoleName()}" for t in tabs))
    print(f"choisis : « {chosen[0]} » et « {chosen_tabs[0]} »")

    # The revision menu, as a screen reader meets it: a popup menu is no
    # child of the window; its entries are heard as the keys reach them.
    heard = []
    pyatspi.Registry.registerEventListener(lambda event: event.detail1 and heard.append(event.source),
                                           "object:state-changed:focused")
    press(controls(r"^Révision$")[0])
    wait("le menu « Révision »", lambda: call({"cmd": "find", "name": "revisionMenu"}).get("visible"), 30)
    display.key("Down")
    wait("une entrée du menu entendue",
         lambda: pump() or any(source.getRole() == pyatspi.ROLE_MENU_ITEM for source in heard), 30)
    menu = next(source for source in heard if source.getRole() == pyatspi.ROLE_MENU_ITEM).parent
    entries = [menu.getChildAtIndex(i).name for i in range(menu.childCount)]
    ENTRY = "Panneaux De Danger, 0 sur 18 vus"
    unread = [e for e in entries if not re.match(r"^[^\t]+, \d+ sur \d+ vus?$", e)]
    if ENTRY not in entries or unread:
        fail("entrées du menu « Révision » : " + ", ".join(repr(e) for e in entries))
    display.key("Escape")
    print(f"menu « Révision » : {len(entries)} entrées, par exemple « {ENTRY} »")

    # "Disponible hors ligne" in the settings: switched off, then on again, the
    # language's row says its videos are coming now.
    wait("le menu « Révision » fermé", lambda: not call({"cmd": "find", "name": "revisionMenu"}).get("visible"), 30)
    press(controls(r"^Paramètres$")[0])
    SWITCH = r"^Disponible hors ligne : "
    wait("les choix « Disponible hors ligne »", lambda: controls(SWITCH), 60)
    switch = controls(SWITCH)[0]
    language = switch.name.split(" : ", 1)[1]

    def checked():
        return controls("^" + re.escape(switch.name) + "$")[0].getState().contains(pyatspi.STATE_CHECKED)

    if not checked():
        fail(f"« {switch.name} » annoncé décoché au départ")
    press(switch)
    wait(f"« {switch.name} » décoché", lambda: not checked(), 30)
    press(controls("^" + re.escape(switch.name) + "$")[0])
    wait(f"« {switch.name} » coché", checked, 30)
    NOTE = f"Les vidéos de {language} se téléchargent en arrière-plan."
    wait(f"« {NOTE} »", lambda: controls("^" + re.escape(NOTE) + "$"), 30)
    print(f"« {switch.name} » décoché puis coché : « {NOTE} »")
finally:
    for process in (program, server):
        if process:
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
    shutil.rmtree(WORK, ignore_errors=True)
print("arbre d'accessibilité : conforme")
