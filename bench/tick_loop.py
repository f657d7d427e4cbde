"""Benchmark: a tick backtest driven by a Python loop that calls wait_update and one is_changing per
step on the tick series; ticks per second."""
import sys
import time

from bench_common import backtest_api, figure, run_to_end

SYMBOL, START, END = "SHFE.rb2512", "2025-03-03", "2025-03-07"


def main():
    start, end = sys.argv[1:3] or [START, END]
    api = backtest_api(start, end)
    ticks = api.get_tick_serial(SYMBOL)
    seen = 0

    def step():
        nonlocal seen
        if api.is_changing(ticks):
            seen += 1

    began = time.perf_counter()
    run_to_end(api, step)
    seconds = time.perf_counter() - began
    figure("tick loop ticks", seen, "ticks", f"{start} to {end}, {SYMBOL}")
    figure("tick loop wait_update + is_changing", seen / seconds, "ticks/s",
           f"{seconds:.2f} s, goal 250,000")


if __name__ == "__main__":
    main()
