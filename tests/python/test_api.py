"""The API object from Python: start-up on the engine in live mode, authentication, the log file,
close, several API objects in one process, and the module's registrations."""
import json
import os
import platform
import stat
import subprocess
import sys
import textwrap
import uuid

import pytest

import bexasdk2
from bexasdk2 import BexaApi, BexaAuth, BexaSim
from child_script import child_env, run_script

LOG_DIR = "/tmp/bexasdk2/logs"


def make_api(**kwargs):
    kwargs.setdefault("auth", BexaAuth("user", "password"))
    kwargs.setdefault("disable_print", True)
    return BexaApi(**kwargs)


def test_the_main_loop_runs_on_the_engine_in_live_mode():
    done = run_script("""
        import time
        from bexasdk2 import BexaApi, BexaAuth, BexaSim
        api = BexaApi(BexaSim(), auth=BexaAuth("user", "password"))
        turns = 0
        while api.wait_update(deadline=time.time() + 1):
            turns += 1
            if turns == 20:
                break
        api.close()
        api.close()
        print("TURNS", turns)
    """)
    assert done.returncode == 0, done.stderr
    # With debug off no log record reaches the console, the account service's included.
    assert "{" not in done.stdout and "{" not in done.stderr, done.stdout + done.stderr
    lines = done.stdout.splitlines()
    assert "交易有风险" in lines[0]
    assert any(line.endswith(" - 通知: 与合约服务器的网络连接已建立.") for line in lines)
    assert lines[-1].startswith("TURNS ")


def test_wait_update_with_a_past_deadline_returns_and_close_is_repeatable():
    import math
    import time
    api = make_api(account=BexaSim(account_id="past"))
    for deadline in (time.time() - 10, float("nan"), -math.inf):
        assert api.wait_update(deadline) in (True, False)
    api.close()
    api.close()
    with pytest.raises(RuntimeError, match="BexaApi 实例已关闭."):
        api.wait_update()


@pytest.mark.parametrize("auth, text", [
    (None, "用户权限认证失败, 请输入正确的Velmor账户信息."),
    (5, "用户权限认证失败, 请输入正确的Velmor账户信息."),
    (",password", "用户权限认证失败, 用户名或密码不能为空, 请输入正确的Velmor账户信息."),
    ("user,", "用户权限认证失败, 用户名或密码不能为空, 请输入正确的Velmor账户信息."),
])
def test_refused_auth_arguments_raise_runtime_error(auth, text):
    with pytest.raises(RuntimeError) as raised:
        BexaApi(auth=auth, disable_print=True)
    assert str(raised.value) == text


def test_bexa_auth_checks_before_contacting_the_service():
    for user, password in (("", "x"), ("x", "")):
        with pytest.raises(ValueError) as raised:
            BexaAuth(user, password)
        assert str(raised.value) == "用户权限认证失败, 用户名或密码不能为空, 请输入正确的Velmor账户信息."
    with pytest.raises(TypeError):
        BexaAuth(None, "x")
    with pytest.raises(TypeError):
        BexaAuth("x")
    assert BexaAuth(user_name="u", password="p") is not None
    assert not [name for name in dir(BexaAuth("u", "p")) if not name.startswith("__")]


@pytest.mark.parametrize("auth", ["user,pass,word", "user", BexaAuth("user", "password")])
def test_accepted_auth_forms(auth):
    api = make_api(auth=auth)
    api.close()


@pytest.mark.parametrize("account", [(BexaSim(),), [], 7, [BexaSim(), "x"]])
def test_refused_account_arguments(account):
    with pytest.raises(RuntimeError) as raised:
        make_api(account=account)
    assert str(raised.value) == "账户类型填写错误, 请检查参数是否输入正确."


def test_two_api_objects_one_after_another_in_one_process():
    for key in ("first", "second"):
        api = make_api(account=BexaSim(account_id=key), _md_url="")
        assert api.wait_update(deadline=1.0) in (True, False)
        api.close()


