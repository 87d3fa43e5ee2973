"""Secret scanner against Python's `re` running the same 20 rows, plus linear-time checks on adversarial input."""
from __future__ import annotations

import time

import harness
import thalren_native as tn
from thalren_reference import secrets as reference

# The peer: the same functions in pure Python, the 20 rows run by `re`.
py_scan = reference.scan_secrets
py_has = reference.has_secrets
py_types = reference.get_secret_types
py_mask = reference.mask_secrets


# ---- workloads --------------------------------------------------------------------------------------

SECRET_LINES = [
    "aws key AKIAIOSFODNN7EXAMPLE loaded",
    'db: postgres://app:hunter2hunter2@db.internal:5432/prod',
    "auth: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjMifQ.abc_DEF-123",
    "token ghp_" + "x7" * 18,
]


def log_text(size=1 << 20, secrets=SECRET_LINES):
    """About `size` bytes of access-log lines with one of `secrets` every 2000 lines (five in 1 MB)."""
    lines = []
    n = 0
    i = 0
    while n < size:
        if i % 2000 == 1999:
            line = f"2024-05-01T12:{i % 60:02d}:00Z WARN {secrets[(i // 2000) % len(secrets)]}"
        else:
            line = (f"2024-05-01T12:{i % 60:02d}:{i % 59:02d}Z INFO req={i:08x} user=user{i % 97} "
                    f"path=/api/v1/items/{i} status={200 + i % 3} took={i % 400}ms")
        lines.append(line)
        n += len(line) + 1
        i += 1
    return "\n".join(lines)


ADVERSARIAL = {
    "aws_access_key": "akia" + "0" * 15 + "!",
    "aws_secret_key": "aws'",
    "openai_api_key": "sk-" + "a" * 60 + " ",
    "openai_api_key_v2": "sk-proj-" + "a" * 79 + " ",
    "anthropic_api_key": "sk-ant-" + "a" * 19 + " ",
    "google_api_key": "AIza" + "a" * 34 + " ",
    "github_token": "ghp_" + "a" * 35 + " ",
    "github_oauth": "gho_" + "a" * 35 + "!",
    "slack_token": "xoxb-" + "1" * 13 + "-",
    "slack_webhook": "https://hooks.slack.com/services/T",
    "discord_token": "M",
    "private_key": "-----BEGIN ",
    "database_url": "postgres://a:b",
    "generic_api_key": "api_key: '" + "a" * 19,
    "generic_password": "password=",
    "jwt_token": "eyJa.eyJ",
    "stripe_key": "sk_live_" + "a" * 23 + " ",
    "twilio_sid": "AC" + "a" * 31 + " ",
    "sendgrid_key": "SG." + "a" * 22 + "." + "b" * 42 + " ",
    "heroku_api_key": "heroku'",
}


# One generator per row: a fresh secret of that row on each call.
def _pick(rng, alphabet, n):
    return "".join(rng.choice(alphabet) for _ in range(n))


