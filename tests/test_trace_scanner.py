"""Usage-log scanner: record rules, ranking, gzip members, damaged and hostile files."""
import gzip
import json
import os
import pathlib
import random
import struct
import subprocess
import sys
import zlib

import pytest

import thalren_native as tn
from thalren_reference import trace_scanner as ref


def rows(stats):
    return [(s.session_id, s.tool_calls, s.tool_failures, s.task_type, s.tokens, s.completion_score) for s in stats]


def write(path, lines, compress=False, newline="\n"):
    data = "".join(line + newline for line in lines).encode("utf-8")
    path.write_bytes(gzip.compress(data) if compress else data)
    return str(path)


CALL = '{"session_id":"s1","event_type":"tool_call"}'
FAIL = '{"session_id":"s1","event_type":"tool_result","data":{"success":false}}'


def test_basic_session(tmp_path):
    p = write(tmp_path / "u.jsonl", [CALL, CALL, FAIL])
    assert rows(tn.scan_usage_file(p)) == [("s1", 2, 1, "default", 0, 0.25)]
    assert rows(tn.scan_usage_files([p])) == rows(tn.scan_usage_file(p))


@pytest.mark.parametrize("lines,expected", [
    ([CALL], []),
    ([CALL, CALL, FAIL, FAIL], [("s1", 2, 2, "default", 0, 0.0)]),
    ([CALL, CALL, '{"session_id":"s1","event_type":"task_classification","data":{"task_type":"edit"}}',
      '{"session_id":"s1","event_type":"task_classification","data":{"task_type":5}}'],
     [("s1", 2, 0, "edit", 0, 1.0)]),
    ([CALL, CALL, '{"session_id":"s1","event_type":"tool_result","data":{"success":"false"}}',
      '{"session_id":"s1","event_type":"tool_result"}', '{"session_id":"s1","event_type":"tool_result","data":[]}',
      '{"session_id":"s1","event_type":"tool_result","data":{"success":null}}'],
     [("s1", 2, 0, "default", 0, 1.0)]),
    # Skipped lines: not JSON, empty, an array, no or non-string session, trailing data, NaN, lone surrogate.
    ([CALL, "not json", "", "[1,2]", '{"event_type":"tool_call"}', '{"session_id":1,"event_type":"tool_call"}',
      CALL + " x", '{"session_id":"s1","event_type":"tool_call","n":NaN}',
      '{"session_id":"\\ud800","event_type":"tool_call"}', CALL + "\r", '  ' + CALL + '\t', CALL],
     [("s1", 4, 0, "default", 0, 1.0)]),
    # Event types are exact; a record with another type still creates the session.
    ([CALL, '{"session_id":"s1","event_type":"Tool_Call"}', '{"session_id":"s1","event_type":["tool_call"]}',
      '{"session_id":"s2","event_type":"tool_call"}', '{"session_id":"s2"}', CALL],
     [("s1", 2, 0, "default", 0, 1.0)]),
    # A repeated key: its last value counts.
    (['{"session_id":"x","session_id":"s1","event_type":"tool_call"}', '{"session_id":"s1","event_type":"x",'
      '"event_type":"tool_call"}', '{"session_id":"s1","event_type":"tool_result","data":{"success":false},'
      '"data":{}}', '{"session_id":"s1","event_type":"tool_result","data":{"success":true,"success":false}}',
      '{"session_id":"s1","session_id":null,"event_type":"tool_call"}'],
     [("s1", 2, 1, "default", 0, 0.25)]),
    # Lines cut inside a key, an event type or a session id leave nothing behind for the next line.
    (['{"sess', CALL, '{"session_id":"s1","event_type":"tool_c', CALL, '{"session_id":"s', FAIL,
      '{"session_id":"s1","event_type":"task_classification","data":{"task_t', CALL],
     [("s1", 3, 1, "default", 0, 0.5)]),
    # Only data's own members count, not deeper ones or other objects' members.
    ([CALL, CALL, '{"session_id":"s1","event_type":"tool_result","data":{"x":{"success":false}},'
      '"other":{"success":false}}', '{"session_id":"s1","event_type":"task_classification",'
      '"data":{"inner":{"task_type":"no"},"task_type":"yes"}}'],
     [("s1", 2, 0, "yes", 0, 1.0)]),
])
def test_record_rules(tmp_path, lines, expected):
    p = write(tmp_path / "u.jsonl", lines)
    assert rows(tn.scan_usage_file(p)) == expected
    assert ref.scan([p]) == expected


