"""Trading status through the whole engine: the engine's own status service followed across a
session's open in a backtest, one shared record per symbol, and the class rules a script meets."""
import datetime
import time

import pytest

import bexasdk2
from bexasdk2 import BexaApi, BexaAuth, BexaBacktest, BexaSim

STOCK = "SSE.600000"  # one day block, first session 09:30-11:30, no night session
OPEN = datetime.datetime(2026, 3, 2, 9, 30)
START = datetime.datetime(2026, 3, 2, 9, 27)  # inside the call auction before the open
END = datetime.datetime(2026, 3, 2, 11, 0)


@pytest.fixture(autouse=True)
def shanghai_time(monkeypatch):
    # The window's times are read in the process's local time zone.
    monkeypatch.setenv("TZ", "Asia/Shanghai")
    time.tzset()
    yield
    monkeypatch.undo()
    time.tzset()


@pytest.fixture
def api():
    api = BexaApi(BexaSim(), backtest=BexaBacktest(START, END), auth=BexaAuth("user", "password"),
                  disable_print=True)
    yield api
    api.close()


def quote_time(quote):
    return datetime.datetime.strptime(quote.datetime, "%Y-%m-%d %H:%M:%S.%f")


def settle(api, symbol, status, wanted):
    """Applies the status messages that arrive within 20 s without moving the backtest clock (the
    engine's service runs on a thread of its own); returns the status then shown."""
    deadline = time.monotonic() + 20
    while status.trade_status != wanted and time.monotonic() < deadline:
        time.sleep(0.002)
        assert api.get_trading_status(symbol) is status
    return status.trade_status


def test_the_status_goes_from_auction_to_continuous_at_the_open(api):
    quote = api.get_quote(STOCK)  # its ticks step the window through trading time
    status = api.get_trading_status(STOCK)
    assert status.symbol == STOCK
    assert status.trade_status == "AUCTIONORDERING"
    # Step to the first tick of the session (the window's end, BacktestFinished, fails the test);
    # before it the status is the auction's.
    for _ in range(100000):
        api.wait_update()
        if quote_time(quote) >= OPEN:
            break
        assert status.trade_status == "AUCTIONORDERING", quote.datetime
    assert OPEN <= quote_time(quote) < OPEN + datetime.timedelta(minutes=2), quote.datetime
    assert status.trade_status in ("AUCTIONORDERING", "CONTINOUS")
    # At this clock the service reports continuous trading, and only that.
    assert settle(api, STOCK, status, "CONTINOUS") == "CONTINOUS"
    for _ in range(20):
        api.wait_update()
        assert status.trade_status == "CONTINOUS", quote.datetime


def test_one_record_per_symbol_and_unknown_symbols_refused(api):
    status = api.get_trading_status(STOCK)
    assert api.get_trading_status(STOCK) is status
    other = api.get_trading_status("SHFE.cu2605")
    assert other is not status and other.symbol == "SHFE.cu2605"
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
