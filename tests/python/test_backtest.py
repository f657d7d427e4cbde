"""Backtests through the API object: the window's end raises BacktestFinished after the report of
every account was printed, the object is closed, and a second backtest runs in the same process."""
import datetime
import os
import time

import pytest

from bexasdk2 import BacktestFinished, BexaApi, BexaAuth, BexaBacktest, BexaSim


@pytest.fixture(autouse=True)
def shanghai_time(monkeypatch):
    # The window's dates are read in the process's local time zone.
    monkeypatch.setenv("TZ", "Asia/Shanghai")
    time.tzset()
    yield
    monkeypatch.undo()
    time.tzset()


def run_backtest(start, end):
    api = BexaApi(BexaSim(), backtest=BexaBacktest(start, end), auth=BexaAuth("user", "password"))
    with pytest.raises(BacktestFinished) as finished:
        for _ in range(100000):
            api.wait_update()
    return api, str(finished.value)


def test_the_window_end_prints_the_report_and_closes_the_object(capsys):
    api, text = run_backtest(datetime.date(2026, 3, 2), datetime.date(2026, 3, 4))
    assert text == "回测结束!"
    out = capsys.readouterr().out
    assert " INFO - 模拟交易成交记录" in out
    assert " INFO - 日期: 2026-03-02, 账户权益: 10000000.000000," in out
    assert "胜率:0%, 盈亏额比例:0, 收益率:0%, 年化收益率:0%, 最大回撤:0%, 年化夏普率:0" in out
    with pytest.raises(RuntimeError):
        api.wait_update()


def test_two_backtests_one_after_another_print_the_same_report(capsys):
    reports = []
    for _ in range(2):
        run_backtest(datetime.date(2026, 3, 2), datetime.date(2026, 3, 3))
        out = capsys.readouterr().out
        reports.append([line for line in out.splitlines() if " INFO - " in line])
    assert reports[0] and reports[0] == reports[1]


def test_only_the_simulated_account_backtests():
    from bexasdk2 import BexaBrook
    with pytest.raises(RuntimeError, match="回测时, 账户类型必须为 BexaSim."):
        BexaApi(BexaBrook(), backtest=BexaBacktest(datetime.date(2026, 3, 2),
                                                          datetime.date(2026, 3, 3)),
                auth=BexaAuth("user", "password"))
