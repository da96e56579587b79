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


class Ntfs:
    """Edits MFT records of a small NTFS image in place: the update sequence is undone before
    and applied again after, so a patched record still reads as intact."""

    def __init__(self, image):
        self.image = bytearray(image)
        self.cluster = struct.unpack_from('<H', image, 11)[0] * image[13]
        self.mft = struct.unpack_from('<Q', image, 48)[0] * self.cluster

    def record(self, number):
        at = self.mft + number * 1024
        r = bytearray(self.image[at:at + 1024])
        usa, count = struct.unpack_from('<HH', r, 4)
        for i in range(1, count):
            r[i * 512 - 2:i * 512] = r[usa + 2 * i:usa + 2 * i + 2]
        return r

    def put(self, number, r):
        usa, count = struct.unpack_from('<HH', r, 4)
        for i in range(1, count):
            r[usa + 2 * i:usa + 2 * i + 2] = r[i * 512 - 2:i * 512]
            r[i * 512 - 2:i * 512] = r[usa:usa + 2]
        at = self.mft + number * 1024
        self.image[at:at + 1024] = r

    @staticmethod
    def attributes(r):
        at = struct.unpack_from('<H', r, 20)[0]
        while at + 8 <= len(r):
            kind, length = struct.unpack_from('<II', r, at)
            if kind == 0xFFFFFFFF or length == 0:
                return
            yield at, kind, length
            at += length

    def data(self, r):
        return next(at for at, kind, _ in self.attributes(r) if kind == 0x80)

    def first_cluster(self, r):
        at = self.data(r)
        runs = at + struct.unpack_from('<H', r, at + 32)[0]
        h = r[runs]
        length, delta = h & 15, h >> 4
        return int.from_bytes(r[runs + 1 + length:runs + 1 + length + delta], 'little')

    def insert(self, r, attribute):
        """Puts an attribute before the first one of a larger type."""
        at = next(a for a, kind, _ in self.attributes(r)
                  if kind > struct.unpack_from('<I', attribute, 0)[0])
        used = struct.unpack_from('<I', r, 24)[0]
        r[at:used + len(attribute)] = attribute + r[at:used]
        struct.pack_into('<I', r, 24, used + len(attribute))
        del r[1024:]


def attribute_list(entries):
    """A resident $ATTRIBUTE_LIST of (type, start VCN, record) entries."""
    value = b''.join(struct.pack('<IHBBQQH6x', kind, 32, 0, 26, vcn, record | 1 << 48, 0)
                     for kind, vcn, record in entries)
    return struct.pack('<IIBBHHHIHBB', 0x20, 24 + len(value), 0, 0, 0, 0, 9, len(value), 24, 0,
                       0) + value


