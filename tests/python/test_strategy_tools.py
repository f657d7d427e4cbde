"""The strategy tools from Python: TargetPosTask and BexaMarketMaker on our engine, their argument
conversions and errors, their docstrings, and the target position in a backtest."""
import datetime
import math
import re

import pytest

import bexasdk2
from bexasdk2 import (BacktestFinished, BexaApi, BexaAuth, BexaBacktest, BexaMarketMaker, BexaSim,
                      TargetPosTask)

SYMBOL = "DCE.m2605"
CAST_ERROR = "Unable to cast Python instance to C++ type (compile in debug mode for details)"


pytestmark = pytest.mark.usefixtures("shanghai_time")


def make_api(**kwargs):
    kwargs.setdefault("auth", BexaAuth("user", "password"))
    kwargs.setdefault("disable_print", True)
    return BexaApi(**kwargs)


@pytest.fixture
def api():
    api = make_api()
    yield api
    api.close()


def test_registration_places_and_signatures():
    names = [name for name in vars(bexasdk2) if not name.startswith("__")]
    assert names[0] == "BexaMarketMaker"
    assert names.index("TargetPosTask") == names.index("BexaBrookStock") + 1
    assert ("__init__(self: bexasdk2.BexaMarketMaker, api: object, symbol: str) -> None"
            in BexaMarketMaker.__init__.__doc__)
    assert "cancel(self: bexasdk2.BexaMarketMaker, reason: str = '') -> None" in \
        BexaMarketMaker.cancel.__doc__
    assert "set_market_maker(self: bexasdk2.BexaMarketMaker, **kwargs) -> None" in \
        BexaMarketMaker.set_market_maker.__doc__
    assert ("__init__(self: bexasdk2.TargetPosTask, api: object, symbol: str, "
            "price: object = 'ACTIVE', offset_priority: str = '今昨,开', account: object = None, "
            "trading_unit: int = 0) -> None") in TargetPosTask.__init__.__doc__
    assert "set_target_volume(self: bexasdk2.TargetPosTask, arg0: int) -> None" in \
        TargetPosTask.set_target_volume.__doc__


@pytest.mark.parametrize("member, ending", [
    (BexaMarketMaker.__init__, "\n        symbol (str):     [必选] 做市标的合约\n     "),
    (BexaMarketMaker.status, "\n        具体原因可以通过 status_msg 获取.\n\n     "),
    (BexaMarketMaker.status_msg, " \n      获取当前做市策略的运行状态信息.\n     "),
    (BexaMarketMaker.cancel, "\n      Args:\n        reason (str):     [可选] 做市商策略停止原因\n\n     "),
    (BexaMarketMaker.set_market_maker,
     "\n                                                     * 若 hedge_price_adjust == -3, "
     "则对冲单为 3020.6 卖出 1 手 （向不利于成交的方向移动3个价位)\n     "),
    (TargetPosTask.__init__, "\n        api.close()\n        \n     "),
    (TargetPosTask.set_target_volume,
     "\n      设置目标持仓手数.\n      创建Bexa实盘实例。\n      \n      Args:\n"
     "      volume (int): 目标持仓手数，正数表示多头，负数表示空头，0表示空仓 "),
])
def test_docstrings_end_as_written(member, ending):
    # The binding adds one line feed after a method's docstring, none after a property's.
    doc = member.__doc__
    if not isinstance(member, property):
        assert doc.endswith("\n")
        doc = doc[:-1]
    assert doc.endswith(ending)


def test_target_pos_task_argument_errors(api):
    task = TargetPosTask(api, SYMBOL)
    task.set_target_volume(5)
    with pytest.raises(TypeError):
        task.set_target_volume(volume=5)
    with pytest.raises(TypeError):
        TargetPosTask(api, SYMBOL, trading_unit=1.0)
    with pytest.raises(TypeError):
        TargetPosTask(api, 5)
    with pytest.raises(RuntimeError, match="^" + re.escape(CAST_ERROR) + "$"):
        TargetPosTask(object(), SYMBOL)
    with pytest.raises(ValueError, match="^合约代码 DCE.x9999 不存在, 请检查合约代码是否填写正确.$"):
        TargetPosTask(api, "DCE.x9999")
    # The unit check comes before the symbol check.
    with pytest.raises(RuntimeError, match="^交易单元功能未启用, 请在初始化账户实例时指定默认交易单元.$"):
        TargetPosTask(api, "DCE.x9999", trading_unit=5)
    # With one account, `account` is ignored; a shared agent takes no new settings.
    TargetPosTask(api, SYMBOL, price="no such mode", account=object())


