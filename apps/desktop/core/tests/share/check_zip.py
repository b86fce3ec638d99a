#!/usr/bin/python3
# Reads a ZIP archive with Python's own reader and prints one JSON object:
# the first bad member of testzip() (or null) and every entry's name, size,
# CRC, date, attributes and flags, in central-directory order.
import json
import sys
import zipfile

with zipfile.ZipFile(sys.argv[1]) as z:
    bad = z.testzip()
    entries = [
        {
            "name": i.filename,
            "size": i.file_size,
            "crc": i.CRC,
            "date": list(i.date_time),
            "attr": i.external_attr,
            "flags": i.flag_bits,
            "method": i.compress_type,
            "dir": i.is_dir(),
        }
        for i in z.infolist()
    ]
    print(json.dumps({"bad": bad, "count": len(entries), "entries": entries[:50]}))
