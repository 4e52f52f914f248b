// Read-ahead digest, both builds, over scripted streams: which bytes are
// hashed in which order, how each read outcome ends or continues the stream
// (interrupted, broken pipe, other errors, in the first reads and from the
// reader thread), which thread makes each read (a reader started after one
// chunk, after a few, after the program's READ_AHEAD_AFTER bytes, and after
// the first chunk of a stream whose expected length reaches those), the same
// outcomes when the reader thread cannot be started, and a burst of
// concurrent streams with uneven read speeds; every buffer a read is given
// starts on a page.
#include "md5file/read_ahead.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "md5file/md5file.hpp"

namespace dropsum {
namespace {

constexpr std::size_t FULL = READ_CHUNK_SIZE;
constexpr int PROGRAM_CHUNKS = int(READ_AHEAD_AFTER / FULL);
static_assert(READ_AHEAD_AFTER % FULL == 0 && PROGRAM_CHUNKS > 3, "the cases below count the program's chunks");

// One read's outcome: n bytes (0 is the end), or an error.
struct Step {
  std::size_t bytes = 0;
  std::optional<IoError> error;
  int spin = 0;  // busy work before answering, to slow the reader
};
Step bytes(std::size_t n) { return {n, std::nullopt}; }
Step end() { return {0, std::nullopt}; }
Step fails(IoError error) { return {0, std::move(error)}; }
const IoError INTERRUPTED = IoError::custom_message(ErrorKind::Interrupted, "interrupted");
const IoError BROKEN_PIPE = IoError::custom_message(ErrorKind::BrokenPipe, "broken pipe");
const IoError DISK_FAILED = IoError::from_os_code(5);

// Plays the steps in order, each read filling its bytes with a value of its
// own, and notes the thread of each read. A read past the script fails.
class ScriptedStream {
 public:
  explicit ScriptedStream(std::vector<Step> steps) : steps_(std::move(steps)) {}

  std::expected<std::size_t, IoError> read(std::byte* buffer) {
    const std::size_t index = threads_.size();
    threads_.push_back(std::this_thread::get_id());
    buffers_.insert(buffer);
    if (index >= steps_.size()) return std::unexpected(IoError::custom_message(ErrorKind::Other, "read past the end"));
    const Step& step = steps_[index];
    for (int i = 0; i < step.spin; ++i) spin_sink_ = i;  // a read slower than the hash
    if (step.error) return std::unexpected(*step.error);
    std::memset(buffer, fill_of(index), step.bytes);
    return step.bytes;
  }

  // What the digest must be, and how many reads it takes: every step up to
  // the first end, broken pipe or other error.
  std::expected<std::string, IoError> expected_outcome() const {
    Md5 md5;
    std::string chunk;
    for (std::size_t index = 0; index < steps_.size(); ++index) {
      const Step& step = steps_[index];
      if (step.error && step.error->kind() == ErrorKind::Interrupted) continue;
      if (step.error && step.error->kind() != ErrorKind::BrokenPipe) return std::unexpected(*step.error);
      if (step.error || step.bytes == 0) break;
      chunk.assign(step.bytes, char(fill_of(index)));
      md5.update(chunk.data(), chunk.size());
    }
    return md5_hex(md5.finalize());
  }
  std::size_t expected_reads() const {
    for (std::size_t index = 0; index < steps_.size(); ++index) {
      const Step& step = steps_[index];
      if (step.error ? step.error->kind() != ErrorKind::Interrupted : step.bytes == 0) return index + 1;
    }
    return steps_.size();
  }
  // The reads up to the first full one that brings the bytes read to
  // read_alone, and the read after it (with its retries), run on the caller's
  // thread; those after them on one other thread.
  std::size_t expected_reads_on_caller(std::uint64_t read_alone) const {
    bool after_full = false;
    std::uint64_t read = 0;
    for (std::size_t index = 0; index < steps_.size(); ++index) {
      const Step& step = steps_[index];
      if (step.error && step.error->kind() == ErrorKind::Interrupted) continue;
      if (step.error || step.bytes == 0 || after_full) return index + 1;
      read += step.bytes;
      after_full = step.bytes == FULL && read >= read_alone;
    }
    return steps_.size();
  }

