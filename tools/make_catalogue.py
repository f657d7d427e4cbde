# Generates core/data/instruments.json, the synthetic instrument catalogue embedded into the core:
# futures, continuous contracts, indexes, options, stocks and funds with their simulation settings.
"""Writes the instrument catalogue of the simulated market.

Run from the repository root:  python3 tools/make_catalogue.py
The output is deterministic; rerunning it gives the same file.
"""

import datetime
import json
import os
import sys

YEARS = range(2020, 2030)  # contract years covered (backtests from 2020, live trading to 2029)

# Trading-time templates. Night sessions are written relative to the evening's midnight; hours of
# 24 and more run past midnight ("25:00:00" is 01:00 of the next calendar day).
TRADING_TIMES = {
    "commodity_day": {
        "day": [["09:00:00", "10:15:00"], ["10:30:00", "11:30:00"], ["13:30:00", "15:00:00"]],
        "night": [],
    },
    "night_2300": {
        "day": [["09:00:00", "10:15:00"], ["10:30:00", "11:30:00"], ["13:30:00", "15:00:00"]],
        "night": [["21:00:00", "23:00:00"]],
    },
    "night_0100": {
        "day": [["09:00:00", "10:15:00"], ["10:30:00", "11:30:00"], ["13:30:00", "15:00:00"]],
        "night": [["21:00:00", "25:00:00"]],
    },
    "night_0230": {
        "day": [["09:00:00", "10:15:00"], ["10:30:00", "11:30:00"], ["13:30:00", "15:00:00"]],
        "night": [["21:00:00", "26:30:00"]],
    },
    "cffex_index": {
        "day": [["09:30:00", "11:30:00"], ["13:00:00", "15:00:00"]],
        "night": [],
    },
    "cffex_bond": {
        "day": [["09:30:00", "11:30:00"], ["13:00:00", "15:15:00"]],
        "night": [],
    },
    "stock": {
        "day": [["09:30:00", "11:30:00"], ["13:00:00", "15:00:00"]],
        "night": [],
    },
}

# exchange, product, name, base price, tick, multiplier, margin ratio, commission per contract,
# limit ratio, daily volatility, trading times, contract months, volume per tick, open interest.
FUTURES = [
    ("SHFE", "cu", "沪铜", 70000, 10, 5, 0.10, 8.5, 0.07, 0.012, "night_0100", [1, 5, 9], 6, 180000),
    ("SHFE", "al", "沪铝", 19000, 5, 5, 0.10, 3.0, 0.07, 0.011, "night_0100", [1, 5, 9], 8, 220000),
    ("SHFE", "au", "沪金", 450, 0.02, 1000, 0.08, 10.0, 0.06, 0.009, "night_0230", [2, 6, 12], 5, 160000),
    ("SHFE", "rb", "螺纹钢", 3800, 1, 10, 0.09, 4.0, 0.07, 0.014, "night_2300", [1, 5, 10], 30, 1800000),
    ("SHFE", "ru", "橡胶", 14000, 5, 10, 0.10, 3.0, 0.08, 0.016, "night_2300", [1, 5, 9], 10, 250000),
    ("SHFE", "wr", "线材", 4200, 1, 10, 0.10, 4.0, 0.07, 0.010, "commodity_day", [1, 5, 10], 1, 800),
    ("INE", "sc", "原油", 550, 0.1, 1000, 0.12, 20.0, 0.08, 0.020, "night_0230", [3, 6, 9, 12], 6, 40000),
    ("INE", "nr", "20号胶", 11000, 5, 10, 0.10, 3.0, 0.08, 0.015, "night_2300", [1, 5, 9], 3, 60000),
    ("DCE", "m", "豆粕", 3200, 1, 10, 0.08, 1.5, 0.06, 0.011, "night_2300", [1, 5, 9], 25, 1500000),
    ("DCE", "i", "铁矿石", 800, 0.5, 100, 0.12, 10.0, 0.10, 0.020, "night_2300", [1, 5, 9], 15, 700000),
    ("DCE", "c", "玉米", 2500, 1, 10, 0.08, 1.2, 0.06, 0.008, "night_2300", [1, 5, 9], 20, 1300000),
    ("DCE", "jd", "鸡蛋", 4000, 1, 10, 0.09, 1.5, 0.07, 0.013, "commodity_day", [1, 5, 9], 8, 250000),
    ("CZCE", "SR", "白糖", 6000, 1, 10, 0.08, 3.0, 0.06, 0.010, "night_2300", [1, 5, 9], 15, 600000),
    ("CZCE", "TA", "PTA", 5800, 2, 5, 0.08, 3.0, 0.06, 0.013, "night_2300", [1, 5, 9], 25, 1200000),
    ("CZCE", "MA", "甲醇", 2500, 1, 10, 0.09, 2.0, 0.07, 0.014, "night_2300", [1, 5, 9], 25, 1100000),
    ("CZCE", "AP", "苹果", 8000, 1, 10, 0.10, 5.0, 0.07, 0.016, "commodity_day", [1, 5, 10], 6, 200000),
    ("CFFEX", "IF", "沪深300股指", 3800, 0.2, 300, 0.12, 30.0, 0.10, 0.012, "cffex_index", [3, 6, 9, 12], 3, 200000),
    ("CFFEX", "IH", "上证50股指", 2600, 0.2, 300, 0.12, 25.0, 0.10, 0.011, "cffex_index", [3, 6, 9, 12], 2, 90000),
    ("CFFEX", "IC", "中证500股指", 5800, 0.2, 200, 0.14, 30.0, 0.10, 0.014, "cffex_index", [3, 6, 9, 12], 2, 220000),
    ("CFFEX", "T", "十年期国债", 102, 0.005, 10000, 0.02, 3.0, 0.02, 0.002, "cffex_bond", [3, 6, 9, 12], 4, 200000),
    ("GFEX", "si", "工业硅", 14000, 5, 5, 0.09, 5.0, 0.07, 0.016, "commodity_day", [1, 5, 9], 8, 300000),
    ("GFEX", "lc", "碳酸锂", 100000, 50, 1, 0.12, 3.0, 0.09, 0.025, "commodity_day", [1, 5, 9], 5, 350000),
]

