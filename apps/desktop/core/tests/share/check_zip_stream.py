#!/usr/bin/python3
# Reads a stored ZIP64 archive from standard input front to back, as a
# streaming reader must: every local header, its data and CRC-32, then the
# central directory and the end records, cross-checked against each other.
# Prints one JSON object: {"ok", "error", "entries", "bytes"}.
import json
import struct
import sys
import zlib

src = sys.stdin.buffer
pos = 0


def read(n):
    global pos
    out = bytearray()
    while len(out) < n:
        b = src.read(n - len(out))
        if not b:
            raise EOFError("archive ends at %d" % (pos + len(out)))
        out += b
    pos += n
    return bytes(out)


def main():
    locals_ = []
    while True:
        start = pos
        sig = struct.unpack("<I", read(4))[0]
        if sig != 0x04034B50:
            break
        ver, flags, method, t, d, crc, c32, u32, nlen, xlen = struct.unpack("<HHHHHIIIHH", read(26))
        name = read(nlen).decode("utf-8")
        extra = read(xlen)
        xid, xsize, usize, csize = struct.unpack("<HHQQ", extra)
        assert (ver, method, c32, u32, xid, xsize) == (45, 0, 0xFFFFFFFF, 0xFFFFFFFF, 1, 16), name
        assert usize == csize
        actual = 0
        left = usize
        while left:
            chunk = read(min(left, 1 << 20))
            actual = zlib.crc32(chunk, actual)
            left -= len(chunk)
        if actual != crc:
            raise ValueError("crc of %s" % name)
        locals_.append((name, start, usize, crc))
    central_start = pos - 4
    count = 0
    while sig == 0x02014B50:
        fields = struct.unpack("<HHHHHHIIIHHHHHII", read(42))
        nlen, xlen = fields[9], fields[10]
        name = read(nlen).decode("utf-8")
        xid, xsize, usize, csize, offset = struct.unpack("<HHQQQ", read(xlen))
        lname, lstart, lsize, lcrc = locals_[count]
        assert (name, offset, usize, fields[6]) == (lname, lstart, lsize, lcrc), name
        count += 1
        sig = struct.unpack("<I", read(4))[0]
    assert sig == 0x06064B50
    size, made, need, disk, cdisk, n1, n2, csize, coff = struct.unpack("<QHHIIQQQQ", read(52))
    assert (n1, n2, coff, csize) == (count, count, central_start, pos - 56 - central_start)
    loc = struct.unpack("<IIQI", read(20))
    assert loc[0] == 0x07064B50 and loc[2] == central_start + csize
    end = struct.unpack("<IHHHHIIH", read(22))
    assert end[0] == 0x06054B50 and end[3:7] == (0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF)
    if src.read(1):
        raise ValueError("bytes after the end records")
    assert count == len(locals_)
    return count


try:
    n = main()
    print(json.dumps({"ok": True, "error": None, "entries": n, "bytes": pos}))
except Exception as e:  # the report is the test's evidence
    print(json.dumps({"ok": False, "error": repr(e), "entries": None, "bytes": pos}))
