"""Misuse of the module's classes: objects made by cls.__new__(cls) without __init__, and methods,
properties and constructors called with a foreign `self`, raise TypeError. Each class is swept in a
child process of its own, so a crash or a hang fails its case instead of killing the test run."""
import concurrent.futures
import os
import subprocess
import sys
import textwrap

import pytest

import bexasdk2

TIMEOUT = 60

# The child's sweep of one class, named as CLASS_SOURCES names it. It prints each step before
# running it (the last line names the step that crashed or hung) and "FAIL <step>: <outcome>"
# for each step whose outcome is not TypeError.
SWEEP = textwrap.dedent(r'''
    import sys
    import bexasdk2
    from bexasdk2 import *

    cls = eval(sys.argv[1])
    BLANK_MATRIX = bexasdk2.Matrix.__new__(bexasdk2.Matrix)
    FOREIGN = [None, 0, "x", object(), bexasdk2, bexasdk2.Orders(), BLANK_MATRIX]
    EXTRA = [(), (0,), ("x",), ("x", "y"), (0, 0, 0)]
    SKIP = {"__doc__", "__module__", "__dict__", "__weakref__", "__new__"}

    def step(label, call):
        print(label, flush=True)
        try:
            call()
        except TypeError:
            return
        except BaseException as error:
            print(f"FAIL {label}: {type(error).__name__}: {error}", flush=True)
        else:
            print(f"FAIL {label}: no error", flush=True)

    # The members the module defines, on the class and its bases.
    owners = [k for k in cls.__mro__ if k.__module__ == "bexasdk2" or k is cls]
    members = {}
    for owner in reversed(owners):
        for name, raw in vars(owner).items():
            if name not in SKIP:
                members[name] = raw

    try:
        blank = cls.__new__(cls)
    except TypeError:
        blank = None
    for name, raw in sorted(members.items()):
        if isinstance(raw, type) or isinstance(raw, staticmethod):
            continue
        if isinstance(raw, property):
            for accessor in ("fget", "fset", "fdel"):
                function = getattr(raw, accessor)
                if function is None:
                    continue
                for self in FOREIGN:
                    if isinstance(self, cls) and self is not BLANK_MATRIX:
                        continue
                    args = (self,) if accessor != "fset" else (self, 0)
                    step(f"{name}.{accessor}({self!r:.20})", lambda: function(*args))
            if blank is not None:
                step(f"blank.{name}", lambda: getattr(blank, name))
            continue
        method = getattr(cls, name)
        if not callable(method):
            continue
        for self in FOREIGN:
            if isinstance(self, cls) and self is not BLANK_MATRIX:
                continue
            for extra in EXTRA:
                step(f"{name}({self!r:.20}, *{extra})", lambda: method(self, *extra))
        if blank is not None and name != "__init__":
            for extra in EXTRA:
                step(f"blank.{name}(*{extra})", lambda: getattr(blank, name)(*extra))

    # The operations Python runs through the class's slots, where the class defines them.
    if blank is not None:
        for dunder, operation in [
                ("__repr__", repr), ("__str__", str), ("__len__", len), ("__bool__", bool),
                ("__iter__", iter), ("__getitem__", lambda o: o["x"]),
                ("__contains__", lambda o: "x" in o)]:
            if dunder in members:
                step(f"{dunder} of a blank object", lambda: operation(blank))
    print("DONE", flush=True)
''')


# Every class the module exposes, as the child finds it: the module's classes, the container
# iterator (made on first use) and the fast method type of the main-loop calls.
CLASS_SOURCES = sorted(
    f"bexasdk2.{name}" if name.isidentifier() else f"getattr(bexasdk2, {name!r})"
    for name, value in vars(bexasdk2).items()
    if isinstance(value, type) and not issubclass(value, BaseException)) + [
    "type(iter(bexasdk2.Orders()))",
    "type(iter(bexasdk2.SecuritiesTrades().items()))",
    "type(vars(bexasdk2.BexaApi)['wait_update'])",
]


def _sweep(source):
    env = dict(os.environ, PYTHONFAULTHANDLER="1")
    try:
        done = subprocess.run([sys.executable, "-c", SWEEP, source], capture_output=True,
                              text=True, timeout=TIMEOUT, env=env)
    except subprocess.TimeoutExpired as expired:
        lines = (expired.stdout or b"").decode(errors="replace").splitlines()
        return f"hung at {lines[-1] if lines else '(start)'}"
    lines = done.stdout.splitlines()
    if done.returncode != 0 or not lines or lines[-1] != "DONE":
        last = lines[-1] if lines else "(start)"
        return f"exit {done.returncode} at {last}\n{done.stderr[-2000:]}"
    return "\n".join(line for line in lines if line.startswith("FAIL "))


@pytest.fixture(scope="module")
def sweeps():
    # The children run side by side, a few at a time.
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        return dict(zip(CLASS_SOURCES, pool.map(_sweep, CLASS_SOURCES)))


def test_the_sweep_covers_every_class():
    assert len(CLASS_SOURCES) > 40
    assert "bexasdk2.BexaApi" in CLASS_SOURCES and "bexasdk2.Order" in CLASS_SOURCES


