"""Writes core/text/unicode_tables.inc: the Unicode properties, general categories and
lower-case mappings of the text engine, as two-stage lookup tables, from the files of the
Unicode Character Database (Debian's `unicode-data` package puts them in /usr/share/unicode).

    python scripts/gen_unicode_tables.py            # rewrite the committed file
    python scripts/gen_unicode_tables.py --check    # exit 1 when it differs

The output is committed, so that building needs no UCD files; tests/test_unicode_tables.py
fails when it differs from what the UCD files present on the machine give.
"""
from __future__ import annotations

import argparse
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
OUTPUT = ROOT / "core" / "text" / "unicode_tables.inc"
UCD = pathlib.Path("/usr/share/unicode")
MAX = 0x10FFFF

# In the order of unicode::Category.
CATEGORIES = ["Cn", "Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Mc", "Me", "Nd", "Nl", "No", "Pc", "Pd", "Ps",
              "Pe", "Pi", "Pf", "Po", "Sm", "Sc", "Sk", "So", "Zs", "Zl", "Zp", "Cc", "Cf", "Cs", "Co"]
# Bits of Record::flags, in the order of the constants in unicode.cpp.
FLAGS = [("Alphabetic", "DerivedCoreProperties.txt"), ("Uppercase", "DerivedCoreProperties.txt"),
         ("Lowercase", "DerivedCoreProperties.txt"), ("Join_Control", "PropList.txt"),
         ("Grapheme_Extend", "DerivedCoreProperties.txt"), ("Cased", "DerivedCoreProperties.txt"),
         ("Case_Ignorable", "DerivedCoreProperties.txt"), ("White_Space", "PropList.txt")]
LOWER_SPECIAL = 1 << len(FLAGS)  # the lower-case mapping is a string of kLowerSpecial


def data_lines(path: pathlib.Path):
    for line in path.read_text(encoding="utf-8").splitlines():
        line = line.split("#", 1)[0].strip()
        if line:
            yield [field.strip() for field in line.split(";")]


def code_range(field: str) -> range:
    lo, _, hi = field.partition("..")
    return range(int(lo, 16), int(hi or lo, 16) + 1)


def version(ucd: pathlib.Path) -> str:
    names = {}
    for name in ("PropList.txt", "DerivedCoreProperties.txt", "SpecialCasing.txt"):  # UnicodeData.txt has none
        first = (ucd / name).read_text(encoding="utf-8").split("\n", 1)[0]
        m = re.fullmatch(r"# \w+-(\d+\.\d+\.\d+)\.txt", first)
        if not m:
            raise SystemExit(f"{ucd / name}: no version in its first line {first!r}")
        names[name] = m.group(1)
    if len(set(names.values())) != 1:
        raise SystemExit(f"UCD files of different versions: {names}")
    return next(iter(names.values()))


def read_ucd(ucd: pathlib.Path):
    category = bytearray(MAX + 1)  # Cn
    lower = list(range(MAX + 1))
    first = None
    for f in data_lines(ucd / "UnicodeData.txt"):
        cp, name, gc = int(f[0], 16), f[1], CATEGORIES.index(f[2])
        if name.endswith(", First>"):
            first = cp
            continue
        for c in range(first if name.endswith(", Last>") else cp, cp + 1):
            category[c] = gc
        if f[13]:
            lower[cp] = int(f[13], 16)
    flags = bytearray(MAX + 1)
    for bit, (prop, file) in enumerate(FLAGS):
        found = False
        for f in data_lines(ucd / file):
            if f[1] == prop:
                found = True
                for c in code_range(f[0]):
                    flags[c] |= 1 << bit
        if not found:
            raise SystemExit(f"{file}: no {prop}")
    # Unconditional full lower-case mappings that differ from the simple one (the root
    # locale leaves out the conditional ones; final sigma is handled in code).
    special: dict[int, str] = {}
    for f in data_lines(ucd / "SpecialCasing.txt"):
        if len(f) > 4 and f[4]:
            continue  # a condition list
        cp, full = int(f[0], 16), "".join(chr(int(x, 16)) for x in f[1].split())
        if full != chr(lower[cp]):
            special[cp] = full
    return category, flags, lower, special


