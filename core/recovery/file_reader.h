#pragma once
// Reads one file's bytes off the volume along its layout, in file order. The recovery writes
// them out and the preview collects them in memory; both read through this one loop.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/common/bytes.h"
#include "core/recovery/file_layout.h"
#include "core/volume/raw_volume.h"

namespace vellora {

enum class ChunkAction { Continue, Stop, Fail };
enum class ReadEnd { Done, Stopped, Failed };

// Takes the next bytes of the file. `clusters` is how many clusters of the volume they stand
// for, 0 for resident data. Returning Fail ends the read as failed with the reason the sink
// gave; Stop ends it as stopped.
using ChunkSink = std::function<ChunkAction(ByteSpan chunk, std::uint64_t clusters)>;
// Takes the next `bytes` of the file, which are all zeros (a hole of a sparse file), so a copy
// can leave them unwritten.
using HoleSink = std::function<ChunkAction(std::uint64_t bytes, std::uint64_t clusters)>;

// Reads the pieces of `layout` (whose error is empty) in chunks of at most the buffer's size,
// or the bytes of its source up to `size`, or hands over the first `size` bytes of resident
// data. A source's holes go to `holes` when given, else to `sink` as zeros. Fails with a reason
// when the volume ends before `size` bytes were read.
//
// Bytes the device cannot read are listed in `unreadable` (file positions, in order) when it is
// given, and handed on as a hole (to `holes`, else to `sink` as zeros) so that every readable
// byte after them still comes; without it, the read fails there with UnreadableReason.
ReadEnd ReadFileBytes(const RawVolume& volume, const FileLayout& layout, std::uint64_t size,
                      std::uint32_t clusterSize, std::span<std::byte> buffer, const ChunkSink& sink,
                      std::string& reason, const HoleSink& holes = nullptr,
                      std::vector<ByteRange>* unreadable = nullptr);

// Why a file is not whole when these of its bytes could not be read: "its bytes 65536 to 69631
// could not be read (input/output error)".
std::string UnreadableReason(const std::vector<ByteRange>& ranges);
// Adds `range` to `list`, which is in order, merged with the range before it when they touch.
void AddFileRange(std::vector<ByteRange>& list, ByteRange range);

}  // namespace vellora
