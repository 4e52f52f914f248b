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

#include "md5file/joined_thread.hpp"
#include "md5file/md5file.hpp"
#include "md5file/page_aligned_buffer.hpp"
#include "md5file/readable_file.hpp"
#include "md5file/ring_lock.hpp"

namespace dropsum {
namespace {

using Buffer = PageAlignedBuffer;
using Buffers = std::array<Buffer, READ_AHEAD_BUFFERS>;

// Page-aligned; left unfilled unless the platform's reads want it: only the
// bytes a read returns are hashed.
Buffer new_buffer() {
  auto buffer = new_page_aligned_buffer(READ_CHUNK_SIZE);
  ReadableFile::prepare_buffer(buffer.get());
  return buffer;
}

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
  // Uses the caller's buffers: the first two filled before the reader
  // started (a full chunk, then second_size bytes), the others made by the
  // reader when it first needs them.
  ChunkRing(Buffers& buffers, std::size_t second_size, std::size_t slots) : slots_(slots), buffers_(buffers) {
    sizes_[0] = READ_CHUNK_SIZE;
    sizes_[1] = second_size;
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
  Buffers& buffers_;
  std::array<std::size_t, READ_AHEAD_BUFFERS> sizes_{};
  std::uint64_t read_ = 2;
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

// Reads and hashes here, as the serial loop does, until a read fills the
// buffer and brings the bytes read to read_alone or more (that chunk left
// unhashed; the outcome is READ_CHUNK_SIZE) or the stream ends (0).
std::expected<std::size_t, IoError> hash_alone(Md5& md5, ReadChunk& read_chunk, std::byte* buffer,
                                               std::uint64_t read_alone) {
  for (std::uint64_t hashed = 0;;) {
    auto count = read_once(read_chunk, buffer);
    if (!count || *count == 0) return count;
    if (*count == READ_CHUNK_SIZE && hashed + READ_CHUNK_SIZE >= read_alone) return count;
    md5.update(buffer, *count);
    hashed += *count;
  }
}

// The serial loop: read a chunk into the buffer, hash it, until the end.
std::expected<Md5Digest, IoError> hash_to_end(Md5& md5, ReadChunk& read_chunk, std::byte* buffer) {
  for (;;) {
    auto count = read_once(read_chunk, buffer);
    if (!count) return std::unexpected(std::move(count.error()));
    if (*count == 0) return md5.finalize();
    md5.update(buffer, *count);
  }
}

// The rest of the stream after the two chunks held, read on a reader thread
// while this one hashes; without that thread, read here one chunk at a time.
std::expected<Md5Digest, IoError> hash_rest(Md5& md5, ReadChunk& read_chunk, Buffers& held, std::size_t second_size,
                                            std::size_t buffers, StartThread start_reader) {
  ChunkRing ring(held, second_size, std::clamp<std::size_t>(buffers, 2, READ_AHEAD_BUFFERS));
  std::move_only_function<void()> reader = [&] { read_into(ring, read_chunk); };
  auto thread = start_reader(reader);
  if (!thread) {
    // The job needs no second thread: it goes on as the serial loop does, in the buffers it holds.
    md5.update(held[0].get(), READ_CHUNK_SIZE);
    md5.update(held[1].get(), second_size);
    return hash_to_end(md5, read_chunk, held[0].get());
  }
  // Left only once the reader has finished the stream, so the join on the way out never waits on a full ring.
  while (auto chunk = ring.wait_chunk()) {
    md5.update(chunk->data(), chunk->size());
    ring.release_chunk();
  }
  if (auto error = ring.take_error()) return std::unexpected(std::move(*error));
  return md5.finalize();
}

}  // namespace

std::expected<Md5Digest, IoError> md5_read_ahead(ReadChunk& read_chunk, const ReadAheadPlan& plan) {
  Md5 md5;
  Buffers held;
  held[0] = new_buffer();
  const bool long_stream = plan.expected_length >= plan.read_alone;
  auto first = hash_alone(md5, read_chunk, held[0].get(), long_stream ? READ_CHUNK_SIZE : plan.read_alone);
  if (!first) return std::unexpected(std::move(first.error()));
  if (*first == 0) return md5.finalize();

  // More is likely to follow, but the next read is made here too, so that a
  // stream of exactly read_alone bytes starts no thread.
  held[1] = new_buffer();
  auto second = read_once(read_chunk, held[1].get());
  if (!second) return std::unexpected(std::move(second.error()));
  if (*second == 0) {
    md5.update(held[0].get(), READ_CHUNK_SIZE);
    return md5.finalize();
  }
  return hash_rest(md5, read_chunk, held, *second, plan.buffers, plan.start_reader);
}

}  // namespace dropsum
