"""Orders an exchange refuses, entered from Python live (on a clock held inside the day session)
and in a backtest: each ends FINISHED with nothing traded, says why in last_msg and in the printed
refusal notice, and leaves the account as it was."""
import datetime
import math

import pytest

from bexasdk2 import BexaApi, BexaAuth, BexaBacktest, BexaSim

pytestmark = pytest.mark.usefixtures("shanghai_time")

# Monday 2026-03-02 10:00 (UTC+8): inside the day session of the contracts below.
MOCK_NS = 1772416800 * 10**9


def refused_orders(api):
    """(insert_order arguments, refusal text) of orders every exchange refuses on that day."""
    rb = api.get_quote("SHFE.rb2605")
    upper, lower = rb.upper_limit, rb.lower_limit
    assert upper == upper and lower == lower  # the engine gives the day's band
    return [
        (("SHFE.rb2605", "BUY", "OPEN", 1, lower + 0.5),
         "委托价格 {:g} 不是合约 SHFE.rb2605 最小变动价位 1 的整数倍.".format(lower + 0.5)),
        (("SHFE.rb2605", "BUY", "OPEN", 1, 0), "委托价格错误, 必须大于 0."),
        (("SHFE.rb2605", "SELL", "OPEN", 1, -5), "委托价格错误, 必须大于 0."),
        (("SHFE.rb2605", "BUY", "OPEN", 1, upper + 1),
         "委托价格 {:g} 高于合约 SHFE.rb2605 的涨停价 {:g}.".format(upper + 1, upper)),
        (("SHFE.rb2605", "SELL", "OPEN", 1, lower - 1),
         "委托价格 {:g} 低于合约 SHFE.rb2605 的跌停价 {:g}.".format(lower - 1, lower)),
        (("SHFE.rb2605", "BUY", "OPEN", 1001, lower),
         "下单手数 1001 超过合约 SHFE.rb2605 的最大限价单手数 1000."),
        (("DCE.m2605", "BUY", "OPEN", 501, None),
         "下单手数 501 超过合约 DCE.m2605 的最大市价单手数 500."),
        (("DCE.m2205", "BUY", "OPEN", 1, None), "合约 DCE.m2205 已到期下市."),
    ]


def expect_refused(api, capsys):
    account = api.get_account()
    before = (account.balance, account.available, account.frozen_margin, account.margin)
    capsys.readouterr()
    for args, text in refused_orders(api):
        order = api.insert_order(*args[:4], limit_price=args[4])
        assert (order.status, order.last_msg, order.volume_left) == ("FINISHED", text, args[3]), \
            args
        assert order.is_error
        notices = [line for line in capsys.readouterr().out.splitlines() if "下单失败" in line]
        assert len(notices) == 1 and notices[0].endswith(
            "委托单编号:{}, {}".format(order.order_id, text)), notices
    assert len(api.get_trade()) == 0
    assert (account.balance, account.available, account.frozen_margin, account.margin) == before


def test_live_orders_an_exchange_refuses_are_refused(capsys):
    api = BexaApi(BexaSim(account_id="refusals-live"), auth=BexaAuth("user", "password"),
                  _mock_date_time=MOCK_NS)
    try:
        expect_refused(api, capsys)
    finally:
        api.close()


def test_backtest_orders_an_exchange_refuses_are_refused(capsys):
    api = BexaApi(BexaSim(), backtest=BexaBacktest(datetime.date(2026, 3, 2),
                                                   datetime.date(2026, 3, 3)),
                  auth=BexaAuth("user", "password"))
    try:
        quote = api.get_quote("SHFE.rb2605")
        while quote.datetime < "2026-03-02 10:00":
            api.wait_update()
        expect_refused(api, capsys)
    finally:
        api.close()


