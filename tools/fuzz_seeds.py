#!/usr/bin/env python3
"""Cuts the fixture volumes down to seed inputs for the fuzz targets.

A seed holds the volume's size and its non-zero sectors as patches (see tests/fuzz/fuzz_volume.h),
each stretch cut to a few dozen kilobytes: boot sectors, MFT, FATs and directories survive whole,
file contents only in part. The run-list target gets single MFT records.

Usage: tools/fuzz_seeds.py FIXTURE_DIR CORPUS_DIR
"""
import os
import struct
import sys

SECTOR = 512
MAX_STRETCH = 96 * 1024
MAX_SEED = 320 * 1024


def nonzero_stretches(image):
    stretches = []
    start = None
    for at in range(0, len(image), SECTOR):
        if any(image[at:at + SECTOR]):
            if start is None:
                start = at
            end = at + SECTOR
        elif start is not None:
            stretches.append((start, end))
            start = None
    if start is not None:
        stretches.append((start, end))
    return stretches


def volume_seed(image, flags):
    out = bytearray(struct.pack('<BI', flags, len(image) // SECTOR))
    for start, end in nonzero_stretches(image):
        end = min(end, start + MAX_STRETCH)
        at = start
        while at < end and len(out) < MAX_SEED:
            n = min(end - at, 0xFFFF - 0xFFFF % SECTOR, MAX_SEED - len(out))
            out += struct.pack('<IH', at, n) + image[at:at + n]
            at += n
    return bytes(out)


def partition(image, number):
    entry = 446 + 16 * (number - 1)
    first, count = struct.unpack_from('<II', image, entry + 8)
    return image[first * SECTOR:(first + count) * SECTOR]


def record_seeds(image, limit=64):
    """MFT records of an NTFS volume, each with the offset of its first data attribute."""
    cluster = struct.unpack_from('<H', image, 11)[0] * image[13]
    mft = struct.unpack_from('<Q', image, 48)[0] * cluster
    seeds = []
    for number in range(limit):
        record = image[mft + number * 1024:mft + (number + 1) * 1024]
        if record[:4] != b'FILE':
            continue
        offset = struct.unpack_from('<H', record, 20)[0]
        data_offset = 0
        while offset + 8 <= len(record):
            kind, length = struct.unpack_from('<II', record, offset)
            if kind == 0xFFFFFFFF or length == 0:
                break
            if kind == 0x80:
                data_offset = offset
                break
            offset += length
        shift = (cluster // 512).bit_length() - 1
        header = struct.pack('<BIH', shift, len(image) // cluster, data_offset)
        seeds.append(header + record)
    return seeds


def main():
    fixtures, corpus = sys.argv[1], sys.argv[2]

    def load(name):
        path = os.path.join(fixtures, name)
        return open(path, 'rb').read() if os.path.exists(path) else None

    def write(target, name, data):
        folder = os.path.join(corpus, target)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(data)

    ntfs, ntfs2m, fat16, fat32, disk = (load(n) for n in
                                        ('ntfs.img', 'ntfs-2m.img', 'fat16.img', 'fat32.img',
                                         'disk.img'))
    ntfs_volumes = [('ntfs', ntfs), ('ntfs-2m', ntfs2m)]
    fat_volumes = [('fat16', fat16, 0), ('fat32', fat32, 4)]
    if disk is not None:
        ntfs_volumes.append(('disk-1', partition(disk, 1)))
        fat_volumes.append(('disk-2', partition(disk, 2), 0))
    for name, image in ntfs_volumes:
        if image is not None:
            write('ntfs_scan_fuzzer', name, volume_seed(image, 1))
            write('recovery_fuzzer', name, volume_seed(image, 1 | 4))
            for i, seed in enumerate(record_seeds(image)):
                write('run_list_fuzzer', '%s-record-%02d' % (name, i), seed)
    for name, image, flags in fat_volumes:
        if image is not None:
            write('fat_scan_fuzzer', name, volume_seed(image, flags | 1))
            write('recovery_fuzzer', name, volume_seed(image, (2 if flags else 0) | 4))
    exfat = load('exfat.img')
    if exfat is not None:
        write('exfat_scan_fuzzer', 'exfat', volume_seed(exfat, 1))
        write('recovery_fuzzer', 'exfat', volume_seed(exfat, 64 | 4))


if __name__ == '__main__':
    main()
