// The MD5 of a byte stream read in READ_CHUNK_SIZE pieces, the reads running
// ahead of the hash on a thread of their own so that a file coming from the
// disk is read while the chunks before it are hashed.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>

#include "errors.hpp"
#include "md5file/joined_thread.hpp"
#include "md5file/md5.hpp"

namespace dropsum {

// Fills the buffer's READ_CHUNK_SIZE bytes or fewer from the stream's current
// position; 0 at its end.
using ReadChunk = std::move_only_function<std::expected<std::size_t, IoError>(std::byte* buffer)>;

// Buffers of READ_CHUNK_SIZE bytes per stream: one being hashed while the
// reader fills the others. Fewer is slower on a cold file (bench/).
inline constexpr std::size_t READ_AHEAD_BUFFERS = 4;

// Starts the reader thread: JoinedThread::start, or in a test one that fails.
using StartThread = std::expected<JoinedThread, IoError> (*)(std::move_only_function<void()>& body);

// Reads until the end: an interrupted read is made again, a broken pipe ends
// the stream, any other error is the outcome. The reads are made on the
// calling thread up to the first that fills its buffer and the one after it
// (a stream of one chunk or less starts no thread), then on a reader thread
// that is joined before the return. A reader thread that cannot be started
// leaves the rest to the calling thread, one chunk at a time, with the same
// outcome. buffers: 2 to READ_AHEAD_BUFFERS, fewer only to measure.
[[nodiscard]] std::expected<Md5Digest, IoError> md5_read_ahead(ReadChunk& read_chunk,
                                                               std::size_t buffers = READ_AHEAD_BUFFERS,
                                                               StartThread start_reader = JoinedThread::start);

}  // namespace dropsum