ALL = tuple(range(1, 13))
QUARTERS = (3, 6, 9, 12)

# Which contract months each product lists: tiers of (months, horizon). A contract of a tier's
# month is listed on the trading day after the nominal expiry of the contract `horizon` months
# earlier, so that the tier always holds the months within its horizon. Products not named here
# list every month a year ahead.
LISTING = {
    ("SHFE", "au"): [(ALL, 3), ((2, 4, 6, 8, 10, 12), 12)],
    ("SHFE", "ru"): [((1, 3, 4, 5, 6, 7, 8, 9, 10, 11), 12)],
    ("INE", "sc"): [(ALL, 12), (QUARTERS, 36)],
    ("DCE", "m"): [((1, 3, 5, 7, 8, 9, 11, 12), 12)],
    ("DCE", "c"): [((1, 3, 5, 7, 9, 11), 12)],
    ("CZCE", "SR"): [((1, 3, 5, 7, 9, 11), 12)],
    ("CZCE", "AP"): [((1, 3, 4, 5, 10, 11, 12), 12)],
    # Current month, next month and the next two quarterly months.
    ("CFFEX", "IF"): [(ALL, 2), (QUARTERS, 8)],
    ("CFFEX", "IH"): [(ALL, 2), (QUARTERS, 8)],
    ("CFFEX", "IC"): [(ALL, 2), (QUARTERS, 8)],
    # The nearest three quarterly months.
    ("CFFEX", "T"): [(QUARTERS, 9)],
}
DEFAULT_LISTING = [(ALL, 12)]

# Last trading day of a contract by exchange, with product exceptions:
#   day15      the 15th of the delivery month (the next trading day when it does not trade)
#   td10       the 10th trading day of the delivery month
#   prev_last  the last trading day of the month before the delivery month
#   fri3/fri2  the third / second Friday of the delivery month (next trading day on a holiday)
EXPIRY = {"SHFE": "day15", "INE": "day15", "DCE": "td10", "CZCE": "td10", "GFEX": "td10",
          "CFFEX": "fri3"}
EXPIRY_OF_PRODUCT = {("INE", "sc"): "prev_last", ("CFFEX", "T"): "fri2"}