def test_target_pos_task_needs_the_account_among_several():
    api = make_api(account=[BexaSim(account_id="a"), BexaSim(account_id="b")])
    try:
        with pytest.raises(ValueError, match="^多账户模式下, 需要指定账户实例 account$"):
            TargetPosTask(api, SYMBOL)
        with pytest.raises(ValueError, match="^无该账户实例, 请确认账户实例参数 account 是否正确$"):
            TargetPosTask(api, SYMBOL, account=BexaSim(account_id="c"))
        with pytest.raises(AttributeError):
            TargetPosTask(api, SYMBOL, account=object())
        TargetPosTask(api, SYMBOL, account=BexaSim(account_id="b"))
        with pytest.raises(ValueError, match="^做市模块暂不支持多账户模式$"):
            BexaMarketMaker(api, SYMBOL)
    finally:
        api.close()


def test_market_maker_configuration_and_status(api):
    maker = BexaMarketMaker(api, SYMBOL)
    assert maker.status in ("RUNNING", "PAUSE")
    assert isinstance(maker.status_msg, str)
    maker.set_market_maker()
    maker.set_market_maker(quote_spreads=3, move_speed_limit=2)
    maker.set_market_maker(quote_spread=2, quote_volume=1, time_range=[["000000", "240000"]],
                           use_quote_command=0, close_profit_limit=5000,
                           hedge_instrument_id=b"m2609")
    with pytest.raises(TypeError):
        maker.set_market_maker(2)
    with pytest.raises(RuntimeError, match="Unable to cast Python instance"):
        maker.set_market_maker(quote_spread=2, quote_volume=2.5)
    with pytest.raises(RuntimeError, match="Unable to cast Python instance"):
        maker.set_market_maker(use_quote_command="yes")
    with pytest.raises(ValueError, match="^做市时间段格式错误.$"):
        maker.set_market_maker(time_range=(("091000", "101000"),))
    with pytest.raises(ValueError, match="^做市时间段格式错误.$"):
        maker.set_market_maker(time_range=[("091000", "101000", "1")])
    with pytest.raises(RuntimeError, match="Unable to cast Python instance"):
        maker.set_market_maker(time_range=[(91000, 101000)])
    with pytest.raises(TypeError):
        maker.set_market_maker(time_range=[5])
    with pytest.raises(ValueError, match="^合约代码 DCE.x9999 不存在, 请检查合约代码是否填写正确.$"):
        BexaMarketMaker(api, "DCE.x9999")
    with pytest.raises(RuntimeError, match="Unable to cast Python instance"):
        BexaMarketMaker("api", SYMBOL)
    maker.cancel("done")
    assert maker.status == "NOT_RUNNING"
    assert maker.status_msg == "已停止: done"
    maker.cancel()  # again: nothing is alive, it returns at once


def backtest_api(start, end):
    api = make_api(account=BexaSim(), backtest=BexaBacktest(start, end))
    quote = api.get_quote(SYMBOL)  # the window then steps through the symbol's trading time
    return api, quote


@pytest.mark.parametrize("price, error", [
    (lambda direction: "1", (RuntimeError, "^" + re.escape(CAST_ERROR) + "$")),
    (5, (TypeError, "'int' object is not callable")),
    (lambda direction: {}["no price"], (KeyError, "no price")),
])
def test_a_failing_price_function_raises_out_of_wait_update(price, error):
    api, _ = backtest_api(datetime.date(2026, 3, 3), datetime.date(2026, 3, 4))
    task = TargetPosTask(api, SYMBOL, price=price)
    task.set_target_volume(1)
    with pytest.raises(error[0], match=error[1]):
        for _ in range(200000):
            api.wait_update()
    api.close()


