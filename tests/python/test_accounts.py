"""The account classes as Python sees them: constructors with their names and defaults, the base
class without constructor, argument type and range errors, and the simulated account's settings
before it is attached to an API object."""
import pytest

import bexasdk2
from bexasdk2 import (BexaAccount, BexaBaseAccount, BexaBrook, BexaBrookStock, BexaCtp, BexaRohon,
                      BexaSim)

RANGE_TEXT = "交易单元指定错误, 交易单元仅支持 1 - 99 中的数字类型."
KINDS = [BexaAccount, BexaBrook, BexaSim, BexaCtp, BexaRohon, BexaBrookStock]


def test_classes_are_registered_in_order_and_derive_from_the_base():
    order = ["BexaBaseAccount", "BexaAccount", "BexaBrook", "BexaSim", "BexaCtp", "BexaRohon",
             "BexaBrookStock"]
    assert [name for name in vars(bexasdk2) if name in order] == order
    for kind in KINDS:
        assert issubclass(kind, BexaBaseAccount)
        assert kind.__doc__ is None
    assert isinstance(BexaSim(), BexaBaseAccount)


def test_base_class_has_no_constructor():
    with pytest.raises(TypeError, match="No constructor defined!"):
        BexaBaseAccount()


@pytest.mark.parametrize("make, key", [
    (lambda: BexaSim(account_id="a"), "a"),
    (lambda: BexaSim(100.0, "BEXASIM"), "BEXASIM"),
    (lambda: BexaAccount("9999", "acc", "pw"), "acc"),
    (lambda: BexaAccount("9999", "acc", "pw", 0), "acc"),
    (lambda: BexaCtp(user_name="u", password="p"), "u"),
    (lambda: BexaRohon("tcp://f", "b", "app", "auth", "u2", "p"), "u2"),
    (lambda: BexaBrook(), ""),
    (lambda: BexaBrookStock(_td_url="wss://own/trade"), ""),
])
def test_constructors_and_account_key(make, key):
    account = make()
    assert account._account_key == key


def test_unnamed_simulated_accounts_have_distinct_keys():
    first, second = BexaSim(), BexaSim(1)  # an int is accepted for the float balance
    assert first._account_key and second._account_key
    assert first._account_key != second._account_key


@pytest.mark.parametrize("call", [
    lambda: BexaAccount("9999", "acc"),
    lambda: BexaAccount("9999", "acc", None),
    lambda: BexaSim("x"),
    lambda: BexaSim(account_id=None),
    lambda: BexaCtp(default_trading_unit="1"),
    lambda: BexaBrook(None),
    lambda: BexaRohon(td_url=1),
])
def test_wrong_argument_types_are_type_errors(call):
    with pytest.raises(TypeError):
        call()


@pytest.mark.parametrize("kind", [BexaBrook, BexaBrookStock])
@pytest.mark.parametrize("unit", [100, -1])
def test_out_of_range_units_are_value_errors(kind, unit):
    with pytest.raises(ValueError, match=RANGE_TEXT):
        kind(default_trading_unit=unit)


def test_ctp_unit_range():
    with pytest.raises(ValueError) as raised:
        BexaCtp(default_trading_unit=100)
    assert str(raised.value) == RANGE_TEXT


def test_keyword_names_and_docstrings():
    assert "init_balance: float = 10000000.0" in BexaSim.__init__.__doc__
    assert "account_id: str = ''" in BexaSim.__init__.__doc__
    assert "default_trading_unit: int = 0" in BexaAccount.__init__.__doc__
    assert "_td_url: str = ''" in BexaBrook.__init__.__doc__
    assert "type: str = 'ALL'" in BexaSim.set_commission.__doc__
    assert "本地模拟账户" in BexaSim.__init__.__doc__
    assert "_td_url" not in BexaAccount.__init__.__doc__.split("\n", 1)[1]
    assert BexaBaseAccount._account_key.__doc__ == "账户 user_key"


def test_settings_before_attachment_raise_runtime_errors():
    sim = BexaSim()
    for call in (lambda: sim.set_margin("SHFE.cu2201", 26000), lambda: sim.get_margin("SHFE.cu2201"),
                 lambda: sim.set_commission("SHFE.cu2201", 50),
                 lambda: sim.get_commission("SHFE.cu2201")):
        with pytest.raises(RuntimeError, match="BexaApi 实例未正确初始化."):
            call()
    with pytest.raises(ValueError, match="非上期所合约不支持平今 CLOSETODAY."):
        sim.set_commission("DCE.m2201", 5, "CLOSETODAY")