# The months whose contracts become the main contract (others trade thinly).
MAIN_MONTHS = {
    ("SHFE", "au"): (6, 12), ("SHFE", "rb"): (1, 5, 10), ("SHFE", "ru"): (1, 5, 9),
    ("SHFE", "wr"): (1, 5, 10), ("DCE", "m"): (1, 5, 9), ("DCE", "i"): (1, 5, 9),
    ("DCE", "c"): (1, 5, 9), ("DCE", "jd"): (1, 5, 9), ("CZCE", "SR"): (1, 5, 9),
    ("CZCE", "TA"): (1, 5, 9), ("CZCE", "MA"): (1, 5, 9), ("CZCE", "AP"): (1, 5, 10),
    ("INE", "nr"): (1, 5, 9), ("GFEX", "lc"): (1, 5, 9), ("GFEX", "si"): (1, 5, 9),
}

# Products listed after the catalogue's first year: their first trading day.
PRODUCT_START = {("GFEX", "si"): datetime.date(2022, 12, 22),
                 ("GFEX", "lc"): datetime.date(2023, 7, 21)}

# Index futures follow their index with a basis (annualised, a mean and the amplitude of its
# slow wave) that shrinks to nothing at expiry.
INDEX_LINK = {
    ("CFFEX", "IF"): ("SSE.000300", -0.03, 0.012),
    ("CFFEX", "IH"): ("SSE.000016", -0.012, 0.006),
    ("CFFEX", "IC"): ("SSE.000905", -0.06, 0.025),
}

# Futures options: id style, the exchange's strike steps as (price up to, step) pairs, expiry
# rule relative to the underlying's delivery month:
#   ("last_td", n) the n-th last trading day of the month before the delivery month
#   ("td", n)      the n-th trading day of the month before the delivery month
FUTURE_OPTIONS = {
    ("SHFE", "cu"): ("cu{ym}{cp}{k}", ((40000, 500), (80000, 1000), (None, 2000)), ("last_td", 5)),
    ("DCE", "m"): ("m{ym}-{cp}-{k}", ((2000, 25), (5000, 50), (None, 100)), ("td", 12)),
    ("CZCE", "SR"): ("SR{ym3}{cp}{k}", ((3000, 50), (10000, 100), (None, 200)), ("td", 3)),
}
FUTURE_OPTION_YEARS = (2025, 2026, 2027)
# Strikes cover this share of the underlying's price on either side of the money.
STRIKE_SPAN = 0.15

# Stock indexes: symbol, name, base, daily volatility.
INDEXES = [
    ("SSE", "000300", "沪深300", 3800, 0.012),
    ("SSE", "000016", "上证50", 2600, 0.011),
    ("SSE", "000905", "中证500", 5800, 0.014),
    ("SSE", "000001", "上证指数", 3200, 0.010),
    ("SZSE", "399001", "深证成指", 10500, 0.013),
    ("SZSE", "399006", "创业板指", 2100, 0.016),
]

STOCKS = [
    ("SSE", "600000", "浦发银行", 8.2, 0.012),
    ("SSE", "600036", "招商银行", 33.5, 0.014),
    ("SSE", "600519", "贵州茅台", 1650.0, 0.015),
    ("SSE", "601318", "中国平安", 45.0, 0.016),
    ("SSE", "601398", "工商银行", 5.3, 0.009),
    ("SSE", "600900", "长江电力", 24.0, 0.010),
    ("SZSE", "000001", "平安银行", 11.0, 0.015),
    ("SZSE", "000333", "美的集团", 62.0, 0.016),
    ("SZSE", "000858", "五粮液", 150.0, 0.018),
    ("SZSE", "002594", "比亚迪", 230.0, 0.022),
    ("SZSE", "300750", "宁德时代", 200.0, 0.024),
    ("SSE", "688981", "中芯国际", 90.0, 0.025),
]

