"""Stock trading on the engine's stock paper account: buy 100 shares, see the holding with nothing
sellable on the day of the buy, sell it on the next trading day, with fees and cash as the counter
computes them; odd-lot sells refused and fund sells free of stamp duty; the stock aliases; the
stock classes and containers as Python sees them.

The aliases rebind BexaApi for the whole process, so every script that logs a lone stock paper
account in runs in a process of its own."""
import bexasdk2
from bexasdk2 import BexaApi
from child_script import run_script


# How long one stock script may run.
SCRIPT_TIMEOUT = 180


# Shared by the scripts: the engine's clock is held at a weekday morning inside the stock session
# (the mock clock); a later API object with a later mock time moves it to the next trading day.
PRELUDE = """
    import datetime, math
    from bexasdk2 import BexaApi, BexaAuth, BexaBrookStock

    CST = datetime.timezone(datetime.timedelta(hours=8))

    def mock_ns(day):
        return int(datetime.datetime(2026, 12, day, 10, 0, tzinfo=CST).timestamp()) * 10**9

    def stock_api(day):
        return BexaApi(BexaBrookStock(), auth=BexaAuth("stock_user", "pw"), disable_print=True,
                       _mock_date_time=mock_ns(day))

    def step(api, day, turns=5):
        for _ in range(turns):
            api.wait_update(deadline=mock_ns(day) / 1e9 + 0.2)

    def close(a, b):
        return abs(a - b) < 1e-6

    # The counter's fee rule: commission at 0.025 % with 5 yuan at least, plus 0.05 % stamp duty
    # on sells of stocks (funds pay none).
    def fee(amount, stamp_duty):
        return max(amount * 0.00025, 5.0) + (amount * 0.0005 if stamp_duty else 0.0)
"""


def test_buy_then_sell_on_the_next_trading_day():
    done = run_script(PRELUDE + """
    MONDAY, TUESDAY = 14, 15
    api = stock_api(MONDAY)
    account = api.get_account()
    assert type(account).__name__ == "SecurityAccount"
    assert api.get_account() is account  # one object per node while it is held
    cash = account.available
    assert cash > 0 and close(account.asset, cash)

    buy = api.insert_order("SSE.600000", "BUY", 100)
    assert type(buy).__name__ == "SecuritiesOrder"
    step(api, MONDAY)
    assert buy.status == "FINISHED" and buy.volume_left == 0, repr(buy)
    assert (buy.direction, buy.price_type, buy.volume_orign) == ("BUY", "ANY", 100)
    assert api.get_order(buy.order_id) is buy
    orders = api.get_order()
    assert type(orders).__name__ == "SecuritiesOrders"
    assert list(orders) == ["stock_user-sim-securities|" + buy.order_id]

    trades = api.get_trade()
    assert type(trades).__name__ == "SecuritiesTrades" and len(trades) == 1
    key, trade = next(iter(trades.items()))
    assert api.get_trade(key) is trade
    assert (trade.order_id, trade.volume, trade.direction) == (buy.order_id, 100, "BUY")
    amount = trade.price * 100
    assert close(trade.fee, fee(amount, False))
    assert close(trade.balance, amount + trade.fee)

    # Bought today: held, and nothing of it can be sold before the next trading day.
    position = api.get_position("SSE.600000")
    assert type(position).__name__ == "SecurityPosition"
    assert (position.symbol, position.volume, position.volume_his) == ("SSE.600000", 100, 0)
    assert position.buy_volume_today == 100 and close(position.buy_fee_today, trade.fee)
    assert close(position.cost, amount + trade.fee)
    positions = api.get_position()
    assert type(positions).__name__ == "SecurityPositions"
    assert list(positions) == ["stock_user-sim-securities|SSE.600000"]
    assert positions["stock_user-sim-securities|SSE.600000"] is position
    assert close(account.available, cash - amount - trade.fee)
    assert close(account.buy_balance_today, amount) and close(account.buy_fee_today, trade.fee)

    early = api.insert_order("SSE.600000", "SELL", 100)
    assert early.status == "FINISHED" and early.volume_left == 100, repr(early)
    assert "可卖股数不足" in early.status_msg
    assert position.volume == 100 and len(api.get_trade()) == 1

    # The next trading day: yesterday's volume becomes sellable.
    next_day = stock_api(TUESDAY)
    step(next_day, TUESDAY)
    assert (position.volume, position.volume_his, position.buy_volume_today) == (100, 100, 0)
    cash_before_sell = account.available
    assert close(cash_before_sell, cash - amount - trade.fee)
    assert close(account.buy_fee_today, 0.0)

    sell = next_day.insert_order("SSE.600000", "SELL", 100)
    step(next_day, TUESDAY)
    assert sell.status == "FINISHED" and sell.volume_left == 0, repr(sell)
    sold = [t for t in next_day.get_trade().values() if t.order_id == sell.order_id]
    assert len(sold) == 1 and sold[0].direction == "SELL" and sold[0].volume == 100
    proceeds = sold[0].price * 100
    assert close(sold[0].fee, fee(proceeds, True))
    assert close(sold[0].balance, proceeds - sold[0].fee)
    assert (position.volume, position.sell_volume_today) == (0, 100)
    assert close(position.sell_fee_today, sold[0].fee)
    assert close(position.real_profit_today, proceeds - sold[0].fee - amount - trade.fee)
    assert close(account.available, cash_before_sell + proceeds - sold[0].fee)
    assert close(account.sell_fee_today, sold[0].fee)
    next_day.close()
    api.close()
    print("TRADED", repr(position))
    """, timeout=SCRIPT_TIMEOUT)
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout.splitlines()[-1].startswith("TRADED {\"user_id\":\"stock_user-sim-securities\"")