@pytest.mark.parametrize("source", CLASS_SOURCES)
def test_blank_objects_and_foreign_selves_raise_type_error(sweeps, source):
    assert sweeps[source] == ""


# The cases found by hand, each with the error it must raise and a part of its text; run in one
# child, each guarded.
CASES = [
    ("BexaApi.__new__(BexaApi).wait_update()", "TypeError",
     "bexasdk2.BexaApi.__init__() must be called before the object is used"),
    ("BexaApi.__new__(BexaApi).wait_update(1.0)", "TypeError", "must be called before"),
    ("BexaApi.__new__(BexaApi).is_changing(None, 'x')", "TypeError", "must be called before"),
    ("repr(Order.__new__(Order))", "TypeError",
     "bexasdk2.Order.__init__() must be called before the object is used"),
    ("Order.__new__(Order).status", "TypeError", "must be called before"),
    ("Trades.__new__(Trades)['x']", "TypeError", "bexasdk2.Trades.__init__() must be called"),
    ("Quote.__new__(Quote).last_price", "TypeError", "bexasdk2.Quote.__init__() must be called"),
    ("Matrix.__new__(Matrix).rows()", "TypeError", "bexasdk2.Matrix.__init__() must be called"),
    ("TargetPosTask.__new__(TargetPosTask).set_target_volume(1)", "TypeError",
     "bexasdk2.TargetPosTask.__init__() must be called"),
    ("BexaMarketMaker.__new__(BexaMarketMaker).status", "TypeError", "must be called before"),
    ("BexaApi.close(None)", "TypeError", "incompatible function arguments"),
    ("BexaApi._get_stock_account(None)", "TypeError", "incompatible function arguments"),
    ("BexaApi.is_changing(None, Quote.__new__(Quote), 'last_price')", "TypeError",
     "incompatible function arguments"),
    ("BexaApi.wait_update(None)", "TypeError", "incompatible function arguments"),
    ("BexaApi.get_tick_serial(None, 'SHFE.cu2605')", "TypeError",
     "incompatible function arguments"),
    ("BexaApi.get_kline_serial(0, 'SHFE.cu2605')", "TypeError",
     "get_kline_serial(): incompatible function arguments: self is not a bexasdk2.BexaApi"),
    ("BexaApi.query_symbol_info(Matrix.__new__(Matrix), 'x')", "TypeError",
     "query_symbol_info(): incompatible function arguments"),
    ("Matrix.rows(None)", "TypeError", "incompatible function arguments"),
    ("Matrix.cols(None)", "TypeError", "incompatible function arguments"),
    ("BexaMarketMaker.status.fget(None)", "TypeError", "incompatible function arguments"),
    ("BexaMarketMaker.status_msg.fget(None)", "TypeError", "incompatible function arguments"),
    ("TargetPosTask.set_target_volume(None, 0)", "TypeError", "incompatible function arguments"),
    ("Order.status.fget(None)", "TypeError", "incompatible function arguments"),
    ("TargetPosTask(None, 'SHFE.cu2605')", "TypeError",
     "api 参数不能为 None, 请传入 BexaApi 实例."),
    ("BexaMarketMaker(None, 'SHFE.cu2605')", "TypeError",
     "api 参数不能为 None, 请传入 BexaApi 实例."),
    # A blank object handed over as an argument is refused as well.
    ("BexaMarketMaker(BexaApi.__new__(BexaApi), 'SHFE.cu2605')", "RuntimeError",
     "Unable to cast Python instance"),
    ("BexaApi.is_changing(BexaApi.__new__(BexaApi), Quote.__new__(Quote))", "TypeError",
     "bexasdk2.BexaApi.__init__() must be called"),
]

CASES_CHILD = textwrap.dedent(r'''
    import sys
    from bexasdk2 import *
    for index, case in enumerate(sys.argv[1:]):
        print(f"CASE {index}", flush=True)
        try:
            eval(case)
        except BaseException as error:
            print(f"{index}\t{type(error).__name__}\t{error}".replace("\n", " "), flush=True)
        else:
            print(f"{index}\tNone\t", flush=True)
    print("DONE", flush=True)
''')


@pytest.fixture(scope="module")
def case_outcomes():
    done = subprocess.run([sys.executable, "-c", CASES_CHILD] + [case for case, _, _ in CASES],
                          capture_output=True, text=True, timeout=TIMEOUT)
    lines = done.stdout.splitlines()
    assert done.returncode == 0 and lines[-1] == "DONE", (lines[-1:], done.stderr[-2000:])
    outcomes = {}
    for line in lines:
        if not line.startswith("CASE ") and line != "DONE":
            index, kind, text = line.split("\t", 2)
            outcomes[CASES[int(index)][0]] = (kind, text)
    return outcomes


@pytest.mark.parametrize("case, kind, text", CASES)
def test_hostile_self_and_blank_object_cases(case_outcomes, case, kind, text):
    raised, message = case_outcomes[case]
    assert raised == kind and text in message, message