def test_a_fixed_clock_goes_with_the_object_that_fixed_it():
    # The first object fixes the clock at 2026-03-02 10:00 (UTC+8), months before the second
    # object's deadline; measured against a stale fixed clock, that wait would never end. Run in
    # a child process so that a regression fails on the time-out instead of hanging the suite.
    script = textwrap.dedent("""
        import time
        from bexasdk2 import BexaApi, BexaAuth
        api = BexaApi(auth=BexaAuth("user", "password"), disable_print=True,
                      _mock_date_time=1772416800 * 10**9)
        api.close()
        api = BexaApi(auth=BexaAuth("user", "password"), disable_print=True)
        started = time.time()
        api.wait_update(deadline=started + 0.2)
        print(round(time.time() - started))
        api.close()
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=60, env=dict(os.environ))
    assert done.returncode == 0, done.stderr
    assert done.stdout.split()[-1] == "0"


def _new_logs(before):
    return sorted(set(os.listdir(LOG_DIR)) - before)


def _read_records(path):
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f]


def _check_first_record(record):
    assert list(record) == ["os", "python", "version", "level", "msg", "time"]
    assert record["os"] == platform.platform()
    assert record["python"] == platform.python_version()
    assert record["version"] == "2.1.11"
    assert record["level"] == "info"
    assert record["msg"] == "process start"
    assert record["time"].endswith("+08:00")


def _make_log_dir():
    """The log directory as the module makes it: the user's own, open to nobody else."""
    for path in (os.path.dirname(LOG_DIR), LOG_DIR):
        try:
            os.mkdir(path, 0o700)
        except FileExistsError:
            pass


def test_log_file_table(tmp_path):
    _make_log_dir()
    before = set(os.listdir(LOG_DIR))
    secret = "pw-" + uuid.uuid4().hex

    # True: a new file named by start time and process id.
    make_api(debug=True, auth="user," + secret).close()
    new = [name for name in _new_logs(before) if name.endswith("-%d.log" % os.getpid())]
    assert len(new) == 1 and len(new[0]) == len("20211201093005 -%d.log" % os.getpid())
    assert new[0][14] == " "
    path = os.path.join(LOG_DIR, new[0])
    records = _read_records(path)
    _check_first_record(records[0])
    with open(path, encoding="utf-8") as f:
        assert secret not in f.read()  # the password never reaches the log
    assert stat.S_IMODE(os.stat(path).st_mode) & 0o077 == 0
    os.unlink(path)

    # A name: that file of the log directory.
    name = "api-test-%s.log" % uuid.uuid4().hex
    make_api(debug=name).close()
    path = os.path.join(LOG_DIR, name)
    _check_first_record(_read_records(path)[0])
    os.unlink(path)

    # An absolute path is used unchanged.
    absolute = tmp_path / "absolute.log"
    make_api(debug=str(absolute)).close()
    _check_first_record(_read_records(absolute)[0])

    # False writes nothing.
    before = set(os.listdir(LOG_DIR))
    make_api(debug=False).close()
    make_api(debug="False").close()
    assert _new_logs(before) == []


def test_a_planted_link_is_not_followed(tmp_path):
    _make_log_dir()
    target = tmp_path / "target.txt"
    target.write_text("keep")
    name = "api-link-%s.log" % uuid.uuid4().hex
    link = os.path.join(LOG_DIR, name)
    os.symlink(target, link)
    try:
        make_api(debug=name).close()
        assert target.read_text() == "keep"
        assert os.path.islink(link)
    finally:
        os.unlink(link)


LOG_OWNERSHIP_SCRIPT = r"""
import json, os, shutil, sys
from bexasdk2 import BexaApi, BexaAuth, BexaSim

OTHER = 65534
ROOT, LOGS = "/tmp/bexasdk2", "/tmp/bexasdk2/logs"
FILE = LOGS + "/my.log"
ELSEWHERE = sys.argv[1]


def attempt():
    try:
        BexaApi(BexaSim(), auth=BexaAuth("user", "password"), debug="my.log",
                disable_print=True).close()
        return "opened"
    except RuntimeError as e:
        return str(e)


def own(path, mode):
    os.mkdir(path, mode)
    os.chmod(path, mode)


def root(uid, mode):
    # The log root is a mount point here: it is emptied and given its owner and mode, not made.
    for name in os.listdir(ROOT):
        path = os.path.join(ROOT, name)
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        else:
            os.unlink(path)
    os.chown(ROOT, uid, uid)
    os.chmod(ROOT, mode)


def mine():
    shutil.rmtree(ELSEWHERE, ignore_errors=True)
    root(os.getuid(), 0o700)


def planted_file(uid, mode):
    mine()
    own(LOGS, 0o700)
    with open(FILE, "w") as f:
        f.write("theirs")
    os.chown(FILE, uid, uid)
    os.chmod(FILE, mode)


def listing(path):
    return sorted(os.listdir(path))


def read(path):
    with open(path) as f:
        return f.read()


cases = {}
root(OTHER, 0o755)
cases["another user's directory"] = (attempt(), listing(ROOT))
mine()
os.chmod(ROOT, 0o777)
cases["a directory open to others"] = (attempt(), listing(ROOT))
mine()
own(LOGS, 0o700)
os.chown(LOGS, OTHER, OTHER)
cases["another user's log directory"] = (attempt(), listing(LOGS))
mine()
own(ELSEWHERE, 0o700)
os.symlink(ELSEWHERE, LOGS)
cases["a link for the log directory"] = (attempt(), listing(ELSEWHERE))
planted_file(OTHER, 0o644)
cases["another user's log file"] = (attempt(), read(FILE))
planted_file(os.getuid(), 0o666)
cases["a log file open to others"] = (attempt(), read(FILE))
mine()
opened = attempt()
mode = os.stat(FILE).st_mode & 0o777
cases["the user's own"] = (opened, json.loads(read(FILE).splitlines()[0])["msg"], mode)
print(json.dumps(cases))
"""


def test_log_directories_and_files_of_another_user_are_refused_untouched(tmp_path):
    # Run as root in a private mount namespace in which a directory of the test's own is bound
    # over the log root, so that the directories of another user are made without touching the
    # machine's /tmp/bexasdk2, while everything else (the checkout, its interpreter and module)
    # stays visible. The link's target is another directory of the test's own.
    if os.geteuid() != 0 or subprocess.run(["unshare", "-m", "true"]).returncode != 0:
        pytest.skip("needs root and mount namespaces")
    _make_log_dir()  # the mount point, as the module makes it
    private_root = tmp_path / "root"
    private_root.mkdir()
    done = subprocess.run(
        ["unshare", "-m", "sh", "-c",
         'mount --bind "$2" /tmp/bexasdk2 && exec "$0" -c "$1" "$3"',
         sys.executable, LOG_OWNERSHIP_SCRIPT, str(private_root), str(tmp_path / "elsewhere")],
        capture_output=True, text=True, timeout=120, env=child_env())
    assert done.returncode == 0, done.stderr
    cases = json.loads(done.stdout.splitlines()[-1])
    directory = "日志目录 %s 不属于当前用户或可被其他用户写入, 拒绝在其中写日志."
    log_file = "日志文件 /tmp/bexasdk2/logs/my.log 不属于当前用户或可被其他用户写入, 拒绝写入."
    expected = {
        "another user's directory": [directory % "/tmp/bexasdk2", []],
        "a directory open to others": [directory % "/tmp/bexasdk2", []],
        "another user's log directory": [directory % "/tmp/bexasdk2/logs", []],
        "a link for the log directory": [directory % "/tmp/bexasdk2/logs", []],
        "another user's log file": [log_file, "theirs"],
        "a log file open to others": [log_file, "theirs"],
        "the user's own": ["opened", "process start", 0o600],
    }
    assert cases == expected


def test_log_records_follow_one_object_and_stop_at_close(tmp_path):
    path = tmp_path / "one.log"
    api = make_api(debug=str(path))
    api.close()
    size = path.stat().st_size
    make_api(debug=False).close()
    assert path.stat().st_size == size
    msgs = [record["msg"] for record in _read_records(path)]
    assert msgs[0] == "process start"
    assert "合约信息订阅完成." in msgs


def test_registration_order_and_module_attributes():
    names = [name for name in vars(bexasdk2) if not name.startswith("__")]
    expected = ["BexaBaseAccount", "BexaAccount", "BexaBrook", "BexaSim", "BexaCtp", "BexaRohon",
                "BexaBrookStock", "BexaAuth", "ta", "bexadatetime", "tafunc", "BexaApi"]
    assert [name for name in names if name in expected] == expected
    attributes = list(vars(bexasdk2))
    assert attributes.index("__version__") > attributes.index("BexaApi")
    assert bexasdk2.__version__ == "2.1.11"


def test_bexa_api_surface():
    init_doc = BexaApi.__init__.__doc__
    assert ("account: object = None, auth: object = None, backtest: object = None, "
            "web_gui: object = False, debug: object = False, disable_print: bool = False, "
            "_md_url: str = '', _srandom: int = 0, _mock_date_time: int = 0") in init_doc
    assert "创建Bexa2 接口实例." in init_doc
    assert "关闭Bexa接口实例并释放相应资源" in BexaApi.close.__doc__
    assert "wait_update(self: bexasdk2.BexaApi, deadline: float = 0.0) -> bool" in \
        BexaApi.wait_update.__doc__
    assert "等待业务数据更新." in BexaApi.wait_update.__doc__
    with pytest.raises(TypeError):
        make_api(_srandom=1.5)


@pytest.mark.parametrize("cls", ["ta", "bexadatetime", "tafunc"])
def test_placeholder_classes_import_their_module(cls, tmp_path, monkeypatch):
    with pytest.raises(ImportError):
        getattr(bexasdk2, cls)()
    (tmp_path / (cls + ".py")).write_text("LOADED = True\n")
    monkeypatch.syspath_prepend(str(tmp_path))
    obj = getattr(bexasdk2, cls)()
    assert not [name for name in dir(obj) if not name.startswith("__")]
    sys.modules.pop(cls, None)
