"""A backtest that holds a future and three options through their last trading day (2026-02-13):
the counter settles them at the close, the quotes turn expired, and the report counts the
settlement trades; every figure is worked out here from the printed trades and the quotes."""
import datetime

import pytest

from bexasdk2 import BacktestFinished, BexaApi, BexaAuth, BexaBacktest, BexaSim


pytestmark = pytest.mark.usefixtures("shanghai_time")

FUTURE = "DCE.i2602"
UNDERLYING = "SHFE.cu2603"


def option(kind, strike):
    return "SHFE.cu2603%s%d" % (kind, strike)


def hold_through_expiry(capsys):
    """Buys the future and, on the copper options, a call in the money, a call out of the money
    and a put in the money on 2026-02-12, and keeps them until the window ends after the 13th."""
    api = BexaApi(BexaSim(), backtest=BexaBacktest(datetime.date(2026, 2, 12),
                                                   datetime.date(2026, 2, 14)),
                  auth=BexaAuth("user", "password"))
    future = api.get_quote(FUTURE)
    underlying = api.get_quote(UNDERLYING)
    held, quotes, ordered = [], [], False
    with pytest.raises(BacktestFinished):
        for _ in range(1000000):
            api.wait_update()
            if not held and underlying.datetime >= "2026-02-12 09:30":
                # Strikes lie on a 1000 grid from 60000 to 80000.
                price = underlying.last_price
                low = int((price - 3000) // 1000 * 1000)
                high = int((price + 3000) // 1000 * 1000 + 1000)
                assert 60000 <= low and high <= 80000
                held = [FUTURE, option("C", low), option("C", high), option("P", high)]
                quotes = [api.get_quote(symbol) for symbol in held]
            elif held and not ordered and all(q.ask_price1 > 0 for q in quotes):
                ordered = True
                for symbol, quote in zip(held, quotes):
                    api.insert_order(symbol, "BUY", "OPEN", 1, quote.ask_price1)
    out = capsys.readouterr().out.splitlines()
    return api, held, quotes, underlying, out


def test_positions_held_through_expiry_are_settled_and_reported(capsys):
    api, held, quotes, underlying, lines = hold_through_expiry(capsys)
    future, call_in, call_out, put_in = quotes
    strikes = [q.strike_price for q in quotes[1:]]

    trades = [line for line in lines if line.startswith(" INFO - 时间: ")]
    assert len(trades) == 8
    parse = lambda t: (t.split("合约: ")[1].split(",")[0], t.split("开平:")[1].split(",")[0],  # noqa
                       t.split("方向:")[1].split(",")[0], int(t.split("手数:")[1].split(",")[0]),
                       float(t.split("价格:")[1].split(",")[0]),
                       float(t.split("手续费:")[1]))
    # The four opening trades (in the order they filled), then the four settlements.
    by_symbol = lambda part: {t[0]: t for t in map(parse, part)}  # noqa: E731
    opens, closes = by_symbol(trades[:4]), by_symbol(trades[4:])
    assert sorted(opens) == sorted(closes) == sorted(held)
    opens, closes = [opens[s] for s in held], [closes[s] for s in held]
    assert [o[1:4] for o in opens] == [("OPEN", "BUY", 1)] * 4
    assert [c[1:4] for c in closes] == [("CLOSE", "SELL", 1)] * 4
    assert all(t.startswith(" INFO - 时间: 2026-02-13 ") for t in trades[4:])
    assert all(c[5] == 0 for c in closes)

    # The future at its final settlement, the options at their value against the underlying's.
    settle = underlying.settlement
    assert future.settlement == closes[0][4]
    assert [c[4] for c in closes[1:]] == [max(0.0, settle - strikes[0]), 0.0,
                                         max(0.0, strikes[2] - settle)]
    assert closes[1][4] > 0 and closes[3][4] > 0
    assert all(q.expired for q in quotes) and not underlying.expired

    # Results per lot pair, as the report pairs them.
    results = [(c[4] - o[4]) * q.volume_multiple for o, c, q in zip(opens, closes, quotes)]
    fees = sum(o[5] for o in opens)
    days = [line for line in lines if line.startswith(" INFO - 日期: ")]
    # The window's end (the 14th's midnight) is a snapshot of its own, with nothing held.
    assert [d[len(" INFO - 日期: "):][:10] for d in days] == ["2026-02-12", "2026-02-13",
                                                               "2026-02-14"]
    field = lambda day, name: float(day.split(name + ":")[1].split(",")[0])  # noqa: E731
    balances = [float(d.split("账户权益: ")[1].split(",")[0]) for d in days]
    assert balances[1] == balances[2] == pytest.approx(10000000 + sum(results) - fees, abs=1e-6)
    assert field(days[1], "保证金") == 0 and field(days[1], "市值") == 0
    assert field(days[1], "持仓盈亏") == 0 and field(days[1], "浮动盈亏") == 0

    wins = [r for r in results if r >= 0]
    losses = [r for r in results if r < 0]
    assert losses  # the call out of the money lost its premium
    ratio = 0.0 if not wins else abs((sum(wins) / len(wins)) / (sum(losses) / len(losses)))
    summary = [line for line in lines if line.startswith("胜率:")]
    assert summary and summary[-1].startswith(
        "胜率:{:g}%, 盈亏额比例:{:g}, ".format(100.0 * len(wins) / 4, ratio))


def test_index_futures_and_options_expire_at_one_price(capsys):
    """CFFEX.IF2604 and the IO2604 options expire on 2026-04-17 at one price, the mean of the
    CSI 300 index over the day's last two hours: a long call and a short put at one strike
    against a short future (a hedge) settle with no gain the prices do not hold, and the
    exercise prices carry the options' decimals."""
    api = BexaApi(BexaSim(), backtest=BexaBacktest(datetime.date(2026, 4, 17),
                                                   datetime.date(2026, 4, 18)),
                  auth=BexaAuth("user", "password"))
    future = api.get_quote("CFFEX.IF2604")
    index = api.get_quote("SSE.000300")
    legs, ordered = [], False
    with pytest.raises(BacktestFinished):
        for _ in range(1000000):
            api.wait_update()
            if not legs and index.datetime >= "2026-04-17 10:00":
                strike = int(round(index.last_price / 100) * 100)  # both options near the money
                call, put = ("CFFEX.IO2604-%s-%d" % (kind, strike) for kind in "CP")
                assert api.query_options("SSE.000300", exercise_year=2026, exercise_month=4,
                                         strike_price=strike) == sorted([call, put])
                legs = [(future, "SELL"), (api.get_quote(call), "BUY"),
                        (api.get_quote(put), "SELL")]
            elif legs and not ordered and all(q.bid_price1 > 0 for q, _ in legs):
                ordered = True
                for quote, direction in legs:
                    price = quote.ask_price1 if direction == "BUY" else quote.bid_price1
                    api.insert_order(quote.instrument_id, direction, "OPEN", 1, price)
    lines = capsys.readouterr().out.splitlines()
    closes = {}
    for line in lines:
        if line.startswith(" INFO - 时间: 2026-04-17 ") and "开平:CLOSE" in line:
            symbol = line.split("合约: ")[1].split(",")[0]
            closes[symbol] = float(line.split("价格:")[1].split(",")[0])
    final = future.settlement
    assert closes[future.instrument_id] == final
    assert final != index.close and final == round(final, 1)
    call_price, put_price = closes[legs[1][0].instrument_id], closes[legs[2][0].instrument_id]
    assert call_price == round(max(0.0, final - strike), 1)
    assert put_price == round(max(0.0, strike - final), 1)
    # The long call, short put and short future together: what the options pay is what the
    # future's settlement gives up, to the last decimal.
    assert round(call_price - put_price, 1) == round(final - strike, 1)
