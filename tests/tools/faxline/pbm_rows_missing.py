#!/usr/bin/env python3
"""Counts the rows of a sent raw PBM page that a received one lacks: a row counts as present
when the received page holds it within a few rows of its place, so that rows lost or spoilt
on a noisy line cost only themselves. Prints the count."""
import sys


def read_pbm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = []
    pos = 0
    while len(fields) < 3:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b"P4":
        raise SystemExit(f"{path}: not a raw PBM")
    width, height = int(fields[1]), int(fields[2])
    pos += 1
    stride = (width + 7) // 8
    body = data[pos:pos + stride * height]
    if len(body) != stride * height:
        raise SystemExit(f"{path}: short")
    return width, [body[i * stride:(i + 1) * stride] for i in range(height)]


def main():
    sent_w, sent = read_pbm(sys.argv[1])
    got_w, got = read_pbm(sys.argv[2])
    window = int(sys.argv[3]) if len(sys.argv) > 3 else 12
    if sent_w != got_w:
        print(len(sent))
        return
    missing = 0
    for i, row in enumerate(sent):
        lo, hi = max(0, i - window), min(len(got), i + window + 1)
        if row not in got[lo:hi]:
            missing += 1
    print(missing)


main()
