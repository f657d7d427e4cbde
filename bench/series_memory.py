"""Memory of a long backtest with a 200-row K-line series and a 200-row tick series subscribed:
prints the resident set size after the first thousand steps and as the steps go on.

Run from the repository root after building:
    PYTHONPATH=build/python .venv/bin/python bench/series_memory.py [steps]
"""
import datetime
import os
import sys
import time

os.environ["TZ"] = "Asia/Shanghai"
time.tzset()

from bexasdk2 import BacktestFinished, BexaApi, BexaAuth, BexaBacktest, BexaSim  # noqa: E402

SYMBOL = "SHFE.cu2605"


def rss_mb():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return float("nan")


def main():
    steps = int(sys.argv[1]) if len(sys.argv) > 1 else 1000000
    api = BexaApi(BexaSim(), backtest=BexaBacktest(datetime.date(2026, 3, 2),
                                                   datetime.date(2026, 6, 30)),
                  auth=BexaAuth("user", "password"), disable_print=True)
    klines = api.get_kline_serial(SYMBOL, 60, 200)
    ticks = api.get_tick_serial(SYMBOL, 200)
    start = time.time()
    base = None
    peak = 0.0
    done = 0
    try:
        for done in range(1, steps + 1):
            api.wait_update()
            if done == 1000:
                base = rss_mb()
                print(f"after {done} steps: RSS {base:.1f} MB", flush=True)
            if done >= 1000 and done % 50000 == 0:
                now = rss_mb()
                peak = max(peak, now)
                print(f"after {done} steps: RSS {now:.1f} MB ({now - base:+.1f} MB), "
                      f"bar {int(klines.id.iloc[-1])}, tick {int(ticks.id.iloc[-1])}, "
                      f"{time.time() - start:.0f} s", flush=True)
    except BacktestFinished:
        print(f"the window ended after {done} steps")
    end = rss_mb()
    print(f"steps {done}: RSS {end:.1f} MB, {end - base:+.1f} MB since step 1000, "
          f"peak {max(peak, end):.1f} MB, {time.time() - start:.0f} s")
    api.close()


if __name__ == "__main__":
    main()