# Exchange-traded funds and the index each tracks.
FUNDS = [
    ("SSE", "510050", "上证50ETF", 2.6, 0.011, "SSE.000016"),
    ("SSE", "510300", "沪深300ETF", 3.8, 0.012, "SSE.000300"),
    ("SSE", "510500", "中证500ETF", 5.8, 0.014, "SSE.000905"),
    ("SZSE", "159919", "沪深300ETF", 3.9, 0.012, "SSE.000300"),
    ("SZSE", "159915", "创业板ETF", 2.1, 0.016, "SZSE.399006"),
]
# Turnover per tick (yuan) of a stock or fund: about 1.7 billion yuan a day, which keeps the
# daily share volume of every one of them well inside a 32-bit count.
TICK_TURNOVER = 60000.0

# ETF options: underlying, option code prefix, name prefix. They list the current month, the next
# month and the next two quarterly months, expire on the fourth Wednesday of the month and use
# the exchanges' strike steps.
ETF_OPTIONS = [
    ("SSE.510050", "1004", "50ETF"),
    ("SSE.510300", "1005", "300ETF"),
    ("SZSE.159919", "9000", "300ETF"),
]
ETF_LISTING = [(ALL, 2), (QUARTERS, 8)]
ETF_STRIKE_STEPS = ((3, 0.05), (5, 0.1), (10, 0.25), (20, 0.5), (None, 1.0))
# Index options: the current month, the next two months and the next three quarterly months,
# expiring with the index futures on the third Friday.
INDEX_OPTION_LISTING = [(ALL, 3), (QUARTERS, 11)]
INDEX_STRIKE_STEPS = ((2500, 25), (5000, 50), (10000, 100), (None, 200))
OPTION_YEARS = (2025, 2026, 2027)



ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def load_holidays():
    """The weekdays without trading, from core/data/holidays.json."""
    with open(os.path.join(ROOT, "core", "data", "holidays.json"), encoding="utf-8") as f:
        ranges = json.load(f)["holidays"]
    closed = set()
    for r in ranges:
        day = parse_ymd(r["from"])
        last = parse_ymd(r["to"])
        if last < day:
            sys.exit("holiday range ends before it starts: %r" % r)
        while day <= last:
            if day.weekday() < 5:
                closed.add(day)
            day += datetime.timedelta(days=1)
    return closed


def parse_ymd(text):
    return datetime.date(int(text[:4]), int(text[4:6]), int(text[6:]))


HOLIDAYS = load_holidays()


def is_trading_day(day):
    return day.weekday() < 5 and day not in HOLIDAYS


def trading_day_on_or_after(day):
    while not is_trading_day(day):
        day += datetime.timedelta(days=1)
    return day


def next_trading_day(day):
    return trading_day_on_or_after(day + datetime.timedelta(days=1))


def nth_trading_day(year, month, n):
    """The n-th trading day of a month; n < 0 counts from the month's end."""
    days = []
    day = datetime.date(year, month, 1)
    while day.month == month:
        if is_trading_day(day):
            days.append(day)
        day += datetime.timedelta(days=1)
    return days[n - 1] if n > 0 else days[n]


def nth_weekday(year, month, weekday, n):
    day = datetime.date(year, month, 1)
    while day.weekday() != weekday:
        day += datetime.timedelta(days=1)
    return day + datetime.timedelta(days=7 * (n - 1))


def add_months(year, month, n):
    k = year * 12 + month - 1 + n
    return k // 12, k % 12 + 1


def future_expiry(rule, year, month):
    if rule == "day15":
        return trading_day_on_or_after(datetime.date(year, month, 15))
    if rule == "td10":
        return nth_trading_day(year, month, 10)
    if rule == "prev_last":
        py, pm = add_months(year, month, -1)
        return nth_trading_day(py, pm, -1)
    if rule == "fri3":
        return trading_day_on_or_after(nth_weekday(year, month, 4, 3))
    if rule == "fri2":
        return trading_day_on_or_after(nth_weekday(year, month, 4, 2))
    if rule == "wed4":
        return trading_day_on_or_after(nth_weekday(year, month, 2, 4))
    sys.exit("unknown expiry rule " + rule)


def list_date(tiers, rule, year, month):
    """The first trading day of a contract month under the listing tiers; None when no tier
    lists the month."""
    horizons = [h for months, h in tiers if month in months]
    if not horizons:
        return None
    py, pm = add_months(year, month, -max(horizons))
    return next_trading_day(future_expiry(rule, py, pm))


