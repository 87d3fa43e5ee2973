"""Importing the module in a fresh interpreter, beside importing the peer tokenizer the same way.

Each call starts an interpreter with `-c "import <name>"`; the bare start-up (`-c pass`) is the floor in the note.
"""
from __future__ import annotations

import subprocess
import sys

import harness
from harness import Case


def _start(code: str):
    return lambda: subprocess.run([sys.executable, "-c", code], check=True)


def _start_up_note() -> str:
    return f"interpreter start-up alone: {harness.best_call(_start('pass')) * 1e3:.1f} ms"


def cases():
    return [Case("import thalren_native", "fresh interpreter", _start("import thalren_native"),
                 "import tiktoken", _start("import tiktoken"), target=1.0, note=_start_up_note)]
