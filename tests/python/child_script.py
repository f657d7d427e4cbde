"""Test helper: runs Python code in a child process of this interpreter that imports the same
build of the module as the tests, for scripts that could hang or that change the process."""
import os
import subprocess
import sys
import textwrap


def child_env():
    """This process's environment with its module search path, so that a child imports this
    build's module."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    return env


def run_script(code, timeout=120):
    """Runs `code` under this interpreter with this build's module; returns the finished process."""
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True,
                          text=True, timeout=timeout, env=child_env())
