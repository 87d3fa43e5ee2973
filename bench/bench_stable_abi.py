"""What a stable-ABI (abi3) build would cost per call.

The module reads str data and list items in place; a stable-ABI build may only
go through PyUnicode_AsUTF8AndSize, PyList_GetItem and PyFloat_AsDouble. Both
ways are measured on the same input in a bare native function, so the ratio is
the price of the stable ABI on each kind of argument (above 1: in place is faster).
"""
from harness import Case

try:  # built next to the module by test-enabled builds
    import thalren_bench_floor as floor
except ImportError:
    floor = None


def cases():
    if floor is None:
        return []
    ascii_text = "def handler(event):  # forty ascii chars"
    text = "café – naïve résumé, 日本語 text"
    floats = [float(i) * 0.5 for i in range(384)]
    rows = (("str argument, ASCII", floor.utf8_size, floor.utf8_size_stable, ascii_text),
            ("str argument, non-ASCII", floor.utf8_size, floor.utf8_size_stable, text),
            ("list of 384 floats", floor.float_sum, floor.float_sum_stable, floats))
    return [Case("in-place read vs stable ABI", label, lambda f=direct, x=arg: f(x),
                 "stable-ABI read", lambda f=stable, x=arg: f(x))
            for label, direct, stable, arg in rows]
