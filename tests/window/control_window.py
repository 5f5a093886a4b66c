#!/usr/bin/env python3
"""The control window under Wine, on the test run's Xvfb display, driven as an operator drives it.

xdotool clicks the real buttons (X events through Wine into the window); window-probe.exe, run
beside the program under Wine, reads what the window shows (caption, button positions, which
buttons are enabled, dialogs); the local API is asked from Linux. Steps:
  the window opens stopped (开始 enabled, 停止 disabled) at the form's layout; a screenshot;
  开始 with the API's port held by another program shows the error dialog and stays stopped;
  开始 opens the local API, the heartbeat ticks while the window is idle, 停止 closes the API
  (the heartbeat goes on), 开始 opens it again, 停止;
  two quick clicks on 开始 start it once;
  closing the window (Alt+F4) ends the process with exit code 0 and "DoStop OK" as the last line.
With --scales (the package round, on a 1366x768 screen, alone in its Wine prefix): at 125 % and
150 % the whole window, caption and both buttons, stays on the screen; a screenshot of each.
"""
import argparse
import os
import shutil
import socket
import subprocess
import sys
import time
import urllib.error
import urllib.request

CAPTION = "Corvane软件上传Vestrel上报服务SynOnLine"
START, STOP = "开始", "停止"


def fail(message):
    raise AssertionError(message)


