"""Instrument and option queries on the whole engine: each query returns the symbols of the
shipped catalogue (with the option strikes the engine listed since as the underlyings moved) that
match, as of the start of a backtest window; argument errors and the symbol-information
DataFrame."""
import datetime
import json
import os
import re

import pandas
import pytest

from bexasdk2 import BexaApi, BexaAuth, BexaBacktest, BexaSim

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# The queries run at the backtest clock: Monday 2026-03-02 00:00 at UTC+8, in that trading day.
TODAY = datetime.date(2026, 3, 2)


def day(text):
    return datetime.date(int(text[:4]), int(text[4:6]), int(text[6:8])) if text else None


def load_catalogue():
    with open(os.path.join(ROOT, "core", "data", "instruments.json"), encoding="utf-8") as f:
        doc = json.load(f)
    items = doc["instruments"]
    for item in items:
        item["night"] = bool(doc["trading_times"][item["trading_time"]]["night"])
        # Expiry is at 15:00 of the expiry day, so a contract expiring today is not expired yet.
        expire = day(item.get("expire_date", ""))
        item["expired"] = expire is not None and expire < TODAY
        listed = day(item.get("list_date", ""))
        item["listed"] = listed is None or listed <= TODAY
    futures = {}
    for item in items:
        if item["ins_class"] == "FUTURE":
            futures.setdefault((item["exchange_id"], item["product_id"]), []).append(item)
    for item in items:
        if item["ins_class"] == "CONT":
            exchange, product = item["instrument_id"].split("@")[1].split(".")
            item["months"] = listed_months(futures[(exchange, product)])
            item["listed"] = bool(item["months"])
    return items


def listed_months(futures):
    """The symbols of a product's months that trade today, by expiry: the continuous contract
    follows one of them (the one holding the most open interest, which the core's tests check)."""
    return [f["symbol"] for f in sorted(futures, key=lambda f: f["expire_date"])
            if day(f["list_date"]) <= TODAY and day(f["expire_date"]) >= TODAY]


CATALOGUE = load_catalogue()
BY_SYMBOL = {i["symbol"]: i for i in CATALOGUE}
FILE_SYMBOLS = frozenset(BY_SYMBOL)


def symbols(pred):
    return sorted(i["symbol"] for i in CATALOGUE if i["listed"] and pred(i))


pytestmark = pytest.mark.usefixtures("shanghai_time")


@pytest.fixture
def api():
    window = BexaBacktest(TODAY, TODAY + datetime.timedelta(days=2))
    api = BexaApi(BexaSim(), backtest=window, auth=BexaAuth("user", "password"),
                  disable_print=True)
    yield api
    api.close()


def product_of(item):
    if item["ins_class"] in ("CONT", "INDEX"):
        code = item["instrument_id"]
        return code.split(".", 1)[1] if "." in code else code
    return item["product_id"]


QUOTE_CASES = [
    ("live cu futures", dict(ins_class="FUTURE", product_id="cu", expired=False),
     lambda i: i["ins_class"] == "FUTURE" and i["product_id"] == "cu" and not i["expired"]),
    ("expired cu futures", dict(ins_class="FUTURE", product_id="cu", expired=True),
     lambda i: i["ins_class"] == "FUTURE" and i["product_id"] == "cu" and i["expired"]),
    ("every continuous contract", dict(ins_class="CONT"), lambda i: i["ins_class"] == "CONT"),
    ("product indexes and stock indexes", dict(ins_class="INDEX"),
     lambda i: i["ins_class"] == "INDEX"),
    ("stock indexes of one exchange", dict(ins_class="INDEX", exchange_id="SSE"),
     lambda i: i["ins_class"] == "INDEX" and i["exchange_id"] == "SSE"),
    ("day-only futures of an exchange", dict(ins_class="FUTURE", exchange_id="DCE", has_night=False),
     lambda i: i["ins_class"] == "FUTURE" and i["exchange_id"] == "DCE" and not i["night"]),
    ("night continuous contracts", dict(ins_class="CONT", has_night=True),
     lambda i: i["ins_class"] == "CONT" and i["night"]),
    ("one product in every default class", dict(product_id="cu"),
     lambda i: i["ins_class"] in ("FUTURE", "CONT", "INDEX") and product_of(i) == "cu"),
    ("one exchange, live, in every default class", dict(exchange_id="CFFEX", expired=False),
     lambda i: i["ins_class"] in ("FUTURE", "CONT", "INDEX") and i["exchange_id"] == "CFFEX"
     and not i["expired"]),
]


@pytest.mark.parametrize("name,kwargs,pred", QUOTE_CASES, ids=[c[0] for c in QUOTE_CASES])
def test_query_quotes_returns_the_catalogue_matches(api, name, kwargs, pred):
    expected = symbols(pred)
    assert expected, name
    assert api.query_quotes(**kwargs) == expected


