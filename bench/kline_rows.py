"""Benchmark: a tick backtest with one one-minute K-line frame of 200 rows and of 8,000 rows, run
alternately in one process; ticks per second of each and the ratio of the long frame to the short.
Two loops: is_changing on the ticks per step (the tick loop with a K-line subscribed), and the same
with an is_changing on the whole K-line frame too."""
import sys
import time

from bench_common import backtest_api, figure, run_to_end

SYMBOL, START, END = "SHFE.rb2512", "2025-03-03", "2025-03-04"
SHORT_ROWS, LONG_ROWS = 200, 8000


def run(rows, start, end, ask_frame):
    """One backtest stepping every tick, with an is_changing on the ticks per step, and on the
    K-line frame when `ask_frame`; returns ticks per second."""
    api = backtest_api(start, end)
    ticks = api.get_tick_serial(SYMBOL)
    klines = api.get_kline_serial(SYMBOL, 60, rows)
    seen = 0

    def step():
        nonlocal seen
        if api.is_changing(ticks):
            seen += 1
        if ask_frame:
            api.is_changing(klines)

    began = time.perf_counter()
    run_to_end(api, step)
    seconds = time.perf_counter() - began
    api.close()
    return seen / seconds


def main():
    start, end = sys.argv[1:3] or [START, END]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    for ask_frame, loop in ((False, "ticks asked"), (True, "ticks and frame asked")):
        short, long = [], []
        for _ in range(rounds):  # alternated, so that both see the same machine load
            short.append(run(SHORT_ROWS, start, end, ask_frame))
            long.append(run(LONG_ROWS, start, end, ask_frame))
        best_short, best_long = max(short), max(long)
        figure(f"kline rows {SHORT_ROWS}, {loop}", best_short, "ticks/s", f"best of {rounds}")
        figure(f"kline rows {LONG_ROWS}, {loop}", best_long, "ticks/s", f"best of {rounds}")
        ratios = ", ".join(f"{l / s:.1%}" for s, l in zip(short, long))
        figure(f"kline rows {LONG_ROWS} / {SHORT_ROWS}, {loop}", 100.0 * best_long / best_short,
               "%", f"per round {ratios}; goal 60 %")


if __name__ == "__main__":
    main()