def test_aliases_and_order_entry_errors_of_a_lone_stock_account():
    done = run_script(PRELUDE + """
    pairs = [("get_account", "_get_stock_account"), ("get_order", "_get_stock_order"),
             ("get_trade", "_get_stock_trade"), ("get_position", "_get_stock_position"),
             ("insert_order", "_insert_stock_order"), ("cancel_order", "_cancel_stock_order")]
    plain = {name: getattr(BexaApi, name, None) for name, _ in pairs}
    api = stock_api(14)
    for name, stock in pairs:
        assert getattr(BexaApi, name) is getattr(BexaApi, stock), name
        assert getattr(BexaApi, name) is not plain[name], name

    # The stock entry accepts exactly "BUY" and "SELL".
    for direction in ("sell", "Buy", "", "INVALID"):
        try:
            api.insert_order("SSE.600000", direction, 100)
        except ValueError as e:
            assert str(e).startswith("下单方向 " + direction + " 错误"), str(e)
        else:
            raise AssertionError(direction)
    for call, kind, text in [
        (lambda: api.insert_order("SSE.600000", "BUY", 0), ValueError,
         "下单股数 0 错误, 请检查 volume 是否填写正确."),
        (lambda: api.insert_order("SSE.600000", "BUY", 100, float("nan")), ValueError,
         "委托价格非法, 请检查价格是否填写正确."),
        (lambda: api.insert_order("SSE.999999", "BUY", 100), ValueError,
         "合约代码 SSE.999999 不存在, 请检查合约代码是否填写正确."),
        (lambda: api.cancel_order(), ValueError, "撤单失败, 委托或委托单号不能为空."),
        (lambda: api.insert_order("SSE.600000", "BUY", 100, "8"), RuntimeError,
         "Unable to cast Python instance to C++ type (compile in debug mode for details)"),
    ]:
        try:
            call()
        except kind as e:
            assert str(e) == text
        else:
            raise AssertionError(text)
    assert len(api.get_order()) == 0

    # A limit buy at the day's lower limit stays alive until cancelled through its object.
    lower = api.get_quote("SSE.600000").lower_limit
    order = api.insert_order("SSE.600000", "BUY", 100, limit_price=lower)
    assert order.status == "ALIVE" and order.price_type == "LIMIT" and order.limit_price == lower
    assert close(api.get_account().buy_frozen_balance, 100 * lower)
    api.cancel_order(order)
    step(api, 14, 2)
    assert order.status == "FINISHED" and order.status_msg == "已撤单", repr(order)
    assert api.get_account().buy_frozen_balance == 0.0
    api.close()
    print("DONE")
    """, timeout=SCRIPT_TIMEOUT)
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout.splitlines()[-1] == "DONE"


