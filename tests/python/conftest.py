"""Shared fixtures of the Python tests."""
import time

import pytest


@pytest.fixture
def shanghai_time(monkeypatch):
    """Backtest windows and their dates are read in the process's local time zone: pin it to
    UTC+8 for the test, and give the previous zone back afterwards."""
    monkeypatch.setenv("TZ", "Asia/Shanghai")
    time.tzset()
    yield
    monkeypatch.undo()
    time.tzset()
