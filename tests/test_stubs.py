"""The checked-in type stubs are exactly what the binding declarations produce.

The generator is a test-only extension built next to the module from the same
declaration tables; `make stubs` rewrites the file, `make typecheck` checks it
against the module with stubtest.
"""
import pathlib

import _thalren_stubgen

STUB = pathlib.Path(__file__).resolve().parent.parent / "python-bindings/stubs/thalren_native-stubs/__init__.pyi"


def test_checked_in_stubs_are_current():
    assert STUB.read_text() == _thalren_stubgen.stub_text(), "the stubs are stale: run `make stubs`"

