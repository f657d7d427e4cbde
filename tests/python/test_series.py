"""K-line and tick series as DataFrames over native buffers, through a backtest window on the
engine's synthetic market: validation, columns, keys, sharing of one buffer by every frame and
Series, the lifetime of the API object, and the series following the simulated market."""
import datetime
import gc
import weakref

import numpy as np
import pandas as pd
import pytest

from bexasdk2 import BexaApi, BexaAuth, BexaBacktest, BexaSim

SYMBOL = "SHFE.cu2605"
OTHER = "SHFE.au2606"
MINUTE = 60 * 10 ** 9
KLINE_COLUMNS = ["datetime", "id", "open", "high", "low", "close", "volume", "open_oi",
                 "close_oi", "duration"]
TICK_COLUMNS = ["id", "datetime", "trading_day", "last_price", "average", "highest", "lowest"] + [
    f"{side}_{kind}{level}" for side in ("ask", "bid") for level in range(1, 6)
    for kind in ("price", "volume")] + ["volume", "amount", "open_interest"]


pytestmark = pytest.mark.usefixtures("shanghai_time")


@pytest.fixture
def api():
    api = BexaApi(BexaSim(), backtest=BexaBacktest(datetime.date(2026, 3, 2),
                                                   datetime.date(2026, 3, 3)),
                  auth=BexaAuth("user", "password"), disable_print=True)
    yield api
    api.close()


@pytest.mark.parametrize("call, error, text", [
    (lambda a: a.get_tick_serial(SYMBOL, 0), ValueError,
     "Tick 数据序列长度 0 错误, 请检查序列长度是否填写正确."),
    (lambda a: a.get_tick_serial("SHFE.nope", 0), ValueError,
     "合约代码 SHFE.nope 不存在, 请检查合约代码是否填写正确."),
    (lambda a: a.get_kline_serial(SYMBOL, 90000), ValueError,
     "K 线数据周期 90000 错误, 请检查参数是否填写正确."),
    (lambda a: a.get_kline_serial(SYMBOL, -60), ValueError,
     "K 线数据周期 -60 错误, 请检查参数是否填写正确."),
    (lambda a: a.get_kline_serial(SYMBOL, 0, 0), ValueError,
     "K 线数据序列长度错误, 请检查参数是否填写正确."),
    (lambda a: a.get_kline_serial(), ValueError,
     "合约代码  不存在, 请检查合约代码是否填写正确."),
    (lambda a: a.get_kline_serial([SYMBOL, 3]), RuntimeError, "Unable to cast"),
    (lambda a: a.get_tick_serial(SYMBOL, 1.5), TypeError, "incompatible function arguments"),
    (lambda a: a.get_kline_serial(SYMBOL, 60.0), TypeError, "incompatible function arguments"),
    (lambda a: type(a).get_tick_serial(object(), SYMBOL), TypeError,
     "get_tick_serial(): incompatible function arguments: self is not a bexasdk2.BexaApi"),
    (lambda a: type(a).get_kline_serial(object(), SYMBOL), TypeError,
     "get_kline_serial(): incompatible function arguments: self is not a bexasdk2.BexaApi"),
    # A symbol that is neither a text nor a list of texts, or no symbol at all, is refused.
    (lambda a: a.get_kline_serial(None, 60), TypeError,
     "K 线合约代码类型错误, 合约代码应为 str 或 str 的 list, 请检查参数是否填写正确."),
    (lambda a: a.get_kline_serial(60), TypeError, "K 线合约代码类型错误"),
    (lambda a: a.get_kline_serial((SYMBOL,), 60), TypeError, "K 线合约代码类型错误"),
    (lambda a: a.get_kline_serial([], 60, 7), ValueError,
     "K 线合约代码列表为空, 请检查参数是否填写正确."),
])
def test_bad_requests_are_refused(api, call, error, text):
    with pytest.raises(error) as raised:
        call(api)
    assert text in str(raised.value)


def test_frames_have_their_columns_and_rows(api):
    ticks = api.get_tick_serial(SYMBOL, 5)
    assert list(ticks.columns) == TICK_COLUMNS and ticks.shape == (5, 30)
    assert list(ticks.dtypes.unique()) == [np.float64]
    klines = api.get_kline_serial(SYMBOL, 60, 10)
    assert list(klines.columns) == KLINE_COLUMNS + ["symbol"] and klines.shape == (10, 11)
    assert (klines.symbol == SYMBOL).all() and (klines.duration == 60).all()
    assert list(np.diff(klines.id)) == [1.0] * 9

    pair = api.get_kline_serial([SYMBOL, OTHER], 300, 4)
    assert list(pair.columns) == (KLINE_COLUMNS + [c + "1" for c in KLINE_COLUMNS]
                                  + ["symbol", "symbol1"])
    assert (pair.symbol1 == OTHER).all() and (pair.duration1 == 300).all()
    # Each block shows its own symbol's bars.
    assert pair.close.iloc[-1] != pair.close1.iloc[-1]

    named = api.get_tick_serial(symbol=OTHER, data_length=3)
    assert named.shape == (3, 30)
    named = api.get_kline_serial(symbol=OTHER, duration_seconds=120, data_length=3)
    assert named.shape == (3, 11) and (named.duration == 120).all()