def records(category, flags, lower, special):
    """Per code point the index of its record; the records as tuples."""
    index: dict[tuple[int, int, int], int] = {}
    table: list[tuple[int, int, int]] = []
    specials: list[str] = []
    of = [0] * (MAX + 1)
    for c in range(MAX + 1):
        if c in special:
            specials.append(special[c])
            rec = (category[c], flags[c] | LOWER_SPECIAL, len(specials) - 1)
        else:
            rec = (category[c], flags[c], lower[c] - c)
        if rec not in index:
            index[rec] = len(table)
            table.append(rec)
        of[c] = index[rec]
    return of, table, specials


def two_stage(values: list[int], shift: int):
    size = 1 << shift
    blocks: dict[tuple[int, ...], int] = {}
    stage1, stage2 = [], []
    for start in range(0, len(values), size):
        block = tuple(values[start:start + size])
        if block not in blocks:
            blocks[block] = len(blocks)
            stage2.extend(block)
        stage1.append(blocks[block])
    return stage1, stage2


def int_type(values) -> tuple[str, int]:
    top = max(values)
    return ("std::uint8_t", 1) if top < 0x100 else ("std::uint16_t", 2)


def array(ctype: str, name: str, values, per_line: int, comment: str) -> str:
    rows = [", ".join(str(v) for v in values[i:i + per_line]) for i in range(0, len(values), per_line)]
    body = ",\n".join("    " + row for row in rows)
    return f"// {comment}\ninline constexpr {ctype} {name}[] = {{\n{body},\n}};\n"


def utf8_literal(s: str) -> str:
    return '"' + "".join(f"\\x{b:02X}" for b in s.encode()) + '"'


def render(ucd: pathlib.Path = UCD) -> str:
    ver = version(ucd)
    of, table, specials = records(*read_ucd(ucd))
    # The block size giving the smallest pair of stages.
    best = None
    for shift in range(4, 11):
        s1, s2 = two_stage(of, shift)
        cost = len(s1) * int_type(s1)[1] + len(s2) * int_type(s2)[1]
        if best is None or cost < best[0]:
            best = (cost, shift, s1, s2)
    _, shift, stage1, stage2 = best
    flag_names = ", ".join(name for name, _ in FLAGS)
    out = [
        "// Generated by scripts/gen_unicode_tables.py from the Unicode Character Database "
        f"{ver}\n// (UnicodeData.txt, PropList.txt, DerivedCoreProperties.txt, SpecialCasing.txt); "
        "do not edit.\n// Derived from the Unicode data files: see licenses/unicode-data.copyright.\n",
        f'inline constexpr char kUnicodeVersion[] = "{ver}";\n\n',
        f"// The record of code point c is kRecords[kRecordOf[(kBlockOf[c >> {shift}] << {shift}) | "
        f"(c & {(1 << shift) - 1})]].\n",
        f"inline constexpr unsigned kBlockShift = {shift};\n\n",
        f"// {{category, flags ({flag_names}, then lower-case mapping special), lower-case delta or "
        "kLowerSpecial index}\n",
        "inline constexpr Record kRecords[] = {\n"
        + "".join(f"    {{Category::{CATEGORIES[gc]}, 0x{fl:03X}, {lo}}},\n" for gc, fl, lo in table)
        + "};\n\n",
        array(int_type(stage1)[0], "kBlockOf", stage1, 24, "Block of each code point >> kBlockShift.") + "\n",
        array(int_type(stage2)[0], "kRecordOf", stage2, 32, "Record index of each code point, block by block.")
        + "\n",
        "// Full lower-case mappings longer than one code point, UTF-8.\n"
        "inline constexpr std::string_view kLowerSpecial[] = {"
        + ", ".join(utf8_literal(s) for s in specials) + "};\n",
    ]
    return "".join(out)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--ucd", type=pathlib.Path, default=UCD, help="folder of the UCD files")
    parser.add_argument("--check", action="store_true", help="compare with the committed file")
    args = parser.parse_args()
    text = render(args.ucd)
    if args.check:
        same = OUTPUT.read_text(encoding="utf-8") == text
        print(f"{OUTPUT.relative_to(ROOT)}: {'current' if same else 'differs from the UCD files'}")
        return 0 if same else 1
    OUTPUT.write_text(text, encoding="utf-8")
    print(f"wrote {OUTPUT.relative_to(ROOT)} ({len(text)} bytes)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
