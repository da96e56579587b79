#!/usr/bin/python3
"""Serves a disk image as a failing disk: a read-only FUSE folder holding the image as the one
file `disk.img`, whose chosen byte ranges answer EIO, as a disk with bad sectors does.

Usage: failing_disk.py IMAGE MOUNTPOINT [--bad OFFSET:LENGTH]... [--after N] [--delay MS]

--after N    the bad ranges read fine for the first N reads of the file (a disk that starts
             failing in the middle of a scan)
--delay MS   each failed read takes this long, as a disk retrying a bad sector does

Reads go straight to this server (direct_io), each at most 128 KiB, so a request that touches a
bad range fails as a whole, the way a device fails a request. Ends when unmounted.
"""

import argparse
import errno
import os
import stat
import threading
import time

import fusepy


class FailingDisk(fusepy.Operations):
    def __init__(self, image, bad, after, delay):
        self.fd = os.open(image, os.O_RDONLY)
        self.size = os.fstat(self.fd).st_size
        self.bad = bad
        self.after = after
        self.delay = delay
        self.reads = 0
        self.count_lock = threading.Lock()
        self.device = threading.Lock()

    def getattr(self, path, fh=None):
        now = time.time()
        if path == "/":
            return {"st_mode": stat.S_IFDIR | 0o555, "st_nlink": 2,
                    "st_atime": now, "st_mtime": now, "st_ctime": now}
        if path == "/disk.img":
            return {"st_mode": stat.S_IFREG | 0o444, "st_nlink": 1, "st_size": self.size,
                    "st_atime": now, "st_mtime": now, "st_ctime": now}
        raise fusepy.FuseOSError(errno.ENOENT)

    def readdir(self, path, fh):
        return [".", "..", "disk.img"]

    def open(self, path, flags):
        if path != "/disk.img":
            raise fusepy.FuseOSError(errno.ENOENT)
        if flags & os.O_ACCMODE != os.O_RDONLY:
            raise fusepy.FuseOSError(errno.EROFS)
        return 0

    def lock(self, path, fh, cmd, lock):
        # Locks are advisory and nothing here writes: every one is granted.
        return 0

    def read(self, path, size, offset, fh):
        with self.count_lock:
            self.reads += 1
            count = self.reads
        if count > self.after:
            for start, length in self.bad:
                if offset < start + length and start < offset + size:
                    if self.delay > 0:
                        # One disk: its slow failures come one after another.
                        with self.device:
                            time.sleep(self.delay / 1000.0)
                    raise fusepy.FuseOSError(errno.EIO)
        return os.pread(self.fd, size, offset)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("image")
    parser.add_argument("mountpoint")
    parser.add_argument("--bad", action="append", default=[])
    parser.add_argument("--after", type=int, default=0)
    parser.add_argument("--delay", type=float, default=0)
    args = parser.parse_args()
    bad = []
    for text in args.bad:
        start, length = text.split(":")
        bad.append((int(start, 0), int(length, 0)))
    fusepy.FUSE(FailingDisk(args.image, bad, args.after, args.delay), args.mountpoint,
                foreground=True, ro=True, direct_io=True, nothreads=False)


if __name__ == "__main__":
    main()
