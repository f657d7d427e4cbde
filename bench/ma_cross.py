"""Benchmark: one year of one-minute bars on one symbol, one moving-average cross written for our API
and for backtrader, fed the same bars (ours exported to it); bars per second of each and the ratio."""
import sys
import time

import numpy as np
import pandas as pd

from bench_common import backtest_api, figure, run_to_end
from bexasdk2 import TargetPosTask

# The longest window one rebar month trades in the simulated market: listed to expiry.
SYMBOL, START, END = "SHFE.rb2512", "2024-12-17", "2025-12-12"
SHORT, LONG = 5, 20
COLUMNS = ["datetime", "open", "high", "low", "close", "volume"]


def export_bars(start, end):
    """The window's one-minute bars of SYMBOL as a DataFrame, each bar taken once it is finished."""
    api = backtest_api(start, end)
    klines = api.get_kline_serial(SYMBOL, 60, data_length=2)
    rows = [np.asarray(klines[column]) for column in COLUMNS]
    bars = []

    def step():
        if api.is_changing(klines, "datetime"):
            bars.append(tuple(column[-2] for column in rows))

    run_to_end(api, step)
    bars.append(tuple(column[-1] for column in rows))
    api.close()
    frame = pd.DataFrame(bars[1:], columns=COLUMNS)  # the first row predates the window
    frame.index = pd.to_datetime(frame.pop("datetime"), unit="ns")
    return frame


def run_ours(start, end):
    """Our moving-average cross; returns (seconds, bars seen, report text)."""
    api = backtest_api(start, end, quiet=False)  # the report is part of the run
    klines = api.get_kline_serial(SYMBOL, 60, data_length=LONG + 1)
    close = np.asarray(klines["close"])  # a view of the series' buffer, refreshed in place
    target = TargetPosTask(api, SYMBOL)
    bars = 0

    def step():
        nonlocal bars
        if api.is_changing(klines, "datetime"):  # a new bar: the one before it is finished
            bars += 1
            done = close[:-1]
            target.set_target_volume(1 if done[-SHORT:].mean() > done.mean() else -1)

    began = time.perf_counter()
    report = run_to_end(api, step)
    return time.perf_counter() - began, bars, report


def run_backtrader(frame):
    """The same cross in backtrader over the exported bars; returns (seconds, orders sent)."""
    import backtrader as bt

    class MaCross(bt.Strategy):
        def __init__(self):
            self.fast = bt.indicators.SMA(self.data.close, period=SHORT)
            self.slow = bt.indicators.SMA(self.data.close, period=LONG)
            self.orders = 0

        def next(self):
            want = 1 if self.fast[0] > self.slow[0] else -1
            if self.position.size != want:
                self.orders += 1
                self.order_target_size(target=want)

    began = time.perf_counter()
    cerebro = bt.Cerebro(stdstats=False)
    cerebro.adddata(bt.feeds.PandasData(dataname=frame))
    cerebro.addstrategy(MaCross)
    cerebro.broker.setcash(10_000_000)
    strategy = cerebro.run()[0]
    return time.perf_counter() - began, strategy.orders


def main():
    start, end = sys.argv[1:3] or [START, END]
    frame = export_bars(start, end)
    ours_seconds, ours_bars, report = run_ours(start, end)
    peer_seconds, peer_orders = run_backtrader(frame)
    ours_rate, peer_rate = ours_bars / ours_seconds, len(frame) / peer_seconds
    trades = report.count("合约: " + SYMBOL)
    figure("ma-cross bars, ours", ours_bars, "bars", f"{start} to {end}, {SYMBOL}")
    figure("ma-cross ours", ours_rate, "bars/s", f"{ours_seconds:.2f} s, {trades} fills")
    figure("ma-cross backtrader 1.9.78.123", peer_rate, "bars/s",
           f"{peer_seconds:.2f} s over {len(frame)} bars, {peer_orders} orders")
    figure("ma-cross ratio ours/backtrader", ours_rate / peer_rate, "x", "goal >= 10")


if __name__ == "__main__":
    main()