def test_query_quotes_refuses_an_unknown_class(api):
    with pytest.raises(ValueError):
        api.query_quotes(ins_class="future")


CONT_CASES = [
    ("all", dict(), lambda i: True),
    ("exchange", dict(exchange_id="SHFE"), lambda i: i["months"][0].startswith("SHFE.")),
    ("product", dict(product_id="m"), lambda i: i["instrument_id"].endswith(".m")),
    ("night", dict(has_night=True), lambda i: i["night"]),
    ("day only on an exchange", dict(exchange_id="CZCE", has_night=False),
     lambda i: not i["night"] and i["months"][0].startswith("CZCE.")),
]


@pytest.mark.parametrize("name,kwargs,pred", CONT_CASES, ids=[c[0] for c in CONT_CASES])
def test_query_cont_quotes_returns_the_main_contracts(api, name, kwargs, pred):
    conts = [i for i in CATALOGUE if i["ins_class"] == "CONT" and i["listed"] and pred(i)]
    conts.sort(key=lambda i: i["symbol"])
    assert conts, name
    mains = api.query_cont_quotes(**kwargs)
    assert len(mains) == len(conts), name
    for cont, main in zip(conts, mains):
        # A month of the product that trades today, and one of its main months.
        assert main in cont["months"], (cont["symbol"], main)
        assert BY_SYMBOL[main].get("main", True), (cont["symbol"], main)


def listed_strikes(api, underlying):
    """The options the engine listed beyond the catalogue file as the underlying moved, as
    catalogue items (standard contracts: no "A" in the trading code), added to BY_SYMBOL."""
    new = [s for s in api.query_options(underlying) if s not in FILE_SYMBOLS]
    if not new:
        return []
    items = []
    for _, row in api.query_symbol_info(new).iterrows():
        exercise = datetime.datetime.fromtimestamp(row["last_exercise_datetime"],
                                                   datetime.timezone(datetime.timedelta(hours=8)))
        items.append({
            "symbol": row["exchange_id"] + "." + str(row["instrument_id"]),
            "ins_class": "OPTION", "underlying": row["underlying_symbol"],
            "option_class": "CALL" if "购" in row["instrument_name"] else "PUT",
            "last_exercise_date": exercise.strftime("%Y%m%d"), "strike_price": row["strike_price"],
            "expired": bool(row["expired"]), "trading_code": "", "listed": True})
    for item in items:
        # A new strike of a series the file lists, which did not hold it.
        series = [i for i in CATALOGUE if i["ins_class"] == "OPTION"
                  and i["underlying"] == underlying
                  and i["last_exercise_date"] == item["last_exercise_date"]]
        assert series, item
        assert item["strike_price"] not in {i["strike_price"] for i in series}, item
        BY_SYMBOL[item["symbol"]] = item
    return items


def options_of(api, underlying, pred=lambda i: True):
    """The options of the underlying that match: the catalogue file's, and the strikes the
    engine listed since."""
    added = [i["symbol"] for i in listed_strikes(api, underlying) if pred(i)]
    return sorted(added + symbols(lambda i: i["ins_class"] == "OPTION"
                                  and i["underlying"] == underlying and pred(i)))


OPTION_CASES = [
    ("futures options", dict(underlying_symbol="SHFE.cu2609"), lambda i: True),
    ("calls of a month", dict(underlying_symbol="SSE.000300", option_class="CALL",
                              exercise_year=2026, exercise_month=6),
     lambda i: i["option_class"] == "CALL" and i["last_exercise_date"].startswith("202606")),
    ("one strike", dict(underlying_symbol="DCE.m2609", strike_price=3200.0000001),
     lambda i: i["strike_price"] == 3200),
    ("live adjusted ETF options", dict(underlying_symbol="SSE.510050", expired=False, has_A=True),
     lambda i: not i["expired"] and "A" in i["trading_code"]),
    ("expired ETF puts", dict(underlying_symbol="SZSE.159919", option_class="PUT", expired=True),
     lambda i: i["expired"] and i["option_class"] == "PUT"),
]


@pytest.mark.parametrize("name,kwargs,pred", OPTION_CASES, ids=[c[0] for c in OPTION_CASES])
def test_query_options_returns_the_catalogue_matches(api, name, kwargs, pred):
    expected = options_of(api, kwargs["underlying_symbol"], pred)
    assert expected, name
    assert api.query_options(**kwargs) == expected


def levels(options, price, option_class):
    """The in/at/out-of-the-money split computed from the catalogue."""
    ordered = sorted(options, key=lambda s: BY_SYMBOL[s]["strike_price"])  # stable: symbol order
    distances = [abs(BY_SYMBOL[s]["strike_price"] - price) for s in ordered]
    atm = distances.index(min(distances))
    below, above = ordered[:atm], ordered[atm + 1:]
    if option_class == "CALL":
        return [below, [ordered[atm]], above]
    return [above, [ordered[atm]], below]


