"""Quotes through the whole engine: live Quote objects of a future, an option and a stock during a
backtest window, their identity, and the class rules a script meets."""
import datetime
import math

import pytest

import bexasdk2

from conftest import quote_time

FUTURE = "SHFE.cu2605"
OPTION = "SHFE.cu2605C70000"
STOCK = "SSE.600000"
START = datetime.date(2026, 3, 2)
END = datetime.date(2026, 3, 4)


pytestmark = pytest.mark.usefixtures("shanghai_time")


@pytest.fixture
def api(open_backtest):
    return open_backtest(START, END)


def test_quotes_follow_the_backtest_window(api):
    quotes = [api.get_quote(symbol) for symbol in (FUTURE, OPTION, STOCK)]
    window_start = datetime.datetime.combine(START, datetime.time())
    window_end = datetime.datetime.combine(END, datetime.time(23, 59, 59, 999999))
    # Step until every quote shows data of the window (the stock opens later than the futures).
    for _ in range(2000):
        api.wait_update()
        if all(quote_time(q) >= window_start for q in quotes):
            break
    for _ in range(5):
        api.wait_update()
    for quote, ins_class in zip(quotes, ("FUTURE", "OPTION", "STOCK")):
        assert quote.ins_class == ins_class
        assert window_start <= quote_time(quote) <= window_end, quote.datetime
        assert quote.lower_limit < quote.upper_limit
        for price in (quote.last_price, quote.bid_price1, quote.ask_price1):
            assert quote.lower_limit <= price <= quote.upper_limit, (quote.symbol, price)
        assert quote.bid_price1 <= quote.ask_price1
        assert quote.volume_multiple > 0 and quote.price_tick > 0
        assert quote.symbol == quote.instrument_id == quote._key
    future, option, stock = quotes
    assert option.underlying_symbol == FUTURE
    assert option.option_class == "CALL" and option.strike_price == 70000.0
    assert math.isnan(future.strike_price)
    assert future.underlying_symbol == "" and stock.exchange_id == "SSE"
    assert repr(future) == str(future) and repr(future).startswith('{"datetime":"2026-03-0')


def test_one_object_per_quote_and_the_snapshot_methods(api):
    quote = api.get_quote(FUTURE)
    assert api.get_quote(FUTURE) is quote
    listed = api.get_quote_list((FUTURE, OPTION, FUTURE))
    assert listed[0] is quote and listed[2] is quote
    assert listed[1].symbol == OPTION
    assert api.get_quote_list([]) == []
    api.wait_update()
    for pre in (True, False, 1, 0, None):
        assert isinstance(quote._get_last_price(pre), float)
    assert quote._get_last_price(False) == quote.last_price
    assert quote._get_datetime(False) == quote.datetime


def test_class_rules_and_refused_arguments(api):
    quote = api.get_quote(FUTURE)
    with pytest.raises(TypeError, match="No constructor defined!"):
        bexasdk2.Quote()
    with pytest.raises(TypeError):
        len(quote)
    with pytest.raises(TypeError):
        quote._get_last_price(pre=True)
    with pytest.raises(AttributeError):
        quote.last_price = 1.0
    with pytest.raises(TypeError):
        api.get_quote_list(FUTURE)
    with pytest.raises(ValueError) as unknown:
        api.get_quote("SHFE.xx9999")
    assert str(unknown.value) == "合约代码 SHFE.xx9999 不存在, 请检查合约代码是否填写正确."
