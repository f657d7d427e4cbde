"""Shared pieces of the Python benchmarks: the pinned time zone, a quiet backtest API object, the
peak resident memory, and one figure line per measurement."""
import contextlib
import datetime
import io
import os
import resource
import time

os.environ["TZ"] = "Asia/Shanghai"  # backtest windows are read in the local time zone
time.tzset()

from bexasdk2 import BacktestFinished, BexaApi, BexaAuth, BexaBacktest, BexaSim  # noqa: E402


def backtest_api(start, end, quiet=True):
    """A simulated account backtesting from `start` to `end` (ISO dates); `quiet` turns notices and
    the report off."""
    return BexaApi(BexaSim(), backtest=BexaBacktest(datetime.date.fromisoformat(start),
                                                    datetime.date.fromisoformat(end)),
                   auth=BexaAuth("bench", "bench"), disable_print=quiet)


def run_to_end(api, step):
    """Calls wait_update then step() until BacktestFinished; returns the printed report text."""
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        try:
            while True:
                api.wait_update()
                step()
        except BacktestFinished:
            pass
    return out.getvalue()


def peak_rss_mb():
    """Peak resident memory of this process, in MB."""
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


def figure(name, value, unit, note=""):
    print(f"{name:<44} {value:>14,.1f} {unit:<10} {note}", flush=True)
