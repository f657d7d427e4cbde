"""Benchmark: a tick backtest with one one-minute K-line frame of 200 rows and of 8,000 rows, run
alternately in one process; ticks per second of each and the ratio of the long frame to the short."""
import sys
import time

from bench_common import backtest_api, figure, run_to_end

SYMBOL, START, END = "SHFE.rb2512", "2025-03-03", "2025-03-04"
SHORT_ROWS, LONG_ROWS = 200, 8000


def run(rows, start, end):
    """One backtest stepping every tick, with an is_changing on the ticks and on the K-line frame
    per step; returns ticks per second."""
    api = backtest_api(start, end)
    ticks = api.get_tick_serial(SYMBOL)
    klines = api.get_kline_serial(SYMBOL, 60, rows)
    seen = 0

    def step():
        nonlocal seen
        if api.is_changing(ticks):
            seen += 1
        api.is_changing(klines)

    began = time.perf_counter()
    run_to_end(api, step)
    seconds = time.perf_counter() - began
    api.close()
    return seen / seconds


def main():
    start, end = sys.argv[1:3] or [START, END]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    short, long = [], []
    for _ in range(rounds):  # alternated, so that both see the same machine load
        short.append(run(SHORT_ROWS, start, end))
        long.append(run(LONG_ROWS, start, end))
    best_short, best_long = max(short), max(long)
    figure(f"kline rows {SHORT_ROWS} tick backtest", best_short, "ticks/s", f"best of {rounds}")
    figure(f"kline rows {LONG_ROWS} tick backtest", best_long, "ticks/s", f"best of {rounds}")
    ratios = ", ".join(f"{l / s:.1%}" for s, l in zip(short, long))
    figure(f"kline rows {LONG_ROWS} / {SHORT_ROWS}", 100.0 * best_long / best_short, "%",
           f"per round {ratios}; goal 60 %")


if __name__ == "__main__":
    main()