  const std::vector<std::thread::id>& threads() const { return threads_; }
  // The distinct buffers the reads were given.
  std::size_t buffers() const { return buffers_.size(); }
  // Those of them that do not start on a page of x86-64 (4 KiB on both
  // systems), where the kernel's copy of a read is several times slower.
  std::size_t buffers_off_a_page() const {
    return std::size_t(std::ranges::count_if(
        buffers_, [](const std::byte* buffer) { return reinterpret_cast<std::uintptr_t>(buffer) % 4096 != 0; }));
  }

 private:
  static int fill_of(std::size_t index) { return int(index * 37 + 1) & 0xFF; }

  std::vector<Step> steps_;
  std::vector<std::thread::id> threads_;
  std::set<const std::byte*> buffers_;
  volatile int spin_sink_ = 0;
};

// Reader starts tried: the system's, counted, and one refused as when the
// process has no room for another thread.
std::atomic<int> tried_starts{0};
std::expected<JoinedThread, IoError> counted_start(std::move_only_function<void()>& body) {
  ++tried_starts;
  return JoinedThread::start(body);
}
std::expected<JoinedThread, IoError> refused_start(std::move_only_function<void()>&) {
  ++tried_starts;
  return std::unexpected(IoError::custom_message(ErrorKind::Other, "no room for another thread"));
}

std::expected<std::string, IoError> digest_of(ScriptedStream& stream, const ReadAheadPlan& plan) {
  ReadChunk read_chunk = [&stream](std::byte* buffer) { return stream.read(buffer); };
  auto digest = md5_read_ahead(read_chunk, plan);
  if (!digest) return std::unexpected(digest.error());
  return md5_hex(*digest);
}

std::vector<Step> full_chunks(int count) { return std::vector<Step>(std::size_t(count), bytes(FULL)); }
std::vector<Step> operator+(std::vector<Step> steps, const std::vector<Step>& more) {
  steps.insert(steps.end(), more.begin(), more.end());
  return steps;
}

TEST(Md5ReadAhead, ReadOutcomesInOrderOnTheRightThreads) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"empty", {end()}},
      {"one short chunk starts no reader", {bytes(100), end()}},
      {"short reads stay on the caller", {bytes(10), bytes(FULL - 1), bytes(1), end()}},
      {"exactly one chunk starts no reader", {bytes(FULL), end()}},
      {"exactly one chunk, retried, starts no reader", {bytes(FULL), fails(INTERRUPTED), end()}},
      {"the reader starts after the read that follows the first full one",
       {bytes(10), bytes(FULL), bytes(FULL), bytes(3), end()}},
      {"a short read after the first full one starts the reader", {bytes(FULL), bytes(5), end()}},
      {"many times round the ring, a short read inside",
       full_chunks(9) + std::vector{bytes(7)} + full_chunks(6) + std::vector{end()}},
      {"interrupted on the caller", {fails(INTERRUPTED), bytes(5), fails(INTERRUPTED), end()}},
      {"interrupted on the reader",
       {bytes(FULL), bytes(FULL), fails(INTERRUPTED), fails(INTERRUPTED), bytes(FULL), end()}},
      {"broken pipe on the caller ends the stream", {bytes(3), fails(BROKEN_PIPE), bytes(4)}},
      {"broken pipe right after the first full read ends the stream", {bytes(FULL), fails(BROKEN_PIPE), bytes(4)}},
      {"broken pipe on the reader ends the stream", {bytes(FULL), bytes(FULL), fails(BROKEN_PIPE), bytes(4)}},
      {"error on the first read", {fails(DISK_FAILED), bytes(FULL)}},
      {"error after short reads", {bytes(10), fails(INTERRUPTED), fails(DISK_FAILED), end()}},
      {"error in the middle, from the reader", full_chunks(6) + std::vector{fails(DISK_FAILED)} + full_chunks(3)},
      {"error right after the first full read",
       {bytes(FULL), fails(IoError::custom_message(ErrorKind::Other, "gone"))}},
      {"interrupted, then an error, right after the first full read",
       {bytes(FULL), fails(INTERRUPTED), fails(DISK_FAILED)}},
      {"interrupted, then an error, on the reader", {bytes(FULL), bytes(FULL), fails(INTERRUPTED), fails(DISK_FAILED)}},
      {"exactly 3 chunks", full_chunks(3) + std::vector{end()}},
      {"3 chunks and a byte", full_chunks(3) + std::vector{bytes(1), end()}},
      {"a short read, then 3 chunks", std::vector{bytes(1)} + full_chunks(3) + std::vector{bytes(FULL), end()}},
      {"a short read among the first chunks", full_chunks(2) + std::vector{bytes(FULL - 1)} + full_chunks(3) + std::vector{end()}},
  };
  // Long enough for the program's rule only, so run under it alone, with the
  // reader started (the cases above hold the refused start).
  const Case program_cases[] = {
      {"exactly the program's bytes", full_chunks(PROGRAM_CHUNKS) + std::vector{end()}},
      {"the program's bytes and one more, retried",
       full_chunks(PROGRAM_CHUNKS) + std::vector{fails(INTERRUPTED), bytes(1), end()}},
  };
  // A reader that cannot start leaves every read to the caller, with the
  // same outcome.
  const struct {
    const char* name;
    StartThread start;
    bool starts;
  } starts[] = {{"reader started", counted_start, true}, {"reader start refused", refused_start, false}};
  // The rule of the first reads: a stream of at most read_alone bytes starts
  // no reader, unless its expected length reaches read_alone: then the first
  // full chunk is enough. The cases above under the smallest read_alone and a
  // few chunks' worth, with and without such a length (the length a script
  // comes to is no concern of the rule), the long ones below under the
  // program's.
  struct Alone {
    const char* name;
    std::uint64_t read_alone;
    std::uint64_t expected_length;
    std::uint64_t caller_reads_until;  // the bytes after which the caller makes one more read
  };
  const Alone alone[] = {{"reader after one chunk", FULL, 0, FULL},
                         {"reader after 3 chunks and a byte", 3 * FULL + 1, 0, 3 * FULL + 1},
                         {"a length short of 3 chunks and a byte", 3 * FULL + 1, 3 * FULL, 3 * FULL + 1},
                         {"a length of 3 chunks and a byte", 3 * FULL + 1, 3 * FULL + 1, FULL}};
  const Alone program = {"reader after the program's bytes", READ_AHEAD_AFTER, 0, READ_AHEAD_AFTER};
  const auto check = [&](const Case& c, const auto& start, const auto& a) {
    SCOPED_TRACE(std::string(c.name) + ", " + start.name + ", " + a.name);
    ScriptedStream stream(c.steps);
    tried_starts = 0;
    const ReadAheadPlan plan = {
        .expected_length = a.expected_length, .read_alone = a.read_alone, .start_reader = start.start};
    EXPECT_EQ(digest_result_text(digest_of(stream, plan)), digest_result_text(stream.expected_outcome()));
    EXPECT_EQ(stream.buffers_off_a_page(), 0u);
    const auto& threads = stream.threads();
    ASSERT_EQ(threads.size(), stream.expected_reads());
    const std::size_t caller_reads = stream.expected_reads_on_caller(a.caller_reads_until);
    const bool reader_needed = caller_reads < threads.size();
    EXPECT_EQ(tried_starts, reader_needed ? 1 : 0);
    const std::size_t on_caller = start.starts ? caller_reads : threads.size();
    for (std::size_t index = 0; index < threads.size(); ++index) {
      if (index < on_caller)
        EXPECT_EQ(threads[index], std::this_thread::get_id()) << "read " << index;
      else
        EXPECT_TRUE(threads[index] != std::this_thread::get_id() && threads[index] == threads[on_caller])
            << "read " << index;
    }
  };
  for (const auto& start : starts)
    for (const auto& c : cases)
      for (const auto& a : alone) check(c, start, a);
  for (const auto& c : program_cases) check(c, starts[0], program);
}

