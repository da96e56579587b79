#!/usr/bin/env bash
# Builds the small disk images under tests/fixtures/ (xz-compressed) and
# tests/fixtures/manifest.json describing every file and folder written into
# them, live and deleted.  Run as root:  sudo tools/make_fixtures.sh [image ...]
# (all images, or only those named: ntfs fat16 fat32 disk names-ntfs names-fat
# exfat).
#
# Needs: ntfs-3g (mkntfs, FUSE mount), dosfstools, mtools, exfatprogs, exfat-fuse,
# a free loop device, sleuthkit, attr,
# fdisk (sfdisk), xz, python3.  File contents are deterministic; volume serial
# numbers and MFT/FAT creation times are not, so images differ byte-wise
# between runs while the manifest's contents stay the same.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
PY=$(python3 -c 'import sys; print(sys.executable)')   # skip pyenv-style shims
FX="$PY $ROOT/tools/fixtures/fx.py"
OUT=$ROOT/tests/fixtures
export TZ=UTC MTOOLS_SKIP_CHECK=1 LC_ALL=C

[ "$(id -u)" = 0 ] || { echo "run as root (needs an ntfs-3g FUSE mount)" >&2; exit 1; }

WORK=$(mktemp -d /tmp/vellora-fixtures.XXXXXX)
M=$WORK/mnt
SRC=$WORK/src
LOG=$WORK/log.jsonl
mkdir -p "$M" "$SRC"
: >"$LOG"
LOOPDEV=
cleanup() {
  if mountpoint -q "$M" 2>/dev/null; then umount "$M" || umount -l "$M" || true; fi
  if [ -n "$LOOPDEV" ]; then losetup -d "$LOOPDEV" || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

NTFS_DATE='2009-03-05 14:07:09 UTC'
FAT_DATE='2009-03-05 14:07:08 UTC'   # FAT keeps even seconds only
iso() { date -u -d "$1" +%Y-%m-%dT%H:%M:%SZ; }

die() { echo "make_fixtures: $*" >&2; exit 1; }

# ---------------------------------------------------------------- helpers --
# src KEY REL KIND SIZE -> path of a freshly generated source file (mtime set)
src() {
  local f=$SRC/$1/$2
  mkdir -p "$(dirname "$f")"
  $FX gen "$3" "$1/$2" "$4" "$f"
  touch -d "${D:-$DATE}" "$f"
  printf '%s' "$f"
}

# NTFS (through the ntfs-3g mount at $M)
ntfs_mount() { ntfs-3g -o streams_interface=xattr,compression "$1" "$M"; }
ntfs_umount() { sync; umount "$M"; }
# ndir KEY REL
ndir() { mkdir "$M/$2"; $FX rec "$LOG" "$1" "$2" dir -; }
# nput KEY REL KIND SIZE [k=v ...]
nput() {
  local key=$1 rel=$2 kind=$3 size=$4 f
  shift 4
  f=$(src "$key" "$rel" "$kind" "$size")
  cp "$f" "$M/$rel"
  touch -d "${D:-$DATE}" "$M/$rel"
  $FX rec "$LOG" "$key" "$rel" file "$f" "modified=$(iso "${D:-$DATE}")" "$@"
}
# nrm KEY REL...  (files and empty folders)
nrm() {
  local key=$1 p
  shift
  for p in "$@"; do
    rm -r "$M/$p"
    $FX mark "$LOG" "$key" del "$p"
  done
}

# FAT (through mtools on image $IMG)
fdir() {   # fdir KEY REL [k=v ...]
  local key=$1 rel=$2
  shift 2
  mmd -i "$IMG" "::/$rel"
  $FX rec "$LOG" "$key" "$rel" dir - "shortName=$(short "$rel")" "$@"
}
# fput KEY REL KIND SIZE [k=v ...]
fput() {
  local key=$1 rel=$2 kind=$3 size=$4 f
  shift 4
  f=$(src "$key" "$rel" "$kind" "$size")
  mcopy -o -m -i "$IMG" "$f" "::/$rel"
  $FX rec "$LOG" "$key" "$rel" file "$f" "modified=$(iso "${D:-$DATE}")" "shortName=$(short "$rel")" "$@"
}
# short REL -> 8.3 name as mtools stored it
short() {
  local dir
  dir=$(dirname "$1"); [ "$dir" = . ] && dir=
  $FX short "$IMG" "$dir" "$(basename "$1")"
}
frm() {   # frm KEY REL...  (files)
  local key=$1 p
  shift
  for p in "$@"; do mdel -i "$IMG" "::/$p"; $FX mark "$LOG" "$key" del "$p"; done
}
frmtree() {   # frmtree KEY DIR  (folder and all below)
  mdeltree -i "$IMG" "::/$2"
  $FX marktree "$LOG" "$1" "$2"
}

# ================================================================ ntfs.img ==
build_ntfs() {   # build_ntfs IMG KEY   (8 MiB volume; mkntfs args in $MKNTFS_EXTRA)
  local img=$1 key=$2
  DATE=$NTFS_DATE
  truncate -s 8M "$img"
  mkntfs -F -Q -T -q -c 4096 -s 512 -L VELLORA ${MKNTFS_EXTRA:-} "$img" >"$WORK/mkntfs.log" 2>&1 ||
    { cat "$WORK/mkntfs.log" >&2; die "mkntfs failed"; }
}

make_ntfs() {
  local img=$WORK/ntfs.img key=ntfs.img rec_gone
  build_ntfs "$img" $key
  ntfs_mount "$img"
  # Created first so that its MFT record is the lowest one freed later.
  ndir $key Gone
  nput $key Gone/orphan.txt rand 5000 note=reused-parent
  ndir $key Docs
  ndir $key Docs/Old
  ndir $key Pictures
  ndir $key Pictures/2009
  ndir $key Temp
  ndir $key Compressed
  setfattr -h -v 0x00000800 -n system.ntfs_attrib_be "$M/Compressed"
  D='2008-11-20 09:30:00 UTC' nput $key Docs/Old/report.doc rand 20000
  nput $key Docs/notes.txt text 1500
  nput $key Docs/small.txt text 300 note=resident
  nput $key Docs/empty.dat rand 0 note=empty
  nput $key Pictures/2009/photo.jpg jpeg 9000
  nput $key Pictures/2009/kept.jpg jpeg 6000
  nput $key Temp/draft.txt text 3000
  nput $key Temp/data.bin rand 7000
  nput $key "Quarterly Report 2009.doc" rand 2500 "note=dos-name:QUARTE~1.DOC"
  setfattr -h -v 'QUARTE~1.DOC' -n system.ntfs_dos_name "$M/Quarterly Report 2009.doc"
  [ "$(getfattr --absolute-names --only-values -n system.ntfs_dos_name "$M/Quarterly Report 2009.doc")" = 'QUARTE~1.DOC' ] ||
    die "DOS name not set"
  # A file with a named data stream "secret" (non-resident, 3000 bytes).
  local sf
  sf=$(src $key streamed.txt:secret rand 3000)
  nput $key streamed.txt text 4000
  $PY -c 'import os,sys; os.setxattr(sys.argv[1], "user.secret", open(sys.argv[2],"rb").read())' \
    "$M/streamed.txt" "$sf"
  touch -d "$DATE" "$M/streamed.txt"
  $FX rec "$LOG" $key streamed.txt file "$sf" stream=secret "modified=$(iso "$DATE")"
  nput $key Compressed/big.log text 100000 note=compressed
  # Fragmented: frag.bin and Docs/filler.bin get 4 KiB appended in turn.
  local fa fb
  fa=$(src $key frag.bin rand 24576)
  fb=$(src $key Docs/filler.bin rand 24576)
  $FX frag "$fa" "$fb" "$M/frag.bin" "$M/Docs/filler.bin" 4096
  touch -d "$DATE" "$M/frag.bin" "$M/Docs/filler.bin"
  $FX rec "$LOG" $key frag.bin file "$fa" note=fragmented "modified=$(iso "$DATE")"
  $FX rec "$LOG" $key Docs/filler.bin file "$fb" "modified=$(iso "$DATE")"
  nput $key readme.txt rand 3000
  nput $key keep.txt text 800
  ntfs_umount
  $FX snap "$LOG" $key "$img" ntfs
  local rec_dos
  rec_dos=$($FX get "$LOG" "$key" "Quarterly Report 2009.doc" mftRecord)
  $FX ntfs_save "$img" "$rec_dos" "$WORK/dosrec.bin"

  # Session 2: deletions.
  ntfs_mount "$img"
  nrm $key Gone/orphan.txt Gone
  nrm $key Docs/Old/report.doc Docs/small.txt Docs/empty.dat Pictures/2009/photo.jpg \
    "Quarterly Report 2009.doc" streamed.txt Compressed/big.log frag.bin readme.txt
  rm -r "$M/Temp"
  $FX marktree "$LOG" $key Temp
  ntfs_umount

  # Session 3: one new small file takes the lowest free MFT record (Gone's).
  ntfs_mount "$img"
  nput $key fresh.txt text 200 note=reuses-record-of-Gone
  ntfs_umount
  rec_gone=$($FX get "$LOG" "$key" "Gone" mftRecord)
  istat "$img" "$rec_gone" | grep -q 'Name: fresh.txt' || die "Gone's MFT record $rec_gone was not reused"
  istat "$img" "$rec_gone" | grep -q '^Allocated File' || die "record $rec_gone is not an allocated file"
  $FX set "$LOG" $key fresh.txt "mftRecord=$rec_gone"
  $FX mark "$LOG" $key over Gone
  # ntfs-3g removes the DOS name from the record when deleting; put the record
  # back as it was (marked free, sequence bumped), as Windows would leave it.
  $FX ntfs_restore "$img" "$rec_dos" "$WORK/dosrec.bin"
  [ "$(istat "$img" "$rec_dos" | grep -c -e '^Name: QUARTE~1.DOC' -e '^Name: Quarterly Report 2009.doc')" = 2 ] ||
    die "record $rec_dos lacks its two names"
  istat "$img" "$rec_dos" | grep -q '^Not Allocated' || die "record $rec_dos is allocated"
  # frag.bin must have at least two runs.
  local rec_frag runs
  rec_frag=$($FX get "$LOG" "$key" "frag.bin" mftRecord)
  runs=$($FX runs "$img" "$rec_frag")
  [ "$runs" -ge 2 ] || die "frag.bin has $runs run(s)"
  echo "ntfs.img: Gone=record $rec_gone (now fresh.txt), frag.bin=record $rec_frag with $runs runs, DOS-named file=record $rec_dos"
  mv "$img" "$WORK/final-ntfs.img"
}

# =============================================================== fat16.img ==
# Common FAT content. KEY, IMG, DATE set by caller; $1 = slots per cluster
# decides how many long-named files make a folder span two clusters.
fat_common() {
  local key=$1 nlong=$2 i n
  fdir $key Docs
  fput $key "Long File Name Report.txt" rand 3000 note=long-name
  fput $key ROOTDEL.TXT text 1200
  fput $key KEEP.TXT text 500
  fput $key EMPTY.DAT rand 0 note=empty
  fput $key CLUSTER2.BIN rand $((2 * CLUSTER)) note=multiple-of-cluster
  fput $key "Docs/Meeting Notes 2009.txt" rand 2600 note=long-name
  fput $key Docs/SUB.TXT text 400
  fput $key Docs/lower.txt text 700 note=lowercase-short-name
  fdir $key Temp
  fput $key Temp/B.TXT text 700
  fput $key "Temp/Some Long Name.dat" rand 5000 note=long-name
  # BigDir: deleted folder over two clusters.  Entries are made empty first
  # so the folder's clusters stay contiguous, then filled.
  fdir $key BigDir note=two-clusters-contiguous
  for i in $(seq -w 1 "$nlong"); do mcopy -i "$IMG" /dev/null "::/BigDir/Deleted Document Number $i.txt"; done
  # File k has 3 long-name slots + 1 short slot, after "." and "..": its short
  # slot is 4k+1; those at or past $spc sit in the folder's second cluster,
  # which nothing links to once the folder is deleted.
  local spc=$((CLUSTER / 32)) k note
  for i in $(seq -w 1 "$nlong"); do
    k=$((10#$i)); note=
    if ((4 * k + 1 >= spc)); then
      note=entry-in-second-cluster-of-deleted-folder
      ((4 * k - 2 < spc)) && note+=",long-name-slots-straddle-clusters"
    fi
    fput $key "BigDir/Deleted Document Number $i.txt" text $((300 + k * 37)) ${note:+note=$note}
  done
  # Archive: live folder over two clusters; Inner's entry lands in its second cluster.
  fdir $key Archive
  for i in $(seq -w 1 "$nlong"); do fput $key "Archive/Archived Record Number $i.txt" text 120; done
  fdir $key Archive/Inner note=entry-in-second-cluster-of-parent
  fput $key Archive/Inner/lost.txt rand 2500
  fput $key Archive/Inner/STAY.TXT text 300
}

fat_common_delete() {
  local key=$1 c0 c1
  # BigDir's two clusters come right before its first file's data.
  c0=$($FX get "$LOG" "$key" "BigDir" firstCluster)
  c1=$($FX get "$LOG" "$key" "BigDir/Deleted Document Number 1.txt" firstCluster)
  [ "$c1" = $((c0 + 2)) ] || die "$key: BigDir clusters not contiguous ($c0, first file at $c1)"
  frm $key "Long File Name Report.txt" ROOTDEL.TXT EMPTY.DAT CLUSTER2.BIN \
    "Docs/Meeting Notes 2009.txt" Docs/lower.txt Archive/Inner/lost.txt
  frmtree $key Temp
  frmtree $key BigDir
}

make_fat16() {
  local key=fat16.img
  IMG=$WORK/fat16.img DATE=$FAT_DATE CLUSTER=1024
  rm -f "$IMG"
  # 16 MiB, 1 KiB clusters (~16000 clusters), a root of 32 slots.
  mkfs.fat -C -F 16 -s 2 -r 32 -i 16160001 "$IMG" 16384 >/dev/null
  fat_common $key 9
  # Fill the 32-slot root so that LAST.TXT takes the very last slot: long
  # names (3 slots each) while they fit, then 8.3 names (1 slot).
  local n last i
  read -r n last _ < <($FX rootslots "$IMG")
  for ((i = 1; n - 1 - (last + 1) >= 3; i++)); do
    fput $key "$(printf 'Filler Entry Number %02d.txt' "$i")" text 64
    read -r n last _ < <($FX rootslots "$IMG")
  done
  for ((; last + 1 < n - 1; i++)); do
    fput $key "$(printf 'FILL%02d.TXT' "$i")" text 64
    read -r n last _ < <($FX rootslots "$IMG")
  done
  fput $key LAST.TXT text 900 note=last-root-entry
  read -r n last _ < <($FX rootslots "$IMG")
  [ "$last" = $((n - 1)) ] || die "LAST.TXT is not in the last root slot"
  $FX snap "$LOG" $key "$IMG" fat
  fat_common_delete $key
  frm $key LAST.TXT
}

# =============================================================== fat32.img ==
make_fat32() {
  local key=fat32.img
  IMG=$WORK/fat32.img DATE=$FAT_DATE CLUSTER=512
  rm -f "$IMG"
  mkfs.fat -C -F 32 -s 1 -i 32320001 "$IMG" 36864 >/dev/null
  fat_common $key 6
  # Push the allocator above cluster 65535 with a big live file of zeros.
  local f
  f=$(src $key FILLER.BIN zero $((65536 * 512)))
  mcopy -m -i "$IMG" "$f" ::/FILLER.BIN
  $FX rec "$LOG" $key FILLER.BIN file "$f" "modified=$(iso "$DATE")" shortName=FILLER.BIN
  rm -f "$f"
  fdir $key HighDir
  fput $key "HighDir/High Data File.bin" rand 3000 note=high-cluster
  fput $key HighDir/HIGH2.TXT text 900 note=high-cluster
  $FX snap "$LOG" $key "$IMG" fat
  local hc
  hc=$($FX get "$LOG" "$key" "HighDir" firstCluster)
  [ "$hc" -gt 65535 ] || die "HighDir starts at cluster $hc"
  echo "fat32.img: HighDir first cluster $hc"
  fat_common_delete $key
  frmtree $key HighDir
}

# ================================================================ disk.img ==
make_disk() {
  local key1=disk.img:1 key2=disk.img:2 p1=$WORK/p1.img p2=$WORK/p2.img disk=$WORK/disk.img
  local s1=2048 n1=16384 s2=18432 n2=16384
  # Partition 1: NTFS
  MKNTFS_EXTRA="-p $s1 -H 255 -S 63" build_ntfs "$p1" $key1
  ntfs_mount "$p1"
  ndir $key1 Private
  nput $key1 Private/letter.txt rand 3000
  nput $key1 Private/keep.txt text 900
  nput $key1 gone.bin rand 5000
  ntfs_umount
  $FX snap "$LOG" $key1 "$p1" ntfs
  ntfs_mount "$p1"
  nrm $key1 Private/letter.txt gone.bin
  ntfs_umount
  # Partition 2: FAT16
  IMG=$p2 DATE=$FAT_DATE CLUSTER=1024
  rm -f "$IMG"
  mkfs.fat -C -F 16 -s 2 -h $s2 -i 0d150002 "$IMG" $((n2 / 2)) >/dev/null
  fput $key2 "Holiday Plan.txt" rand 2200 note=long-name
  fdir $key2 DATA
  fput $key2 DATA/OLD.BIN rand 4100
  fput $key2 DATA/NEW.BIN text 1000
  $FX snap "$LOG" $key2 "$IMG" fat
  frm $key2 "Holiday Plan.txt" DATA/OLD.BIN
  # Assemble
  rm -f "$disk"
  truncate -s $(((s2 + n2) * 512)) "$disk"
  printf 'label: dos\nlabel-id: 0x5e11a001\n%d,%d,7\n%d,%d,e\n' $s1 $n1 $s2 $n2 | sfdisk -q "$disk"
  dd if="$p1" of="$disk" bs=512 seek=$s1 conv=notrunc status=none
  dd if="$p2" of="$disk" bs=512 seek=$s2 conv=notrunc status=none
  rm -f "$p1" "$p2"
}

# ========================================================== names-ntfs.img ==
# Names that hold ", " or begin with it, and a modification time of its own.
make_names_ntfs() {
  local img=$WORK/names-ntfs.img key=names-ntfs.img
  build_ntfs "$img" $key
  ntfs_mount "$img"
  ndir $key Letters
  D='2011-07-04 18:45:12 UTC' nput $key "Letters/Dear John, hello.txt" text 1800
  nput $key ", leading.txt" rand 900
  nput $key "Invoice, March, final.pdf" rand 6000
  ntfs_umount
  $FX snap "$LOG" $key "$img" ntfs
  ntfs_mount "$img"
  nrm $key "Letters/Dear John, hello.txt" ", leading.txt" "Invoice, March, final.pdf"
  ntfs_umount
}

# =========================================================== names-fat.img ==
# The same kind of names on FAT16, plus two deleted 8.3 files of one name in a
# folder and its subfolder, which a flat recovery puts side by side.
make_names_fat() {
  local key=names-fat.img
  IMG=$WORK/names-fat.img DATE=$FAT_DATE CLUSTER=512
  rm -f "$IMG"
  mkfs.fat -C -F 16 -s 1 -i 0a3e0001 "$IMG" 4096 >/dev/null
  D='2010-06-15 10:20:30 UTC' fput $key "Invoice, March.pdf" rand 3000 note=long-name
  fput $key ", leading.txt" text 700 note=long-name
  fput $key PLAIN.TXT text 600
  fdir $key Temp
  fdir $key Temp/sub
  fput $key Temp/SAME.TXT text 800
  fput $key Temp/sub/SAME.TXT rand 1100
  $FX snap "$LOG" $key "$IMG" fat
  frm $key "Invoice, March.pdf" ", leading.txt" PLAIN.TXT Temp/SAME.TXT Temp/sub/SAME.TXT
}

# ============================================================== exfat.img ==
# exFAT through the FUSE driver, which as root mounts only a block device: the
# image is attached to a loop device first.  Folders stay within one cluster:
# the driver gives back a folder's trailing clusters once they hold only
# deleted entries, and what they held would be out of reach.
exfat_mount() { LOOPDEV=$(losetup -f --show "$1"); mount.exfat-fuse "$LOOPDEV" "$M"; }
exfat_umount() { sync; umount "$M"; losetup -d "$LOOPDEV"; LOOPDEV=; }
make_exfat() {
  local img=$WORK/exfat.img key=exfat.img i
  DATE='2012-08-14 16:32:46 UTC'
  truncate -s 8M "$img"
  mkfs.exfat -c 4K -L VELLORA "$img" >/dev/null
  exfat_mount "$img"
  ndir $key DCIM
  ndir $key DCIM/100CANON
  for i in 1 2 3 4 5 6; do
    D="2012-08-14 16:3$i:0$i UTC" nput $key "DCIM/100CANON/IMG_000$i.JPG" jpeg $((9000 + i * 3500))
  done
  ndir $key Docs
  ndir $key Docs/Reports
  ndir $key Docs/Reports/2009
  nput $key Docs/Reports/2009/summary.txt text 6200
  nput $key Docs/notes.txt text 1500
  ndir $key Temp
  nput $key Temp/draft.txt text 3000
  nput $key Temp/data.bin rand 7000
  ndir $key Temp/Inner
  nput $key Temp/Inner/deep.txt text 2100
  nput $key rootdel.txt text 1200
  nput $key keep.txt text 800
  nput $key empty.dat rand 0 note=empty
  nput $key one.bin rand 4096 note=one-cluster
  nput $key contig.bin rand 20000 note=contiguous
  nput $key "Résumé – Überlänge für Ünïcödé 2012.txt" rand 2600 note=long-unicode-name
  # Fragmented: frag.bin and filler.bin get one cluster appended in turn.
  local fa fb
  fa=$(src $key frag.bin rand 20480)
  fb=$(src $key filler.bin rand 20480)
  $FX frag "$fa" "$fb" "$M/frag.bin" "$M/filler.bin" 4096
  touch -d "$DATE" "$M/frag.bin" "$M/filler.bin"
  $FX rec "$LOG" $key frag.bin file "$fa" note=fragmented "modified=$(iso "$DATE")"
  $FX rec "$LOG" $key filler.bin file "$fb" "modified=$(iso "$DATE")"
  exfat_umount
  exfat_mount "$img"
  nrm $key DCIM/100CANON/IMG_0002.JPG DCIM/100CANON/IMG_0004.JPG DCIM/100CANON/IMG_0005.JPG \
    Docs/Reports/2009/summary.txt rootdel.txt empty.dat one.bin contig.bin frag.bin \
    "Résumé – Überlänge für Ünïcödé 2012.txt"
  rm -r "$M/Temp"
  $FX marktree "$LOG" $key Temp
  exfat_umount
  fsck.exfat -n "$img" >/dev/null || die "fsck.exfat finds exfat.img damaged"
}

# Images to build: all of them, or those named on the command line ("ntfs",
# "names-fat", ...); the manifest keeps the entries of the others.
ALL_IMAGES="ntfs fat16 fat32 disk names-ntfs names-fat exfat"
IMAGES=${*:-$ALL_IMAGES}
TOOLS="mkntfs ntfs-3g mkfs.fat mcopy mmd mdel mdeltree fls istat icat xz"
for n in $IMAGES; do
  case " $ALL_IMAGES " in *" $n "*) ;; *) die "unknown image $n (one of: $ALL_IMAGES)" ;; esac
  case $n in
    ntfs) TOOLS+=" setfattr getfattr" ;;
    disk) TOOLS+=" sfdisk" ;;
    exfat) TOOLS+=" mkfs.exfat fsck.exfat mount.exfat-fuse losetup" ;;
  esac