def strikes_around(price, steps):
    """The exchange's strikes within STRIKE_SPAN of a price; the step depends on the strike."""
    def step_at(k):
        for limit, step in steps:
            if limit is None or k < limit - 1e-9:
                return step
        return steps[-1][1]
    low, high = price * (1 - STRIKE_SPAN), price * (1 + STRIKE_SPAN)
    k = round_to(low, step_at(low))
    out = []
    while k <= high + 1e-9:
        if k >= low - 1e-9:
            out.append(k)
        k = round_to(k + step_at(k), step_at(k))
    return out


def ymd(day):
    return day.strftime("%Y%m%d")


def decimals(tick):
    text = ("%.6f" % tick).rstrip("0").rstrip(".")
    return len(text.split(".")[1]) if "." in text else 0


def round_to(value, step):
    return round(round(value / step) * step, 6)


def strike_text(value):
    return ("%d" % value) if float(value).is_integer() else ("%g" % value)


def future_instrument_id(exchange, product, year, month):
    if exchange == "CZCE":
        return "%s%d%02d" % (product, year % 10, month)
    return "%s%02d%02d" % (product, year % 100, month)


def make_futures(out):
    by_product = {}
    last_day = datetime.date(YEARS[-1], 12, 31)
    for (ex, pid, name, base, tick, mult, margin_ratio, commission, limit, vol, tt, _months,
         tick_volume, oi) in FUTURES:
        tiers = LISTING.get((ex, pid), DEFAULT_LISTING)
        rule = EXPIRY_OF_PRODUCT.get((ex, pid), EXPIRY[ex])
        start = PRODUCT_START.get((ex, pid))
        main_months = MAIN_MONTHS.get((ex, pid))
        link = INDEX_LINK.get((ex, pid))
        contracts = []
        for year in YEARS:
            for month in range(1, 13):
                listed = list_date(tiers, rule, year, month)
                if listed is None:
                    continue
                expire = future_expiry(rule, year, month)
                if start is not None:
                    if expire <= start:
                        continue
                    listed = max(listed, start)
                if listed > last_day:
                    continue
                iid = future_instrument_id(ex, pid, year, month)
                months_out = (year - 2020) * 12 + month
                # A small carry: later months a little dearer.
                price = round_to(base * (1 + 0.0004 * (months_out % 12)), tick)
                item = {
                    "symbol": "%s.%s" % (ex, iid),
                    "exchange_id": ex,
                    "instrument_id": iid,
                    "instrument_name": "%s%s" % (name, iid[len(pid):]),
                    "trading_code": iid,
                    "ins_class": "FUTURE",
                    "trading_time": tt,
                    "price_tick": tick,
                    "price_decs": decimals(tick),
                    "volume_multiple": mult,
                    "max_market_order_volume": 500,
                    "max_limit_order_volume": 1000,
                    "list_date": ymd(listed),
                    "expire_date": ymd(expire),
                    "delivery_year": year,
                    "delivery_month": month,
                    "product_id": pid,
                    "margin": round(base * mult * margin_ratio, 2),
                    "commission": commission,
                    "base_price": price,
                    "daily_vol": vol,
                    "limit_ratio": limit,
                    "tick_volume": tick_volume,
                    "open_interest": oi,
                    "trend_key": "%s.%s" % (ex, pid),
                    "main": main_months is None or month in main_months,
                }
                if link is not None:
                    item["index"], item["basis"], item["basis_wave"] = link
                out.append(item)
                contracts.append(item)
        by_product[(ex, pid)] = contracts
        # The continuous main contract and the product index.
        first = contracts[0]
        for prefix, cls, label in (("KQ.m@", "CONT", "主连"), ("KQ.i@", "INDEX", "指数")):
            iid = "%s%s.%s" % (prefix[3:], ex, pid)
            out.append({
                "symbol": "KQ." + iid,
                "exchange_id": "KQ",
                "instrument_id": iid,
                "instrument_name": "%s%s" % (name, label),
                "trading_code": iid,
                "ins_class": cls,
                "trading_time": tt,
                "price_tick": tick,
                "price_decs": decimals(tick),
                "volume_multiple": mult,
                "max_market_order_volume": 0,
                "max_limit_order_volume": 0,
                "product_id": pid,
                "margin": first["margin"],
                "commission": commission,
                "list_date": ymd(start) if start is not None else "",
                "base_price": base,
                "daily_vol": vol,
                "limit_ratio": limit,
                "tick_volume": tick_volume * 3,
                "open_interest": oi * 3,
                "trend_key": "%s.%s" % (ex, pid),
            })
    return by_product