def test_line_endings_and_last_line(tmp_path):
    p = write(tmp_path / "crlf.jsonl", [CALL, CALL, FAIL], newline="\r\n")
    assert rows(tn.scan_usage_file(p)) == [("s1", 2, 1, "default", 0, 0.25)]
    q = tmp_path / "nofinal.jsonl"
    q.write_bytes((CALL + "\n" + CALL).encode())
    assert rows(tn.scan_usage_file(str(q))) == [("s1", 2, 0, "default", 0, 1.0)]
    r = tmp_path / "bytes.jsonl"
    r.write_bytes(b"\n".join([CALL.encode(), b'{"session_id":"s1\xff","event_type":"tool_call"}',
                              b'{"session_id":"s1"\x00,"event_type":"tool_call"}', CALL.encode() + b"\x00",
                              b"\r\r\n", CALL.encode()]))
    assert rows(tn.scan_usage_file(str(r))) == [("s1", 2, 0, "default", 0, 1.0)]


def test_ranking_and_scores(tmp_path):
    lines = []
    for sid, calls, fails in [("a", 3, 1), ("b", 2, 0), ("c", 3, 1), ("d", 10, 3), ("e", 2, 0), ("f", 7, 7)]:
        lines += [f'{{"session_id":"{sid}","event_type":"tool_call"}}'] * calls
        lines += [f'{{"session_id":"{sid}","event_type":"tool_result","data":{{"success":false}}}}'] * fails
    p = write(tmp_path / "u.jsonl", lines)
    got = rows(tn.scan_usage_file(p))
    # 32-bit arithmetic: (3/10) * -1.5 + 1 rounds to float32 at each step, then widens exactly.
    assert got == [("b", 2, 0, "default", 0, 1.0), ("e", 2, 0, "default", 0, 1.0),
                   ("d", 10, 3, "default", 0, 0.5499999523162842), ("a", 3, 1, "default", 0, 0.5),
                   ("c", 3, 1, "default", 0, 0.5), ("f", 7, 7, "default", 0, 0.0)]
    assert got == ref.scan([p])


def random_log(rng, sessions, n):
    out = []
    for _ in range(n):
        sid = rng.choice(sessions)
        kind = rng.random()
        if kind < 0.45:
            rec = {"session_id": sid, "event_type": "tool_call", "data": {"tool": rng.choice(["read", "write"])}}
        elif kind < 0.8:
            rec = {"session_id": sid, "event_type": "tool_result",
                   "data": {"success": rng.choice([True, False, "false", None, 0])}}
        elif kind < 0.9:
            rec = {"session_id": sid, "event_type": "task_classification",
                   "data": {"task_type": rng.choice(["edit", "search", "analysis", 3])}}
        else:
            rec = {"session_id": rng.choice([sid, 7, None]), "event_type": rng.choice(["x", None, "tool_call"])}
        line = json.dumps(rec, ensure_ascii=rng.random() < 0.5)
        if rng.random() < 0.03:
            line = line[: rng.randrange(len(line))]
        out.append(line)
    return out