def compact_seed(v, flags, records, clusters):
    """A volume seed of only what the crafted cases need: the boot sector, the named MFT
    records, the cluster bitmap and the named clusters."""
    image = bytes(v.image)
    parts = [(0, 512)]
    parts += [(v.mft + n * 1024, 1024) for n in records]
    parts += [(lcn * v.cluster, v.cluster) for lcn in clusters + [v.first_cluster(v.record(6))]]
    out = bytearray(struct.pack('<BI', flags, len(image) // SECTOR))
    for at, n in sorted(parts):
        out += struct.pack('<IH', at, n) + image[at:at + n]
    return bytes(out)


def crafted_ntfs_seeds(image):
    """Deleted files of ntfs.img made into what real tools never write: damaged compression
    units, attribute lists that point at their own record, at another file's or in a loop, and
    sparse runs far past a file's size."""
    seeds = {}
    records = list(range(12)) + [64, 65, 66, 82, 83, 84, 85]
    # Compressed/big.log (record 82): its first unit's stream with a chunk longer than the
    # unit, then a reference before the chunk's start.
    for name, stream in (('compressed-chunk-past-unit', b'\xff\xbf' + b'x' * 64),
                         ('compressed-reference-before-start', b'\x02\xb0\x01\x00\x00'),
                         ('compressed-more-than-4k', b'\x03\xb0\x02a\xff\x0f')):
        v = Ntfs(image)
        lcn = v.first_cluster(v.record(82))
        v.image[lcn * v.cluster:lcn * v.cluster + len(stream)] = stream
        seeds[name] = (v, [lcn, lcn + 1])
    # frag.bin (record 83) lists itself and readme.txt's record (85) as holding its later
    # runs; readme.txt lists frag.bin back.
    v = Ntfs(image)
    r = v.record(83)
    v.insert(r, attribute_list([(0x80, 0, 83), (0x80, 1, 83), (0x80, 2, 85)]))
    v.put(83, r)
    frag = [v.first_cluster(r) + i for i in range(2)]
    seeds['attribute-list-self-and-other-file'] = (Ntfs(v.image), frag)
    r = v.record(85)
    struct.pack_into('<Q', r, 32, 83 | 1 << 48)
    v.insert(r, attribute_list([(0x80, 0, 83), (0x80, 3, 83)]))
    v.put(85, r)
    seeds['attribute-list-loop'] = (v, frag)
    # readme.txt (record 85): a sparse run of 2^40 clusters after its runs.
    v = Ntfs(image)
    r = v.record(85)
    at = v.data(r)
    runs = at + struct.unpack_from('<H', r, at + 32)[0]
    while r[runs]:
        runs += 1 + (r[runs] & 15) + (r[runs] >> 4)
    # The attribute grows by 8 bytes for the run, the rest of the record moves up.
    length = struct.unpack_from('<I', r, at + 4)[0]
    used = struct.unpack_from('<I', r, 24)[0]
    r[at + length:used + 8] = bytes(8) + r[at + length:used]
    del r[1024:]
    r[runs:runs + 8] = b'\x06' + (1 << 40).to_bytes(6, 'little') + b'\x00'
    struct.pack_into('<I', r, at + 4, length + 8)
    struct.pack_into('<I', r, 24, used + 8)
    v.put(85, r)
    seeds['sparse-run-past-size'] = (v, [v.first_cluster(r)])
    return {name: (lambda flags, v=v, c=c: compact_seed(v, flags, records, c))
            for name, (v, c) in seeds.items()}


def crafted_mft_bitmap_seeds(image):
    """ntfs.img with $MFT's own bitmap (record 0's $BITMAP) damaged so that the walk must read
    every record, marking a deleted file's record in use so that the walk passes it over, or
    moved to an extension record of record 0 (its own, or one that names another base)."""
    records = list(range(12)) + [64, 65, 66, 82, 83, 84, 85]
    seeds = {}

    def bitmap(v, r):
        at = next(a for a, kind, _ in v.attributes(r) if kind == 0xB0)
        runs = at + struct.unpack_from('<H', r, at + 32)[0]
        h = r[runs]
        lcn = int.from_bytes(r[runs + 1 + (h & 15):runs + 1 + (h & 15) + (h >> 4)], 'little')
        return at, runs, lcn

    v = Ntfs(image)
    r = v.record(0)
    at, _, lcn = bitmap(v, r)
    struct.pack_into('<QQ', r, at + 48, 2, 2)  # 16 records' bits: fewer than $MFT holds
    v.put(0, r)
    seeds['mft-bitmap-too-short'] = (v, [lcn])
    v = Ntfs(image)
    r = v.record(0)
    at, runs, lcn = bitmap(v, r)
    r[runs:runs + 6] = b'\x31\x01' + (len(image) // v.cluster + 1000).to_bytes(3, 'little') + b'\x00'
    v.put(0, r)
    seeds['mft-bitmap-past-volume'] = (v, [lcn])
    v = Ntfs(image)
    _, _, lcn = bitmap(v, v.record(0))
    v.image[lcn * v.cluster] &= 0xFE  # record 0 itself free
    seeds['mft-bitmap-record-0-free'] = (v, [lcn])
    v = Ntfs(image)
    _, _, lcn = bitmap(v, v.record(0))
    v.image[lcn * v.cluster + 85 // 8] |= 1 << (85 % 8)  # a deleted file's record in use
    seeds['mft-bitmap-hides-deleted'] = (v, [lcn])
    # A fragmented $MFT's bitmap: moved to extension record 15, which record 0's attribute
    # list names; and the same with the extension record naming another file as its base.
    for name, owner in (('mft-bitmap-in-extension', 0), ('mft-bitmap-in-other-extension', 16)):
        v = Ntfs(image)
        r = v.record(0)
        at, _, lcn = bitmap(v, r)
        length = struct.unpack_from('<I', r, at + 4)[0]
        attribute = bytes(r[at:at + length])
        used = struct.unpack_from('<I', r, 24)[0]
        r[at:used] = r[at + length:used] + bytes(length)
        struct.pack_into('<I', r, 24, used - length)
        v.insert(r, attribute_list([(0x10, 0, 0), (0x30, 0, 0), (0x80, 0, 0), (0xB0, 0, 15)]))
        v.put(0, r)
        e = v.record(0)
        first = struct.unpack_from('<H', e, 20)[0]
        e[first:] = attribute + struct.pack('<II', 0xFFFFFFFF, 0) + bytes(1024)
        del e[1024:]
        struct.pack_into('<HH', e, 16, 1, 0)  # sequence 1, no links
        struct.pack_into('<H', e, 22, 1)  # in use, a file record
        struct.pack_into('<I', e, 24, first + length + 8)
        struct.pack_into('<Q', e, 32, owner | struct.unpack_from('<H', r, 16)[0] << 48)
        struct.pack_into('<I', e, 44, 15)
        v.put(15, e)
        seeds[name] = (v, [lcn])
    return {name: (lambda flags, v=v, c=c, n=name:
                   compact_seed(v, flags, records + ([15] if 'extension' in n else []), c))
            for name, (v, c) in seeds.items()}


def looks_like_folder(sector, exfat):
    """A sector that begins as a folder's entries do (FAT: a short or long-name entry; exFAT: a
    file entry set's first entry, live or deleted)."""
    if exfat:
        return sector[0] in (0x85, 0x05)
    return sector[0] not in (0, 0xE5) and sector[11] in (0x0F, 0x10, 0x20) and sector[12] == 0


def compact_folders_seed(image, flags, data_start, patch=None):
    """A volume seed of what a deep scan reads: everything before the data area that is not zero
    (boot sectors, tables) and the data sectors that look like folders, `patch` applied."""
    exfat = image[3:11] == b'EXFAT   '
    image = bytearray(image)
    for offset, data in (patch or {}).items():
        image[offset:offset + len(data)] = data
    keep = bytearray(len(image))
    for at in range(0, len(image), SECTOR):
        sector = image[at:at + SECTOR]
        if (at < data_start and any(sector)) or (at >= data_start and looks_like_folder(sector, exfat)):
            keep[at:at + SECTOR] = sector
    return volume_seed(bytes(keep), flags)


def crafted_deep_seeds(fat32, exfat):
    """The quick-formatted volumes cut to their folders, and their FAT folders made into a ".."
    loop and a folder that is its own parent, for the deep pass (flag 128)."""
    seeds = {}
    if fat32 is not None:
        reserved, fats, fat_size = (struct.unpack_from('<H', fat32, 14)[0], fat32[16],
                                    struct.unpack_from('<I', fat32, 36)[0])
        data = (reserved + fats * fat_size) * SECTOR

        def cluster(c):
            return data + (c - 2) * SECTOR

        def dotdot(c, parent):
            return {cluster(c) + 32 + 26: struct.pack('<H', parent & 0xFFFF),
                    cluster(c) + 32 + 20: struct.pack('<H', parent >> 16)}
        # The first clusters of the lost folders, as the formatted image holds them.
        firsts = [c for c in range(3, (len(fat32) - data) // SECTOR + 2)
                  if fat32[cluster(c):cluster(c) + 11] == b'.          ']
        seeds['fat_scan_fuzzer', 'deep-formatted-fat32'] = compact_folders_seed(fat32, 128 | 4, data)
        if len(firsts) >= 3:
            parent, child, other = firsts[-3], firsts[-2], firsts[-1]
            loop = dotdot(parent, child)
            loop.update(dotdot(child, parent))
            seeds['fat_scan_fuzzer', 'deep-dotdot-loop'] = compact_folders_seed(
                fat32, 128 | 4, data, loop)
            seeds['fat_scan_fuzzer', 'deep-own-parent'] = compact_folders_seed(
                fat32, 128 | 4 | 2, data, dotdot(other, other))
    if exfat is not None:
        heap = struct.unpack_from('<I', exfat, 88)[0] << exfat[108]
        # The first clusters hold the bitmap, the up-case table and the root: kept whole.
        seeds['exfat_scan_fuzzer', 'deep-formatted-exfat'] = compact_folders_seed(
            exfat, 128, heap + 4 * (1 << (exfat[108] + exfat[109])))
    return seeds


def reformatted_seeds(fat16, exfat):
    """The cards formatted again with another cluster size cut to their folders, for the deep
    pass (flag 128): folders that lie where the earlier geometry put them."""
    seeds = {}
    if fat16 is not None:
        reserved, fats, fat_size, root = (struct.unpack_from('<H', fat16, 14)[0], fat16[16],
                                          struct.unpack_from('<H', fat16, 22)[0],
                                          struct.unpack_from('<H', fat16, 17)[0])
        data = (reserved + fats * fat_size) * SECTOR + root * 32
        seeds['fat_scan_fuzzer', 'deep-reformatted-fat16'] = compact_folders_seed(fat16, 128, data)
    if exfat is not None:
        heap = struct.unpack_from('<I', exfat, 88)[0] << exfat[108]
        seeds['exfat_scan_fuzzer', 'deep-reformatted-exfat'] = compact_folders_seed(
            exfat, 128, heap + 4 * (1 << (exfat[108] + exfat[109])))
    return seeds


def deep_ntfs_seeds(image):
    """The quick-formatted card (ntfs-formatted.img), its old records made into what a deep scan
    must end cleanly on: folders that name each other or themselves as parent, a file whose
    update sequence no longer holds, and one whose attribute list points all over the old MFT."""
    def parent(v, number, to):
        r = v.record(number)
        at = next(a for a, kind, _ in v.attributes(r) if kind == 0x30)
        value = at + struct.unpack_from('<H', r, at + 20)[0]
        struct.pack_into('<Q', r, value, to | 1 << 48)
        v.put(number, r)

    seeds = {}
    # Old folders 72 (Documents/Tax Returns and Receipts), 73 (Music Lyrics) and 74 (its
    # Unfinished drafts) survive the format.
    v = Ntfs(image)
    parent(v, 73, 74)
    seeds['folder-loop'] = v
    v = Ntfs(image)
    parent(v, 72, 72)
    seeds['folder-own-parent'] = v
    v = Ntfs(image)
    r = v.record(85)
    v.put(85, r)
    v.image[v.mft + 85 * 1024 + 510] ^= 0x55
    seeds['broken-update-sequence'] = v
    v = Ntfs(image)
    r = v.record(86)
    v.insert(r, attribute_list([(0x80, i, n) for i, n in enumerate((86, 87, 0, 5, 73, 1 << 40))]))
    v.put(86, r)
    seeds['attribute-list-all-over'] = v
    seeds['formatted'] = Ntfs(image)
    # The new file system's own records and its bitmap, and the old records after them.
    records = list(range(12)) + list(range(64, 96))
    return {name: (lambda flags, v=v: compact_seed(v, flags, records, []))
            for name, v in seeds.items()}


def disk_seed(flags, sectors, pieces):
    """A whole-disk seed of `sectors` sectors holding each (byte offset, bytes) piece, its zero
    sectors left out."""
    out = bytearray(struct.pack('<BI', flags, sectors))
    for offset, image in pieces:
        for start, end in nonzero_stretches(image):
            end = min(end, start + MAX_STRETCH)
            at = start
            while at < end and len(out) < MAX_SEED:
                n = min(end - at, 0xFFFF - 0xFFFF % SECTOR, MAX_SEED - len(out))
                out += struct.pack('<IH', offset + at, n) + image[at:at + n]
                at += n
    return bytes(out)


def lost_partition_seeds(fat16, ntfs, exfat):
    """Disks for the search for lost partitions, as real damage and crafting leave them: a boot
    sector copied at every MiB, an NTFS backup whose volume would begin before the disk, a
    volume larger than its disk, volumes known only by their backup boot sectors."""
    mib = 1024 * 1024
    seeds = {}
    if fat16 is not None:
        boot = fat16[:SECTOR]
        seeds['copied-every-mib'] = disk_seed(0, 64 * 2048,
                                              [(at * mib, boot) for at in range(1, 64)])
        seeds['larger-than-disk'] = disk_seed(1, 4 * 2048, [(mib, fat16[:256 * 1024])])
    if ntfs is not None:
        before = bytearray(ntfs[:SECTOR])
        struct.pack_into('<Q', before, 0x28, 1000000)
        seeds['backup-before-disk'] = disk_seed(0, 8 * 2048, [(2047 * SECTOR, bytes(before))])
        headless = bytearray(ntfs)
        headless[:SECTOR] = bytes(SECTOR)
        # The backup in the volume's last sector first, so that the seed's size limit keeps it.
        seeds['ntfs-backup-only'] = disk_seed(1, 16 * 2048,
                                              [(mib + len(ntfs) - SECTOR, ntfs[-SECTOR:]),
                                               (mib, bytes(headless))])
    if exfat is not None:
        headless = bytearray(exfat)
        headless[:SECTOR] = bytes(SECTOR)
        # At a cylinder of 255 x 63 sectors, the track after it.
        seeds['exfat-backup-only'] = disk_seed(1, 16 * 2048, [((16065 + 63) * SECTOR,
                                                                bytes(headless))])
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
    if ntfs is not None:
        for name, seed in crafted_ntfs_seeds(ntfs).items():
            write('ntfs_scan_fuzzer', 'crafted-' + name, seed(1))
            write('recovery_fuzzer', 'crafted-' + name, seed(1 | 4))
        for name, seed in crafted_mft_bitmap_seeds(ntfs).items():
            write('ntfs_scan_fuzzer', 'crafted-' + name, seed(1))
    # Bit 7 asks for a deep scan.
    formatted = load('ntfs-formatted.img')
    if formatted is not None:
        for name, seed in deep_ntfs_seeds(formatted).items():
            write('ntfs_scan_fuzzer', 'crafted-deep-' + name, seed(1 | 128))
            if name == 'formatted':
                write('recovery_fuzzer', 'crafted-deep-' + name, seed(1 | 4 | 128))
    for name, image, flags in fat_volumes:
        if image is not None:
            write('fat_scan_fuzzer', name, volume_seed(image, flags | 1))
            write('recovery_fuzzer', name, volume_seed(image, (2 if flags else 0) | 4))
    for (target, name), seed in crafted_deep_seeds(load('formatted-fat32.img'),
                                                   load('formatted-exfat.img')).items():
        write(target, 'crafted-' + name, seed)
    for (target, name), seed in reformatted_seeds(load('reformatted-fat16.img'),
                                                  load('reformatted-exfat.img')).items():
        write(target, 'crafted-' + name, seed)
    exfat = load('exfat.img')
    for name, seed in lost_partition_seeds(fat16, ntfs, exfat).items():
        write('partition_search_fuzzer', 'crafted-' + name, seed)
    if exfat is not None:
        write('exfat_scan_fuzzer', 'exfat', volume_seed(exfat, 1))
        write('recovery_fuzzer', 'exfat', volume_seed(exfat, 64 | 4))


if __name__ == '__main__':
    main()