// The program's rule in its own figure, which every other case takes from
// READ_AHEAD_AFTER: a stream of unknown length is read alone up to 16 MiB,
// and one expected to be 16 MiB long gets its reader after its first chunk.
TEST(Md5ReadAhead, TheProgramReadsAloneUpTo16MiB) {
  constexpr std::uint64_t SIXTEEN_MIB = 16 * 1024 * 1024;
  constexpr int CHUNKS = int(SIXTEEN_MIB / FULL);
  const struct {
    const char* name;
    std::vector<Step> steps;
    std::uint64_t expected_length;
    std::size_t caller_reads;  // the rest on the reader
  } cases[] = {
      {"16 MiB read alone, to its end", full_chunks(CHUNKS) + std::vector{end()}, 0, CHUNKS + 1},
      {"a byte more: the reader takes the end", full_chunks(CHUNKS) + std::vector{bytes(1), end()}, 0, CHUNKS + 1},
      {"16 MiB expected", full_chunks(3) + std::vector{end()}, SIXTEEN_MIB, 2},
      {"a byte less expected", full_chunks(3) + std::vector{end()}, SIXTEEN_MIB - 1, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedStream stream(c.steps);
    tried_starts = 0;
    const ReadAheadPlan plan = {.expected_length = c.expected_length, .start_reader = counted_start};
    EXPECT_EQ(digest_result_text(digest_of(stream, plan)), digest_result_text(stream.expected_outcome()));
    const auto& threads = stream.threads();
    ASSERT_EQ(threads.size(), c.steps.size());
    EXPECT_EQ(tried_starts, c.caller_reads < threads.size() ? 1 : 0);
    for (std::size_t index = 0; index < threads.size(); ++index)
      EXPECT_EQ(threads[index] == std::this_thread::get_id(), index < c.caller_reads) << "read " << index;
  }
}

// A job holds one buffer while it reads alone, and a ring of the plan's
// buffers (at most READ_AHEAD_BUFFERS, 4 MiB; at least 2) once a reader runs;
// a stream long enough to go round the ring shows every buffer of it, and
// still has its digest. Every one of them starts on a page.
TEST(Md5ReadAhead, BuffersPerJob) {
  const struct {
    const char* name;
    ReadAheadPlan plan;
    int chunks;
    std::size_t buffers;
  } cases[] = {
      {"read alone", {}, PROGRAM_CHUNKS - 1, 1},
      {"the program's ring", {}, PROGRAM_CHUNKS + 12, READ_AHEAD_BUFFERS},
      {"the program's ring at once for a long expected length", {.expected_length = READ_AHEAD_AFTER}, 12,
       READ_AHEAD_BUFFERS},
      {"a ring asked of 1 buffer has 2", {.read_alone = FULL, .buffers = 1}, 12, 2},
      {"a ring of 2", {.read_alone = FULL, .buffers = 2}, 12, 2},
      {"a ring of 3", {.read_alone = FULL, .buffers = 3}, 12, 3},
      {"a ring of 4", {.read_alone = FULL, .buffers = 4}, 12, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedStream stream(full_chunks(c.chunks) + std::vector{end()});
    EXPECT_EQ(digest_result_text(digest_of(stream, c.plan)), digest_result_text(stream.expected_outcome()));
    EXPECT_EQ(stream.buffers(), c.buffers);
    EXPECT_EQ(stream.buffers_off_a_page(), 0u);
  }
}

// Many streams at once, each with its own mix of chunk sizes, interruptions,
// a possible error or broken pipe, and reads now faster, now slower than the
// hash, through rings of every size down to the tightest: a chunk overwritten
// before it is hashed, hashed twice or out of order, or an outcome lost,
// changes a digest or a read count.
TEST(Md5ReadAhead, ConcurrentStreamsWithUnevenReads) {
  const auto seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  constexpr int THREADS = 8, STREAMS_PER_THREAD = 12;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(seed + unsigned(t));
      for (int s = 0; s < STREAMS_PER_THREAD; ++s) {
        std::vector<Step> steps;
        const int length = int(random() % 14);
        for (int i = 0; i < length; ++i) {
          const unsigned pick = random() % 20;
          Step step = pick < 14 ? bytes(FULL) : pick < 17 ? bytes(1 + random() % FULL) : fails(INTERRUPTED);
          if (random() % 3 == 0) step.spin = int(random() % 2'000'000);
          steps.push_back(step);
        }
        const unsigned last = random() % 4;
        steps.push_back(last == 0 ? fails(DISK_FAILED) : last == 1 ? fails(BROKEN_PIPE) : end());
        ScriptedStream stream(steps);
        const std::size_t buffers = 2 + std::size_t(s) % (READ_AHEAD_BUFFERS - 1);
        const bool right = digest_result_text(digest_of(stream, {.read_alone = FULL, .buffers = buffers})) ==
                               digest_result_text(stream.expected_outcome()) &&
            stream.threads().size() == stream.expected_reads();
        if (!right) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace dropsum