@pytest.mark.parametrize("when, taken, symbol", [
    (datetime.datetime(2026, 3, 2, 7, 30), False, "SHFE.rb2605"),   # before the call auction
    (datetime.datetime(2026, 2, 28, 10, 0), False, "SHFE.rb2605"),  # a Saturday
    (datetime.datetime(2026, 3, 2, 20, 57), True, "SHFE.rb2605"),   # the auction before the night
    (datetime.datetime(2026, 10, 1, 10, 0), False, "SHFE.rb2701"),  # a public holiday (Thursday)
    (datetime.datetime(2026, 9, 30, 21, 30), False, "SHFE.rb2701"),  # no night before the holiday
    (datetime.datetime(2026, 10, 7, 20, 57), False, "SHFE.rb2701"),  # nor before the day after it
    (datetime.datetime(2026, 10, 8, 8, 57), True, "SHFE.rb2701"),   # the auction opens its day
])
def test_live_orders_outside_the_sessions_are_refused(when, taken, symbol):
    # The counter and the trading status agree: orders are taken exactly in the call auction
    # (these rows) and refused where the status shows no trading.
    cst = datetime.timezone(datetime.timedelta(hours=8))
    mock = int(when.replace(tzinfo=cst).timestamp()) * 10**9
    api = BexaApi(BexaSim(account_id="refusals-hours"), auth=BexaAuth("user", "password"),
                  disable_print=True, _mock_date_time=mock)
    try:
        quote = api.get_quote(symbol)
        status = api.get_trading_status(symbol)
        assert status.trade_status == ("AUCTIONORDERING" if taken else "NOTRADING")
        order = api.insert_order(symbol, "BUY", "OPEN", 1, limit_price=quote.upper_limit)
        api.wait_update(mock / 1e9 + 0.2)
        if taken:
            assert order.status == "ALIVE" and order.volume_left == 1
        else:
            assert order.status == "FINISHED" and order.volume_left == 1
            assert order.last_msg == "当前时间不在合约 %s 的交易时段内." % symbol
        assert len(api.get_trade()) == 0
    finally:
        api.close()


# Futures and their exchanges' limit ratios: the day's band is the previous settlement (the day
# before's average, not its close) plus and minus the ratio, rounded inwards to the tick.
BANDS = [("SHFE.rb2605", 0.07), ("SHFE.cu2605", 0.07), ("CFFEX.IF2604", 0.10),
         ("DCE.m2605", 0.06), ("CZCE.SR605", 0.06), ("CFFEX.T2606", 0.02), ("INE.sc2605", 0.08)]


def price_text(price):
    """A price as the refusal texts write it: six decimals at most, no trailing zeros."""
    return ("%.6f" % price).rstrip("0").rstrip(".")


def test_futures_limits_centre_on_the_previous_settlement(open_backtest):
    api = open_backtest(datetime.date(2026, 3, 12), datetime.date(2026, 3, 13))
    quotes = [(symbol, api.get_quote(symbol), ratio) for symbol, ratio in BANDS]
    while quotes[0][1].datetime < "2026-03-12 10:00":
        api.wait_update()
    for symbol, quote, ratio in quotes:
        tick, decimals = quote.price_tick, quote.price_decs
        assert quote.pre_settlement != quote.pre_close, symbol
        upper = round(math.floor(quote.pre_settlement * (1 + ratio) / tick + 1e-9) * tick, decimals)
        lower = round(math.ceil(quote.pre_settlement * (1 - ratio) / tick - 1e-9) * tick, decimals)
        assert (quote.lower_limit, quote.upper_limit) == (lower, upper), symbol
        # The counter takes an order at either limit and refuses one a tick beyond it.
        beyond_upper, beyond_lower = round(upper + tick, decimals), round(lower - tick, decimals)
        edges = [("BUY", upper, None), ("BUY", beyond_upper, "高于", "涨停价"),
                 ("SELL", lower, None), ("SELL", beyond_lower, "低于", "跌停价")]
        for direction, price, *refusal in edges:
            order = api.insert_order(symbol, direction, "OPEN", 1, limit_price=price)
            if refusal[0] is None:
                assert not order.is_error, (symbol, direction, price, order.last_msg)
                continue
            assert order.is_error and order.status == "FINISHED", (symbol, direction, price)
            limit = upper if direction == "BUY" else lower
            assert order.last_msg == "委托价格 {} {}合约 {} 的{} {}.".format(
                price_text(price), refusal[0], symbol, refusal[1], price_text(limit))