def run_to_target(api, position, orders, target):
    """Steps wait_update until the position is `target` with no order working; the working orders
    never could carry it past the target. Returns the orders sent on the way."""
    before = set(orders)
    for _ in range(200000):
        api.wait_update()
        alive = [order for order in orders.values() if order.status == "ALIVE"]
        buying = sum(order.volume_left for order in alive if order.direction == "BUY")
        selling = sum(order.volume_left for order in alive if order.direction == "SELL")
        if target >= position.pos:
            assert position.pos + buying <= target and selling == 0
        else:
            assert position.pos - selling >= target and buying == 0
        if position.pos == target and not alive:
            return [order for key, order in orders.items() if key not in before]
    raise AssertionError("the position stays at %d" % position.pos)


def traded(new_orders):
    lots = {}
    for order in new_orders:
        assert order.status == "FINISHED" and order.price_type == "LIMIT"
        done = order.volume_orign - order.volume_left
        if done:
            key = (order.direction, order.offset)
            lots[key] = lots.get(key, 0) + done
    return lots


@pytest.mark.parametrize("mode", ["ACTIVE", "PASSIVE", "function"])
def test_flat_to_long_to_short_to_flat_in_a_backtest(mode):
    api, quote = backtest_api(datetime.date(2026, 3, 3), datetime.date(2026, 3, 5))
    returned = []

    def inside_the_book(direction):
        # One tick inside the spread on the own side, the last price when a side is empty.
        value = quote.bid_price1 + quote.price_tick if direction == "BUY" else \
            quote.ask_price1 - quote.price_tick
        if value != value:
            value = quote.last_price
        returned.append((direction, value))
        return value

    task = TargetPosTask(api, SYMBOL, price=inside_the_book if mode == "function" else mode)
    position = api.get_position(SYMBOL)
    orders = api.get_order()

    def check_prices(new_orders):
        for order in new_orders:
            if mode == "function":
                assert (order.direction, order.limit_price) in returned
            else:
                assert math.isclose(order.limit_price / quote.price_tick,
                                    round(order.limit_price / quote.price_tick))

    task.set_target_volume(5)
    new = run_to_target(api, position, orders, 5)
    check_prices(new)
    assert traded(new) == {("BUY", "OPEN"): 5}
    assert (position.pos_long, position.pos_short) == (5, 0)

    task.set_target_volume(-3)
    new = run_to_target(api, position, orders, -3)
    check_prices(new)
    # The long lots are closed first, then the short ones opened (DCE closes without today/earlier).
    assert traded(new) == {("SELL", "CLOSE"): 5, ("SELL", "OPEN"): 3}
    assert (position.pos_long, position.pos_short) == (0, 3)

    # Another task of the same account, symbol and unit drives the same agent.
    TargetPosTask(api, SYMBOL, price="PASSIVE").set_target_volume(0)
    new = run_to_target(api, position, orders, 0)
    check_prices(new)
    assert traded(new) == {("BUY", "CLOSE"): 3}
    assert (position.pos_long, position.pos_short) == (0, 0)
    if mode == "function":
        assert {direction for direction, _ in returned} == {"BUY", "SELL"}
    count = len(orders)
    for _ in range(50):
        api.wait_update()
    assert len(orders) == count  # the target holds: nothing more is sent
    api.close()


class _Lots:
    """An object a binding converts to int through __index__."""

    def __index__(self):
        return 2


def test_set_target_volume_in_every_call_form_reaches_the_same_targets():
    class OwnTask(TargetPosTask):
        pass

    api, _ = backtest_api(datetime.date(2026, 3, 3), datetime.date(2026, 3, 5))
    task, own = TargetPosTask(api, SYMBOL), OwnTask(api, SYMBOL)
    position = api.get_position(SYMBOL)
    orders = api.get_order()
    held = task.set_target_volume
    forms = [
        (lambda: task.set_target_volume(3), 3),
        (lambda: TargetPosTask.set_target_volume(task, -1), -1),
        (lambda: held(True), 1),
        (lambda: own.set_target_volume(_Lots()), 2),
        (lambda: task.set_target_volume(0), 0),
    ]
    try:
        for call, target in forms:
            assert call() is None
            run_to_target(api, position, orders, target)
        for call, error in [
            (lambda: task.set_target_volume(1.0), TypeError),
            (lambda: task.set_target_volume(2 ** 31), TypeError),
            (lambda: task.set_target_volume(-2 ** 63), TypeError),
            (lambda: task.set_target_volume(), TypeError),
            (lambda: task.set_target_volume(1, 2), TypeError),
            (lambda: TargetPosTask.set_target_volume(object(), 1), TypeError),
        ]:
            with pytest.raises(error, match=r"^set_target_volume\(\): incompatible function arguments"):
                call()
        # A refused call leaves the target where it was.
        run_to_target(api, position, orders, 0)
    finally:
        api.close()
    method = TargetPosTask.set_target_volume
    assert type(method).__name__ == "instancemethod"
    assert method.__name__ == "set_target_volume" and method.__module__ == "bexasdk2"
    assert TargetPosTask.__dict__["set_target_volume"].__doc__ == method.__doc__


