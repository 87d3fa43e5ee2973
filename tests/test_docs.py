"""The user-facing long description (docs/pypi.md) holds examples that run and links that work on the index."""
import doctest
import pathlib
import re

import pytest

DOC = pathlib.Path(__file__).resolve().parent.parent / "docs" / "pypi.md"


def python_blocks(text):
    return re.findall(r"^```python\n(.*?)^```$", text, flags=re.M | re.S)


def test_examples_run_as_shown(monkeypatch):
    monkeypatch.delenv("THALREN_DOC_PORT", raising=False)
    blocks = python_blocks(DOC.read_text())
    assert blocks
    # One doctest over all blocks: later examples use the names that earlier ones defined.
    test = doctest.DocTestParser().get_doctest("\n".join(blocks), {}, "docs/pypi.md", str(DOC), 0)
    runner = doctest.DocTestRunner()
    runner.run(test)
    assert runner.summarize(verbose=False).failed == 0


def test_links_are_absolute():
    # The package index shows the description without the repository around it.
    targets = re.findall(r"\]\(([^)]*)\)", DOC.read_text())
    assert targets and all(t.startswith("https://") for t in targets), targets