@pytest.mark.parametrize("length", [8001, 10 ** 7, 2 ** 31 - 1])
def test_series_hold_at_most_8000_rows(api, length):
    # The docstrings' maximum: a longer request gets 8000 rows, the latest ones.
    ticks = api.get_tick_serial(SYMBOL, length)
    assert ticks.shape == (8000, 30)
    klines = api.get_kline_serial(SYMBOL, 60, length)
    assert klines.shape == (8000, 11)


def test_frames_and_derived_series_carry_key_and_kind(api):
    klines = api.get_kline_serial(SYMBOL, 60, 10)
    ticks = api.get_tick_serial(SYMBOL, 5)
    pair = api.get_kline_serial([SYMBOL, OTHER], 300, 4)
    assert isinstance(klines, pd.DataFrame)
    for obj, key, kind in [
        (klines, "SHFE.cu2605_60", "kline"), (klines.close, "SHFE.cu2605_60", "kline"),
        (klines["open"], "SHFE.cu2605_60", "kline"), (klines.iloc[-1], "SHFE.cu2605_60", "kline"),
        (pair.close1, "SHFE.cu2605_SHFE.au2606_300", "kline"),
        (ticks, SYMBOL, "tick"), (ticks.last_price, SYMBOL, "tick"),
        (ticks.iloc[0], SYMBOL, "tick"),
    ]:
        assert (obj._key, obj._df_type) == (key, kind)


def test_every_frame_and_series_of_a_series_share_its_buffer(api):
    first = api.get_kline_serial(SYMBOL, 60, 10)
    second = api.get_kline_serial(SYMBOL, 60, 30)  # the first request's length holds
    assert second.shape == first.shape
    close = first.close
    np.asarray(first["close"])[0] = 1.25
    first.iloc[1, 5] = 2.5
    assert second.close.iloc[0] == 1.25 and close.iloc[0] == 1.25
    assert second.close.iloc[1] == 2.5 and close.iloc[1] == 2.5

    ticks = api.get_tick_serial(SYMBOL, 5)
    again = api.get_tick_serial(SYMBOL, 50)
    assert again.shape == (5, 30)
    tick_row = ticks.iloc[-1]  # one float block: the row views the buffer too
    last_id = first.id.iloc[-1]
    for _ in range(20000):
        api.wait_update()
        if first.id.iloc[-1] != last_id:
            break
    assert first.id.iloc[-1] == last_id + 1
    for frame in (first, second):
        assert frame.id.iloc[-1] == last_id + 1
    assert close.iloc[-1] == first.close.iloc[-1]
    assert again.id.iloc[-1] == ticks.id.iloc[-1] == tick_row.id > 0


def test_a_frame_keeps_the_api_object_alive():
    api = BexaApi(BexaSim(), backtest=BexaBacktest(datetime.date(2026, 3, 2),
                                                   datetime.date(2026, 3, 3)),
                  auth=BexaAuth("user", "password"), disable_print=True)
    klines = api.get_kline_serial(SYMBOL, 60, 10)
    close = klines.close
    ticks = api.get_tick_serial(SYMBOL, 5)
    alive = weakref.ref(api)
    del api
    gc.collect()
    assert alive() is not None
    alive().wait_update()
    del klines, ticks
    gc.collect()
    assert alive() is not None  # the Series still views the buffer
    assert close.iloc[-1] > 0
    alive().close()
    del close
    gc.collect()
    assert alive() is None


def test_a_one_minute_frame_gains_one_bar_per_simulated_minute(api):
    klines = api.get_kline_serial(SYMBOL, 60, 30)
    ticks = api.get_tick_serial(SYMBOL, 10)
    start_id = klines.id.iloc[-1]
    last_id = start_id
    for _ in range(30000):
        api.wait_update()
        tick_time = int(ticks.datetime.iloc[-1])
        bar_id = klines.id.iloc[-1]
        # The forming bar is the minute of the latest tick, and holds its price.
        assert int(klines.datetime.iloc[-1]) == tick_time // MINUTE * MINUTE
        assert klines.close.iloc[-1] == ticks.last_price.iloc[-1]
        assert bar_id - last_id in (0, 1)
        last_id = bar_id
        if bar_id - start_id >= 40:
            break
    assert last_id - start_id >= 40
    bars = klines.copy()
    assert list(np.diff(bars.id)) == [1.0] * 29
    assert (np.diff(bars.datetime) >= MINUTE).all() and (bars.datetime % MINUTE == 0).all()
    assert (bars.low <= bars[["open", "close"]].min(axis=1)).all()
    assert (bars.high >= bars[["open", "close"]].max(axis=1)).all()
    assert (bars.volume >= 0).all() and (bars.close_oi > 0).all()


def test_the_last_tick_matches_the_quote(api):
    quote = api.get_quote(SYMBOL)
    ticks = api.get_tick_serial(SYMBOL, 20)
    fields = ["last_price", "highest", "lowest", "average", "bid_price1", "ask_price1",
              "bid_volume1", "ask_volume1", "volume", "amount", "open_interest"]
    for _ in range(50):
        api.wait_update()
        last = ticks.iloc[-1]
        assert {f: last[f] for f in fields} == {f: getattr(quote, f) for f in fields}
    assert list(np.diff(ticks.id)) == [1.0] * 19
    assert (np.diff(ticks.datetime) > 0).all()


def test_a_bar_of_many_days_near_the_int_range_is_served(api):
    days = 2147472000  # 24855 days: its nanoseconds need 64 bits
    klines = api.get_kline_serial(SYMBOL, days, 3)
    assert (klines.duration == days).all()
    assert klines.id.iloc[-1] >= 0 and klines.close.iloc[-1] > 0
