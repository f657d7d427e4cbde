"""API objects of one process over its one core: closing, collecting or refusing one leaves the
others running, a backtest does not share its clock, a closed object's tools and web GUI stop, and
the stock aliases reach the module's class whatever the caller's globals hold. Scripts that could
hang or that rebind BexaApi run in a process of their own."""
import datetime
import textwrap

import pytest

from bexasdk2 import BexaApi, BexaAuth, BexaBacktest, BexaMarketMaker, BexaSim
from child_script import run_script

CLOSED = "BexaApi 实例已关闭."


def test_closing_collecting_or_refusing_another_object_leaves_the_first_running():
    done = run_script("""
        import gc, time
        from bexasdk2 import BexaApi, BexaAuth, BexaCtp, BexaSim

        # The first object holds the clock at Monday 2026-03-02 10:00 (UTC+8), inside the day
        # session, so that the counter takes the order at any hour of any day; the others leave
        # the clock alone (an object that fixed the clock takes its fixed clock with it).
        MOCK_NS = 1772416800 * 10**9

        def make(account, **kwargs):
            return BexaApi(account, auth=BexaAuth("user", "password"), disable_print=True,
                           **kwargs)

        first = make(BexaSim(account_id="share-first"), _mock_date_time=MOCK_NS)
        make(BexaSim(account_id="share-second")).close()
        make(BexaSim(account_id="share-third"))  # collected at once
        gc.collect()
        try:
            make(BexaCtp(td_url="tcp://127.0.0.1:1", user_name="share-ctp", password="pw"))
        except RuntimeError as refused:
            print("REFUSED", refused)
        lower = first.get_quote("DCE.m2605").lower_limit  # a buy the book does not reach
        order = first.insert_order("DCE.m2605", "BUY", "OPEN", 1, limit_price=lower)
        print("ORDER", order.order_id != "", order.status)
        first.wait_update(MOCK_NS / 1e9 + 0.2)
        quote = first.get_quote("SHFE.cu2605")
        print("QUOTE", quote.instrument_id)
        first.cancel_order(order)
        deadline = time.time() + 10
        while order.status != "FINISHED" and time.time() < deadline:
            first.wait_update(MOCK_NS / 1e9 + 0.2)
        print("CANCELLED", order.status, order.last_msg)
        first.close()
    """)
    assert done.returncode == 0, done.stdout + done.stderr
    lines = done.stdout.splitlines()
    assert any(line.startswith("REFUSED ") for line in lines), lines
    assert "ORDER True ALIVE" in lines
    assert "QUOTE SHFE.cu2605" in lines
    assert "CANCELLED FINISHED 已撤单" in lines


@pytest.mark.usefixtures("shanghai_time")
def test_a_backtest_keeps_its_clock_to_itself():
    window = BexaBacktest(datetime.date(2026, 3, 2), datetime.date(2026, 3, 3))
    text = "回测模式下, 同一进程中不能同时运行其他 BexaApi 实例, 请先关闭已有的 BexaApi 实例."
    backtest = BexaApi(BexaSim(), backtest=window, auth=BexaAuth("user", "password"),
                       disable_print=True)
    try:
        with pytest.raises(RuntimeError) as refused:
            BexaApi(BexaSim(), auth=BexaAuth("user", "password"), disable_print=True)
        assert str(refused.value) == text
        assert backtest.wait_update() is True  # the refusal left the backtest running
    finally:
        backtest.close()
    live = BexaApi(BexaSim(), auth=BexaAuth("user", "password"), disable_print=True)
    try:
        with pytest.raises(RuntimeError) as refused:
            BexaApi(BexaSim(), backtest=BexaBacktest(datetime.date(2026, 3, 2),
                                                     datetime.date(2026, 3, 2)),
                    auth=BexaAuth("user", "password"), disable_print=True)
        assert str(refused.value) == text
    finally:
        live.close()


def test_market_maker_cancel_after_close_raises_at_once():
    api = BexaApi(BexaSim(), auth=BexaAuth("user", "password"), disable_print=True)
    maker = BexaMarketMaker(api, "DCE.m2205")
    api.close()
    with pytest.raises(RuntimeError) as raised:
        maker.cancel("closed")
    assert str(raised.value) == CLOSED


@pytest.mark.parametrize("prefix", ["import bexasdk2\n", "import bexasdk2\nBexaApi = 'mine'\n"])
def test_stock_aliases_reach_the_module_class(prefix):
    done = run_script(prefix + textwrap.dedent("""
        import datetime
        CST = datetime.timezone(datetime.timedelta(hours=8))
        now = int(datetime.datetime(2026, 12, 14, 10, 0, tzinfo=CST).timestamp()) * 10**9
        api = bexasdk2.BexaApi(bexasdk2.BexaBrookStock(), auth=bexasdk2.BexaAuth("user", "pw"),
                               disable_print=True, _mock_date_time=now)
        cls = bexasdk2.BexaApi
        print("ALIASED", cls.get_account is cls._get_stock_account,
              cls.insert_order is cls._insert_stock_order)
        print("OWN", globals().get("BexaApi", "unset"))
        api.close()
    """))
    assert done.returncode == 0, done.stdout + done.stderr
    lines = done.stdout.splitlines()
    assert "ALIASED True True" in lines
    assert ("OWN mine" if "mine" in prefix else "OWN unset") in lines


def test_close_stops_the_web_gui(capsys):
    import re
    import urllib.error
    import urllib.request
    api = BexaApi(BexaSim(), auth=BexaAuth("user", "password"), web_gui="127.0.0.1:0")
    try:
        match = re.search(r"http://127\.0\.0\.1:\d+", capsys.readouterr().out)
        assert match
        with urllib.request.urlopen(match.group(0) + "/url", timeout=10) as reply:
            assert reply.status == 200
    finally:
        api.close()
    # The object is still referenced here: only close() can have stopped the server.
    with pytest.raises(urllib.error.URLError):
        urllib.request.urlopen(match.group(0) + "/url", timeout=10)
    assert api is not None