_ALNUM = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
_UPPER = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
_HEX = "0123456789abcdef"
SECRET_MAKERS = [
    lambda r: "aws_access_key_id = AKIA" + _pick(r, _UPPER, 16),
    lambda r: 'AWS_SECRET_KEY = "' + _pick(r, _ALNUM + "/+", 40) + '"',
    lambda r: "OPENAI_KEY=sk-" + _pick(r, _ALNUM, 20) + "T3BlbkFJ" + _pick(r, _ALNUM, 20),
    lambda r: "client = OpenAI(api_key=sk-proj-" + _pick(r, _ALNUM + "_-", 90) + ")",
    lambda r: "export ANTHROPIC_API_KEY=sk-ant-api03-" + _pick(r, _ALNUM + "_-", 40),
    lambda r: "maps key AIza" + _pick(r, _ALNUM + "_-", 35) + " in the page",
    lambda r: "git clone https://ghp_" + _pick(r, _ALNUM, 36) + "@github.com/org/repo",
    lambda r: "oauth: gho_" + _pick(r, _ALNUM, 36),
    lambda r: "SLACK=xoxb-" + _pick(r, "0123456789", 11) + "-" + _pick(r, "0123456789", 12) + "-" + _pick(r, _ALNUM, 24),
    lambda r: "hook https://hooks.slack.com/services/T" + _pick(r, _UPPER, 8) + "/B" + _pick(r, _UPPER, 8) + "/"
    + _pick(r, _ALNUM, 24),
    lambda r: "bot.run('M" + _pick(r, _ALNUM, 23) + "." + _pick(r, _ALNUM + "_-", 6) + "." + _pick(r, _ALNUM, 27) + "')",
    lambda r: "-----BEGIN RSA PRIVATE KEY-----\n" + _pick(r, _ALNUM, 64) + "\n-----END RSA PRIVATE KEY-----",
    lambda r: "DATABASE_URL=postgres://app:" + _pick(r, _ALNUM, 12) + "@db.internal:5432/prod",
    lambda r: 'headers["x-api-key"] = "' + _pick(r, _ALNUM, 32) + '"',
    lambda r: "login(user, password='" + _pick(r, _ALNUM + "!#%", 14) + "')",
    lambda r: "Authorization: Bearer eyJ" + _pick(r, _ALNUM, 20) + ".eyJ" + _pick(r, _ALNUM, 30) + "."
    + _pick(r, _ALNUM + "_-", 40),
    lambda r: "stripe.api_key = 'sk_live_" + _pick(r, _ALNUM, 28) + "'",
    lambda r: "account AC" + _pick(r, _HEX, 32) + " sent",
    lambda r: "SENDGRID=SG." + _pick(r, _ALNUM + "_-", 22) + "." + _pick(r, _ALNUM + "_-", 43),
    lambda r: 'HEROKU_API_KEY = "' + "-".join(_pick(r, _HEX, n) for n in (8, 4, 4, 4, 12)) + '"',
]

_WORDS = ("the of and to in is that for it as was with be by on not this are or from at which but have an they "
          "you were her she there been one all we their has would when if so no what up out who them some could "
          "other into its then two more these time may only new about any see very just how most over after "
          "system model request server client value before should because through between during without "
          "configuration deployment token credentials access rotate vault environment").split()
_CODE = [
    "def {w}_{v}(self, {v}):",
    "    return self.{w}.get({v!r}, None)",
    "    for item in {v}s:",
    "        total += item.{w} * 2",
    "import os, sys",
    "from typing import Any, Optional",
    "    if not {v}:",
    "        raise ValueError(\"bad {w}: %r\" % ({v},))",
    "class {W}Handler(BaseHandler):",
    "    timeout = config.get(\"{w}_timeout\", 30)",
    "    logger.info(\"connecting to %s as %s\", url, user)",
    "    result = {{\"{w}\": {v}, \"count\": len({v}s)}}",
    "}}",
    "    const {v} = await fetch(`/api/v1/{w}s/${{id}}`);",
]


def prose_and_code(size=1 << 20, n_secrets=200, seed=7):
    """About `size` bytes of English-like paragraphs and source code with `n_secrets` secrets of all 20 rows,
    each on its own line, spread evenly through the text."""
    rng = __import__("random").Random(seed)
    lines, n = [], 0
    while n < size:
        if rng.random() < 0.5:
            line = " ".join(rng.choice(_WORDS) for _ in range(rng.randint(6, 18))).capitalize() + "."
        else:
            w, v = rng.choice(_WORDS), rng.choice(_WORDS)
            line = rng.choice(_CODE).format(w=w, v=v, W=w.capitalize())
        lines.append(line)
        n += len(line) + 1
    step = len(lines) // (n_secrets + 1)
    for k in range(n_secrets, 0, -1):  # from the end, so the earlier positions stay put
        lines.insert(k * step, SECRET_MAKERS[k % len(SECRET_MAKERS)](rng))
    return "\n".join(lines)