def wait_until(check, limit, what):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        value = check()
        if value:
            return value
        time.sleep(0.1)
    fail("timed out after %.0f s waiting for %s" % (limit, what))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Round:
    def __init__(self, args):
        self.args = args
        self.display = os.environ.get("VESTREL_WINE_DISPLAY", "")
        if not self.display:
            fail("the window needs a display: scripts/test.sh runs the Windows tests on an Xvfb display "
                 "(VESTREL_WINE_DISPLAY)")
        self.work = args.work
        self.port = free_port()
        self.program = None
        self.sim = None

    def wine(self, *command, **kwargs):
        return subprocess.run([self.args.wine_run, *command], capture_output=True, timeout=60, **kwargs)

    def xdotool(self, *command):
        result = subprocess.run(["xdotool", *command], capture_output=True, text=True, timeout=30,
                                env=dict(os.environ, DISPLAY=self.display))
        if result.returncode != 0:
            fail("xdotool %s: %s" % (" ".join(command), result.stderr))
        return result.stdout

    # What the window shows: {"window": (caption, x, y, w, h), "buttons": {text: (enabled, x, y, w, h)},
    # "dialogs": [(caption, text)]}, or None while there is no window.
    def probe(self, dismiss=False):
        result = self.wine(self.args.probe, *(["--dismiss"] if dismiss else []))
        if result.returncode != 0:
            return None
        seen = {"buttons": {}, "dialogs": []}
        for line in result.stdout.decode("utf-8").splitlines():
            fields = line.split("\t")
            if fields[0] == "window":
                seen["window"] = (fields[1], *map(int, fields[2:6]))
            elif fields[0] == "button":
                seen["buttons"][fields[1]] = (fields[2] == "1", *map(int, fields[3:7]))
            elif fields[0] == "dialog":
                seen["dialogs"].append((fields[1], fields[2]))
        return seen

    def buttons(self):
        seen = self.probe()
        return {text: state[0] for text, state in seen["buttons"].items()}

    def wait_buttons(self, start, stop, what):
        wait_until(lambda: self.buttons() == {START: start, STOP: stop}, 10, what)

    def click(self, text, repeat=1):
        _, x, y, w, h = self.probe()["buttons"][text]
        self.xdotool("mousemove", str(x + w // 2), str(y + h // 2), "click", "--repeat", str(repeat),
                     "--delay", "30", "1")

    def log(self):
        path = os.path.join(self.work, "logs", "VestrelAutoService.00.dmvcframework.log")
        try:
            with open(path, "rb") as f:
                return f.read().decode("gbk", errors="replace")
        except FileNotFoundError:
            return ""

    def count(self, text):
        return self.log().count(text)

    def api_answers(self):
        try:
            urllib.request.urlopen("http://127.0.0.1:%d/system/health" % self.port, timeout=3)
            return True
        except urllib.error.HTTPError:
            return True  # an answer all the same (503 while something is unhealthy)
        except (urllib.error.URLError, ConnectionError, socket.timeout):
            return False

    def prepare(self):
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        program_dir = os.path.dirname(self.args.program)
        shutil.copy(self.args.program, self.work)
        if os.path.isdir(os.path.join(program_dir, "www")):
            shutil.copytree(os.path.join(program_dir, "www"), os.path.join(self.work, "www"))
        db = os.path.join(self.work, "plant.db")
        seeded = self.wine(self.args.seed, "--rows", "20", db)
        if seeded.returncode != 0:
            fail("plant-seed failed: %s" % seeded.stderr.decode(errors="replace"))
        with open(os.path.join(self.work, "VestrelAutoService.cfg"), "wb") as f:
            f.write(("[Database]\r\nDriver=SQLite3\r\nDbName=%s\r\n[Service]\r\nAPIPort=%d\r\n"
                     "loginId=plant01\r\npassWord=secret\r\nBindAddress=127.0.0.1\r\n"
                     "HeartbeatFirstMs=300\r\nHeartbeatEveryMs=1000\r\n" % (db, self.port)).encode("ascii"))
        # Wine draws the title bar itself (no window manager runs): the caption is in the screenshot.
        self.wine("reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Decorated", "/d", "N", "/f")

    def start(self):
        self.sim = subprocess.Popen([self.args.wine_run, self.args.sim, "--port", "8125"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        exe = os.path.join(self.work, os.path.basename(self.args.program))
        self.program = subprocess.Popen([self.args.wine_run, exe], cwd=self.work,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)

    def stop(self):
        for process in (self.program, self.sim):
            if process and process.poll() is None:
                process.kill()
                process.wait()

    def run(self):
        self.prepare()
        began = time.monotonic()
        self.start()
        seen = wait_until(self.probe, 30, "the control window")

        # Created: caption, the form's size and layout (96 DPI on Xvfb), stopped.
        caption, x, y, width, height = seen["window"]
        if caption != CAPTION:
            fail("caption %r" % caption)
        if (width, height) != (800, 600):
            fail("client area %dx%d, not 800x600" % (width, height))
        start, stop = seen["buttons"][START], seen["buttons"][STOP]
        if start[0] is not True or stop[0] is not False:
            fail("after creation: start enabled %s, stop enabled %s" % (start[0], stop[0]))
        if start[3:] != (169, 54) or stop[3:] != (177, 54):
            fail("button sizes %s and %s" % (start[3:], stop[3:]))
        if stop[1] - start[1] != 528 - 112 or stop[2] != start[2]:
            fail("buttons not at the form's places: %s, %s" % (start[1:3], stop[1:3]))
        if self.api_answers():
            fail("the local API answers before Start")
        os.makedirs(self.args.artifacts, exist_ok=True)
        shot = os.path.join(self.args.artifacts, "control-window.png")
        window_id = self.xdotool("search", "--name", CAPTION).split()[0]
        subprocess.run(["import", "-window", window_id, shot], check=True, timeout=30,
                       env=dict(os.environ, DISPLAY=self.display))

        # Start with the port held by another program: the error dialog, and still stopped.
        with socket.socket() as holder:
            holder.bind(("127.0.0.1", self.port))
            holder.listen()
            self.click(START)
            dialogs = wait_until(lambda: self.probe()["dialogs"], 10, "the error dialog")
            if dialogs[0][0] != CAPTION or "Could not bind socket" not in dialogs[0][1]:
                fail("error dialog %r" % (dialogs,))
            self.probe(dismiss=True)
            wait_until(lambda: not self.probe()["dialogs"], 10, "the dialog to go")
        self.wait_buttons(True, False, "stopped after the failed start")

        # Start, beats while idle, Stop (beats go on), Start again, Stop.
        self.click(START)
        self.wait_buttons(False, True, "started")
        wait_until(self.api_answers, 10, "the local API to answer after Start")
        beats = self.count("SynOnLine OK")
        wait_until(lambda: self.count("SynOnLine OK") >= beats + 2, 15, "heartbeats while idle")
        self.click(STOP)
        self.wait_buttons(True, False, "stopped")
        if self.api_answers():
            fail("the local API answers after Stop")
        beats = self.count("SynOnLine OK")
        wait_until(lambda: self.count("SynOnLine OK") >= beats + 2, 15, "heartbeats after Stop")
        self.click(START)
        self.wait_buttons(False, True, "started again")
        wait_until(self.api_answers, 10, "the local API to answer after the second Start")
        self.click(STOP)
        self.wait_buttons(True, False, "stopped again")

        # Two quick clicks start it once.
        starts = self.count("DoStart OK")
        self.click(START, repeat=2)
        self.wait_buttons(False, True, "started by the double click")
        time.sleep(1)
        if self.count("DoStart OK") != starts + 1:
            fail("two quick clicks started %d times" % (self.count("DoStart OK") - starts))
        if self.probe()["dialogs"]:
            fail("a dialog after the double click: %r" % (self.probe()["dialogs"],))
        wait_until(self.api_answers, 10, "the local API after the double click")

        # Closing the window stops the local API and ends the process.
        self.xdotool("windowfocus", "--sync", window_id)
        self.xdotool("key", "alt+F4")
        try:
            code = self.program.wait(timeout=20)
        except subprocess.TimeoutExpired:
            fail("the process did not end after the window was closed")
        if code != 0:
            fail("exit code %d" % code)
        lines = [line for line in self.log().splitlines() if line.strip()]
        if not lines or "DoStop OK" not in lines[-1]:
            fail("last log line %r" % (lines[-1:] or "none"))
        if self.api_answers():
            fail("the local API answers after the window closed")
        print("window round passed in %.1f s; screenshot %s" % (time.monotonic() - began, shot))

    def set_dpi(self, dpi):
        for key in ("HKCU\\Control Panel\\Desktop", "HKCC\\Software\\Fonts"):
            self.wine("reg", "add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi), "/f")

    def scale_rounds(self):
        screen_w, screen_h = map(int, self.xdotool("getdisplaygeometry").split())
        try:
            for dpi in (120, 144):
                self.set_dpi(dpi)
                exe = os.path.join(self.work, os.path.basename(self.args.program))
                self.program = subprocess.Popen([self.args.wine_run, exe], cwd=self.work,
                                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                                stdin=subprocess.DEVNULL)
                seen = wait_until(lambda: (lambda s: s if s and "window" in s else None)(self.probe()), 30,
                                  "the control window at %d dpi" % dpi)
                _, x, y, w, h = seen["window"]
                percent = dpi * 100 // 96
                # Larger than at 96 dpi, yet the caption bar above the client and the client itself on the screen.
                if w <= 800 or h <= 600:
                    fail("at %d %% the client area is %dx%d: not scaled" % (percent, w, h))
                if x < 0 or y < 0 or x + w > screen_w or y + h > screen_h:
                    fail("at %d %% the client area (%dx%d at %d,%d) leaves the %dx%d screen"
                         % (percent, w, h, x, y, screen_w, screen_h))
                # The whole window, its caption bar (drawn by Wine into the X window) included.
                window_id = self.xdotool("search", "--name", CAPTION).split()[0]
                geometry = dict(line.split("=") for line in
                                self.xdotool("getwindowgeometry", "--shell", window_id).split())
                ox, oy, ow, oh = (int(geometry[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
                if ox < 0 or oy < 0 or ox + ow > screen_w or oy + oh > screen_h or oy >= y:
                    fail("at %d %% the window (%dx%d at %d,%d) leaves the %dx%d screen or has no caption bar"
                         % (percent, ow, oh, ox, oy, screen_w, screen_h))
                for text in (START, STOP):
                    _, bx, by, bw, bh = seen["buttons"][text]
                    if bx < x or by < y or bx + bw > x + w or by + bh > y + h:
                        fail("at %d %% the button %s (%d,%d %dx%d) is not inside the window" % (percent, text, bx, by, bw, bh))
                shot = os.path.join(self.args.artifacts, "control-window-%d.png" % percent)
                subprocess.run(["import", "-window", window_id, shot], check=True, timeout=30,
                               env=dict(os.environ, DISPLAY=self.display))
                self.xdotool("windowfocus", "--sync", window_id)
                self.xdotool("key", "alt+F4")
                try:
                    self.program.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    fail("the process did not end after the window at %d %% was closed" % percent)
                print("window at %d %%: client %dx%d at %d,%d on %dx%d; screenshot %s"
                      % (percent, w, h, x, y, screen_w, screen_h, shot))
        finally:
            self.set_dpi(96)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for name in ("program", "probe", "seed", "sim", "wine-run", "work", "artifacts"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--scales", action="store_true", help="also the rounds at 125 %% and 150 %%")
    args = parser.parse_args()
    round_ = Round(args)
    try:
        round_.run()
        if args.scales:
            round_.scale_rounds()
    except AssertionError as e:
        print("FAILED: %s" % e, file=sys.stderr)
        print("--- program log:\n" + round_.log()[-4000:], file=sys.stderr)
        return 1
    finally:
        round_.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
