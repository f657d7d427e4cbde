"""The module entry: version and docstring, and the refusal of interpreters other than 3.8."""
import glob
import os
import subprocess
import sys

import pytest

import bexasdk2

DOC_CLASSES = ["BexaApi", "BexaAuth", "BexaAccount", "BexaBrook", "BexaBrookStock", "BexaSim",
               "BexaCtp", "TargetPosTask", "BexaMarketMaker"]


def test_runs_under_python_38():
    assert sys.version_info[:2] == (3, 8)
    assert bexasdk2.__version__ == "2.1.11"


def test_docstring_is_an_autosummary_of_the_main_classes():
    doc = bexasdk2.__doc__
    assert doc.startswith("\n        .. currentmodule:: bexasdk2\n")
    assert doc.endswith("\n    ")
    assert "        .. autosummary::\n           :toctree: _generate\n" in doc
    listed = [line.strip() for line in doc.splitlines() if line.startswith(" " * 11)]
    assert listed == [":toctree: _generate"] + DOC_CLASSES
    assert "BexaRohon" not in doc


def _other_interpreters():
    found = []
    for minor in ("3.9", "3.11"):
        for candidate in sorted(glob.glob(os.path.join(sys.base_prefix, "..", minor + ".*", "bin",
                                                       "python" + minor))):
            found.append(os.path.realpath(candidate))
            break
    return found


LOAD_SCRIPT = r"""
import importlib.machinery, importlib.util, sys
loader = importlib.machinery.ExtensionFileLoader("bexasdk2", sys.argv[1])
module_spec = importlib.util.spec_from_loader("bexasdk2", loader)
try:
    importlib.util.module_from_spec(module_spec)
except ImportError as e:
    print(type(e).__name__ + ":" + str(e))
    print("VERSION:" + sys.version)
else:
    print("LOADED")
"""


@pytest.mark.parametrize("interpreter", _other_interpreters() or [None])
def test_other_interpreters_are_refused(interpreter):
    if interpreter is None:
        pytest.skip("no Python 3.9 or 3.11 next to this interpreter")
    module_file = bexasdk2.__file__
    out = subprocess.run([interpreter, "-c", LOAD_SCRIPT, module_file], capture_output=True,
                         text=True, timeout=60).stdout
    first, version = out.split("\nVERSION:", 1)
    version = version.rstrip("\n")
    assert first == ("ImportError:Python version mismatch: module was compiled for Python 3.8, "
                     "but the interpreter version is incompatible: %s." % version)
