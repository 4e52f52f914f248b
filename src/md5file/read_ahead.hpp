// The MD5 of a byte stream read in READ_CHUNK_SIZE pieces; for a stream
// known to be long, or once a job has read READ_AHEAD_AFTER bytes, the reads
// run ahead of the hash on a thread of their own, so that a large file coming
// from the disk is read while the chunks before it are hashed.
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

// A stream of this length or more gets its reader thread at once, after its
// first chunk: only that hides a cold file's reads from the start. A stream
// of unknown or smaller length reads alone, in one buffer, until it has read
// this much. The thread and its fresh buffers cost a fresh process about
// 1.4 ms, 5 % of a cached 16 MiB file's time, which a cold one about evens
// out and a longer one wins back: a thread is Wine's figure (1.6 to 7 ms
// there), the buffers both builds' (1 to 3 ms each for a process's first).
// Natively, as on Windows itself, a thread costs about 0.1 ms, so this errs
// on the side of the serial loop there (docs/benchmarks.md).
inline constexpr std::uint64_t READ_AHEAD_AFTER = 16 * READ_CHUNK_SIZE;

// Starts the reader thread: JoinedThread::start, or in a test one that fails.
using StartThread = std::expected<JoinedThread, IoError> (*)(std::move_only_function<void()>& body);

// How a stream is read; the defaults are the program's, the others are for
// tests and benchmarks. expected_length: the stream's length as known before
// its first read (0: unknown); read_alone or more starts the reader after the
// first chunk. read_alone: at least one chunk. buffers: 2 to
// READ_AHEAD_BUFFERS.
struct ReadAheadPlan {
  std::uint64_t expected_length = 0;
  std::uint64_t read_alone = READ_AHEAD_AFTER;
  std::size_t buffers = READ_AHEAD_BUFFERS;
  StartThread start_reader = JoinedThread::start;
};

// Reads until the end: an interrupted read is made again, a broken pipe ends
// the stream, any other error is the outcome. The reads are made on the
// calling thread, each hashed before the next, up to the first that fills its
// buffer and brings the bytes read to read_alone or more (the first that
// fills its buffer, if the expected length reaches read_alone), and the one
// after it (so a stream of at most read_alone bytes that is not expected to
// reach it starts no thread); then on a reader thread that is joined before
// the return. A reader thread that cannot be started leaves the rest to the
// calling thread, one chunk at a time, with the same outcome.
[[nodiscard]] std::expected<Md5Digest, IoError> md5_read_ahead(ReadChunk& read_chunk, const ReadAheadPlan& plan = {});

}  // namespace dropsum
