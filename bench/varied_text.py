"""Text of a given UTF-8 size in three scripts, for the rows that time a family on
varied inputs: ASCII English, CJK prose (three bytes a character) and English
thick with emoji (four bytes each). Each family mixes in its own structure
(keywords, code fences, markers) through `extras`."""
from __future__ import annotations

import random
from typing import Callable, Sequence

SIZES = ((100, "100 B"), (10 * 1024, "10 KB"), (1 << 20, "1 MB"))
SCRIPTS = ("ASCII", "CJK", "emoji")

_PROSE = {
    "ASCII": [
        "The function reads the configuration and returns the parsed settings.",
        "I checked the failing case and the fixture path was wrong.",
        "Let me look at how the cache is invalidated when the file changes.",
        "This keeps the public interface unchanged while fixing the race.",
        "The handler retries twice, then gives up and logs the reason.",
        "Both branches agree on the format, so the merge is simple.",
    ],
    "CJK": [
        "这个函数读取配置文件并返回解析后的设置。",
        "我检查了失败的用例，发现夹具路径写错了。",
        "让我看看文件变化时缓存是如何失效的。",
        "設定ファイルを読み込んで、解析した結果を返します。",
        "キャッシュの無効化は変更の直後に行われます。",
        "이 함수는 설정을 읽고 결과를 반환합니다。",
    ],
    "emoji": [
        "🚀 The build 🎉 passes now ✅ and the cache 🔥 is warm 👍",
        "😅 I checked 🔍 the failing case 🐛 and the path 📁 was wrong ❌",
        "✨ Nice 💯 the handler 🤖 retries 🔁 twice then logs 📝 the reason 🙏",
        "🌍 Both branches 🌿 agree 🤝 on the format 📐 so the merge 🔀 is simple 😊",
    ],
}


def fit(text: str, size: int) -> str:
    """`text` cut to at most `size` UTF-8 bytes at a character boundary."""
    raw = text.encode()
    if len(raw) <= size:
        return text
    return raw[:size].decode(errors="ignore")


def text(script: str, size: int, seed: int = 7, extras: Sequence[str] = (), extra_rate: float = 0.0,
         first: str = "", sentences: Callable[[random.Random], int] | None = None) -> str:
    """About `size` UTF-8 bytes (never more) of prose in `script`, starting with `first`;
    after each paragraph, with probability `extra_rate`, one of `extras` follows."""
    rng = random.Random(seed)
    prose = _PROSE[script]
    parts = [first] if first else []
    total = len(first.encode())
    while total < size:
        count = sentences(rng) if sentences else rng.randint(2, 6)
        piece = " ".join(rng.choice(prose) for _ in range(count)) + "\n\n"
        if extras and rng.random() < extra_rate:
            piece += rng.choice(extras) + "\n\n"
        parts.append(piece)
        total += len(piece.encode())
    return fit("".join(parts), size)


def rate_note(ours: Callable[[], object], text: str) -> Callable[[], str]:
    """A note giving our rate in MB/s of UTF-8."""
    import harness

    def note() -> str:
        t = harness.best_time(ours, budget=0.2, repeat=3)
        return f"ours scans {len(text.encode()) / t / 1e6:.0f} MB/s of UTF-8"
    return note


def floor_note(ours: Callable[[], object], floor: Callable[[], object], what: str,
               peer: Callable[[], object] | None = None) -> Callable[[], str]:
    """A note timing `floor` (work any call on this input pays) beside ours and,
    given the peer, the most any implementation paying it could reach."""
    import harness

    def note() -> str:
        t_ours = harness.best_time(ours, budget=0.2, repeat=3)
        t_floor = harness.best_time(floor, budget=0.2, repeat=3)
        text = (f"floor: {what} takes {harness.fmt_time(t_floor).strip()}, "
                f"{100 * t_floor / t_ours:.0f}% of ours")
        if peer is not None:
            t_peer = harness.best_time(peer, budget=0.2, repeat=3)
            text += f"; peer / floor = {t_peer / t_floor:.0f}x"
        return text
    return note
