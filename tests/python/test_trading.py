"""Futures trading from Python on the engine's simulated account: order entry and cancel, the live
Order, Trade, Account and Position objects, the map containers, and close-today on SHFE."""
import gc
import math
import time

import pytest

import bexasdk2
from bexasdk2 import BexaApi, BexaAuth, BexaSim

SYMBOL = "DCE.m2605"
# Every object here runs on a clock held at Monday 2026-03-02 10:00 (UTC+8), inside the day
# session of the contracts traded, so the counter takes their orders at any hour of any day.
MOCK_NS = 1772416800 * 10**9


def make_api(account, **kwargs):
    return BexaApi(account, auth=BexaAuth("user", "password"), disable_print=True,
                   _mock_date_time=MOCK_NS, **kwargs)


@pytest.fixture
def api(request):
    api = make_api(BexaSim(account_id="trade-" + request.node.name[:20]))
    yield api
    api.close()


def step(api):
    """One wait_update of at most 0.2 s, measured on the held clock."""
    api.wait_update(MOCK_NS / 1e9 + 0.2)


def wait_finished(api, order, seconds=10):
    deadline = time.time() + seconds
    while order.status != "FINISHED" and time.time() < deadline:
        step(api)
    assert order.status == "FINISHED", repr(order)


def resting_price(api, symbol, ticks=0):
    """A buy price inside the day's band that the book does not reach: the lower limit."""
    quote = api.get_quote(symbol)
    return quote.lower_limit + ticks * quote.price_tick


def test_a_resting_limit_order_is_cancelled(api):
    orders = api.get_order()
    order = api.insert_order(SYMBOL, "BUY", "OPEN", 2, limit_price=resting_price(api, SYMBOL))
    assert type(order).__name__ == "Order" and order.status == "ALIVE"
    assert (order.price_type, order.time_condition, order.volume_condition) == \
           ("LIMIT", "GFD", "ANY")
    assert order.is_online and not order.is_dead
    step(api)
    assert orders[order.order_id] is order and api.get_order(order.order_id) is order
    assert api.get_account().frozen_margin > 0
    api.cancel_order(order)
    wait_finished(api, order)
    assert order.volume_left == 2 and order.is_dead and not order.is_error
    assert order.last_msg == "已撤单"
    assert len(api.get_trade()) == 0
    assert api.get_account().frozen_margin == 0
    assert api.get_position(SYMBOL).pos == 0


def test_a_marketable_order_fills_and_the_account_follows(api):
    account = api.get_account()
    start = account.balance
    order = api.insert_order(SYMBOL, "BUY", "OPEN", 2)  # DCE takes market orders
    assert (order.price_type, order.time_condition) == ("ANY", "IOC")
    wait_finished(api, order)
    assert order.volume_left == 0 and order.trade_price > 0
    trades = api.get_trade()
    assert len(trades) == 1
    trade = next(iter(trades.values()))
    assert trade.order_id == order.order_id and trade.volume == 2
    assert trade.price == order.trade_price and trade.direction == "BUY" and trade.offset == "OPEN"
    assert api.get_trade(trade.trade_id) is trade

    position = api.get_position(SYMBOL)
    assert position.pos == position.pos_long == position.volume_long_today == 2
    assert position.open_price_long == trade.price
    assert api.get_position()[SYMBOL] is position
    assert position.margin > 0 and position.margin == account.margin

    commission = account.commission
    assert commission > 0
    assert account.balance == pytest.approx(start - commission + account.position_profit)
    assert account.available == pytest.approx(
        account.balance - account.margin - account.frozen_margin - account.frozen_premium
        - account.frozen_commission - account.market_value)
    assert account.ctp_balance == account.balance and account.ctp_available == account.available

    # Cancelling a fully traded order sends nothing and leaves it as it is.
    api.cancel_order(order.order_id)
    assert order.status == "FINISHED" and order.volume_left == 0


def test_close_today_on_shfe(api):
    quote = api.get_quote("SHFE.cu2605")
    opened = api.insert_order("SHFE.cu2605", "BUY", "OPEN", 1, limit_price=quote.upper_limit)
    wait_finished(api, opened)
    assert opened.volume_left == 0
    position = api.get_position("SHFE.cu2605")
    assert position.pos_long_today == 1 and position.pos_long_his == 0

    # A plain CLOSE closes yesterday's contracts on SHFE: refused, none are held.
    refused = api.insert_order("SHFE.cu2605", "SELL", "CLOSE", 1, limit_price=quote.lower_limit)
    assert refused.status == "FINISHED" and refused.is_error and "可平昨 0" in refused.last_msg

    closed = api.insert_order("SHFE.cu2605", "SELL", "CLOSETODAY", 1,
                              limit_price=quote.lower_limit)
    wait_finished(api, closed)
    assert closed.volume_left == 0 and closed.offset == "CLOSETODAY"
    assert position.pos == 0 and position.pos_long_today == 0
    assert [t.offset for t in api.get_trade().values()].count("CLOSETODAY") == 1
    with pytest.raises(ValueError, match="^SHFE.cu2605 不支持市价单"):
        api.insert_order("SHFE.cu2605", "SELL", "CLOSETODAY", 1)


def test_cancelling_while_iterating_the_live_map(api):
    for ticks in range(4):
        api.insert_order(SYMBOL, "BUY", "OPEN", 1, limit_price=resting_price(api, SYMBOL, ticks))
    orders = api.get_order()
    assert len(orders) == 4 and orders._user_key == api.get_account()._user_key
    seen = []
    for order in orders.values():  # each cancel steps the core, which changes the map
        seen.append(order.order_id)
        api.cancel_order(order)
    assert seen == sorted(orders._keys)
    assert all(order.status == "FINISHED" for order in orders.values())
    for key, order in orders.items():
        assert order.order_id == key