def test_stock_classes_and_their_registration():
    names = [name for name in vars(bexasdk2) if not name.startswith("__")]
    expected = ["SecurityAccount", "SecurityPosition", "SecurityPositions", "SecuritiesOrder",
                "SecuritiesOrders", "SecuritiesTrade", "SecuritiesTrades", "BexaAuth"]
    assert [name for name in names if name in expected] == expected
    between = names[names.index("SecurityAccount"):names.index("BexaAuth")]
    assert [name for name in between if "View[" not in name] == expected[:-1]
    assert sorted(name for name in between if "View[" in name) == sorted(
        "%s[%s]" % (view, container) for view in ("KeysView", "ValuesView", "ItemsView")
        for container in ("SecurityPositions", "SecuritiesOrders", "SecuritiesTrades"))
    for name in ("SecurityAccount", "SecurityPosition", "SecuritiesOrder", "SecuritiesTrade"):
        cls = getattr(bexasdk2, name)
        assert cls.__doc__ is None
        try:
            cls()
        except TypeError:
            pass
        else:
            raise AssertionError(name)
    assert bexasdk2.SecuritiesOrder.direction.__doc__ == "下单方向, BUY=买, SELL=卖."
    assert "({%}, {bool}) -> int" not in bexasdk2.SecurityPosition._get_volume.__doc__
    assert "_get_volume(self: bexasdk2.SecurityPosition, arg0: bool) -> int" in \
        bexasdk2.SecurityPosition._get_volume.__doc__
    assert not hasattr(bexasdk2.SecuritiesOrder, "_get_direction")
    assert not hasattr(bexasdk2.SecuritiesTrade, "_get_trade_date_time")
    assert "股票委托下单" in BexaApi._insert_stock_order.__doc__
    assert ("_insert_stock_order(self: bexasdk2.BexaApi, symbol: str = '', direction: str = '', "
            "volume: int = 0, limit_price: object = None)") in BexaApi._insert_stock_order.__doc__
    empty = bexasdk2.SecuritiesOrders()
    assert str(empty) == "{}" and len(empty) == 0


def test_stock_orders_an_exchange_refuses_are_refused():
    done = run_script(PRELUDE + """
    def refused(api, symbol, volume, price, text, clock=mock_ns(14)):
        cash = api.get_account().available
        order = api.insert_order(symbol, "BUY", volume, limit_price=price)
        api.wait_update(deadline=clock / 1e9 + 0.2)
        assert (order.status, order.status_msg) == ("FINISHED", text), repr(order)
        assert len(api.get_trade()) == 0 and api.get_account().available == cash

    # Before the session on Monday 07:17.
    before_open = mock_ns(14) - (2 * 3600 + 43 * 60) * 10**9
    early = BexaApi(BexaBrookStock(), auth=BexaAuth("stock_user", "pw"), disable_print=True,
                    _mock_date_time=before_open)
    refused(early, "SSE.601318", 100, 40, "当前时间不在证券 SSE.601318 的交易时段内.", before_open)
    early.close()

    api = stock_api(14)
    upper = api.get_quote("SSE.601318").upper_limit
    refused(api, "SSE.601318", 100, 9999,
            "委托价格 9999 高于证券 SSE.601318 的涨停价 %g." % upper)
    refused(api, "SSE.601318", 100, upper - 0.005,
            "委托价格 %g 不是证券 SSE.601318 最小变动价位 0.01 的整数倍." % (upper - 0.005))
    star = api.get_quote("SSE.688981").lower_limit
    refused(api, "SSE.688981", 100, star, "科创板股票买入股数不能少于 200 股.")
    assert api.insert_order("SSE.688981", "BUY", 201, limit_price=star).status == "ALIVE"
    api.close()
    print("DONE")
    """, timeout=SCRIPT_TIMEOUT)
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout.splitlines()[-1] == "DONE"


def test_odd_lot_sells_are_refused_and_fund_sells_pay_no_stamp_duty():
    done = run_script(PRELUDE + """
    MONDAY, TUESDAY = 14, 15
    api = stock_api(MONDAY)
    buys = [api.insert_order(symbol, "BUY", volume)
            for symbol, volume in (("SSE.601318", 300), ("SSE.510300", 3000))]
    step(api, MONDAY)
    assert all(b.status == "FINISHED" and b.volume_left == 0 for b in buys), repr(buys)

    next_day = stock_api(TUESDAY)
    step(next_day, TUESDAY)
    account, position = next_day.get_account(), next_day.get_position("SSE.601318")
    cash, trades = account.available, len(next_day.get_trade())
    odd = next_day.insert_order("SSE.601318", "SELL", 150)
    step(next_day, TUESDAY)
    assert (odd.status, odd.volume_left, odd.status_msg) == (
        "FINISHED", 150, "卖出股数必须是 100 股的整数倍, 不足 100 股的零股须一次性卖出 (可卖 300 股)."
    ), repr(odd)
    assert len(next_day.get_trade()) == trades and account.available == cash
    assert (position.volume, position.sell_volume_today) == (300, 0)

    sell = next_day.insert_order("SSE.510300", "SELL", 3000)
    step(next_day, TUESDAY)
    assert sell.status == "FINISHED" and sell.volume_left == 0, repr(sell)
    sold = [t for t in next_day.get_trade().values() if t.order_id == sell.order_id]
    assert len(sold) == 1
    proceeds = sold[0].price * 3000
    assert close(sold[0].fee, fee(proceeds, False)), (sold[0].fee, proceeds)
    assert close(account.available, cash + proceeds - sold[0].fee)
    next_day.close()
    api.close()
    print("DONE")
    """, timeout=SCRIPT_TIMEOUT)
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout.splitlines()[-1] == "DONE"
