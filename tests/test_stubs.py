"""The checked-in type stubs and API reference are exactly what the binding declarations produce.

The generator is a test-only extension built next to the module from the same
declaration tables; `make stubs` rewrites both files, `make typecheck` checks the
stubs against the module with stubtest.
"""
import pathlib

import pytest

import _thalren_stubgen

ROOT = pathlib.Path(__file__).resolve().parent.parent


@pytest.mark.parametrize("path,make", [
    ("python-bindings/stubs/thalren_native-stubs/__init__.pyi", _thalren_stubgen.stub_text),
    ("docs/api.md", _thalren_stubgen.api_text),
])
def test_checked_in_files_are_current(path, make):
    assert (ROOT / path).read_text() == make(), f"{path} is stale: run `make stubs`"
