"""Change tracking on the whole engine during a backtest window: a quote's field is changing exactly
after the steps that moved it, K-line and tick frames follow their buffers, orders and the
trading maps follow their records; the call's overloads and errors."""
import datetime
import math

import numpy
import pytest


FUTURE = "SHFE.cu2605"
START = datetime.date(2026, 3, 2)
END = datetime.date(2026, 3, 4)


pytestmark = pytest.mark.usefixtures("shanghai_time")


@pytest.fixture
def api(open_backtest):
    return open_backtest(START, END)


def differs(a, b):
    return not (a == b or (isinstance(a, float) and math.isnan(a) and math.isnan(b)))


def test_a_quote_field_is_changing_exactly_after_the_steps_that_moved_it(api):
    quote = api.get_quote(FUTURE)
    moved = still = 0
    for _ in range(600):
        before = (quote.last_price, quote.volume)
        api.wait_update()
        after = (quote.last_price, quote.volume)
        if math.isnan(before[0]):
            continue
        price_changed = api.is_changing(quote, "last_price")
        volume_changed = api.is_changing(quote, "volume")
        assert price_changed == differs(before[0], after[0]), (before, after)
        assert volume_changed == differs(before[1], after[1]), (before, after)
        assert api.is_changing(quote, ["last_price", "volume"]) == (price_changed or volume_changed)
        if price_changed or volume_changed:
            assert api.is_changing(quote)
        moved += price_changed
        still += not price_changed
    assert moved > 0 and still > 0, (moved, still)


def numeric(frame):
    return frame.select_dtypes(include=[numpy.number]).to_numpy(copy=True)


def cells_changed(before, after):
    both_nan = numpy.isnan(before) & numpy.isnan(after)
    one_nan = numpy.isnan(before) != numpy.isnan(after)
    moved = numpy.abs(numpy.nan_to_num(after) - numpy.nan_to_num(before)) >= 1e-6
    return one_nan | (moved & ~both_nan)


def test_kline_and_tick_frames_follow_their_buffers(api):
    klines = api.get_kline_serial(FUTURE, 60, 10)
    ticks = api.get_tick_serial(FUTURE, 10)
    close = list(klines.columns).index("close")
    seen = {"kline": 0, "close": 0, "tick": 0, "kline still": 0}
    for _ in range(300):
        before, last_tick = numeric(klines), ticks["id"].iloc[-1]
        api.wait_update()
        changed = cells_changed(before, numeric(klines))
        assert api.is_changing(klines) == bool(changed.any())
        assert api.is_changing(klines, "close") == bool(changed[-1, close])
        assert api.is_changing(klines["close"]) == bool(changed.any())  # a derived Series
        new_tick = ticks["id"].iloc[-1] != last_tick
        assert api.is_changing(ticks) == new_tick
        assert api.is_changing(ticks, "last_price") == new_tick
        seen["kline"] += bool(changed.any())
        seen["kline still"] += not changed.any()
        seen["close"] += bool(changed[-1, close])
        seen["tick"] += new_tick
    # Each wait_update brings the backtest to its next tick: the tick series changes in every one.
    assert all(seen.values()) and seen["tick"] == 300, seen


def test_frames_asked_in_turn_answer_for_their_own_series(api):
    one = api.get_kline_serial(FUTURE, 60, 5)
    five = api.get_kline_serial(FUTURE, 300, 5)
    # A frame that names either series by carrying its key and type texts, switched every step.
    alias = one.copy()
    close = list(one.columns).index("close")
    seen = {"one": 0, "five": 0}
    for step in range(300):
        named = one if step % 2 else five
        alias._key, alias._df_type = named._key, named._df_type
        before = {"one": numeric(one), "five": numeric(five)}
        api.wait_update()
        changed = {name: cells_changed(before[name], numeric(frame))
                   for name, frame in (("one", one), ("five", five))}
        for frame, name in ((one, "one"), (five, "five"), (alias, "five" if named is five else "one"),
                            (one, "one")):
            assert api.is_changing(frame) == bool(changed[name].any()), (step, name)
            assert api.is_changing(frame, "close") == bool(changed[name][-1, close]), (step, name)
            assert not api.is_changing(frame, "no_such_column")
        # The same key text under another type names no series of that type.
        alias._df_type = "tick"
        assert not api.is_changing(alias) and not api.is_changing(alias, "close")
        for name in ("one", "five"):
            seen[name] += bool(changed[name].any())
    # Each wait_update brings the backtest to the next one-minute bar, which both series follow.
    assert seen == {"one": 300, "five": 300}, seen


def step_until(api, condition, steps=2000):
    for _ in range(steps):
        if condition():
            return
        api.wait_update()
    raise AssertionError("condition not reached")


def test_orders_and_trading_maps_follow_their_records(api):
    quote = api.get_quote(FUTURE)
    # Into the window's first day session, where the exchange takes orders.
    step_until(api, lambda: quote.datetime >= "2026-03-02 09:01")
    orders, trades, positions = api.get_order(), api.get_trade(), api.get_position()
    # Empty maps belong to no account yet: never changing.
    for container in (orders, trades, positions):
        assert not api.is_changing(container)
        assert not api.is_changing(container, "volume")

    order = api.insert_order(FUTURE, "BUY", "OPEN", 1, limit_price=quote.lower_limit)
    step_until(api, lambda: order.status == "ALIVE")
    for _ in range(3):
        api.wait_update()
    assert not api.is_changing(order)
    assert not api.is_changing(order, "status")
    api.cancel_order(order)
    step_until(api, lambda: api.is_changing(order) or order.status == "FINISHED")
    if api.is_changing(order):
        assert api.is_changing(order, "status") == differs(order._get_status(True),
                                                         order._get_status(False))
    assert order.status == "FINISHED"
    for _ in range(3):
        api.wait_update()
    assert not api.is_changing(order)
    assert not api.is_changing(order, ["status", "volume_left"])

    filled = api.insert_order(FUTURE, "BUY", "OPEN", 1, limit_price=quote.upper_limit)
    changes = {"order": False, "orders": False, "trades": False, "positions": False,
               "position": False}
    position = api.get_position(FUTURE)
    for _ in range(50):
        changes["order"] |= api.is_changing(filled)
        changes["orders"] |= api.is_changing(api.get_order())
        changes["trades"] |= api.is_changing(api.get_trade())
        changes["positions"] |= api.is_changing(api.get_position())
        changes["position"] |= api.is_changing(position)
        if filled.status == "FINISHED" and all(changes.values()):
            break
        api.wait_update()
    assert filled.status == "FINISHED"
    assert all(changes.values()), changes
    # The account moves with the position's profit on each quote step.
    account = api.get_account()
    step_until(api, lambda: api.is_changing(account))
    assert api.is_changing(account, ["balance", "position_profit", "float_profit"])


def test_overloads_and_errors(api):
    quote = api.get_quote(FUTURE)
    with pytest.raises(RuntimeError, match="当前数据结构暂不支持 ischanging 用法."):
        api.is_changing(5)
    assert api.is_changing(5, "volume") is False
    assert api.is_changing(quote, []) is False
    with pytest.raises(TypeError):
        api.is_changing(quote, 5)
    with pytest.raises(TypeError):
        api.is_changing(obj=quote)
    # A field without its snapshot method is Python's AttributeError once the quote is marked.
    step_until(api, lambda: api.is_changing(quote))
    with pytest.raises(AttributeError):
        api.is_changing(quote, ["no_such_field"])
    assert api.is_changing.__doc__.splitlines()[0].startswith("is_changing(*args, **kwargs)")
    assert "判定 obj 最近是否有更新" in api.is_changing.__doc__
