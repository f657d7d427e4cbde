"""The demo strategy in examples/ run as a newcomer runs it, over a two-day window: it trades, then
ends with the printed report and its own closing line."""
import os
import pathlib
import subprocess
import sys

DEMO = pathlib.Path(__file__).resolve().parents[2] / "examples" / "demo.py"


def test_the_demo_trades_and_ends_with_the_report():
    env = dict(os.environ, TZ="Asia/Shanghai")
    done = subprocess.run([sys.executable, str(DEMO), "2026-03-02", "2026-03-03"], env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    assert done.returncode == 0, done.stderr.decode()
    lines = done.stdout.decode().splitlines()
    assert " INFO - 模拟交易成交记录" in lines and " INFO - 模拟交易账户资金" in lines
    trades = [line for line in lines if "合约: SHFE.rb" in line]
    assert trades and ", 开平:OPEN, 方向:" in trades[0]
    days = [line for line in lines if line.startswith(" INFO - 日期: ")]
    assert [line[len(" INFO - 日期: "):][:10] for line in days] == ["2026-03-02", "2026-03-03"]
    assert lines[-3].startswith("胜率:") and "年化夏普率:" in lines[-3]
    assert lines[-2] == "----------- Backtest finished, press [Ctrl + C] to exit. -----------"
    assert lines[-1] == "回测结束, 报告见上."