done
for t in $TOOLS; do
  command -v "$t" >/dev/null || die "missing tool: $t"
done
for n in $IMAGES; do
  SECONDS=0
  "make_${n//-/_}"
  echo "make_$n: ${SECONDS}s"
done
if [ -f "$WORK/final-ntfs.img" ]; then mv "$WORK/final-ntfs.img" "$WORK/ntfs.img"; fi

cat >"$WORK/meta.json" <<EOF
[
 {"file": "ntfs.img", "fileSystem": "NTFS", "clusterSize": 4096},
 {"file": "fat16.img", "fileSystem": "FAT", "clusterSize": 1024},
 {"file": "fat32.img", "fileSystem": "FAT32", "clusterSize": 512},
 {"file": "disk.img", "fileSystem": "MBR",
  "partitions": [
   {"number": 1, "startSector": 2048, "sectors": 16384, "type": 7, "fileSystem": "NTFS", "clusterSize": 4096},
   {"number": 2, "startSector": 18432, "sectors": 16384, "type": 14, "fileSystem": "FAT", "clusterSize": 1024}]},
 {"file": "names-ntfs.img", "fileSystem": "NTFS", "clusterSize": 4096},
 {"file": "names-fat.img", "fileSystem": "FAT", "clusterSize": 512},
 {"file": "exfat.img", "fileSystem": "exFAT", "clusterSize": 4096}
]
EOF
# shellcheck disable=SC2086
$FX manifest "$LOG" "$WORK/meta.json" "$WORK/manifest.json" $IMAGES

# ============================================================ verification ==
# shellcheck disable=SC2086
$FX verify "$WORK/manifest.json" "$WORK" $IMAGES

mkdir -p "$OUT"
SECONDS=0
for n in $IMAGES; do
  xz -9e -T1 -c "$WORK/$n.img" >"$OUT/$n.img.xz.tmp"
  mv "$OUT/$n.img.xz.tmp" "$OUT/$n.img.xz"
done
# shellcheck disable=SC2086
$FX merge "$OUT/manifest.json" "$WORK/manifest.json" $IMAGES
echo "compressed in ${SECONDS}s"
ls -l "$OUT"
