// Read-ahead digest: a ring of chunk buffers between one reader thread and
// the hashing thread, guarded by one lock. With N buffers:
//
//   chunk i lives in slot i % N
//   hashed <= i < read: filled, waiting for the hash (or being hashed)
//   read <= i < hashed + N: free for the reader
// Each side waits only while the other has to move, and is woken only then.
#include "md5file/read_ahead.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

#include "fatal.hpp"
#include "md5file/joined_thread.hpp"
#include "md5file/md5file.hpp"
#include "md5file/ring_lock.hpp"

namespace dropsum {
namespace {

using Buffer = std::unique_ptr<std::byte[]>;

// Never zero-filled: only the bytes a read returns are hashed.
Buffer new_buffer() { return std::make_unique_for_overwrite<std::byte[]>(READ_CHUNK_SIZE); }

// One read under the loop's rules: an interrupted read is made again, a broken
// pipe is the end of the stream (0 bytes).
std::expected<std::size_t, IoError> read_once(ReadChunk& read_chunk, std::byte* buffer) {
  for (;;) {
    auto count = read_chunk(buffer);
    if (count) return count;
    const ErrorKind kind = count.error().kind();
    if (kind == ErrorKind::BrokenPipe) return 0;  // the writer went away: end of file
    if (kind != ErrorKind::Interrupted) return count;
  }
}

class ChunkRing {
 public:
  // The first chunk, full, read before the reader started.
  ChunkRing(Buffer first, std::size_t buffers) : slots_(buffers) {
    buffers_[0] = std::move(first);
    sizes_[0] = READ_CHUNK_SIZE;
  }

  // Reader side: the buffer for the next chunk, once the hash has let go of it.
  std::byte* wait_free_buffer() {
    std::size_t slot;
    {
      std::lock_guard held(lock_);
      while (read_ - hashed_ == slots_) lock_.wait(RingLock::Side::READER);
      slot = read_ % slots_;
    }
    // Only the reader touches a free slot; the ones a short stream never
    // reaches are never allocated.
    if (!buffers_[slot]) buffers_[slot] = new_buffer();
    return buffers_[slot].get();
  }

  void publish(std::size_t count) {
    bool hash_waits;
    {
      std::lock_guard held(lock_);
      hash_waits = hashed_ == read_;
      sizes_[read_ % slots_] = count;
      ++read_;
    }
    if (hash_waits) lock_.wake(RingLock::Side::HASH);
  }

  // No chunk follows; with an error, the stream failed.
  void finish(std::optional<IoError> error) {
    {
      std::lock_guard held(lock_);
      ended_ = true;
      error_ = std::move(error);
    }
    // The hash side joins this thread before the ring goes away.
    lock_.wake(RingLock::Side::HASH);
  }

  // Hash side: the next chunk, or nothing once the stream has ended or failed
  // (then the reader has returned).
  std::optional<std::span<const std::byte>> wait_chunk() {
    std::lock_guard held(lock_);
    while (hashed_ == read_ && !ended_) lock_.wait(RingLock::Side::HASH);
    if (error_ || hashed_ == read_) return std::nullopt;
    const std::size_t slot = hashed_ % slots_;
    return std::span<const std::byte>(buffers_[slot].get(), sizes_[slot]);
  }

  // The chunk wait_chunk gave has been hashed; its buffer is free again.
  void release_chunk() {
    bool reader_waits;
    {
      std::lock_guard held(lock_);
      reader_waits = read_ - hashed_ == slots_;
      ++hashed_;
    }
    if (reader_waits) lock_.wake(RingLock::Side::READER);
  }

  // After the end: the error that ended the stream, if any.
  std::optional<IoError> take_error() {
    std::lock_guard held(lock_);
    return std::move(error_);
  }

 private:
  const std::size_t slots_;
  RingLock lock_;
  std::array<Buffer, READ_AHEAD_BUFFERS> buffers_;
  std::array<std::size_t, READ_AHEAD_BUFFERS> sizes_{};
  std::uint64_t read_ = 1;
  std::uint64_t hashed_ = 0;
  bool ended_ = false;
  std::optional<IoError> error_;
};

void read_into(ChunkRing& ring, ReadChunk& read_chunk) {
  for (;;) {
    auto count = read_once(read_chunk, ring.wait_free_buffer());
    if (!count) return ring.finish(std::move(count.error()));
    if (*count == 0) return ring.finish(std::nullopt);
    ring.publish(*count);
  }
}

}  // namespace

std::expected<Md5Digest, IoError> md5_read_ahead(ReadChunk& read_chunk, std::size_t buffers,
                                                 StartThread start_reader) {
  Md5 md5;
  Buffer first = new_buffer();
  for (;;) {
    auto count = read_once(read_chunk, first.get());
    if (!count) return std::unexpected(std::move(count.error()));
    if (*count == 0) return md5.finalize();
    if (*count == READ_CHUNK_SIZE) break;  // more is likely to follow: read ahead from here
    md5.update(first.get(), *count);
  }

  ChunkRing ring(std::move(first), std::clamp<std::size_t>(buffers, 2, READ_AHEAD_BUFFERS));
  std::move_only_function<void()> reader = [&] { read_into(ring, read_chunk); };
  {
    // Left only once the reader has finished the stream, so the join never waits on a full ring.
    auto thread = start_reader(reader);
    if (!thread) fatal_stop("failed to spawn thread: " + thread.error().text());
    while (auto chunk = ring.wait_chunk()) {
      md5.update(chunk->data(), chunk->size());
      ring.release_chunk();
    }
  }
  if (auto error = ring.take_error()) return std::unexpected(std::move(*error));
  return md5.finalize();
}

}  // namespace dropsum
