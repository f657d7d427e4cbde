"""Demo strategy: a moving-average cross on the rebar main contract, backtested over three weeks of
one-minute bars on the simulated account; the window's end prints the performance report."""
import datetime
import sys

from bexasdk2 import BacktestFinished, BexaApi, BexaAuth, BexaBacktest, BexaSim, TargetPosTask

SHORT, LONG = 5, 20  # moving-average lengths, in one-minute bars

# The window may be given as two ISO dates: python examples/demo.py 2026-03-02 2026-03-04
start, end = datetime.date(2026, 3, 2), datetime.date(2026, 3, 20)
if len(sys.argv) == 3:
    start, end = [datetime.date.fromisoformat(day) for day in sys.argv[1:]]

api = BexaApi(BexaSim(), backtest=BexaBacktest(start, end), auth=BexaAuth("demo", "demo"))
main = api.get_quote("KQ.m@SHFE.rb")  # the main contract follows the most traded month
symbol = main.underlying_symbol  # orders go to that month itself
klines = api.get_kline_serial(symbol, 60, data_length=LONG + 1)
target = TargetPosTask(api, symbol)  # turns a wanted position into orders

try:
    while True:
        api.wait_update()
        if api.is_changing(klines.iloc[-1], "datetime"):  # a new bar opened: the last one is done
            closes = klines.close.iloc[:-1]
            fast, slow = closes.iloc[-SHORT:].mean(), closes.mean()
            target.set_target_volume(1 if fast > slow else -1)  # long above, short below
except BacktestFinished:
    print("回测结束, 报告见上.")
