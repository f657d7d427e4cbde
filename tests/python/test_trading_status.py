"""Trading status through the whole engine: in a backtest, every wait_update step shows the
statuses of its own clock time across a session's open; one shared record per symbol; the class
rules a script meets."""
import datetime

import pytest

import bexasdk2
from bexasdk2 import BexaApi

from conftest import quote_time

STOCK = "SSE.600000"  # one day block, first session 09:30-11:30, no night session
FUTURE = "SHFE.cu2605"  # trades from 09:00 (and at night)
OPEN = datetime.datetime(2026, 3, 2, 9, 30)
START = datetime.datetime(2026, 3, 2, 9, 27)  # inside the call auction before the open
END = datetime.datetime(2026, 3, 2, 11, 0)


pytestmark = pytest.mark.usefixtures("shanghai_time")


@pytest.fixture
def api(open_backtest):
    return open_backtest(START, END)


def test_each_step_shows_the_status_of_its_own_time_across_the_open(api):
    # cu trades continuously from 09:00, so its ticks step the clock through the stock's call
    # auction; the stock's own ticks start after its 09:30 open.
    quotes = [api.get_quote(STOCK), api.get_quote(FUTURE)]
    status = api.get_trading_status(STOCK)
    future_status = api.get_trading_status(FUTURE)
    assert status.symbol == STOCK
    assert status.trade_status == "AUCTIONORDERING"
    seen = [quote.datetime for quote in quotes]
    auction_ticks = open_steps = 0
    # Only wait_update moves the clock; the window's end (BacktestFinished) fails the test.
    while open_steps < 20:
        api.wait_update()
        assert future_status.trade_status == "CONTINOUS"
        ticks = [quote_time(quote) for quote, old in zip(quotes, seen) if quote.datetime != old]
        seen = [quote.datetime for quote in quotes]
        latest = max(quote_time(quote) for quote in quotes)
        if latest >= OPEN:
            # The clock is at or past the latest tick: inside the session from the first step
            # that brings a tick of it.
            assert status.trade_status == "CONTINOUS", seen
            open_steps += 1
        elif ticks:
            # A step that brings a tick runs at that tick's time, before the open.
            assert START <= max(ticks) < OPEN, seen
            assert status.trade_status == "AUCTIONORDERING", seen
            auction_ticks += 1
    assert auction_ticks >= 3, "the clock went through the auction in steps"


def test_one_record_per_symbol_and_unknown_symbols_refused(api):
    status = api.get_trading_status(STOCK)
    assert api.get_trading_status(STOCK) is status
    other = api.get_trading_status(FUTURE)
    assert other is not status and other.symbol == FUTURE
    # cu's morning session runs from 09:00: at 09:27 it trades continuously.
    assert other.trade_status == "CONTINOUS"
    with pytest.raises(ValueError) as unknown:
        api.get_trading_status("SHFE.xx9999")
    assert str(unknown.value) == "合约代码 SHFE.xx9999 不存在, 请检查合约代码是否填写正确."
    # The record outlives the API object that handed it out.
    api.close()
    assert status.trade_status == "AUCTIONORDERING" and status.symbol == STOCK


def test_class_rules(api):
    status = api.get_trading_status(STOCK)
    with pytest.raises(TypeError, match="No constructor defined!"):
        bexasdk2.TradingStatus()
    for name in ("symbol", "trade_status"):
        with pytest.raises(AttributeError):
            setattr(status, name, "x")
    with pytest.raises(TypeError):
        len(status)
    assert repr(status).startswith("<bexasdk2.TradingStatus object at 0x")
    assert bexasdk2.TradingStatus.__doc__ is None
    assert bexasdk2.TradingStatus.symbol.__doc__ == "合约代码"
    doc = bexasdk2.TradingStatus.trade_status.__doc__
    assert len(doc.encode("utf-8")) == 420
    assert doc.startswith("交易状态, 对于每个在交易所交易的品种，它在任意时刻都处于以下三种状态之一.\n\n")
    items = [line for line in doc.split("\n") if line.startswith("      * ")]
    assert [item.split(" : ")[0] for item in items] == [
        "      * AUCTIONORDERING", "      * CONTINOUS", "      * NOTRADING"]
    assert doc.endswith("\n\n ")
    assert "\n        获取指定合约的交易状态\n" in BexaApi.get_trading_status.__doc__


def test_a_live_wait_with_statuses_blocks_until_its_deadline():
    # Live, the clock held at a weekday morning inside cu's session. With a status subscribed, a
    # step that returns False (no work, no status) has waited out its deadline instead of
    # returning at once, so a `while True: api.wait_update()` loop does not spin.
    import time
    from bexasdk2 import BexaAuth, BexaSim
    cst = datetime.timezone(datetime.timedelta(hours=8))
    now = int(datetime.datetime(2026, 3, 2, 10, 0, tzinfo=cst).timestamp())
    api = BexaApi(BexaSim(), auth=BexaAuth("user", "password"), disable_print=True,
                  _mock_date_time=now * 10**9)
    try:
        status = api.get_trading_status(FUTURE)
        assert status.trade_status == "CONTINOUS"
        for _ in range(100):
            started = time.monotonic()
            if not api.wait_update(deadline=now + 0.3):
                break
        else:
            raise AssertionError("every step had work")
        assert time.monotonic() - started >= 0.29
    finally:
        api.close()
