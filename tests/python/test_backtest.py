"""Backtests through the API object: the window's end raises BacktestFinished after the report of
every account was printed, the object is closed, a second backtest runs in the same process, and a
round trip's report figures match the ones worked out here from its printed trades and days."""
import datetime
import math
import os

import numpy as np
import pytest

from conftest import quote_time
from bexasdk2 import BacktestFinished, BexaApi, BexaAuth, BexaBacktest, BexaSim


pytestmark = pytest.mark.usefixtures("shanghai_time")


FINISHED_LINE = "----------- Backtest finished, press [Ctrl + C] to exit. -----------"


def run_backtest(start, end):
    api = BexaApi(BexaSim(), backtest=BexaBacktest(start, end), auth=BexaAuth("user", "password"))
    with pytest.raises(BacktestFinished) as finished:
        for _ in range(100000):
            api.wait_update()
    return api, str(finished.value)


def test_the_window_end_prints_the_report_and_closes_the_object(capsys):
    api, text = run_backtest(datetime.date(2026, 3, 2), datetime.date(2026, 3, 4))
    assert text == "回测结束!"
    out = capsys.readouterr().out
    assert " INFO - 模拟交易成交记录" in out
    assert " INFO - 日期: 2026-03-02, 账户权益: 10000000.000000," in out
    assert "胜率:0%, 盈亏额比例:0, 收益率:0%, 年化收益率:0%, 最大回撤:0%, 年化夏普率:0" in out
    with pytest.raises(RuntimeError):
        api.wait_update()


def test_two_backtests_one_after_another_print_the_same_report(capsys):
    reports = []
    for _ in range(2):
        run_backtest(datetime.date(2026, 3, 2), datetime.date(2026, 3, 3))
        out = capsys.readouterr().out
        reports.append([line for line in out.splitlines() if " INFO - " in line])
    assert reports[0] and reports[0] == reports[1]


def test_only_the_simulated_account_backtests():
    from bexasdk2 import BexaBrook
    with pytest.raises(RuntimeError, match="回测时, 账户类型必须为 BexaSim."):
        BexaApi(BexaBrook(), backtest=BexaBacktest(datetime.date(2026, 3, 2),
                                                          datetime.date(2026, 3, 3)),
                auth=BexaAuth("user", "password"))


def round_trip(capsys):
    """Two trading days on DCE.m2605: 2 lots bought at the market on the first day's morning and
    sold in the night session that opens the second (the window ends at its local midnight);
    returns the printed lines and the contract multiplier."""
    api = BexaApi(BexaSim(), backtest=BexaBacktest(datetime.date(2026, 3, 2),
                                                   datetime.date(2026, 3, 3)),
                  auth=BexaAuth("user", "password"))
    quote = api.get_quote("DCE.m2605")
    multiplier = quote.volume_multiple
    steps = {"2026-03-02 09:30": ("BUY", "OPEN"), "2026-03-02 21:30": ("SELL", "CLOSE")}
    with pytest.raises(BacktestFinished):
        for _ in range(1000000):
            api.wait_update()
            for when in [w for w in steps if quote.datetime >= w]:
                api.insert_order("DCE.m2605", *steps.pop(when), 2)
    assert not steps
    return capsys.readouterr().out.splitlines(), multiplier


