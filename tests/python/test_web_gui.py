"""The web GUI of a backtest script run in a subprocess: the printed address serves the page and
"/url", the page rendered by headless Chromium shows the account's balance, a position and the
report, and SIGINT ends the serving after the backtest so that the script goes on."""
import os
import queue
import re
import signal
import subprocess
import sys
import textwrap
import threading
import time
import urllib.request

import pytest

from bexasdk2 import BexaApi
from headless_chromium import HeadlessChromium, find_chromium

FINISHED_LINE = "----------- Backtest finished, press [Ctrl + C] to exit. -----------"
SYMBOL = "DCE.m2605"

SCRIPT = textwrap.dedent("""
    import datetime
    import sys
    from bexasdk2 import BacktestFinished, BexaApi, BexaAuth, BexaBacktest, BexaSim

    api = BexaApi(BexaSim(), backtest=BexaBacktest(datetime.date(2026, 3, 2), datetime.date(2026, 3, 4)),
                  auth=BexaAuth("user", "password"), web_gui=sys.argv[1], disable_print=True)
    trade = sys.argv[2] == "trade"
    order = None
    account = None
    if trade:
        api.get_quote("%(symbol)s")
        account = api.get_account()
    try:
        while True:
            api.wait_update()
            if trade and order is None:
                order = api.insert_order("%(symbol)s", "BUY", "OPEN", 2)
    except BacktestFinished as finished:
        if hasattr(account, "balance"):
            print("balance %%.2f" %% account.balance, flush=True)
        print("caught", finished, flush=True)
""") % {"symbol": SYMBOL}


class Script:
    """A backtest script in a subprocess whose output lines are read on a thread of their own,
    so every wait for a line is bounded."""

    def __init__(self, tmp_path, web_gui, mode="plain"):
        path = tmp_path / "gui_script.py"
        path.write_text(SCRIPT)
        env = dict(os.environ, PYTHONUNBUFFERED="1", TZ="Asia/Shanghai")
        env.pop("BEXASDK2_WEB_PATH", None)  # the page shipped beside the module
        self.process = subprocess.Popen([sys.executable, str(path), web_gui, mode],
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        env=env, cwd=str(tmp_path))
        self.lines = []
        self._queue = queue.Queue()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in self.process.stdout:
            self._queue.put(raw.decode("utf-8", "replace").rstrip("\n"))
        self._queue.put(None)

    def wait_line(self, predicate, seconds=120):
        """The first line (seen so far or arriving within the time) that the predicate accepts."""
        for line in self.lines:
            if predicate(line):
                return line
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                raise AssertionError("no such line; output so far:\n" + "\n".join(self.lines))
            try:
                line = self._queue.get(timeout=left)
            except queue.Empty:
                continue
            if line is None:
                raise AssertionError("the script ended; output:\n" + "\n".join(self.lines))
            self.lines.append(line)
            if predicate(line):
                return line

    def address(self):
        line = self.wait_line(lambda l: "您可以访问" in l)
        match = re.search(r"http://127\.0\.0\.1:(\d+)", line)
        assert match, line
        return match.group(0)

    def interrupt_and_finish(self, seconds=60):
        """Sends SIGINT and waits for the script's end; returns its exit status."""
        self.process.send_signal(signal.SIGINT)
        try:
            status = self.process.wait(timeout=seconds)
        finally:
            self.kill()
        self._reader.join(timeout=10)
        while True:
            try:
                line = self._queue.get_nowait()
            except queue.Empty:
                break
            if line is not None:
                self.lines.append(line)
        return status

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=30)


@pytest.fixture
def script(tmp_path):
    started = []

    def start(web_gui="127.0.0.1:0", mode="plain"):
        started.append(Script(tmp_path, web_gui, mode))
        return started[-1]

    yield start
    for s in started:
        s.kill()


def get(url):
    with urllib.request.urlopen(url, timeout=10) as response:
        return response.status, response.read().decode("utf-8")


def test_sigint_ends_the_serving_after_the_backtest(script):
    s = script()
    address = s.address()
    s.wait_line(lambda l: l == FINISHED_LINE)
    # Serving after the backtest: the page and "/url" answer until Ctrl+C.
    status, body = get(address + "/url")
    assert status == 200 and '"ins_url": "https://' in body
    status, body = get(address + "/")
    assert status == 200 and "<title>bexasdk2</title>" in body
    assert s.interrupt_and_finish() == 0
    # No KeyboardInterrupt: the script went on and caught the end of the backtest.
    assert "caught 回测结束!" in s.lines
    assert not any("KeyboardInterrupt" in l for l in s.lines)


def test_a_taken_port_is_reported_and_the_backtest_ends_without_waiting(script):
    first = script()
    port = first.address().rsplit(":", 1)[1]
    second = script(web_gui="127.0.0.1:" + port)
    line = second.wait_line(lambda l: "ERROR" in l or "您可以访问" in l)
    assert line.startswith(" ERROR - 网页界面无法在 127.0.0.1:%s 上监听" % port), line
    second.wait_line(lambda l: l == FINISHED_LINE)
    second.process.wait(timeout=60)
    assert second.process.returncode == 0
    second.wait_line(lambda l: l == "caught 回测结束!")
    assert first.interrupt_and_finish() == 0


chromium = pytest.mark.skipif(find_chromium() is None, reason="chromium is not installed")


@chromium
def test_the_page_of_a_finished_backtest_shows_the_account_and_report(script):
    s = script()
    address = s.address()
    s.wait_line(lambda l: l == FINISHED_LINE)
    with HeadlessChromium(find_chromium()) as browser:
        browser.open(address + "/")
        dom = browser.wait_for_dom(lambda d: 'id="account-balance">10000000.00<' in d
                                   and 'id="report-start-date">2026-03-02<' in d)
    assert 'id="account-balance">10000000.00<' in dom, dom
    assert 'id="report-start-date">2026-03-02<' in dom
    assert 'id="mode">backtest<' in dom
    assert "gui_script.py" in dom
    assert s.interrupt_and_finish() == 0


@chromium
@pytest.mark.skipif(not (hasattr(BexaApi, "insert_order") and hasattr(BexaApi, "get_quote")),
                    reason="this build has no quotes or order entry")
def test_the_page_of_a_backtest_shows_its_balance_and_a_position(script):
    # The script subscribes the quote (so the backtest steps through trading time) and buys two
    # lots at market on its first step.
    s = script(mode="trade")
    address = s.address()
    s.wait_line(lambda l: l == FINISHED_LINE)
    row = '<td class="text">%s</td><td>2</td>' % SYMBOL

    def positions(dom):
        table = re.search(r'<table id="positions">.*?</table>', dom, re.S)
        return table.group(0) if table else ""

    with HeadlessChromium(find_chromium()) as browser:
        browser.open(address + "/")
        dom = browser.wait_for_dom(lambda d: row in positions(d))
    assert row in positions(dom), dom
    shown = re.search(r'id="account-balance">(-?\d+\.\d\d)<', dom)
    assert shown, dom
    assert s.interrupt_and_finish() == 0, "\n".join(s.lines)
    # The script prints the account's balance (where the Account object has it) once Ctrl+C has
    # ended the serving; nothing stepped the core in between, so the page showed that record.
    printed = [l for l in s.lines if l.startswith("balance ")]
    if printed:
        assert abs(float(shown.group(1)) - float(printed[0].split()[1])) <= 0.011
    assert "caught 回测结束!" in s.lines
