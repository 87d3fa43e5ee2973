"""The committed Unicode tables are what scripts/gen_unicode_tables.py makes of the UCD files."""
from __future__ import annotations

import importlib.util
import pathlib

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent


def generator():
    spec = importlib.util.spec_from_file_location("gen_unicode_tables", ROOT / "scripts" / "gen_unicode_tables.py")
    assert spec is not None and spec.loader is not None
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_committed_tables_match_the_ucd_files() -> None:
    gen = generator()
    if not (gen.UCD / "UnicodeData.txt").is_file():
        pytest.skip(f"no UCD files in {gen.UCD} (Debian package unicode-data)")
    assert gen.version(gen.UCD) == "15.0.0", "the tables and the fixture of the C++ tests are for Unicode 15.0.0"
    assert gen.OUTPUT.read_text(encoding="utf-8") == gen.render(gen.UCD), (
        "core/text/unicode_tables.inc differs from what the UCD files give: run `make unicode-tables`")