def test_a_round_trip_gives_the_figures_worked_by_hand(capsys):
    lines, multiplier = round_trip(capsys)
    trades = [line for line in lines if line.startswith(" INFO - 时间: ")]
    assert len(trades) == 2
    assert trades[0].startswith(" INFO - 时间: 2026-03-02 09:30")
    assert ", 合约: DCE.m2605, 开平:OPEN, 方向:BUY, 手数:2, 价格:" in trades[0]
    assert trades[1].startswith(" INFO - 时间: 2026-03-02 21:30")
    assert ", 合约: DCE.m2605, 开平:CLOSE, 方向:SELL, 手数:2, 价格:" in trades[1]
    (buy, buy_fee), (sell, sell_fee) = [
        (float(t.split("价格:")[1].split(",")[0]), float(t.split("手续费:")[1])) for t in trades]

    days = [line for line in lines if line.startswith(" INFO - 日期: ")]
    assert [d[len(" INFO - 日期: "):][:10] for d in days] == ["2026-03-02", "2026-03-03"]
    balances = [float(d.split("账户权益: ")[1].split(",")[0]) for d in days]
    result = (sell - buy) * 2 * multiplier
    # Flat at the end: the balance is the start, the closed result and both fees.
    assert balances[1] == pytest.approx(10000000 + result - buy_fee - sell_fee, abs=1e-6)
    # Marked to the settlement price each day: the first day's position result and the second
    # day's closing result add up to the round trip's result; each day pays its own fee.
    field = lambda day, name: float(day.split(name + ":")[1].split(",")[0])  # noqa: E731
    assert field(days[0], "持仓盈亏") + field(days[1], "平仓盈亏") == pytest.approx(result)
    assert (field(days[0], "手续费"), field(days[1], "手续费")) == (buy_fee, sell_fee)
    assert field(days[1], "浮动盈亏") == 0 and field(days[1], "保证金") == 0

    # The summary: one lot pair closed (a win when the price did not fall), two daily returns.
    returns = [balances[0] / 10000000 - 1, balances[1] / balances[0] - 1]
    mean = sum(returns) / 2
    deviation = math.sqrt(sum((r - mean) ** 2 for r in returns))
    sharpe = 0.0 if deviation == 0 else float(np.float32(
        15.811388300841896 * (mean - 0.0001) / deviation))
    peak, drawdown = 0.0, 0.0
    for balance in balances:
        peak = max(peak, balance)
        drawdown = max(drawdown, (peak - balance) / peak)
    growth = balances[1] / 10000000
    ror = float(np.float32(growth - 1))
    expected = "胜率:{:g}%, 盈亏额比例:0, 收益率:{:g}%, 年化收益率:{:g}%, 最大回撤:{:g}%, " \
               "年化夏普率:{:g}".format(100.0 if sell >= buy else 0.0, ror * 100,
                                        (growth ** 125 - 1) * 100, drawdown * 100, sharpe)
    # The summary, then the web GUI's finished line, end the output.
    assert lines[-2:] == [expected, FINISHED_LINE]


def test_two_round_trips_one_after_another_print_the_same_transcript(capsys):
    first, _ = round_trip(capsys)
    second, _ = round_trip(capsys)
    report = [line for line in first if line.startswith(" INFO - ") or line.startswith("胜率:")]
    assert len(report) == 7
    assert report == [line for line in second
                      if line.startswith(" INFO - ") or line.startswith("胜率:")]


def test_an_order_fills_only_at_prices_the_script_saw(open_backtest):
    """insert_order leaves the clock, the quote and its book where the script saw them: an order
    at the ask fills at that ask at once, whatever wait_update came before, and a resting sell
    fills later at a bid that a wait_update showed."""
    api = open_backtest(datetime.date(2026, 3, 2), datetime.date(2026, 3, 3))
    quote = api.get_quote("SHFE.rb2605")
    while quote.datetime < "2026-03-02 09:30" or not quote.ask_volume1 > 0:
        api.wait_update()
    fills = []
    for _ in range(4):  # after consecutive wait_updates, each may have moved the clock
        api.wait_update()
        seen = (quote.datetime, quote.ask_price1, quote.bid_price1, quote.last_price)
        bought = api.insert_order("SHFE.rb2605", "BUY", "OPEN", 1, limit_price=quote.ask_price1)
        assert (quote.datetime, quote.ask_price1, quote.bid_price1, quote.last_price) == seen
        assert bought.volume_left == 0 and bought.trade_price == seen[1], (seen, bought)
        fills.append((seen[1], quote_time(quote)))
    trades = sorted(api.get_trade().values(), key=lambda t: t.trade_date_time)
    assert [(t.price, datetime.datetime.fromtimestamp(t.trade_date_time / 1e9)) for t in trades] \
        == fills

    seen_bid = quote.bid_price1
    sell = api.insert_order("SHFE.rb2605", "SELL", "CLOSETODAY", 1,
                            limit_price=seen_bid + quote.price_tick)
    assert sell.status == "ALIVE"
    bids = []
    while sell.volume_left:
        api.wait_update()
        bids.append(quote.bid_price1)
    assert sell.trade_price in bids and sell.trade_price >= seen_bid + quote.price_tick
