"""Writes inputs laid out the way FuzzedDataProvider reads them (strings from
the front, integers from the back), for the seed corpora of the targets that
use it."""


class Input:
    def __init__(self):
        self.front = b""
        self.back = []  # integers' bytes in the order they are consumed

    def integral(self, value, nbytes):
        # Consumed most significant byte first, from the end of the input.
        self.back += [(value >> (8 * (nbytes - 1 - k))) & 0xFF for k in range(nbytes)]

    def string(self, data):
        # ConsumeRandomLengthString: a backslash is doubled; "\\ " ends it.
        self.front += data.replace(b"\\", b"\\\\") + b"\\ "

    def rest(self, data):
        self.front += data

    def write(self, path):
        with open(path, "wb") as f:
            f.write(self.front + bytes(reversed(self.back)))
