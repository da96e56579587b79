#!/usr/bin/python3
"""Serves a file as a failing disk: MOUNTPOINT/disk.img reads as BACKING except where --bad
ranges lie, which answer EIO (after --delay-ms, as a drive that retries before it gives up).
Each read goes to the file system as it was asked (direct_io), so that a failed sector fails
only the requests that touch it. Runs in the foreground until unmounted:
    faulty_disk.py BACKING MOUNTPOINT [--bad OFFSET:LENGTH]... [--bad-file F] [--delay-ms N]
                   [--heal-file F] [--stats F]
--bad-file reads more ranges from F, one OFFSET:LENGTH a line. With --heal-file, the bad ranges
are forgotten once F exists (the disk "healed"). --stats writes, when unmounted, how many reads
failed and the seconds spent failing them, then the same of the requests larger than 4 KiB."""

import argparse
import bisect
import errno
import os
import stat
import time

import fusepy


class FaultyDisk(fusepy.Operations):
    def __init__(self, backing, bad, delay, heal_file, stats):
        self.fd = os.open(backing, os.O_RDONLY)
        self.size = os.fstat(self.fd).st_size
        self.bad = sorted(bad)
        self.starts = [start for start, _ in self.bad]
        self.longest = max((length for _, length in self.bad), default=0)
        self.delay = delay
        self.heal_file = heal_file
        self.stats = stats
        self.failed = 0
        self.failing_seconds = 0.0
        self.large_failed = 0  # of requests larger than 4 KiB
        self.large_failing_seconds = 0.0

    def touches_bad(self, offset, size):
        # The ranges that begin before the end of the read, latest first, as far back as the
        # longest range could reach.
        i = bisect.bisect_left(self.starts, offset + size)
        while i > 0:
            i -= 1
            start, length = self.bad[i]
            if start + self.longest <= offset:
                return False
            if start < offset + size and offset < start + length:
                return True
        return False

    def destroy(self, path):
        if self.stats:
            with open(self.stats, "w") as out:
                out.write(f"failed {self.failed} seconds {self.failing_seconds:.3f} "
                          f"large {self.large_failed} seconds {self.large_failing_seconds:.3f}\n")

    def getattr(self, path, fh=None):
        now = time.time()
        if path == "/":
            return dict(st_mode=stat.S_IFDIR | 0o755, st_nlink=2, st_atime=now, st_mtime=now,
                        st_ctime=now)
        if path == "/disk.img":
            return dict(st_mode=stat.S_IFREG | 0o444, st_nlink=1, st_size=self.size,
                        st_atime=now, st_mtime=now, st_ctime=now)
        raise fusepy.FuseOSError(errno.ENOENT)

    def readdir(self, path, fh):
        return [".", "..", "disk.img"]

    def open(self, path, flags):
        if path != "/disk.img":
            raise fusepy.FuseOSError(errno.ENOENT)
        if flags & (os.O_WRONLY | os.O_RDWR):
            raise fusepy.FuseOSError(errno.EROFS)
        return 0

    def read(self, path, size, offset, fh):
        healed = self.heal_file and os.path.exists(self.heal_file)
        if not healed and self.touches_bad(offset, size):
            began = time.monotonic()
            if self.delay:
                time.sleep(self.delay)
            took = time.monotonic() - began
            self.failed += 1
            self.failing_seconds += took
            if size > 4096:
                self.large_failed += 1
                self.large_failing_seconds += took
            raise fusepy.FuseOSError(errno.EIO)
        return os.pread(self.fd, size, offset)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("backing")
    parser.add_argument("mountpoint")
    parser.add_argument("--bad", action="append", default=[])
    parser.add_argument("--delay-ms", type=float, default=0)
    parser.add_argument("--bad-file")
    parser.add_argument("--heal-file")
    parser.add_argument("--stats")
    args = parser.parse_args()
    items = list(args.bad)
    if args.bad_file:
        with open(args.bad_file) as listed:
            items += [line.strip() for line in listed if line.strip()]
    bad = []
    for item in items:
        start, length = item.split(":")
        bad.append((int(start, 0), int(length, 0)))
    fusepy.FUSE(FaultyDisk(args.backing, bad, args.delay_ms / 1000, args.heal_file, args.stats),
                args.mountpoint, foreground=True, nothreads=False, ro=True, direct_io=True,
                max_read=1048576)


if __name__ == "__main__":
    main()
