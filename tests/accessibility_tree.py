#!/usr/bin/python3
"""What a screen reader hears, read from outside the program through AT-SPI.

The real program against the demo server (its media sent slowly, so that the
background download lasts), signed in through its automation socket; the
accessibility tree is read with pyatspi while the download runs (subject
cards and "Révision" disabled) and after it (enabled), and each subject card
must be named "Sujet N, spécial|standard, nouveau|en cours|vu".

    accessibility_tree.py BIN_DIR
"""
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

import pyatspi

BIN = sys.argv[1]
WORK = tempfile.mkdtemp(prefix="virelo-a11y-")
SOCKET = os.path.join(WORK, "pilote.sock")


def fail(message):
    print("ÉCHEC : " + message)
    sys.exit(1)


def call(command):
    deadline = time.time() + 30
    while True:
        try:
            connection = socket.socket(socket.AF_UNIX)
            connection.connect(SOCKET)
            break
        except OSError:
            if time.time() > deadline:
                raise
            time.sleep(0.1)
    with connection:
        connection.sendall((json.dumps(command) + "\n").encode())
        answer = b""
        while not answer.endswith(b"\n"):
            piece = connection.recv(65536)
            if not piece:
                break
            answer += piece
    return json.loads(answer)


def wait(what, condition, seconds=120):
    deadline = time.time() + seconds
    while time.time() < deadline:
        try:
            if condition():
                return
        except (OSError, ValueError, KeyError):
            pass
        time.sleep(0.1)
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
    call({"cmd": "setText", "name": "usernameField", "text": "demo"})
    call({"cmd": "setText", "name": "passwordField", "text": "demo1234"})
    call({"cmd": "click", "name": "loginButton"})

    # While the background download runs.
    wait("les sujets pendant le téléchargement", lambda: len(controls(CARD)) > 0
         and call({"cmd": "find", "name": "homeScreen"})["properties"].get("isPreloading") is True)
    cards = controls(CARD)
    busy = [c.name for c in cards if enabled(c)]
    if busy:
        fail("cartes annoncées actives pendant le téléchargement : " + ", ".join(busy))
    revision = controls(r"^Révision$")
    if not revision or enabled(revision[0]):
        fail("« Révision » annoncé actif pendant le téléchargement")
    print(f"pendant le téléchargement : {len(cards)} cartes et « Révision » annoncés désactivés")

    # After it.
    wait("la fin du téléchargement",
         lambda: call({"cmd": "find", "name": "homeScreen"})["properties"].get("isPreloading") is False, 600)
    wait("les cartes actives", lambda: controls(CARD) and all(enabled(c) for c in controls(CARD)), 30)
    names = [c.name for c in controls(CARD)]
    if "Sujet 1, spécial, nouveau" not in names:
        fail("pas de « Sujet 1, spécial, nouveau » parmi " + ", ".join(names))
    wait("« Révision » actif", lambda: controls(r"^Révision$") and enabled(controls(r"^Révision$")[0]), 60)
    print(f"après le téléchargement : {len(names)} cartes actives, par exemple « {names[0]} »")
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
