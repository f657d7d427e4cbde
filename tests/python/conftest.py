"""Shared fixtures of the Python tests."""
import datetime
import time

import pytest

from bexasdk2 import BexaApi, BexaAuth, BexaBacktest, BexaSim


@pytest.fixture
def shanghai_time(monkeypatch):
    """Backtest windows and their dates are read in the process's local time zone: pin it to
    UTC+8 for the test, and give the previous zone back afterwards."""
    monkeypatch.setenv("TZ", "Asia/Shanghai")
    time.tzset()
    yield
    monkeypatch.undo()
    time.tzset()


@pytest.fixture
def open_backtest(shanghai_time):
    """Opens quiet backtest API objects over a window (`open_backtest(start, end)`) and closes
    every one of them after the test."""
    opened = []

    def open_api(start, end):
        api = BexaApi(BexaSim(), backtest=BexaBacktest(start, end),
                      auth=BexaAuth("user", "password"), disable_print=True)
        opened.append(api)
        return api

    yield open_api
    for api in opened:
        api.close()


def quote_time(quote):
    """A quote's time text as a datetime."""
    return datetime.datetime.strptime(quote.datetime, "%Y-%m-%d %H:%M:%S.%f")
