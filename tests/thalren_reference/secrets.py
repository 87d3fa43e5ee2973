"""The secret scanner's 20 rows run by Python's `re`: exact on ASCII text.

Python's `\\s`, `\\d` and `\\w` are Unicode-aware too but not the engine's classes, and
masking counts characters where the scanner counts UTF-8 bytes, so the models agree
with the module on ASCII text only. Also the pure-Python peer in bench/bench_secrets.py.
"""
from __future__ import annotations

import bisect
import re

ROWS = [
    ("aws_access_key", "high", r"(?i)AKIA[0-9A-Z]{16}"),
    ("aws_secret_key", "critical", r"""(?i)(?:aws|amazon).{0,20}['"][0-9a-zA-Z/+]{40}['"]"""),
    ("openai_api_key", "high", r"sk-[a-zA-Z0-9]{20,}T3BlbkFJ[a-zA-Z0-9]{20,}"),
    ("openai_api_key_v2", "high", r"sk-proj-[a-zA-Z0-9_-]{80,}"),
    ("anthropic_api_key", "high", r"sk-ant-[a-zA-Z0-9_-]{20,}"),
    ("google_api_key", "high", r"AIza[0-9A-Za-z_-]{35}"),
    ("github_token", "high", r"gh[pousr]_[A-Za-z0-9_]{36,}"),
    ("github_oauth", "high", r"gho_[A-Za-z0-9]{36}"),
    ("slack_token", "high", r"xox[baprs]-[0-9]{10,13}-[0-9]{10,13}[a-zA-Z0-9-]*"),
    ("slack_webhook", "medium", r"https://hooks\.slack\.com/services/T[A-Z0-9]+/B[A-Z0-9]+/[a-zA-Z0-9]+"),
    ("discord_token", "high", r"[MN][A-Za-z\d]{23,}\.[\w-]{6}\.[\w-]{27}"),
    ("private_key", "critical", r"-----BEGIN (?:(?:RSA|EC|DSA|OPENSSH) )?PRIVATE KEY-----"),
    ("database_url", "critical", r"""(?i)(?:postgres|mysql|mongodb|redis)://[^\s'"]+:[^\s'"]+@[^\s'"]+"""),
    ("generic_api_key", "medium",
     r"""(?i)(?:api[_-]?key|apikey|api[_-]?secret)['":\s=]+['"]?([a-zA-Z0-9_-]{20,})['"]?"""),
    ("generic_password", "medium", r"""(?i)(?:password|passwd|pwd|secret)['":\s=]+['"]?([^\s'"]{8,})['"]?"""),
    ("jwt_token", "medium", r"eyJ[A-Za-z0-9_-]+\.eyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+"),
    ("stripe_key", "high", r"(?:sk|pk)_(?:live|test)_[a-zA-Z0-9]{24,}"),
    ("twilio_sid", "medium", r"AC[a-f0-9]{32}"),
    ("sendgrid_key", "high", r"SG\.[a-zA-Z0-9_-]{22}\.[a-zA-Z0-9_-]{43}"),
    ("heroku_api_key", "high",
     r"""(?i)heroku.{0,20}['"][0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}['"]"""),
]
NAMES = [name for name, _, _ in ROWS]
SEVERITY = {name: severity for name, severity, _ in ROWS}
COMPILED = [(name, severity, re.compile(rx)) for name, severity, rx in ROWS]


def scan_secrets(text: str) -> list[tuple[str, str, str, int, int, int]]:
    """(type, matched text, severity, start, end, 1-based line), row by row, left to right."""
    starts = None
    out = []
    for name, severity, rx in COMPILED:
        for m in rx.finditer(text):
            if starts is None:
                starts = [0] + [i + 1 for i, c in enumerate(text) if c == "\n"]
            out.append((name, m.group(0), severity, m.start(), m.end(), bisect.bisect_right(starts, m.start())))
    return out


def has_secrets(text: str) -> bool:
    return any(rx.search(text) for _, _, rx in COMPILED)


def get_secret_types(text: str) -> list[str]:
    return [name for name, _, rx in COMPILED if rx.search(text)]


def _texts_to_mask(text: str):
    """Every match, row by row, as the text masking replaces: a private key header reaches through the
    END line of the same kind, when there is one."""
    for name, _, rx in COMPILED:
        for m in rx.finditer(text):
            s = m.group(0)
            if name == "private_key":
                end_line = "-----END " + s[len("-----BEGIN "):]
                found = text.find(end_line, m.end())
                if found >= 0:
                    s = text[m.start():found + len(end_line)]
            yield s


def mask_secrets(text: str, mask_char: str = "*", visible: int = 4) -> str:
    """Every match, row by row, replaced everywhere in the text by its masked form."""
    result = text
    for s in _texts_to_mask(text):
        n = len(s)
        repl = s[:visible] + mask_char * (n - 2 * visible) + s[n - visible:] if n > 2 * visible else mask_char * n
        result = result.replace(s, repl)
    return result


def _char_boundary(b: bytes, i: int, step: int) -> int:
    while 0 < i < len(b) and (b[i] & 0xC0) == 0x80:
        i += step
    return i


def mask_secrets_utf8(text: str, mask_char: str = "*", visible: int = 4) -> str:
    """mask_secrets counting in UTF-8 bytes, as the module does: exact wherever Python's `re` finds the
    module's matches (non-ASCII text only where both agree, such as inside row 15's values). A cut inside a
    character moves to the boundary that hides more."""
    mask = mask_char.encode()
    result = text.encode()
    replaced_once = set()
    for s in _texts_to_mask(text):
        b = s.encode()
        n = len(b)
        head, tail = (_char_boundary(b, visible, -1), _char_boundary(b, n - visible, 1)) if n > 2 * visible else (0, n)
        repl = b[:head] + mask * (tail - head) + b[tail:]
        if b in repl:
            # Masked longer than itself and still holding itself: replaced
            # at its first match only, not once more per repeat.
            if b in replaced_once:
                continue
            replaced_once.add(b)
        result = result.replace(b, repl)
    return result.decode()
