// The MD5 of a byte stream read in READ_CHUNK_SIZE pieces; past its first
// READ_AHEAD_AFTER bytes, the reads run ahead of the hash on a thread of their
// own, so that a large file coming from the disk is read while the chunks
// before it are hashed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>

#include "errors.hpp"
#include "md5file/joined_thread.hpp"
#include "md5file/md5.hpp"
#include "md5file/md5file.hpp"

namespace dropsum {

// Fills the buffer's READ_CHUNK_SIZE bytes or fewer from the stream's current
// position; 0 at its end.
using ReadChunk = std::move_only_function<std::expected<std::size_t, IoError>(std::byte* buffer)>;

// Buffers of READ_CHUNK_SIZE bytes per stream: one being hashed while the
// reader fills the others. Fewer is slower on a cold file (bench/).
inline constexpr std::size_t READ_AHEAD_BUFFERS = 4;

// The bytes a job reads and hashes by itself, in one buffer, before a reader
// thread may start: the thread and its fresh buffers cost a few milliseconds,
// which only a file this large wins back. Those are Wine's figures (a thread
// 1.6 to 7 ms, a fresh buffer about 1 ms); natively, as on Windows itself, a
// thread costs about 0.1 ms, and a reader from the first chunk read a cold
// 64 MiB file faster in the runs there (docs/benchmarks.md).
inline constexpr std::uint64_t READ_AHEAD_AFTER = 64 * READ_CHUNK_SIZE;

// Starts the reader thread: JoinedThread::start, or in a test one that fails.
using StartThread = std::expected<JoinedThread, IoError> (*)(std::move_only_function<void()>& body);

// How a stream is read; the defaults are the program's, the others are for
// tests and benchmarks. read_alone: at least one chunk. buffers: 2 to
// READ_AHEAD_BUFFERS.
struct ReadAheadPlan {
  std::uint64_t read_alone = READ_AHEAD_AFTER;
  std::size_t buffers = READ_AHEAD_BUFFERS;
  StartThread start_reader = JoinedThread::start;
};

// Reads until the end: an interrupted read is made again, a broken pipe ends
// the stream, any other error is the outcome. The reads are made on the
// calling thread, each hashed before the next, up to the first that fills its
// buffer and brings the bytes read to read_alone or more, and the one after
// it (so a stream of at most read_alone bytes starts no thread); then on a
// reader thread that is joined before the return. A reader thread that cannot
// be started leaves the rest to the calling thread, one chunk at a time, with
// the same outcome.
[[nodiscard]] std::expected<Md5Digest, IoError> md5_read_ahead(ReadChunk& read_chunk, const ReadAheadPlan& plan = {});

}  // namespace dropsum