@pytest.mark.parametrize("option_class", ["CALL", "PUT"])
def test_query_all_level_options_splits_around_the_price(api, option_class):
    options = options_of(api, "SHFE.cu2609", lambda i: i["option_class"] == option_class)
    strikes = sorted({BY_SYMBOL[s]["strike_price"] for s in options})
    price = (strikes[3] + strikes[4]) / 2  # exactly between two strikes: the lower one
    result = api.query_all_level_options("SHFE.cu2609", price, option_class)
    assert result == levels(options, price, option_class)
    assert BY_SYMBOL[result[1][0]]["strike_price"] == strikes[3]


def test_query_all_level_finance_options_by_nearby_expiry(api):
    live = options_of(api, "SSE.510300", lambda i: not i["expired"] and i["option_class"] == "CALL")
    expiries = sorted({BY_SYMBOL[s]["last_exercise_date"] for s in live})
    assert len(expiries) >= 3
    for nearbys, chosen in (([0, 99], expiries[:1]), (1, expiries[1:2]), ([2, 0], [expiries[0], expiries[2]]),
                            ([99], expiries)):
        options = [s for s in live if BY_SYMBOL[s]["last_exercise_date"] in chosen]
        result = api.query_all_level_finance_options("SSE.510300", 3.8, "CALL", nearbys)
        assert result == levels(options, 3.8, "CALL"), nearbys


@pytest.mark.parametrize("underlying", ["SSE.510050", "SSE.510300", "SZSE.159919", "SSE.000300"])
def test_finance_option_chains_hold_strikes_on_both_sides_of_the_money(api, underlying):
    """Each of the three nearest expiries splits around the underlying's previous close with at
    least four options in and four out of the money: the chains follow the underlying."""
    price = api.get_quote(underlying).pre_close
    assert price > 0
    for nearby in range(3):
        in_the_money, at_the_money, out_of_the_money = api.query_all_level_finance_options(
            underlying, price, "CALL", nearby)
        assert len(at_the_money) == 1, nearby
        assert len(in_the_money) >= 4 and len(out_of_the_money) >= 4, (nearby, price)


# The whole text every method gives for a value that does not convert.
SHORT_CAST_ERROR = "^" + re.escape(
    "Unable to cast Python instance to C++ type (compile in debug mode for details)") + "$"


@pytest.mark.parametrize("args,error,text", [
    (("SHFE.cu2609", 70000.0, "CALL", [0]), ValueError, "不支持的标的合约 SHFE.cu2609"),
    (("SSE.510050", 2.6, "CALL"), ValueError, "参数 nearbys 非法"),
    (("SSE.510050", 2.6, "CALL", 1.5), RuntimeError, SHORT_CAST_ERROR),
    (("SSE.510050", 2.6, "CALL", (0, 1)), RuntimeError, SHORT_CAST_ERROR),
    (("SSE.510050", 2.6, "CALL", [0, "1"]), RuntimeError, SHORT_CAST_ERROR),
    (("SSE.510050", 2.6, "CALL", [None]), RuntimeError, SHORT_CAST_ERROR),
])
def test_query_all_level_finance_options_argument_errors(api, args, error, text):
    with pytest.raises(error, match=text):
        api.query_all_level_finance_options(*args)


def test_query_symbol_info_as_data_frames(api):
    empty = api.query_symbol_info([])
    assert isinstance(empty, pandas.DataFrame) and empty.empty
    df = api.query_symbol_info(["SHFE.cu2609", "SSE.10050001", "SHFE.cu2609"])
    assert isinstance(df, pandas.DataFrame)
    assert list(df["instrument_id"].astype(str)) == ["cu2609", "10050001", "cu2609"]
    assert list(df["underlying_symbol"].fillna("")) == ["", "SSE.510300", ""]
    assert df["volume_multiple"][0] == BY_SYMBOL["SHFE.cu2609"]["volume_multiple"]
    one = api.query_symbol_info("DCE.m2609")
    assert len(one) == 1 and one["product_id"][0] == "m"


@pytest.mark.parametrize("symbol,error,text", [
    (("SHFE.cu2609",), RuntimeError, "参数错误, symbol 仅支持 str 和 list 类型"),
    (600000, RuntimeError, "参数错误, symbol 仅支持 str 和 list 类型"),
    (["SHFE.cu2609", "SHFE.nothing"], ValueError, "合约代码 SHFE.nothing 不存在"),
])
def test_query_symbol_info_errors(api, symbol, error, text):
    with pytest.raises(error, match=text):
        api.query_symbol_info(symbol)


def test_query_signatures():
    with pytest.raises(TypeError):
        BexaApi.query_all_level_options(None, "SSE.510050", 2.6)
    doc = BexaApi.query_quotes.__doc__
    assert "根据相应的参数发送合约服务请求查询，并返回查询结果." in doc