@pytest.mark.parametrize("seed", range(3))
def test_random_logs_match_reference(tmp_path, seed):
    rng = random.Random(seed)
    sessions = [f"sess-{i}-é" for i in range(40)]
    paths = []
    for i in range(4):
        compress = i % 2 == 1
        paths.append(write(tmp_path / (f"log{i}.jsonl" + (".gz" if compress else "")),
                           random_log(rng, sessions, 600), compress=compress))
    paths.insert(2, str(tmp_path / "missing.jsonl"))
    got = rows(tn.scan_usage_files(paths))
    assert got == ref.scan(paths)
    assert got and all(s[1] >= 2 for s in got)


def noise(rng, depth=0):
    """A member value of any JSON type, nesting the names the scan reads, to be ignored wherever it sits."""
    kind = rng.randrange(9 if depth < 3 else 6)
    if kind == 0:
        return rng.choice([True, False, None])
    if kind == 1:
        return rng.choice([0, -12, 3.5e-7, 10**30, 2**63])
    if kind in (2, 3):
        return rng.choice(["", "tool_call", "é\n\"\\ \u2028 日本", "😀", "x" * rng.randrange(40)])
    if kind in (4, 5):
        return rng.choice(["session_id", "event_type", "data", "success", "task_type"])
    if kind in (6, 7):
        keys = ["session_id", "event_type", "data", "success", "task_type", "k", "é"]
        return {rng.choice(keys): noise(rng, depth + 1) for _ in range(rng.randrange(4))}
    return [noise(rng, depth + 1) for _ in range(rng.randrange(4))]


@pytest.mark.parametrize("seed", range(3))
def test_members_the_scan_ignores(tmp_path, seed):
    # Members of every type around, between and inside the ones read (nested "session_id" and "data" keys
    # included) change nothing: each record is still checked whole, and its last read member counts.
    rng = random.Random(100 + seed)
    lines = []
    for line in random_log(rng, [f"s{i}" for i in range(6)], 800):
        try:
            rec = json.loads(line)
        except ValueError:
            lines.append(line)
            continue
        def widen(obj, names):
            items = list(obj.items())
            for _ in range(rng.randrange(5)):
                items.insert(rng.randrange(len(items) + 1), (rng.choice(names), noise(rng)))
            return dict(items)

        if isinstance(rec, dict):
            if isinstance(rec.get("data"), dict):
                rec["data"] = widen(rec["data"], ["extra", "Success", "task", "data"])
            rec = widen(rec, ["ts", "meta", "session", "Data"])
        text = json.dumps(rec, ensure_ascii=rng.random() < 0.5)
        if rng.random() < 0.05:  # a damaged ignored member spoils the record
            text = text.replace("true", "tru", 1).replace("[", "[,", 1)
        lines.append(text)
    p = write(tmp_path / "u.jsonl", lines)
    assert rows(tn.scan_usage_file(p)) == ref.scan([p])


def test_many_sessions(tmp_path):
    # Ids of every length up to 40, sharing prefixes and differing in one byte, among thousands of sessions.
    ids = [("q" * n)[:n] + suffix for n in range(41) for suffix in ("", "a", "b", "\u0000", "é")]
    ids += [f"session-{i:05d}" for i in range(3000)]
    rng = random.Random(4)
    lines = [json.dumps({"session_id": sid, "event_type": "tool_call"}) for sid in ids for _ in range(2)]
    lines += [json.dumps({"session_id": rng.choice(ids), "event_type": "tool_result", "data": {"success": False}})
              for _ in range(2000)]
    rng.shuffle(lines)
    p = write(tmp_path / "u.jsonl", lines)
    got = rows(tn.scan_usage_file(p))
    assert sorted(got) == sorted(ref.scan([p])) and len(got) == len(set(ids))


def test_gzip_is_chosen_by_the_name(tmp_path):
    lines = [CALL, CALL, FAIL]
    gz = write(tmp_path / "u.jsonl.gz", lines, compress=True)
    assert rows(tn.scan_usage_file(gz)) == [("s1", 2, 1, "default", 0, 0.25)]
    plain_named = tmp_path / "u.jsonl"
    plain_named.write_bytes(open(gz, "rb").read())
    assert tn.scan_usage_file(str(plain_named)) == []
    upper = tmp_path / "u.jsonl.GZ"
    upper.write_bytes(open(gz, "rb").read())
    assert tn.scan_usage_file(str(upper)) == []
    not_gzip = write(tmp_path / "plain.gz", lines)
    assert tn.scan_usage_file(not_gzip) == []


