"""Accounts as an API object files and uses them: paper accounts under the key they get at login,
the trading units of a paper account, an account object used again by a later API object, and the
placeholder position of a symbol without "."."""
import datetime

import pytest

from bexasdk2 import (BacktestFinished, BexaApi, BexaAuth, BexaBacktest, BexaBrook,
                      BexaBrookStock, BexaSim)

SYMBOL = "DCE.m2205"
NEED_ACCOUNT = "多账户模式下, 需要指定账户实例 account"


def make_api(account, **kwargs):
    return BexaApi(account, auth=BexaAuth("user", "password"), disable_print=True, **kwargs)


@pytest.fixture
def opened():
    """Closes every API object the test put in the list."""
    apis = []
    yield apis
    for api in apis:
        api.close()


def test_a_paper_account_beside_a_simulated_one_is_chosen_by_its_login_key(opened):
    sim, brook = BexaSim(account_id="attach-sim"), BexaBrook()
    api = make_api([sim, brook])
    opened.append(api)
    assert brook._account_key == "user"
    with pytest.raises(ValueError, match="^" + NEED_ACCOUNT + "$"):
        api.get_account()
    account = api.get_account(account=brook)
    assert account._key == "user|0|CNY"
    assert api.get_account(account=sim)._key == "attach-sim|0|CNY"
    position = api.get_position(SYMBOL, account=brook)
    order = api.insert_order(SYMBOL, "BUY", "OPEN", 1, limit_price=1.0, account=brook)
    assert order._user_key == "user"
    assert order.order_id in api.get_order(account=brook)
    assert len(api.get_order(account=sim)) == 0
    api.wait_update(0.000002)  # one step
    # Change tracking finds the paper account's records among the object's accounts.
    for obj in (account, position, order):
        assert api.is_changing(obj) in (True, False)
        assert api.is_changing(obj, "user_id" if obj is account else "volume_left") in (True, False)


def test_futures_and_stock_paper_accounts_stay_two_accounts(opened):
    futures, stock = BexaBrook(), BexaBrookStock()
    api = make_api([futures, stock])
    opened.append(api)
    assert (futures._account_key, stock._account_key) == ("user", "user-sim-securities")
    with pytest.raises(ValueError, match="^" + NEED_ACCOUNT + "$"):
        api.get_account()
    assert api.get_account(account=futures)._key == "user|0|CNY"


def test_trading_units_of_a_paper_account(opened):
    api = make_api(BexaBrook(default_trading_unit=5))
    opened.append(api)
    assert api.get_position(SYMBOL)._key == "user|5|" + SYMBOL
    assert api.get_trading_unit() == [5]
    api._delete_trading_unit(5)
    api._delete_trading_unit("ALL")


@pytest.mark.parametrize("symbol, key", [("cu", "attach-bare|0|cu.cu"),
                                         ("SHFE.cu2605", "attach-bare|0|SHFE.cu2605")])
def test_a_placeholder_position_is_found_again(opened, symbol, key):
    api = make_api(BexaSim(account_id="attach-bare"))
    opened.append(api)
    first = api.get_position(symbol)
    assert first._key == key and first.pos == 0
    # Every later call finds the same record instead of storing another.
    for _ in range(3):
        assert api.get_position(symbol) is first
    assert [k for k in api.get_position() if k.endswith(key.split("|")[-1])] == [
        key.split("|")[-1]]


def backtest_run(sim, lots):
    """A backtest of one morning on DCE.m2605 that buys one lot `lots` times at its start; returns
    the run's account and order objects and the number of orders at the window's end."""
    api = make_api(sim, backtest=BexaBacktest(datetime.date(2026, 3, 2),
                                              datetime.date(2026, 3, 2)))
    account, orders = api.get_account(), api.get_order()
    api.get_quote("DCE.m2605")
    for _ in range(lots):
        api.insert_order("DCE.m2605", "BUY", "OPEN", 1)
    with pytest.raises(BacktestFinished):
        for _ in range(1000000):
            api.wait_update()
    return account, orders, len(orders)


@pytest.mark.usefixtures("shanghai_time")
def test_a_simulated_account_in_a_second_backtest_shows_the_second_run():
    sim = BexaSim(account_id="attach-twice")
    first_account, first_orders, first_count = backtest_run(sim, 1)
    second_account, second_orders, second_count = backtest_run(sim, 2)
    assert (first_count, second_count) == (1, 2)
    assert second_account is not first_account and second_orders is not first_orders
    assert len(first_orders) == 1  # a map of the first run still reads its own run
    # A later live object with the same account runs live on its own core.
    api = make_api(sim)
    try:
        assert sim.set_commission(SYMBOL, 7.5) == 7.5
        assert api.get_account()._key == "attach-twice|0|CNY"
        assert len(api.get_order()) == 0
    finally:
        api.close()
