#pragma once
// Where the NTFS engine finds its fields: the boot sector, an MFT record header, an attribute
// header and the values of the attributes it reads. Every value is little-endian.

#include <cstddef>
#include <cstdint>

#include "core/common/cluster_limits.h"

namespace vellora::ntfs {

// Boot sector (the volume's first 512 bytes).
inline constexpr std::size_t kBootSectorSize = 512;
inline constexpr std::size_t kBootOemId = 3;  // "NTFS"
inline constexpr std::size_t kBootBytesPerSector = 11;
inline constexpr std::size_t kBootSectorsPerCluster = 13;
inline constexpr std::size_t kBootTotalSectors = 40;
inline constexpr std::size_t kBootMftLcn = 48;
inline constexpr std::size_t kBootClustersPerRecord = 64;

// MFT record header.
inline constexpr std::size_t kRecordUsaOffset = 4;
inline constexpr std::size_t kRecordUsaCount = 6;
inline constexpr std::size_t kRecordSequence = 16;  // raised each time the record is freed
inline constexpr std::size_t kRecordFirstAttribute = 20;
inline constexpr std::size_t kRecordFlags = 22;
inline constexpr std::size_t kRecordBaseReference = 32;
inline constexpr std::size_t kRecordNextAttributeId = 40;
inline constexpr std::size_t kRecordNumber = 44;

inline constexpr std::uint16_t kRecordInUse = 0x0001;
inline constexpr std::uint16_t kRecordDirectory = 0x0002;

// The update sequence protects every 512-byte stride of a record, whatever the sector size.
inline constexpr std::size_t kUpdateSequenceStride = 512;

// The records the engine reads by number.
inline constexpr std::uint64_t kMftRecord = 0;
inline constexpr std::uint64_t kRootFolderRecord = 5;
inline constexpr std::uint64_t kBitmapRecord = 6;
// Records below this are the file system's own files, kept at fixed numbers.
inline constexpr std::uint64_t kFirstUserRecord = 24;

// Attribute header.
inline constexpr std::size_t kAttrType = 0;
inline constexpr std::size_t kAttrLength = 4;
inline constexpr std::size_t kAttrNonResident = 8;
inline constexpr std::size_t kAttrNameLength = 9;  // UTF-16 code units; 0: unnamed
inline constexpr std::size_t kAttrNameOffset = 10;
inline constexpr std::size_t kAttrFlags = 12;
inline constexpr std::size_t kAttrId = 14;
inline constexpr std::size_t kAttrValueLength = 16;      // resident
inline constexpr std::size_t kAttrValueOffset = 20;      // resident
inline constexpr std::size_t kAttrStartVcn = 16;         // non-resident: first cluster it maps
inline constexpr std::size_t kAttrLastVcn = 24;          // non-resident: last cluster it maps
inline constexpr std::size_t kAttrRunListOffset = 32;    // non-resident
inline constexpr std::size_t kAttrAllocatedSize = 40;    // non-resident
inline constexpr std::size_t kAttrRealSize = 48;         // non-resident
inline constexpr std::size_t kAttrCompressionUnit = 34;  // non-resident: log2 of its clusters
inline constexpr std::size_t kAttrInitializedSize = 56;  // non-resident: bytes ever written

// Bytes of a header that must lie inside the record before its fields are read.
inline constexpr std::size_t kResidentHeaderSize = 24;
inline constexpr std::size_t kNonResidentHeaderSize = 56;

inline constexpr std::uint32_t kAttrStandardInformation = 0x10;
inline constexpr std::uint32_t kAttrAttributeList = 0x20;
inline constexpr std::uint32_t kAttrFileName = 0x30;
inline constexpr std::uint32_t kAttrData = 0x80;
inline constexpr std::uint32_t kAttrEnd = 0xFFFFFFFF;

inline constexpr std::uint16_t kAttrFlagCompressed = 0x0001;
inline constexpr std::uint16_t kAttrFlagCompressionMask = 0x00FF;
inline constexpr std::uint16_t kAttrFlagSparse = 0x8000;

// Attribute list entry: where one attribute (or one piece of a long non-resident one) lives
// when a file's attributes do not fit its record.
inline constexpr std::size_t kAlType = 0;
inline constexpr std::size_t kAlLength = 4;      // 16-bit
inline constexpr std::size_t kAlNameLength = 6;  // 8-bit, UTF-16 code units
inline constexpr std::size_t kAlNameOffset = 7;  // 8-bit
inline constexpr std::size_t kAlStartVcn = 8;
inline constexpr std::size_t kAlReference = 16;  // the record holding it
inline constexpr std::size_t kAlId = 24;         // 16-bit
inline constexpr std::size_t kAlMinLength = 26;

// Standard information value.
inline constexpr std::size_t kSiCreationTime = 0;
inline constexpr std::size_t kSiModificationTime = 8;

// File name value.
inline constexpr std::size_t kFnParentReference = 0;
inline constexpr std::size_t kFnNameLength = 64;
inline constexpr std::size_t kFnNamespace = 65;
inline constexpr std::size_t kFnName = 66;

inline constexpr std::uint8_t kNamespacePosix = 0;
inline constexpr std::uint8_t kNamespaceWin32 = 1;
inline constexpr std::uint8_t kNamespaceDos = 2;
inline constexpr std::uint8_t kNamespaceWin32AndDos = 3;

// A file reference holds the record number in its low 48 bits and a sequence number above.
inline constexpr std::uint64_t kReferenceRecordMask = 0x0000FFFFFFFFFFFFULL;
inline constexpr unsigned kReferenceSequenceShift = 48;

// Limits of the buffers the engine sizes from the geometry.
inline constexpr std::uint32_t kMaxRecordSize = 4096;
inline constexpr std::uint32_t kMinRecordSize = 512;

}  // namespace vellora::ntfs
