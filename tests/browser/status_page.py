#!/usr/bin/python3
"""The status page in headless Chromium against the running program, the platform stand-in and a
seeded SQLite plant: it loads without a console error, its backlog matches the database, a click
pushes a batch and the backlog shown drops, and a refusing platform shows the stuck warning in red.
Keeps a screenshot. Run by CTest; Debian's chromium, chromium-driver and python3-selenium."""

import argparse
import json
import os
import re
import shutil
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

parser = argparse.ArgumentParser()
for name in ("program", "sim", "seed", "www", "out"):
    parser.add_argument("--" + name, required=True)
parser.add_argument("--platform-port", type=int, default=8125)
args = parser.parse_args()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, seconds=10):
    end = time.time() + seconds
    while time.time() < end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return
        except OSError:
            time.sleep(0.05)
    sys.exit("nothing listens on port %d" % port)


def wait_for(what, check, seconds=20):
    end = time.time() + seconds
    while time.time() < end:
        value = check()
        if value:
            return value
        time.sleep(0.2)
    sys.exit("FAILED: " + what)


folder = tempfile.mkdtemp(prefix="vestrel-browser-")
processes = []
driver = None
try:
    seeded = subprocess.run([args.seed, "--rows", "300", os.path.join(folder, "plant.db")], check=True,
                            capture_output=True, text=True).stdout
    # "<file>: N registered projects, P pot records due, T tests due, S samples"
    pots_due = int(seeded.split(" pot records due")[0].split()[-1])
    tests_due = int(seeded.split(" tests due")[0].split()[-1])
    shutil.copy(args.program, folder)
    shutil.copytree(args.www, os.path.join(folder, "www"))
    port = free_port()
    with open(os.path.join(folder, "VestrelAutoService.cfg"), "w", newline="") as cfg:
        cfg.write("[Database]\r\nDriver=SQLite3\r\nDbName=plant.db\r\n[Service]\r\nAPIPort=%d\r\n"
                  "loginId=plant01\r\npassWord=secret\r\nBindAddress=127.0.0.1\r\nHeartbeatFirstMs=300\r\n" % port)
    processes.append(subprocess.Popen([args.sim, "--port", str(args.platform_port)], stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL))
    wait_port(args.platform_port)
    env = dict(os.environ, XDG_RUNTIME_DIR=folder)
    processes.append(subprocess.Popen([os.path.join(folder, os.path.basename(args.program))], cwd=folder, env=env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    wait_port(port)
    base = "http://127.0.0.1:%d" % port

    def health():
        try:
            with urllib.request.urlopen(base + "/system/health", timeout=5) as answer:
                return json.load(answer)
        except urllib.error.HTTPError as error:
            return json.load(error)

    # The first heartbeat logs in and opens the gate: the page then loads a healthy state.
    wait_for("the service becomes healthy", lambda: health()["healthy"])

    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=900,1100", "--lang=zh-CN"):
        options.add_argument(flag)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.get(base + "/")

    # The page redraws its table at every refresh: elements are read and clicked in one script
    # each, never kept across a redraw.
    def due_shown(kind):
        return driver.execute_script(
            "const c = document.querySelector('tr[data-kind=\"' + arguments[0] + '\"] td.due');"
            "return c ? c.textContent : null;", kind)

    def click_push(kind):
        driver.execute_script(
            "document.querySelector('tr[data-kind=\"' + arguments[0] + '\"] button').click();", kind)

    wait_for("the page shows the backlog", lambda: due_shown("SynProductionInfo") not in (None, "未知"))
    severe = [e for e in driver.get_log("browser") if e["level"] == "SEVERE"]
    if severe:
        sys.exit("FAILED: console errors: %s" % severe)
    # Without "[Schedule]" the service pushes nothing on its own, and the page says so per kind.
    next_run = driver.execute_script(
        "return [...document.querySelectorAll('#pushes td.next')].map(c => c.textContent);")
    if next_run != ["未启用自动上报"] * 3:
        sys.exit("FAILED: the next run column reads %r" % next_run)
    if driver.find_element(By.ID, "overall").text != "正常":
        sys.exit("FAILED: the page does not say 正常")
    if due_shown("SynProductionInfo") != str(pots_due) or due_shown("SynCheckData") != str(tests_due):
        sys.exit("FAILED: backlog shown %s/%s, database %d/%d" % (due_shown("SynProductionInfo"),
                                                                   due_shown("SynCheckData"), pots_due, tests_due))

    def marked_pots():
        with sqlite3.connect(os.path.join(folder, "plant.db")) as db:
            return db.execute("SELECT count(*) FROM ciGongKongJL WHERE GKJL_ISVESTRELUP=1").fetchone()[0]

    before = marked_pots()
    click_push("SynProductionInfo")
    wait_for("the backlog shown drops by one batch", lambda: due_shown("SynProductionInfo") == str(pots_due - 50))
    if marked_pots() != before + 50:
        sys.exit("FAILED: %d pot records marked by the click, not 50" % (marked_pots() - before))

    # The journal section shows the batch with the platform's answer; a search by one of its pots
    # finds it, and the shown batches export as a CSV Excel opens.
    def journal_rows():
        return driver.execute_script(
            "return [...document.querySelectorAll('#journal tbody tr')].map(r => [...r.cells].map(c => c.textContent));")
    rows = wait_for("the journal shows the pushed batch", lambda: [r for r in journal_rows() if r[2] == "50"])
    if not rows[0][3].startswith("成功") or rows[0][4] != "50":
        sys.exit("FAILED: the journal shows %r" % rows[0])
    pot = driver.execute_script("return document.querySelector('#journal tbody tr td:nth-child(4)').title")
    pot = pot.split("：", 1)[1].split("，")[0]
    driver.execute_script("document.getElementById('journalKey').value = arguments[0];"
                          "document.querySelector('#journalForm button[type=submit]').click();", pot)
    wait_for("the search finds one batch", lambda: len(journal_rows()) == 1)
    exported = driver.execute_async_script(
        "const done = arguments[arguments.length - 1]; const make = URL.createObjectURL;"
        "URL.createObjectURL = blob => {"
        "  Promise.all([blob.slice(0, 3).arrayBuffer(), blob.text()])"
        "    .then(([bom, text]) => done([[...new Uint8Array(bom)], text]));"
        "  return make.call(URL, blob); };"
        "document.getElementById('journalCsv').click();")
    bom, exported = exported
    if bom != [0xEF, 0xBB, 0xBF] or not exported.startswith("时间,类型,批次,行数,键,平台答复,已标记,耗时毫秒\r\n") \
            or pot not in exported:
        sys.exit("FAILED: the journal's CSV reads %r (first bytes %r)" % (exported[:300], bom))

    if driver.find_element(By.ID, "platform").text != "http://127.0.0.1:%d" % args.platform_port:
        sys.exit("FAILED: the page shows the platform address %r" % driver.find_element(By.ID, "platform").text)

    # A page of another origin, opened in the same browser, tries what a stranger's page would: a
    # login under a foreign account and three pushes, as form posts that need no preflight. The
    # program refuses each with 403: nothing is marked, the gate stays open.
    evil_port = free_port()
    evil_dir = os.path.join(folder, "evil")
    os.makedirs(evil_dir)
    with open(os.path.join(evil_dir, "index.html"), "w") as page:
        page.write("""<!DOCTYPE html><title>waiting</title><script>
const api = '%s';
const post = (path, body) => fetch(api + path, {method: 'POST', mode: 'no-cors', body: new URLSearchParams(body)});
(async () => {
  await post('/GetToken', 'loginId=stranger&passWord=wrong').catch(() => {});
  for (let i = 0; i < 3; i++) await post('/SynProductionInfo', '').catch(() => {});
  document.title = 'done';
})();
</script>""" % base)
    processes.append(subprocess.Popen([sys.executable, "-m", "http.server", str(evil_port), "--bind", "127.0.0.1",
                                       "--directory", evil_dir], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    wait_port(evil_port)
    before = marked_pots()
    driver.get("http://127.0.0.1:%d/" % evil_port)
    wait_for("the other origin's page has made its calls", lambda: driver.title == "done")
    log_path = os.path.join(folder, "logs", "VestrelAutoService.00.dmvcframework.log")
    refusal = "403 Forbidden: origin http://127.0.0.1:%d is neither" % evil_port
    wait_for("four refusals in the log", lambda: open(log_path, encoding="utf-8", errors="replace").read()
             .count(refusal) == 4)
    if marked_pots() != before:
        sys.exit("FAILED: a page of another origin had %d rows marked" % (marked_pots() - before))
    if not health()["gateOpen"]:
        sys.exit("FAILED: a page of another origin closed the gate")
    driver.get(base + "/")
    wait_for("the page shows the backlog again", lambda: due_shown("SynProductionInfo") not in (None, "未知"))

    # A platform that refuses every check report: three clicks make the queue stuck.
    urllib.request.urlopen("http://127.0.0.1:%d/sim/misbehave?op=SynCheckData&mode=result1&count=-1"
                           % args.platform_port).read()
    for _ in range(3):
        click_push("SynCheckData")
        time.sleep(0.5)
    stuck = wait_for("the stuck warning", lambda: driver.find_element(By.ID, "stuck").is_displayed()
                     and driver.find_element(By.ID, "stuck"))
    if "数据校验失败" not in stuck.text or "检查报告" not in stuck.text:
        sys.exit("FAILED: the stuck warning says %r" % stuck.text)
    if stuck.value_of_css_property("color") not in ("rgba(198, 40, 40, 1)", "rgb(198, 40, 40)"):
        sys.exit("FAILED: the stuck warning is %s, not red" % stuck.value_of_css_property("color"))
    # The last failure in the plant's words, the platform's Msg as it came, no English.
    failure = driver.execute_script(
        "return document.querySelector('tr[data-kind=\"SynCheckData\"] td.fail').textContent")
    if "平台拒收：数据校验失败" not in failure or re.search("[A-Za-z]", failure):
        sys.exit("FAILED: the last failure reads %r" % failure)
    # The platform now refuses only the stuck batch's first report: the next click sends the batch
    # in parts, the rest is taken and that report is parked with the platform's reason; released
    # by its button, it leaves the list and the release is journaled.
    def parked_rows():
        return driver.execute_script(
            "return [...document.querySelectorAll('#parked tbody tr')].map(r => [...r.cells].map(c => c.textContent));")
    stuck_row = [p for p in health()["pushes"] if p["kind"] == "SynCheckData"][0]["stuckRow"]
    with sqlite3.connect(os.path.join(folder, "plant.db")) as db:
        block = db.execute("SELECT TSK_BH FROM CPPressure WHERE TSK_ID=?", (stuck_row,)).fetchone()[0]
    sim = "http://127.0.0.1:%d/sim/" % args.platform_port
    urllib.request.urlopen(sim + "reset").read()
    urllib.request.urlopen(sim + "poison?op=SynCheckData&match=" + urllib.parse.quote("TestBlockNum=" + block)).read()
    click_push("SynCheckData")
    rows = wait_for("the parked report", lambda: len(parked_rows()) == 1 and parked_rows())
    if (rows[0][0] != "检查报告" or rows[0][1] != stuck_row or not rows[0][3].startswith("第1条数据校验失败")
            or rows[0][4] != "重新上报"):
        sys.exit("FAILED: the parked row reads %r" % rows[0])
    urllib.request.urlopen(sim + "unpoison").read()
    driver.execute_script("document.querySelector('#parked tbody tr button').click();")
    wait_for("the released row gone", lambda: len(parked_rows()) == 0)
    note = driver.find_element(By.ID, "releaseResult").text
    if not note.startswith("已放行 " + stuck_row):
        sys.exit("FAILED: the release says %r" % note)
    wait_for("the release in the journal", lambda: [r for r in journal_rows() if r[3].startswith("已放行：released by the local API")])

    # The settings card says when the settings running were taken; a file saved with a mistake is
    # rejected, and the banner says so with the reason while the service runs on as it was.
    wait_for("the settings card", lambda: driver.find_element(By.ID, "settings").text.startswith("设置生效于 "))
    with open(os.path.join(folder, "VestrelAutoService.cfg"), "a", newline="") as cfg:
        cfg.write("[Schedule]\r\nEverySeconds=soon\r\n")
    try:
        urllib.request.urlopen(urllib.request.Request(base + "/system/reload", data=b"", method="POST"), timeout=10)
        sys.exit("FAILED: a file with a mistake was taken")
    except urllib.error.HTTPError as error:
        if error.code != 409 or json.load(error)["result"] != "rejected":
            sys.exit("FAILED: the reload of a bad file answered %d" % error.code)
    banner = wait_for("the rejected file in the banner", lambda: driver.execute_script(
        "const b = document.querySelector('#alerts .settings-rejected'); return b && !b.closest('[hidden]') && b.textContent;"))
    if not banner.startswith("配置文件修改后有误，未生效") or "[Schedule] EverySeconds" not in banner:
        sys.exit("FAILED: the banner reads %r" % banner)
    os.makedirs(args.out, exist_ok=True)
    shot = os.path.join(args.out, "status-page.png")
    driver.save_screenshot(shot)
    print("status page OK: backlog %d/%d matched, a click marked 50 rows and is in the journal, stuck warning shown, "
          "a rejected configuration file in the banner; screenshot %s"
          % (pots_due, tests_due, shot))
finally:
    if driver:
        driver.quit()
    for process in reversed(processes):
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
    shutil.rmtree(folder, ignore_errors=True)