def repeat_to(unit, size):
    return (unit * (size // len(unit) + 1))[:size]


def _linear_note(fn_for_size, label):
    def note():
        t1 = harness.best_time(lambda: fn_for_size(1), budget=0.2, repeat=3)
        t4 = harness.best_time(lambda: fn_for_size(4), budget=0.2, repeat=3)
        return f"{label}: 1 MB {harness.fmt_time(t1).strip()}, 4 MB {harness.fmt_time(t4).strip()} ({t4 / t1:.2f}x)"
    return note


def _cpu_time(fn, rounds=7):
    """Best process CPU time of `rounds` calls: on a machine shared with other work, long calls lose more
    wall-clock time to preemption than short ones, which would pass for growth."""
    fn()
    return harness.best_call(fn, rounds, time.process_time)


def _growth_note(fn_for_size, label, target=4.5):
    def note():
        w1 = harness.best_time(lambda: fn_for_size(1), budget=1.0, repeat=7)
        w4 = harness.best_time(lambda: fn_for_size(4), budget=2.0, repeat=7)
        c1, c4 = _cpu_time(lambda: fn_for_size(1)), _cpu_time(lambda: fn_for_size(4))
        verdict = "ok" if c4 / c1 <= target else "MISSED"
        return (f"{label}: CPU 1 MB {harness.fmt_time(c1).strip()}, 4 MB {harness.fmt_time(c4).strip()} "
                f"(growth {c4 / c1:.2f}x, target <= {target:g}x {verdict}); wall {w4 / w1:.2f}x")
    return note


def cases():
    text = log_text()
    assert [m[:6] for m in py_scan(text)] == [
        (m.secret_type, m.matched_text, m.severity, m.start, m.end, m.line_number) for m in tn.scan_secrets(text)
    ]
    assert tn.mask_secrets(text) == py_mask(text)
    clean = log_text().replace("AKIA", "AKIB")
    clean = "\n".join(line for line in clean.split("\n") if "WARN" not in line)
    assert not tn.has_secrets(clean)
    late = clean + "\nauth: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjMifQ.abc_DEF-123"
    no_aws = log_text(secrets=SECRET_LINES[1:])

    prose = prose_and_code()
    assert [m[:6] for m in py_scan(prose)] == [
        (m.secret_type, m.matched_text, m.severity, m.start, m.end, m.line_number) for m in tn.scan_secrets(prose)
    ]
    assert tn.mask_secrets(prose) == py_mask(prose)

    out = [
        harness.Case("scan_secrets", "1 MB prose+code, 200 secrets", lambda: tn.scan_secrets(prose),
                     "re (20 rows)", lambda: py_scan(prose), target=20),
        harness.Case("mask_secrets", "1 MB prose+code, 200 secrets", lambda: tn.mask_secrets(prose),
                     "re + str.replace", lambda: py_mask(prose), target=20),
        harness.Case("has_secrets", "1 MB prose+code, 200 secrets", lambda: tn.has_secrets(prose),
                     "re (20 rows)", lambda: py_has(prose), target=20),
        harness.Case("get_secret_types", "1 MB prose+code, 200 secrets", lambda: tn.get_secret_types(prose),
                     "re (20 rows)", lambda: py_types(prose), target=20),
        harness.Case("scan_secrets", "1 MB log, few secrets", lambda: tn.scan_secrets(text),
                     "re (20 rows)", lambda: py_scan(text), target=10),
        harness.Case("has_secrets", "1 MB log, few secrets", lambda: tn.has_secrets(text),
                     "re (20 rows)", lambda: py_has(text), target=20),
        harness.Case("has_secrets", "1 MB log, few secrets, no AWS key", lambda: tn.has_secrets(no_aws),
                     "re (20 rows)", lambda: py_has(no_aws), target=20),
        harness.Case("has_secrets", "1 MB log, no secret", lambda: tn.has_secrets(clean),
                     "re (20 rows)", lambda: py_has(clean), target=20),
        harness.Case("has_secrets", "1 MB log, one secret at the end", lambda: tn.has_secrets(late),
                     "re (20 rows)", lambda: py_has(late), target=20),
        harness.Case("get_secret_types", "1 MB log, few secrets", lambda: tn.get_secret_types(text),
                     "re (20 rows)", lambda: py_types(text), target=10),
        harness.Case("mask_secrets", "1 MB log, few secrets", lambda: tn.mask_secrets(text),
                     "re + str.replace", lambda: py_mask(text), target=10),
        harness.Case("scan_secrets_summary", "1 MB log, few secrets", lambda: tn.scan_secrets_summary(text),
                     "re (20 rows)", lambda: py_scan(text), target=10),
    ]
    sizes = {}

    def adversarial(unit, mb):
        key = (unit, mb)
        if key not in sizes:
            sizes[key] = repeat_to(unit, mb << 20)
        return sizes[key]

    for name, unit in ADVERSARIAL.items():
        one = adversarial(unit, 1)
        out.append(harness.Case(
            "scan_secrets", f"adversarial {name}", lambda t=one: tn.scan_secrets(t),
            note=_linear_note(lambda mb, u=unit: tn.scan_secrets(adversarial(u, mb)), f"{unit[:16]!r}...")))
    dense = {mb: " ".join(f"AKIA{i:016d}" for i in range((mb << 20) // 21)) for mb in (1, 4)}
    out.append(harness.Case(
        "mask_secrets", "1 MB of distinct AWS key ids", lambda: tn.mask_secrets(dense[1]),
        note=_linear_note(lambda mb: tn.mask_secrets(dense[mb]), "50k / 200k distinct keys")))
    # One secret holding the mask character among many distinct ones, and
    # many distinct secrets that hold it themselves.
    starred = {mb: "password=ab*cdefgh\n" + dense[mb] for mb in (1, 4)}
    out.append(harness.Case(
        "mask_secrets", "1 MB of distinct keys, one secret holding the mask", lambda: tn.mask_secrets(starred[1]),
        note=_growth_note(lambda mb: tn.mask_secrets(starred[mb]), "one '*' secret among 50k / 200k keys")))
    many_starred = {mb: " ".join(f"pwd=ab*{i:012d}" for i in range((mb << 20) // 20)) for mb in (1, 4)}
    out.append(harness.Case(
        "mask_secrets", "1 MB of distinct secrets holding the mask", lambda: tn.mask_secrets(many_starred[1]),
        note=_growth_note(lambda mb: tn.mask_secrets(many_starred[mb]), "'*' inside 50k / 200k secrets")))
    # A mask character of three bytes inside every secret.
    many_bullets = {mb: " ".join(f"pwd=ab\u2022{i:012d}" for i in range((mb << 20) // 22)) for mb in (1, 4)}
    assert tn.mask_secrets(many_bullets[1][:4000], "\u2022") == reference.mask_secrets_utf8(
        many_bullets[1][:4000], "\u2022")
    out.append(harness.Case(
        "mask_secrets", "1 MB of distinct secrets holding '\u2022'",
        lambda: tn.mask_secrets(many_bullets[1], "\u2022"),
        note=_growth_note(lambda mb: tn.mask_secrets(many_bullets[mb], "\u2022"), "'\u2022' inside 48k / 190k secrets")))
    mixed = "".join(ADVERSARIAL.values())
    out.append(harness.Case(
        "mask_secrets", "adversarial mix", lambda t=adversarial(mixed, 1): tn.mask_secrets(t),
        note=_linear_note(lambda mb: tn.mask_secrets(adversarial(mixed, mb)), "all units")))
    out.append(harness.Case(
        "has_secrets", "adversarial mix", lambda t=adversarial(mixed, 1): tn.has_secrets(t),
        note=_linear_note(lambda mb: tn.has_secrets(adversarial(mixed, mb)), "all units")))
    return out
