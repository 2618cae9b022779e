"""The client of the program's automation socket, shared by scripts/screenshot_driver.py and
tests/accessibility_tree.py: one JSON command a line, one JSON answer a line.

A program under Wine listens on a named pipe instead: `relay` is then the command that carries
one command to it (VIRELO_AUTOMATION_RELAY), given the pipe's name as its last argument.
"""
import json
import socket
import subprocess
import time


def call(address, command, relay=None):
    """Sends `command` (a dict) to the program listening at `address` and returns its answer.
    Waits up to 30 s for the socket to accept (the program may still be starting)."""
    if relay:
        done = subprocess.run(relay.split() + [address], input=json.dumps(command) + "\n",
                              capture_output=True, text=True, timeout=60)
        if done.returncode != 0:
            raise OSError(done.stderr.strip())
        return json.loads(done.stdout)
    deadline = time.time() + 30
    while True:
        try:
            connection = socket.socket(socket.AF_UNIX)
            connection.connect(address)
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


def wait_until(condition, seconds=120, interval=0.1):
    """Polls `condition` until it is true (True) or `seconds` pass (False). A condition that
    raises OSError, ValueError or KeyError (the program not answering yet, a control not
    there yet) counts as false."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        try:
            if condition():
                return True
        except (OSError, ValueError, KeyError):
            pass
        time.sleep(interval)
    return False
