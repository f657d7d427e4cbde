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

# Futures options: product, id style, strike step, months of the underlying with listed options.
FUTURE_OPTIONS = {
    ("SHFE", "cu"): ("cu{ym}{cp}{k}", 1000),
    ("DCE", "m"): ("m{ym}-{cp}-{k}", 50),
    ("CZCE", "SR"): ("SR{ym3}{cp}{k}", 100),
}
FUTURE_OPTION_YEARS = (2025, 2026, 2027)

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
]

FUNDS = [
    ("SSE", "510050", "上证50ETF", 2.6, 0.011),
    ("SSE", "510300", "沪深300ETF", 3.8, 0.012),
    ("SSE", "510500", "中证500ETF", 5.8, 0.014),
    ("SZSE", "159919", "沪深300ETF", 3.9, 0.012),
    ("SZSE", "159915", "创业板ETF", 2.1, 0.016),
]

# ETF options: underlying, option code prefix, name prefix, first year of listed expiries,
# months of the expiries.
ETF_OPTIONS = [
    ("SSE.510050", "10004", "50ETF", 2024, [3, 6, 9, 12]),
    ("SSE.510300", "10005", "300ETF", 2024, [3, 6, 9, 12]),
    ("SZSE.159919", "90000", "300ETF", 2025, [6, 12]),
]
INDEX_OPTION_YEARS = (2025, 2026, 2027)
INDEX_OPTION_MONTHS = [3, 6, 9, 12]

MONEYNESS = (0.9, 1.0, 1.1)


def weekday_on_or_before(day):
    while day.weekday() >= 5:
        day -= datetime.timedelta(days=1)
    return day


def nth_weekday(year, month, weekday, n):
    day = datetime.date(year, month, 1)
    while day.weekday() != weekday:
        day += datetime.timedelta(days=1)
    return day + datetime.timedelta(days=7 * (n - 1))


def ymd(day):
    return day.strftime("%Y%m%d")


def month_before(year, month):
    return (year - 1, 12) if month == 1 else (year, month - 1)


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
    for (ex, pid, name, base, tick, mult, margin_ratio, commission, limit, vol, tt, months,
         tick_volume, oi) in FUTURES:
        contracts = []
        for year in YEARS:
            for month in months:
                expire = weekday_on_or_before(datetime.date(year, month, 15))
                listed = weekday_on_or_before(datetime.date(year - 1, month, 16))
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
                }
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
    for (ex, pid), (pattern, step) in FUTURE_OPTIONS.items():
        f = products[(ex, pid)]
        name, tick_f, mult, tt = f[2], f[4], f[5], f[10]
        for fut in by_product[(ex, pid)]:
            if fut["delivery_year"] not in FUTURE_OPTION_YEARS:
                continue
            year, month = fut["delivery_year"], fut["delivery_month"]
            # Options expire in the month before the underlying's delivery month.
            ey, em = month_before(year, month)
            expire = weekday_on_or_before(datetime.date(ey, em, 10))
            listed = datetime.date.fromisoformat(fut["list_date"][:4] + "-" +
                                                 fut["list_date"][4:6] + "-" +
                                                 fut["list_date"][6:]) + datetime.timedelta(days=7)
            listed = weekday_on_or_before(listed)
            tick = 1.0 if pid != "cu" else 2.0
            for m in MONEYNESS:
                strike = int(round_to(fut["base_price"] * m, step))
                for cp, cls, cname in (("C", "CALL", "购"), ("P", "PUT", "沽")):
                    iid = pattern.format(ym="%02d%02d" % (year % 100, month),
                                         ym3="%d%02d" % (year % 10, month), cp=cp, k=strike)
                    out.append(option_item(
                        "%s.%s" % (ex, iid), ex, iid, "%s%02d%02d%s%d" % (name, year % 100, month,
                                                                          cname, strike),
                        iid, tt, tick, mult, fut["symbol"], cls, strike, "A", listed, expire,
                        pid, round(fut["margin"] * 0.6, 2), 1.5, 2, 8000))


def make_index_options(out):
    for year in INDEX_OPTION_YEARS:
        for month in INDEX_OPTION_MONTHS:
            expire = nth_weekday(year, month, 4, 3)  # third Friday
            listed = weekday_on_or_before(expire - datetime.timedelta(days=270))
            for m in MONEYNESS:
                strike = int(round_to(3800 * m, 50))
                for cp, cls, cname in (("C", "CALL", "购"), ("P", "PUT", "沽")):
                    iid = "IO%02d%02d-%s-%d" % (year % 100, month, cp, strike)
                    out.append(option_item(
                        "CFFEX." + iid, "CFFEX", iid,
                        "沪深300指数%02d%02d%s%d" % (year % 100, month, cname, strike), iid,
                        "cffex_index", 0.2, 100, "SSE.000300", cls, strike, "E", listed, expire,
                        "IO", 50000.0, 15.0, 2, 20000))


def make_etf_options(out):
    for underlying, prefix, label, first_year, months in ETF_OPTIONS:
        ex = underlying.split(".")[0]
        base = {f"{f[0]}.{f[1]}": f[3] for f in FUNDS}[underlying]
        code = 0
        for year in range(first_year, 2027):
            for month in months:
                expire = nth_weekday(year, month, 2, 4)  # fourth Wednesday
                listed = weekday_on_or_before(expire - datetime.timedelta(days=250))
                for m in MONEYNESS:
                    strike = round_to(base * m, 0.05)
                    for cp, cls, cname in (("C", "CALL", "购"), ("P", "PUT", "沽")):
                        code += 1
                        iid = "%s%03d" % (prefix, code)
                        # Every fourth option of the last year is an adjusted contract ("A").
                        adjusted = year == 2026 and code % 4 == 0
                        flag = "A" if adjusted else "M"
                        strike_code = "%05d" % int(round(strike * 1000))
                        trading_code = "%sC%02d%02d%s%s" % (underlying.split(".")[1], year % 100,
                                                           month, flag, strike_code)
                        if cls == "PUT":
                            trading_code = trading_code.replace("C", "P", 1)
                        name = "%s%s%d月%d" % (label, cname, month, int(round(strike * 1000)))
                        if adjusted:
                            name += "A"
                        out.append(option_item(
                            "%s.%s" % (ex, iid), ex, iid, name, trading_code, "stock", 0.0001,
                            10000 if not adjusted else 10150, underlying, cls, strike, "E",
                            listed, expire, underlying.split(".")[1], 3500.0, 1.8, 10, 30000))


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
        for ex, code, name, base, vol in rows:
            out.append({
                "symbol": "%s.%s" % (ex, code), "exchange_id": ex, "instrument_id": code,
                "instrument_name": name, "trading_code": code, "ins_class": cls,
                "trading_time": "stock", "price_tick": tick, "price_decs": decimals(tick),
                "volume_multiple": 1, "max_market_order_volume": 1000000,
                "max_limit_order_volume": 1000000, "product_id": code, "commission": 5.0,
                "base_price": base, "daily_vol": vol, "limit_ratio": 0.1, "tick_volume": 3000,
                "open_interest": 0,
            })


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
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    path = os.path.join(root, "core", "data", "instruments.json")
    with open(path, "w", encoding="utf-8") as f:
        f.write('{"trading_times":')
        json.dump(TRADING_TIMES, f, ensure_ascii=False, separators=(",", ":"))
        f.write(',\n"instruments":[\n')
        f.write(",\n".join(json.dumps(i, ensure_ascii=False, separators=(",", ":"))
                           for i in instruments))
        f.write("\n]}\n")
    print("%d instruments written to %s" % (len(instruments), path))


if __name__ == "__main__":
    main()
