"""The main loop's two per-step calls in every form a script may use: the plain call on the object,
the call through the class, a held bound method, keywords and converted arguments all step the
same backtest alike; wrong arguments raise the binding's own errors; a subclass still works."""
import datetime

import pytest

from bexasdk2 import BacktestFinished, BexaApi, BexaAuth, BexaBacktest, BexaSim

FUTURE = "SHFE.cu2605"
START = datetime.date(2026, 3, 2)
END = datetime.date(2026, 3, 3)
STEPS = 400

pytestmark = pytest.mark.usefixtures("shanghai_time")


def make_api(cls=BexaApi):
    return cls(BexaSim(), backtest=BexaBacktest(START, END), auth=BexaAuth("user", "password"),
               disable_print=True)


# Each form: (wait_update call, is_changing call on a frame, is_changing call with a column).
FORMS = {
    "plain": (lambda api: api.wait_update(),
              lambda api, frame: api.is_changing(frame),
              lambda api, frame, column: api.is_changing(frame, column)),
    "float deadline": (lambda api: api.wait_update(0.0),
                       lambda api, frame: BexaApi.is_changing(api, frame),
                       lambda api, frame, column: BexaApi.is_changing(api, frame, column)),
    "keyword and int": (lambda api: api.wait_update(deadline=0),
                        lambda api, frame: getattr(api, "is_changing")(frame),
                        lambda api, frame, column: api.is_changing(frame, [column])),
    "through the class": (lambda api: BexaApi.wait_update(api, 0),
                          lambda api, frame: api.is_changing(frame),
                          lambda api, frame, column: api.is_changing(frame, column)),
}


def trace(forms, cls=BexaApi):
    """Steps a fresh backtest with the forms taken in turn; the answers and frame rows seen."""
    api = make_api(cls)
    ticks = api.get_tick_serial(FUTURE, data_length=3)
    klines = api.get_kline_serial(FUTURE, 60, data_length=3)
    seen = []
    try:
        for step in range(STEPS):
            wait, changing, changing_column = forms[step % len(forms)]
            assert wait(api) is True
            seen.append((changing(api, ticks), changing(api, klines),
                         changing_column(api, klines, "close"),
                         changing_column(api, klines, "no_such_column"),
                         tuple(ticks["id"]), tuple(klines["close"].fillna(-1.0))))
    finally:
        api.close()
    return seen


def test_every_call_form_steps_the_backtest_as_the_plain_calls_do():
    plain = trace([FORMS["plain"]])
    # Each wait_update brings the backtest to the next time something is due, here a tick.
    assert all(answers[0] for answers in plain[len(plain) // 2:])
    assert any(answers[2] for answers in plain)
    assert not any(answers[3] for answers in plain)
    assert trace(list(FORMS.values())) == plain


def test_a_subclass_and_a_held_bound_method_behave_as_the_class():
    class Strategy(BexaApi):
        pass

    plain = trace([FORMS["plain"]])
    assert trace([FORMS["plain"]], cls=Strategy) == plain
    held = (lambda api: getattr(api, "wait_update")(),) + FORMS["plain"][1:]
    assert trace([held]) == plain


@pytest.mark.parametrize("call, error, text", [
    (lambda api: BexaApi.wait_update(5), TypeError, "wait_update(): incompatible function arguments"),
    (lambda api: api.wait_update("0"), TypeError, "wait_update(): incompatible function arguments"),
    (lambda api: api.wait_update(0.0, 1), TypeError, "wait_update(): incompatible function arguments"),
    (lambda api: BexaApi.is_changing(5, 1), TypeError, "is_changing(): incompatible function arguments"),
    (lambda api: api.is_changing(api.get_tick_serial(FUTURE), 5), TypeError,
     "is_changing(): incompatible function arguments"),
    (lambda api: api.is_changing(5), RuntimeError, "当前数据结构暂不支持 ischanging 用法."),
])
def test_wrong_arguments_raise_the_binding_errors(call, error, text):
    api = make_api()
    try:
        with pytest.raises(error) as raised:
            call(api)
        assert text in str(raised.value)
    finally:
        api.close()


def test_the_methods_keep_their_documentation_and_look():
    for name, head in (("wait_update", "wait_update(self: bexasdk2.BexaApi, deadline: float = 0.0)"),
                       ("is_changing", "is_changing(*args, **kwargs)\nOverloaded function.")):
        method = getattr(BexaApi, name)
        assert type(method).__name__ == "instancemethod"
        assert method.__name__ == name and method.__module__ == "bexasdk2"
        assert method.__doc__.startswith(head)
        assert BexaApi.__dict__[name].__doc__ == method.__doc__


def test_the_end_of_the_window_raises_through_the_plain_call():
    api = make_api()
    with pytest.raises(BacktestFinished):
        for _ in range(10 ** 7):
            api.wait_update()
    with pytest.raises(RuntimeError):
        api.wait_update()


def test_notices_reach_the_current_stdout_as_a_line_then_a_newline(monkeypatch):
    class Recorder:
        def __init__(self):
            self.writes = []

        def write(self, text):
            self.writes.append(text)

        def flush(self):
            pass

    recorder = Recorder()
    monkeypatch.setattr("sys.stdout", recorder)
    api = BexaApi(BexaSim(), backtest=BexaBacktest(START, END), auth=BexaAuth("user", "password"))
    api.close()
    notices = [i for i, text in enumerate(recorder.writes) if " - 通知: " in text]
    assert notices, recorder.writes
    for i in notices:
        assert recorder.writes[i].startswith("2026-03-02 ") and recorder.writes[i + 1] == "\n"
    assert any(text.endswith(" - 通知: 与合约服务器的网络连接已建立.") for text in recorder.writes)