def test_market_maker_quotes_both_sides_and_cancel_drains_its_orders():
    api, quote = backtest_api(datetime.date(2026, 3, 3), datetime.date(2026, 3, 4))
    maker = BexaMarketMaker(api, SYMBOL)
    maker.set_market_maker(quote_spread=4, quote_volume=1, time_range=[("000000", "240000")])
    orders = api.get_order()
    position = api.get_position(SYMBOL)
    both = 0
    for _ in range(2000):
        api.wait_update()
        alive = sorted((o for o in orders.values() if o.status == "ALIVE"),
                       key=lambda o: o.direction)
        assert len([o for o in alive if o.direction == "BUY"]) <= 1
        assert len([o for o in alive if o.direction == "SELL"]) <= 1
        if len(alive) == 2:
            bid, ask = alive
            assert (bid.direction, bid.volume_orign) == ("BUY", 1)
            assert (ask.direction, ask.volume_orign) == ("SELL", 1)
            assert math.isclose(ask.limit_price - bid.limit_price, 4 * quote.price_tick)
            # With no position both quotes open; a position is reduced by its side's quote.
            if position.pos == 0:
                assert (bid.offset, ask.offset) == ("OPEN", "OPEN")
            both += 1
            if both == 20:
                break
    assert both == 20
    assert maker.status == "RUNNING"
    maker.cancel("收盘")
    assert all(order.status == "FINISHED" for order in orders.values())
    assert (maker.status, maker.status_msg) == ("NOT_RUNNING", "已停止: 收盘")
    count = len(orders)
    for _ in range(20):
        api.wait_update()
    assert len(orders) == count  # a stopped maker sends nothing more
    api.close()


def test_market_maker_keeps_its_net_position_limit_on_a_moving_market():
    api, quote = backtest_api(datetime.date(2026, 3, 3), datetime.date(2026, 3, 4))
    maker = BexaMarketMaker(api, SYMBOL)
    maker.set_market_maker(quote_spread=1, quote_volume=1, net_position_limit=2,
                           time_range=[("000000", "240000")])
    position = api.get_position(SYMBOL)
    orders = api.get_order()
    largest = 0
    with pytest.raises(BacktestFinished):
        for _ in range(200000):
            api.wait_update()
            alive = [order for order in orders.values() if order.status == "ALIVE"]
            buying = sum(order.volume_left for order in alive if order.direction == "BUY")
            selling = sum(order.volume_left for order in alive if order.direction == "SELL")
            assert abs(position.pos) <= 2
            assert position.pos + buying <= 2 and position.pos - selling >= -2
            largest = max(largest, abs(position.pos))
    assert largest == 2
    assert sum(order.volume_orign - order.volume_left for order in orders.values()) > 2


def test_the_tools_own_symbols_drive_a_backtest():
    # No get_quote of the script's own: the tools' symbols are what the window steps through.
    api = make_api(account=BexaSim(), backtest=BexaBacktest(datetime.date(2026, 3, 3),
                                                             datetime.date(2026, 3, 4)))
    task = TargetPosTask(api, SYMBOL)
    task.set_target_volume(2)
    position = api.get_position(SYMBOL)
    for _ in range(200000):
        api.wait_update()
        if position.pos == 2:
            break
    assert position.pos == 2
    api.close()

    api = make_api(account=BexaSim(), backtest=BexaBacktest(datetime.date(2026, 3, 3),
                                                             datetime.date(2026, 3, 4)))
    maker = BexaMarketMaker(api, SYMBOL)
    maker.set_market_maker(quote_spread=4, quote_volume=1, time_range=[("000000", "240000")])
    orders = api.get_order()
    for _ in range(2000):
        api.wait_update()
        if len(orders) >= 2:
            break
    assert len(orders) >= 2
    api.close()