def option_item(symbol, ex, iid, name, trading_code, tt, tick, mult, underlying, cls, strike,
                exercise, listed, expire, product_id, margin, commission, tick_volume, oi):
    return {
        "symbol": symbol,
        "exchange_id": ex,
        "instrument_id": iid,
        "instrument_name": name,
        "trading_code": trading_code,
        "ins_class": "OPTION",
        "trading_time": tt,
        "price_tick": tick,
        "price_decs": decimals(tick),
        "volume_multiple": mult,
        "max_market_order_volume": 50,
        "max_limit_order_volume": 200,
        "list_date": ymd(listed),
        "expire_date": ymd(expire),
        "last_exercise_date": ymd(expire),
        "delivery_year": expire.year,
        "delivery_month": expire.month,
        "underlying": underlying,
        "option_class": cls,
        "strike_price": strike,
        "exercise_type": exercise,
        "product_id": product_id,
        "margin": margin,
        "commission": commission,
        "tick_volume": tick_volume,
        "open_interest": oi,
    }


def make_future_options(out, by_product):
    products = {(f[0], f[1]): f for f in FUTURES}
    for (ex, pid), (pattern, steps, (kind, n)) in FUTURE_OPTIONS.items():
        f = products[(ex, pid)]
        name, mult, tt = f[2], f[5], f[10]
        tick = 2.0 if pid == "cu" else (0.5 if pid == "m" else 1.0)
        for fut in by_product[(ex, pid)]:
            year, month = fut["delivery_year"], fut["delivery_month"]
            if year not in FUTURE_OPTION_YEARS:
                continue
            ey, em = add_months(year, month, -1)
            expire = nth_trading_day(ey, em, -n if kind == "last_td" else n)
            listed = next_trading_day(parse_ymd(fut["list_date"]))
            for strike in strikes_around(fut["base_price"], steps):
                strike = int(strike)
                for cp, cls, cname in (("C", "CALL", "购"), ("P", "PUT", "沽")):
                    iid = pattern.format(ym="%02d%02d" % (year % 100, month),
                                         ym3="%d%02d" % (year % 10, month), cp=cp, k=strike)
                    out.append(option_item(
                        "%s.%s" % (ex, iid), ex, iid, "%s%02d%02d%s%d" % (name, year % 100, month,
                                                                          cname, strike),
                        iid, tt, tick, mult, fut["symbol"], cls, strike, "A", listed, expire,
                        pid, round(fut["margin"] * 0.6, 2), 1.5, 2, 8000))


def option_months(tiers, rule):
    """(year, month, listed, expire) of the option months expiring in OPTION_YEARS."""
    for year in OPTION_YEARS:
        for month in range(1, 13):
            listed = list_date(tiers, rule, year, month)
            if listed is not None:
                yield year, month, listed, future_expiry(rule, year, month)


def make_index_options(out):
    for year, month, listed, expire in option_months(INDEX_OPTION_LISTING, "fri3"):
        for strike in strikes_around(3800, INDEX_STRIKE_STEPS):
            strike = int(strike)
            for cp, cls, cname in (("C", "CALL", "购"), ("P", "PUT", "沽")):
                iid = "IO%02d%02d-%s-%d" % (year % 100, month, cp, strike)
                out.append(option_item(
                    "CFFEX." + iid, "CFFEX", iid,
                    "沪深300指数%02d%02d%s%d" % (year % 100, month, cname, strike), iid,
                    "cffex_index", 0.2, 100, "SSE.000300", cls, strike, "E", listed, expire,
                    "IO", 50000.0, 15.0, 2, 20000))