def test_concatenated_gzip_members_are_all_read(tmp_path):
    # `cat a.gz b.gz`: one valid gzip file; gzip -d reads every member.
    p = tmp_path / "rotated.jsonl.gz"
    p.write_bytes(gzip.compress((CALL + "\n").encode()) + gzip.compress((CALL + "\n" + FAIL + "\n").encode())
                  + gzip.compress(b"") + gzip.compress(CALL.encode()))
    assert rows(tn.scan_usage_file(str(p))) == [("s1", 3, 1, "default", 0, 0.5)]
    assert rows(tn.scan_usage_file(str(p))) == ref.scan([str(p)])


def test_truncated_gzip_keeps_the_complete_lines(tmp_path):
    rng = random.Random(3)
    lines = random_log(rng, ["a", "b", "c"], 3000)
    data = "".join(line + "\n" for line in lines).encode()
    blob = gzip.compress(data)
    good = write(tmp_path / "after.jsonl", [CALL, CALL])
    for cut in (10, len(blob) // 3, len(blob) // 2, len(blob) - 9, len(blob) - 1):
        p = tmp_path / f"cut{cut}.jsonl.gz"
        p.write_bytes(blob[:cut])
        prefix = zlib.decompressobj(16 + zlib.MAX_WBITS).decompress(blob[:cut])
        complete = prefix[: prefix.rfind(b"\n") + 1]
        q = tmp_path / f"cut{cut}.jsonl"
        q.write_bytes(complete)
        # The damaged file ends early; what it held so far counts, and the next file is still read.
        assert rows(tn.scan_usage_files([str(p), good])) == ref.scan([str(q), good])


def test_corrupt_gzip_stops_that_file_only(tmp_path):
    blob = bytearray(gzip.compress("".join(CALL + "\n" for _ in range(5000)).encode()))
    for i in range(len(blob) // 2, len(blob) // 2 + 64):
        blob[i] ^= 0x5A
    p = tmp_path / "corrupt.jsonl.gz"
    p.write_bytes(bytes(blob))
    other = write(tmp_path / "other.jsonl", ['{"session_id":"s2","event_type":"tool_call"}'] * 2)
    got = rows(tn.scan_usage_files([str(p), other]))
    assert ("s2", 2, 0, "default", 0, 1.0) in got
    s1 = [r for r in got if r[0] == "s1"]
    assert len(s1) <= 1 and (not s1 or s1[0][1] < 5000)
    # Trailing garbage after a complete member.
    q = tmp_path / "trailing.jsonl.gz"
    q.write_bytes(gzip.compress((CALL + "\n" + CALL + "\n").encode()) + b"garbage")
    assert rows(tn.scan_usage_file(str(q))) == [("s1", 2, 0, "default", 0, 1.0)]


def test_paths_that_are_not_readable_files(tmp_path):
    good = write(tmp_path / "good.jsonl", [CALL, CALL])
    fifo = tmp_path / "fifo.jsonl"
    os.mkfifo(fifo)  # opening it would wait for a writer: skipped without blocking
    unreadable = write(tmp_path / "secret.jsonl", [CALL, CALL])
    os.chmod(unreadable, 0)
    paths = [str(tmp_path), str(fifo), "/dev/null", "/dev/zero", str(tmp_path / "missing"), "", unreadable,
             str(tmp_path / "good.jsonl\x00.gz"), "x" * 5000, good]
    got = rows(tn.scan_usage_files(paths))
    expected = 2 if os.geteuid() != 0 else 4  # root reads the unreadable file anyway
    assert got == [("s1", expected, 0, "default", 0, 1.0)]
    assert tn.scan_usage_files([str(tmp_path / "missing")]) == []
    assert tn.scan_usage_files([]) == []


class FsPath:
    """A minimal os.PathLike; each call builds a new str, so the scanner must keep it alive."""

    def __init__(self, value):
        self.value = value

    def __fspath__(self):
        return self.value[:1] + self.value[1:] if isinstance(self.value, str) else self.value


def test_path_objects(tmp_path):
    first = write(tmp_path / "a é.jsonl", [CALL, CALL])
    second = write(tmp_path / "b.jsonl.gz", [CALL, FAIL], compress=True)
    expected = [("s1", 3, 1, "default", 0, 0.5)]
    assert rows(tn.scan_usage_file(pathlib.Path(first))) == [("s1", 2, 0, "default", 0, 1.0)]
    assert rows(tn.scan_usage_file(FsPath(second))) == []  # one call only
    assert rows(tn.scan_usage_files([pathlib.Path(first), FsPath(second)])) == expected
    assert rows(tn.scan_usage_files((FsPath(first), second, tmp_path / "missing"))) == expected
    assert rows(tn.scan_usage_files([FsPath(first)] * 200)) == [("s1", 400, 0, "default", 0, 1.0)]


@pytest.mark.parametrize("bad,message", [
    (b"u.jsonl", "'bytes' object is not an instance of 'str'"),
    (FsPath(b"u.jsonl"), "expected FsPath.__fspath__() to return str, not bytes"),
    (FsPath(None), "expected FsPath.__fspath__() to return str or bytes, not NoneType"),
])
def test_path_objects_refused(bad, message):
    for call, param in ((lambda: tn.scan_usage_file(bad), "file_path"),
                        (lambda: tn.scan_usage_files(["u.jsonl", bad]), "file_paths")):
        with pytest.raises(TypeError) as info:
            call()
        assert str(info.value) == message and info.value.__notes__ == [f"while processing '{param}'"]


def test_huge_lines(tmp_path):
    big = "x" * (100 * 1024 * 1024)
    lines = [CALL, '{"session_id":"s1","event_type":"tool_call","pad":"' + big + '"}', big, CALL]
    p = tmp_path / "big.jsonl"
    with open(p, "w") as f:
        for line in lines:
            f.write(line + "\n")
    assert rows(tn.scan_usage_file(str(p))) == [("s1", 3, 0, "default", 0, 1.0)]
    gz = tmp_path / "big.jsonl.gz"
    with gzip.open(gz, "wt", compresslevel=1) as f:
        for line in lines:
            f.write(line + "\n")
    assert rows(tn.scan_usage_file(str(gz))) == [("s1", 3, 0, "default", 0, 1.0)]


def write_gzip_repeated(path, head, unit, count, tail):
    """A gzip file holding head + unit * count + tail, written in a fraction of the time compressing it takes:
    one compressed block of units, flushed to a byte boundary and repeated."""
    def segment(data):
        c = zlib.compressobj(9, zlib.DEFLATED, -15)
        return c.compress(data) + c.flush(zlib.Z_FULL_FLUSH)
    per_block = max(1, (1 << 20) // len(unit))
    block = unit * per_block
    full, rest = divmod(count, per_block)
    crc = zlib.crc32(head)
    with open(path, "wb") as f:
        f.write(b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff" + segment(head))
        seg = segment(block)
        for _ in range(full):
            f.write(seg)
            crc = zlib.crc32(block, crc)
        last = unit * rest + tail
        crc = zlib.crc32(last, crc)
        size = len(head) + len(unit) * count + len(tail)
        f.write(segment(last) + b"\x03\x00" + struct.pack("<II", crc, size & 0xFFFFFFFF))
    return str(path)


def test_repeated_gzip_helper(tmp_path):
    p = write_gzip_repeated(tmp_path / "r.gz", b"<", b"ab", 700_000, b">")
    assert gzip.decompress(open(p, "rb").read()) == b"<" + b"ab" * 700_000 + b">"


# The child's own peak resident memory (VmHWM): its ru_maxrss would also carry the peak of this process,
# which a fork copies and an exec keeps.
_SCAN_IN_CHILD = """
import json, sys, thalren_native as tn
stats = tn.scan_usage_files(sys.argv[1:])
print(json.dumps([[s.session_id, s.tool_calls, s.tool_failures, s.task_type] for s in stats]))
print(next(line.split()[1] for line in open("/proc/self/status") if line.startswith("VmHWM:")))
"""


def scan_in_child(paths):
    """The scan's result and the peak memory (bytes) of a fresh process running it."""
    done = subprocess.run([sys.executable, "-c", _SCAN_IN_CHILD, *paths], capture_output=True, text=True,
                          timeout=600)
    assert done.returncode == 0, done.stderr
    result, peak_kib = done.stdout.splitlines()
    return [tuple(r) for r in json.loads(result)], int(peak_kib) * 1024


MiB = 1 << 20
GiB = 1 << 30
_REC = b'{"session_id":"s1","event_type":"tool_call",'

# (case, head, unit, count, tail, calls the line adds): one long line after two tool calls.
LONG_LINES = [
    # A 1 MB gzip file inflating to one 1 GiB line without a line feed.
    ("bomb", b"", b"\0", GiB, b"", 0),
    # No line length limit: a record of more than 1 GiB counts, also as the last line without a line feed.
    ("record over 1 GiB", _REC + b'"pad":"', b"x", GiB + 10, b'"}', 1),
    ("whitespace", b'{"session_id":"s1",', b" \t\r", 20 * MiB, b'"event_type":"tool_call"}\n', 1),
    ("number", _REC + b'"n":-1', b"7", 64 * MiB, b".5e-3}\n", 1),
    ("key", _REC + b'"', b"k", 64 * MiB, b'":1}\n', 1),
    ("escapes and UTF-8", _REC + b'"data":{"pad":"', "\\n\\ud83d\\ude00\\u00e9\u00e9\u65e5\U0001f600".encode(),
     4 * MiB, b'"}}\n', 1),
    # 128 levels with the record itself; one more is refused.
    ("nesting limit", _REC + b'"d":' + b"[" * 127, b"1,", 20 * MiB, b"1" + b"]" * 127 + b"}\n", 1),
    ("past the nesting limit", _REC + b'"d":' + b"[" * 127, b"[],", 20 * MiB, b"1" + b"]" * 127 + b"}\n", 0),
    ("invalid UTF-8 at the end", _REC + b'"pad":"', b"x", 64 * MiB, b'\xe6\x97"}\n', 0),
    ("data after the value", _REC + b'"pad":"', b"x", 64 * MiB, b'"} x\n', 0),
    ("unterminated", _REC + b'"pad":"', b"x", 64 * MiB, b"\n", 0),
    ("the last event type counts", _REC + b'"pad":"', b"x", 64 * MiB, b'","event_type":"other"}\n', 0),
    ("the last event type counts again", b'{"session_id":"s1","event_type":"other","pad":"', b"x", 64 * MiB,
     b'","event_type":"tool_call"}\n', 1),
]


needs_proc = pytest.mark.skipif(not os.path.exists("/proc/self/status"), reason="peak memory from /proc")


@pytest.fixture(scope="module")
def peak_without_long_line(tmp_path_factory):
    p = write(tmp_path_factory.mktemp("base") / "base.jsonl.gz", [CALL, CALL], compress=True)
    return scan_in_child([p])


@needs_proc
@pytest.mark.parametrize("case, head, unit, count, tail, adds", LONG_LINES, ids=[c[0] for c in LONG_LINES])
def test_long_lines_are_read_as_they_arrive(tmp_path, peak_without_long_line, case, head, unit, count, tail, adds):
    # Memory stays bounded whatever a line expands to; the line keeps every rule a short one has.
    p = write_gzip_repeated(tmp_path / "long.jsonl.gz", (CALL + "\n" + CALL + "\n").encode() + head, unit, count,
                            tail)
    base_result, base_peak = peak_without_long_line
    assert base_result == [("s1", 2, 0, "default")]
    result, peak = scan_in_child([p])
    assert result == [("s1", 2 + adds, 0, "default")]
    assert peak - base_peak <= 16 * MiB, f"{(peak - base_peak) / MiB:.0f} MiB more for the long line"


@needs_proc
def test_long_plain_line(tmp_path, peak_without_long_line):
    p = tmp_path / "long.jsonl"
    with open(p, "wb") as f:
        f.write((CALL + "\n").encode() + _REC + b'"pad":"')
        for _ in range(64):
            f.write(b"y" * MiB)
        f.write(b'"}\n' + (CALL + "\n").encode())
    result, peak = scan_in_child([str(p)])
    assert result == [("s1", 3, 0, "default")]
    assert peak - peak_without_long_line[1] <= 16 * MiB


def test_fields_split_where_the_reader_gives_parts(tmp_path):
    # The reader hands long lines over in 64 KiB parts: session ids, event types, task types and keys
    # cut at every place near a part's end still count, each as the whole line gives it.
    paths = []
    for shift in range(-44, 6):
        for field in range(3):
            pad = "p" * (64 * 1024 - 8 + shift)
            rec = [f'{{"pad":"{pad}","session_id":"s{field}é","event_type":"tool_call"}}',
                   f'{{"session_id":"s{field}é","pad":"{pad}","event_type":"task_classification",'
                   f'"data":{{"task_type":"type-{shift}-\\u00e9"}}}}',
                   f'{{"session_id":"s{field}é","pad":"{pad[:-20]}","data":{{"success":false}},'
                   f'"event_type":"tool_result"}}'][field]
            paths.append(write(tmp_path / f"f{shift}_{field}.jsonl", [rec, CALL, CALL]))
    assert rows(tn.scan_usage_files(paths)) == ref.scan(paths)


def test_session_stats_class(tmp_path):
    p = write(tmp_path / "u.jsonl", [CALL, CALL, FAIL])
    (s,) = tn.scan_usage_file(p)
    assert type(s).__module__ == "builtins" and type(s).__doc__ == (
        "Per-session aggregated statistics from usage.jsonl scanning.")
    with pytest.raises(TypeError):
        tn.SessionStats()
    with pytest.raises(AttributeError):
        s.tool_calls = 5
    with pytest.raises(AttributeError):
        s.extra = 1
    with pytest.raises(TypeError):
        class Sub(tn.SessionStats):
            pass
    assert [type(getattr(s, a)) for a in ("session_id", "tool_calls", "tool_failures", "task_type", "tokens",
                                           "completion_score")] == [str, int, int, str, int, float]


def test_argument_errors():
    with pytest.raises(TypeError) as info:
        tn.scan_usage_file(3)
    assert "while processing 'file_path'" in info.value.__notes__
    with pytest.raises(TypeError) as info:
        tn.scan_usage_files("a.jsonl")
    assert "str" in str(info.value) and "while processing 'file_paths'" in info.value.__notes__
    with pytest.raises(TypeError):
        tn.scan_usage_files({"a.jsonl"})
    with pytest.raises(TypeError):
        tn.scan_usage_files(["a.jsonl", 3])
    for call in (lambda: tn.scan_usage_file("bad\udcff.jsonl"), lambda: tn.scan_usage_files(["bad\ud800"])):
        with pytest.raises(UnicodeEncodeError):
            call()
    assert tn.scan_usage_file.__text_signature__ == "(file_path)"
    assert tn.scan_usage_files.__text_signature__ == "(file_paths)"
    assert tn.scan_usage_file.__doc__.splitlines()[0] == (
        "Scan a single JSONL file (plain or gzip) and aggregate per-session stats.")
