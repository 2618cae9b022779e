#!/usr/bin/env python3
"""Drives the program through its automation socket for scripts/screenshots.

    screenshot_driver.py download   the login screen and its error dialog, sign in, the two phases of
                                    the background download (and the band paused), DENDI, a lesson playing in full screen,
                                    the settings' "already up to date" message
    screenshot_driver.py refresh    "Recharger sujets", the settings with "Stockage" verified, the update dialog
    screenshot_driver.py fit SUFFIX the login screen and the home screen once its downloads are
                                    over, as login SUFFIX.png and home SUFFIX.png
    screenshot_driver.py study      a lesson watched, another left part-way: the cards that show it,
                                    the choice to resume, the help sheet of the keys
    screenshot_driver.py windows    the Windows program under Wine: the login screen, the home screen
                                    once every lesson is stored, a lesson playing

Environment: VIRELO_AUTOMATION (the socket), SCREENSHOTS_OUT (the directory); for a program
under Wine, VIRELO_AUTOMATION_RELAY, the command that carries one command to its named pipe.
"""
import os
import subprocess
import sys
import time

import automation_client

SOCKET = os.environ["VIRELO_AUTOMATION"]
OUT = os.environ["SCREENSHOTS_OUT"]


def call(command):
    return automation_client.call(SOCKET, command, os.environ.get("VIRELO_AUTOMATION_RELAY"))


def find(name):
    return call({"cmd": "find", "name": name})


def band():
    return find("preloadProgressIndicator").get("description", "")


def snack():
    return call({"cmd": "snack"}).get("text", "")


def wait(what, condition, seconds=120):
    if not automation_client.wait_until(condition, seconds, interval=0.05):
        sys.exit(f"screenshots : délai dépassé en attendant {what}")


def click(name):
    if not call({"cmd": "click", "name": name}).get("ok"):
        sys.exit(f"screenshots : clic impossible sur {name}")


def shot(name):
    time.sleep(0.5)  # let the last frame reach the screen
    path = os.path.join(OUT, name + ".png")
    subprocess.run(["import", "-window", "root", path], check=True)
    # Screen captures are mostly flat colour: a palette of 256 keeps a large one small.
    if os.path.getsize(path) > 250_000:
        subprocess.run(["convert", path, "-colors", "256", "PNG8:" + path], check=False)
    print(f"screenshots : {name}.png")


def key(name, key_name):
    if not call({"cmd": "key", "name": name, "key": key_name}).get("ok"):
        sys.exit(f"screenshots : touche {key_name} impossible sur {name}")


def download():
    wait("l'écran de connexion", lambda: find("loginButton").get("visible"))
    time.sleep(1.5)  # the entrance animation
    shot("login")
    # A wrong password: the error dialog.
    call({"cmd": "setText", "name": "usernameField", "text": "demo"})
    call({"cmd": "setText", "name": "passwordField", "text": "mauvais-mot"})
    click("loginButton")
    wait("la fenêtre d'erreur", lambda: find("errorDialog").get("visible"))
    shot("login_error")
    click("dialogOk")
    wait("la fermeture de la fenêtre d'erreur", lambda: not find("errorDialog").get("visible"))
    call({"cmd": "setText", "name": "passwordField", "text": "demo1234"})
    click("loginButton")
    wait("le troisième sujet", lambda: "Sujets: 3/" in band())
    shot("home_videos")
    # The learner pauses the download, then takes it up again.
    click("preloadPauseButton")
    wait("la pause", lambda: "déjà téléchargées" in band())
    shot("home_paused")
    click("preloadPauseButton")
    wait("la reprise", lambda: "déjà téléchargées" not in band())
    wait("les panneaux", lambda: "images" in band() and not band().startswith("0%"), 300)
    shot("home_images")
    wait("la fin du téléchargement", lambda: find("homeScreen")["properties"].get("isPreloading") is False, 300)
    shot("home")

    # A language without special subjects.
    click("languageItem_DENDI")
    wait("DENDI", lambda: find("emptySpecialSubjectsMessage").get("visible"))
    time.sleep(1)
    shot("home_dendi")
    click("languageItem_FRANÇAIS")
    wait("FRANÇAIS", lambda: not find("emptySpecialSubjectsMessage").get("visible"))

    # The lesson in full screen, playing.
    wait("la vidéo", lambda: find("fullscreenButton").get("visible"))
    click("fullscreenButton")
    wait("le plein écran", lambda: find("fullscreenVideoPage").get("visible"))
    key("fullscreenVideoPage", "Space")
    time.sleep(0.8)  # the demo lessons last a few seconds: caught while they play
    shot("player_fullscreen")
    key("fullscreenVideoPage", "Escape")
    wait("le retour à l'accueil", lambda: not find("fullscreenVideoPage").get("visible"))
    key("videoArea", "Space")

    # The update check finds nothing newer.
    click("settingsButton")
    wait("les paramètres", lambda: find("checkForUpdatesButton").get("visible"))
    click("checkForUpdatesButton")
    wait("le message « déjà à jour »", lambda: "déjà à jour" in snack())
    shot("settings_up_to_date")
    click("settingsBackButton")
    wait("l'accueil", lambda: find("reloadSubjectsButton").get("visible"))