def make_etf_options(out):
    bases = {"%s.%s" % (f[0], f[1]): f[3] for f in FUNDS}
    for underlying, prefix, label in ETF_OPTIONS:
        ex, code_u = underlying.split(".")
        code = 0
        for year, month, listed, expire in option_months(ETF_LISTING, "wed4"):
            for strike in strikes_around(bases[underlying], ETF_STRIKE_STEPS):
                for cp, cls, cname in (("C", "CALL", "购"), ("P", "PUT", "沽")):
                    code += 1
                    iid = "%s%04d" % (prefix, code)
                    # Adjusted contracts ("A") come in call/put pairs: every eighth strike pair,
                    # every fourth in the last year, so every listed month has some.
                    pair = (code + 1) // 2
                    adjusted = pair % (4 if year == OPTION_YEARS[-1] else 8) == 0
                    flag = "A" if adjusted else "M"
                    strike_code = "%05d" % int(round(strike * 1000))
                    trading_code = "%s%s%02d%02d%s%s" % (code_u, cp, year % 100, month, flag,
                                                         strike_code)
                    name = "%s%s%d月%d" % (label, cname, month, int(round(strike * 1000)))
                    if adjusted:
                        name += "A"
                    out.append(option_item(
                        "%s.%s" % (ex, iid), ex, iid, name, trading_code, "stock", 0.0001,
                        10000 if not adjusted else 10150, underlying, cls, strike, "E",
                        listed, expire, code_u, 3500.0, 1.8, 10, 30000))


def stock_limit(code):
    """Daily limit of a stock: 20% on the ChiNext (300, 301) and STAR (688, 689) boards."""
    return 0.2 if code[:3] in ("300", "301", "688", "689") else 0.1


def make_spot(out):
    for ex, code, name, base, vol in INDEXES:
        out.append({
            "symbol": "%s.%s" % (ex, code), "exchange_id": ex, "instrument_id": code,
            "instrument_name": name, "trading_code": code, "ins_class": "INDEX",
            "trading_time": "stock", "price_tick": 0.01, "price_decs": 2, "volume_multiple": 1,
            "max_market_order_volume": 0, "max_limit_order_volume": 0, "product_id": code,
            "base_price": base, "daily_vol": vol, "limit_ratio": 0.1, "tick_volume": 40000,
            "open_interest": 0,
        })
    for rows, cls, tick in ((STOCKS, "STOCK", 0.01), (FUNDS, "FUND", 0.001)):
        for row in rows:
            ex, code, name, base, vol = row[:5]
            # Shares per tick fall with the price: about the same turnover for every stock, in
            # round lots of 100.
            lots = max(1, int(round(TICK_TURNOVER / base / 100)))
            item = {
                "symbol": "%s.%s" % (ex, code), "exchange_id": ex, "instrument_id": code,
                "instrument_name": name, "trading_code": code, "ins_class": cls,
                "trading_time": "stock", "price_tick": tick, "price_decs": decimals(tick),
                "volume_multiple": 1, "max_market_order_volume": 1000000,
                "max_limit_order_volume": 1000000, "product_id": code, "commission": 5.0,
                "base_price": base, "daily_vol": vol,
                "limit_ratio": stock_limit(code) if cls == "STOCK" else 0.1,
                "tick_volume": lots * 100, "lot": 100, "open_interest": 0,
            }
            if cls == "FUND":
                item["tracks"] = row[5]
            out.append(item)


def main():
    instruments = []
    by_product = make_futures(instruments)
    make_future_options(instruments, by_product)
    make_index_options(instruments)
    make_etf_options(instruments)
    make_spot(instruments)
    symbols = [i["symbol"] for i in instruments]
    if len(symbols) != len(set(symbols)):
        sys.exit("duplicate symbols in the catalogue")
    path = os.path.join(ROOT, "core", "data", "instruments.json")
    with open(path, "w", encoding="utf-8") as f:
        f.write('{"trading_times":')
        json.dump(TRADING_TIMES, f, ensure_ascii=False, separators=(",", ":"))
        f.write(',\n"holidays":')
        json.dump(sorted(ymd(d) for d in HOLIDAYS), f, separators=(",", ":"))
        f.write(',\n"instruments":[\n')
        f.write(",\n".join(json.dumps(i, ensure_ascii=False, separators=(",", ":"))
                           for i in instruments))
        f.write("\n]}\n")
    print("%d instruments written to %s" % (len(instruments), path))


if __name__ == "__main__":
    main()
