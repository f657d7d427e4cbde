"""Benchmark: peak resident memory of a one-year backtest over one-minute K-line series of ten main
contracts (the process's peak, so run it in a process of its own)."""
import sys
import time

from bench_common import backtest_api, figure, peak_rss_mb, run_to_end

SYMBOLS = ["KQ.m@SHFE.rb", "KQ.m@SHFE.cu", "KQ.m@SHFE.al", "KQ.m@SHFE.au", "KQ.m@DCE.m",
           "KQ.m@DCE.i", "KQ.m@DCE.c", "KQ.m@CZCE.MA", "KQ.m@CZCE.TA", "KQ.m@CFFEX.IF"]
START, END = "2025-01-01", "2025-12-31"


def main():
    start, end = sys.argv[1:3] or [START, END]
    before = peak_rss_mb()
    api = backtest_api(start, end)
    series = [api.get_kline_serial(symbol, 60) for symbol in SYMBOLS]
    steps = 0

    def step():
        nonlocal steps
        steps += 1

    began = time.perf_counter()
    run_to_end(api, step)
    seconds = time.perf_counter() - began
    rows = sum(len(frame) for frame in series)
    figure("memory ten symbols, peak RSS", peak_rss_mb(), "MB",
           f"{start} to {end}, {steps} steps in {seconds:.1f} s, {rows} rows held; "
           f"{before:.0f} MB before the API object; goal <= 200")


if __name__ == "__main__":
    main()