def test_containers_are_live_read_only_and_keep_the_api_alive():
    api = make_api(BexaSim(account_id="trade-containers"))
    orders = api.get_order()
    positions = api.get_position()
    assert type(orders) is bexasdk2.Orders and type(positions) is bexasdk2.Positions
    assert type(api.get_trade()) is bexasdk2.Trades
    assert api.get_order() is orders and len(orders) == 0 and str(orders) == "{}"
    assert type(orders.keys()).__name__ == "KeysView[Orders]"
    assert getattr(bexasdk2, "ItemsView[Positions]") is type(positions.items())
    order = api.insert_order(SYMBOL, "BUY", "OPEN", 1, limit_price=resting_price(api, SYMBOL))
    step(api)
    assert list(orders) == [order.order_id] and orders[order.order_id] is order
    with pytest.raises(TypeError):
        orders["x"] = order
    with pytest.raises(TypeError):
        del orders[order.order_id]
    with pytest.raises(KeyError):
        orders["missing"]
    assert 5 not in orders
    cancel = api.cancel_order
    del api
    gc.collect()
    cancel(order)  # the container and the bound method keep the API object working
    assert len(orders) == 1 and orders[order.order_id].status == "FINISHED"
    assert bexasdk2.Orders() is not orders and len(bexasdk2.Orders()) == 0


def test_argument_errors_reach_python():
    api = make_api(BexaSim(account_id="trade-errors"))
    try:
        cases = [
            (dict(symbol="DCE.nope", volume=0), ValueError,
             "合约代码 DCE.nope 不存在, 请检查合约代码是否填写正确."),
            (dict(volume=0), ValueError, "下单数量 0 错误, 请检查 volume 是否填写正确."),
            (dict(advanced="fok"), ValueError,
             "advanced 参数错误，只支持以下选项之一 'FAK', 'FOK', None."),
            (dict(direction="Buy"), ValueError, None),
            (dict(offset="OPEN "), ValueError, None),
            (dict(limit_price=math.nan), ValueError, "合约价格非法, 请检查价格是否填写正确."),
            (dict(limit_price="3000"), RuntimeError, None),
        ]
        for change, error, text in cases:
            args = dict(symbol=SYMBOL, direction="BUY", offset="OPEN", volume=1, limit_price=1.0)
            args.update(change)
            with pytest.raises(error) as raised:
                api.insert_order(**args)
            if text:
                assert str(raised.value) == text
        with pytest.raises(TypeError):
            api.insert_order(SYMBOL, "BUY", "OPEN", 1, trading_unit=None)
        with pytest.raises(ValueError, match="^撤单失败, 委托或委托单号不能为空.$"):
            api.cancel_order()
        with pytest.raises(ValueError, match="^保证金率查询暂时仅支持直连 CTP 柜台使用.$"):
            api.get_margin_rates(SYMBOL)
        assert api.get_order("nope") is None and api.get_trade("nope") is None
        assert api.get_trading_unit() == []
        with pytest.raises(ValueError):
            api._delete_trading_unit(100)
        with pytest.raises(RuntimeError):
            api._delete_trading_unit("3")
    finally:
        api.close()


def test_two_accounts_need_the_account_argument():
    a, b = BexaSim(account_id="trade-a"), BexaSim(account_id="trade-b")
    api = make_api([a, b])
    try:
        price = resting_price(api, SYMBOL)
        with pytest.raises(ValueError, match="^多账户模式下, 需要指定账户实例 account$"):
            api.insert_order(SYMBOL, "BUY", "OPEN", 1, limit_price=price)
        order = api.insert_order(SYMBOL, "BUY", "OPEN", 1, limit_price=price, account=b)
        assert order._user_key == "trade-b"
        assert order.order_id in api.get_order(account=b)
        assert len(api.get_order(account=a)) == 0
        with pytest.raises(ValueError, match="^无该账户实例"):
            api.get_account(account=BexaSim(account_id="trade-c"))
        assert api.get_account(account=a)._key == "trade-a|0|CNY"
    finally:
        api.close()


def test_method_surface():
    first_lines = {
        "insert_order": "发送下单指令, 注意: 与 BexaSdk 不同, BexaSdk2 下单指令会立即发出, "
                        "无需等待用户调用 wait_update() 函数",
        "cancel_order": "发送撤单指令, 注意: 与 BexaSdk 不同, BexaSdk2 撤单指令会立即发出, "
                        "无需等待用户调用 wait_update() 函数",
        "get_account": "获取用户账户资金信息", "get_position": "获取用户持仓信息",
        "get_order": "获取用户委托单信息", "get_trade": "获取用户成交信息",
        "get_trading_unit": "查询交易单元信息.", "_delete_trading_unit": "删除本地存储的交易节点数据.",
        "get_margin_rates": "获取指定合约的保证金率",
    }
    for name, line in first_lines.items():
        assert line in getattr(BexaApi, name).__doc__, name
    sim = BexaSim(account_id="trade-surface")
    api = make_api(sim)
    try:
        # A text goes to the by-id overload, an account object to the map overload.
        assert api.get_order("1") is None and type(api.get_order(sim)) is bexasdk2.Orders
        assert type(api.get_position(sim)) is bexasdk2.Positions
        assert type(api.get_position(SYMBOL)) is bexasdk2.Position
        assert type(api.get_trade(account=sim, trading_unit=0)) is bexasdk2.Trades
        assert type(api.get_account(sim)) is bexasdk2.Account
        assert api.get_position() is api.get_position(sim)
    finally:
        api.close()
