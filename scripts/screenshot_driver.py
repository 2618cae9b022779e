#!/usr/bin/env python3
"""Drives the program through its automation socket for scripts/screenshots.

    screenshot_driver.py download   sign in, then the two phases of the background download
    screenshot_driver.py refresh    "Recharger sujets", the settings, the update dialog

Environment: VIRELO_AUTOMATION (the socket), SCREENSHOTS_OUT (the directory).
"""
import json
import os
import socket
import subprocess
import sys
import time

SOCKET = os.environ["VIRELO_AUTOMATION"]
OUT = os.environ["SCREENSHOTS_OUT"]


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


def find(name):
    return call({"cmd": "find", "name": name})


def band():
    return find("preloadProgressIndicator").get("description", "")


def snack():
    return call({"cmd": "snack"}).get("text", "")


def wait(what, condition, seconds=120):
    deadline = time.time() + seconds
    while time.time() < deadline:
        try:
            if condition():
                return
        except (OSError, ValueError, KeyError):
            pass
        time.sleep(0.05)
    sys.exit(f"screenshots : délai dépassé en attendant {what}")


def click(name):
    if not call({"cmd": "click", "name": name}).get("ok"):
        sys.exit(f"screenshots : clic impossible sur {name}")


def shot(name):
    time.sleep(0.5)  # let the last frame reach the screen
    subprocess.run(["import", "-window", "root", os.path.join(OUT, name + ".png")], check=True)
    print(f"screenshots : {name}.png")


def download():
    wait("l'écran de connexion", lambda: find("loginButton").get("visible"))
    call({"cmd": "setText", "name": "usernameField", "text": "demo"})
    call({"cmd": "setText", "name": "passwordField", "text": "demo1234"})
    click("loginButton")
    wait("le troisième sujet", lambda: "Sujets: 3/" in band())
    shot("home_videos")
    wait("les panneaux", lambda: "images" in band() and not band().startswith("0%"), 300)
    shot("home_images")
    wait("la fin du téléchargement", lambda: find("homeScreen")["properties"].get("isPreloading") is False, 300)
    shot("home")


def refresh():
    wait("le bouton Recharger sujets", lambda: find("reloadSubjectsButton").get("enabled"))
    click("reloadSubjectsButton")
    wait("le résultat de l'actualisation",
         lambda: any(word in snack() for word in ("ajouté", "supprimé", "Aucune modification", "Mise à jour:")))
    shot("refresh_result")
    time.sleep(4.5)  # the message goes away
    click("settingsButton")
    wait("les paramètres", lambda: find("checkForUpdatesButton").get("visible"))
    shot("settings")
    click("checkForUpdatesButton")
    wait("la fenêtre de mise à jour", lambda: find("updateDialog").get("visible"))
    shot("update_dialog")


if __name__ == "__main__":
    {"download": download, "refresh": refresh}[sys.argv[1]]()