def windows():
    wait("l'écran de connexion", lambda: find("loginButton").get("visible"), 180)
    time.sleep(1.5)  # the entrance animation
    shot("windows_login")
    call({"cmd": "setText", "name": "usernameField", "text": "demo"})
    call({"cmd": "setText", "name": "passwordField", "text": "demo1234"})
    click("loginButton")
    wait("la fin du téléchargement", lambda: find("homeScreen")["properties"].get("isPreloading") is False, 900)
    wait("la vidéo", lambda: find("fullscreenButton").get("visible"), 120)
    time.sleep(1)
    shot("windows_home")
    key("videoArea", "Space")
    time.sleep(1.5)
    shot("windows_lesson")
    key("videoArea", "Space")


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
    # "Stockage": sizes, languages kept offline, and a verification of every file.
    click("verifyFilesButton")
    wait("la vérification", lambda: "vérifiés" in find("verifyResult").get("text", ""), 300)
    shot("settings_storage")
    click("checkForUpdatesButton")
    wait("la fenêtre de mise à jour", lambda: find("updateDialog").get("visible"))
    shot("update_dialog")


def fit(suffix):
    wait("l'écran de connexion", lambda: find("loginButton").get("visible"))
    time.sleep(1.5)  # the entrance animation
    shot("login" + suffix)
    call({"cmd": "setText", "name": "usernameField", "text": "demo"})
    call({"cmd": "setText", "name": "passwordField", "text": "demo1234"})
    click("loginButton")
    wait("la fin du téléchargement", lambda: find("homeScreen")["properties"].get("isPreloading") is False, 300)
    wait("la vidéo", lambda: find("fullscreenButton").get("enabled"))
    wait("la fin du message", lambda: not snack(), 15)
    shot("home" + suffix)


def selection():
    return find("homeScreen")["properties"].get("selection", "")


def lesson_state(number):
    return find(f"subjectCard_special_{number}")["properties"].get("lessonState")


def lesson_ready(number):
    return (find("infoTitle").get("text", "").startswith(f"Sujet {number} ")
            and find("playerView").get("visible") and not find("loadingView").get("visible")
            and find("infoTime").get("text"))


def study():
    wait("l'écran de connexion", lambda: find("loginButton").get("visible"))
    call({"cmd": "setText", "name": "usernameField", "text": "demo"})
    call({"cmd": "setText", "name": "passwordField", "text": "demo1234"})
    click("loginButton")
    wait("la fin du téléchargement", lambda: find("homeScreen")["properties"].get("isPreloading") is False, 300)
    first = int(selection().split("/")[1])
    # The first lesson watched to its end.
    wait("la première leçon", lambda: lesson_ready(first))
    key("videoArea", "Space")
    wait("la première leçon vue", lambda: lesson_state(first) == "Vu", 120)
    # The next one left part-way.
    key("videoArea", "N")
    second = int(selection().split("/")[1])
    wait("la deuxième leçon", lambda: lesson_ready(second))
    key("videoArea", "Space")
    time.sleep(1.2)
    key("videoArea", "Space")
    wait("la deuxième leçon commencée", lambda: lesson_state(second) == "En cours")
    # Away and back: it offers to resume.
    key("videoArea", "N")
    wait("la troisième leçon", lambda: lesson_ready(int(selection().split("/")[1])))
    key("videoArea", "P")
    wait("le choix de reprise", lambda: find("resumeChoice").get("visible"))
    shot("home_progress")
    key("videoArea", "F1")
    wait("l'aide des touches", lambda: find("keyHelpDialog").get("visible"))
    shot("key_help")


if __name__ == "__main__":
    if sys.argv[1] == "fit":
        fit(sys.argv[2])
    else:
        {"download": download, "refresh": refresh, "study": study, "windows": windows}[sys.argv[1]]()
