#!/usr/bin/env python3
"""What the device leaves for the program to hide: a file read cold in 1 MiB
pieces, each read followed by PACE ms of busy work (the hash's time for a
chunk, about 1.4 ms on the development machine; 0 reads as fast as the device
goes), and how long the reads waited: the first read, every read, and the
longest. A digest can never be faster than its first read, and a reader
thread can only hide the waits that its ring of chunks outlasts.

  bench/cold_read_waits.py FILE [PACE_MS] [ROUNDS]   (defaults 1.4 and 3)
"""
import os
import sys
import time

CHUNK = 1 << 20


def evict(path):
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    finally:
        os.close(fd)


def paced_read(path, pace):
    buffer = memoryview(bytearray(CHUNK))
    waits = []
    fd = os.open(path, os.O_RDONLY)
    start = time.perf_counter()
    try:
        while True:
            before = time.perf_counter()
            count = os.readv(fd, [buffer])
            waits.append(time.perf_counter() - before)
            if count == 0:
                break
            until = time.perf_counter() + pace
            while time.perf_counter() < until:
                pass
    finally:
        os.close(fd)
    return time.perf_counter() - start, waits


def main():
    if len(sys.argv) < 2 or len(sys.argv) > 4:
        sys.exit(__doc__.split("\n\n")[-1].strip())
    path = sys.argv[1]
    pace = float(sys.argv[2]) / 1000 if len(sys.argv) > 2 else 0.0014
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    for _ in range(rounds):
        evict(path)
        total, waits = paced_read(path, pace)
        print(f"total {total * 1000:.1f} ms, reads waited {sum(waits) * 1000:.1f} ms, "
              f"first {waits[0] * 1000:.2f} ms, longest {max(waits) * 1000:.2f} ms, "
              f"over 1 ms: {sum(w > 0.001 for w in waits)} of {len(waits)}")


if __name__ == "__main__":
    main()
