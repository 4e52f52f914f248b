// The fixed costs of reading ahead, each measured alone in one process, so
// that the size from which a reader thread pays can be worked out:
//   read_costs_bench PATH [REPEATS [EMPTY_FILE]]
// prints the median milliseconds of: a reader thread started and joined (and
// the start call alone), a new chunk buffer written whole and freed, the same
// for a buffer already touched, a chunk read from PATH (which should be in the
// page cache) into a new buffer, into one written whole first and into a
// touched one, the read of EMPTY_FILE into a new and into a touched buffer,
// one chunk hashed, and one hand-off between two threads through the ring's
// lock (there and back).
// Every buffer is page-aligned, as the program's are. Beside each median, the
// first time: a process's first buffers and first thread may cost more than
// the later ones (the allocator keeps freed memory).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "md5file/joined_thread.hpp"
#include "md5file/md5.hpp"
#include "md5file/md5file.hpp"
#include "md5file/page_aligned_buffer.hpp"
#include "md5file/readable_file.hpp"
#include "md5file/ring_lock.hpp"

namespace dropsum {
namespace {

using Clock = std::chrono::steady_clock;

double milliseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

template <typename Probe>
void report(const char* what, int repeats, Probe probe) {
  std::vector<double> times;
  for (int i = 0; i < repeats; ++i) times.push_back(probe());
  std::printf("%-40s median %8.4f ms, first %8.4f ms\n", what, median(times), times.front());
}

volatile unsigned char sink;

void touch(std::byte* buffer) {
  std::memset(buffer, 1, READ_CHUNK_SIZE);
  asm volatile("" : : "r"(buffer) : "memory");  // the writes are kept, though nothing reads them
}

// The first chunk of the file, read into buffer; the file is opened anew each
// time, so that every read is the first one.
double read_first_chunk(const std::string& path, std::byte* buffer) {
  auto file = ReadableFile::open(path);
  if (!file) std::exit(1);
  const auto start = Clock::now();
  auto count = file->read_chunk(buffer);
  const double elapsed = milliseconds_since(start);
  if (!count || *count != READ_CHUNK_SIZE) std::exit(1);
  return elapsed;
}

// The read of an empty file: what the read costs beyond its bytes.
double read_end(const std::string& path, std::byte* buffer) {
  auto file = ReadableFile::open(path);
  if (!file) std::exit(1);
  const auto start = Clock::now();
  auto count = file->read_chunk(buffer);
  const double elapsed = milliseconds_since(start);
  if (!count || *count != 0) std::exit(1);
  return elapsed;
}

// There and back between the caller and a thread waiting on the other side of the lock.
double hand_off_round_trip(int trips) {
  RingLock lock;
  int turn = 0;  // even: the caller's; odd: the other thread's
  std::move_only_function<void()> other = [&] {
    for (int i = 0; i < trips; ++i) {
      std::lock_guard held(lock);
      while (turn % 2 == 0) lock.wait(RingLock::Side::READER);
      ++turn;
      lock.wake(RingLock::Side::HASH);
    }
  };
  auto thread = JoinedThread::start(other);
  if (!thread) std::exit(1);
  const auto start = Clock::now();
  for (int i = 0; i < trips; ++i) {
    std::lock_guard held(lock);
    ++turn;
    lock.wake(RingLock::Side::READER);
    while (turn % 2 == 1) lock.wait(RingLock::Side::HASH);
  }
  return milliseconds_since(start) / trips;
}

}  // namespace
}  // namespace dropsum

int main(int argc, char** argv) {
  using namespace dropsum;
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: read_costs_bench PATH [REPEATS [EMPTY_FILE]]\n");
    return 2;
  }
  const std::string path = argv[1];
  const int repeats = argc >= 3 ? std::atoi(argv[2]) : 50;
  const std::string empty_path = argc == 4 ? argv[3] : "";
  std::move_only_function<void()> nothing = [] {};

  report("thread started and joined", repeats, [&] {
    const auto start = Clock::now();
    { auto thread = JoinedThread::start(nothing); }
    return milliseconds_since(start);
  });
  report("thread start call alone", repeats, [&] {
    const auto start = Clock::now();
    auto thread = JoinedThread::start(nothing);
    return milliseconds_since(start);
  });
  report("new buffer written whole and freed", repeats, [] {
    const auto start = Clock::now();
    auto buffer = new_page_aligned_buffer(READ_CHUNK_SIZE);
    touch(buffer.get());
    buffer.reset();
    return milliseconds_since(start);
  });
  auto warm = new_page_aligned_buffer(READ_CHUNK_SIZE);
  touch(warm.get());
  report("touched buffer written whole", repeats, [&] {
    const auto start = Clock::now();
    touch(warm.get());
    return milliseconds_since(start);
  });
  report("cached chunk read into a new buffer", repeats, [&] {
    auto buffer = new_page_aligned_buffer(READ_CHUNK_SIZE);
    return read_first_chunk(path, buffer.get());
  });
  report("new buffer written whole, then a chunk read", repeats, [&] {
    const auto start = Clock::now();
    auto buffer = new_page_aligned_buffer(READ_CHUNK_SIZE);
    touch(buffer.get());
    read_first_chunk(path, buffer.get());
    return milliseconds_since(start);
  });
  report("cached chunk read into a touched buffer", repeats, [&] { return read_first_chunk(path, warm.get()); });
  if (!empty_path.empty()) {
    report("empty file read into a new buffer", repeats, [&] {
      auto buffer = new_page_aligned_buffer(READ_CHUNK_SIZE);
      return read_end(empty_path, buffer.get());
    });
    report("empty file read into a touched buffer", repeats, [&] { return read_end(empty_path, warm.get()); });
  }
  report("chunk hashed", repeats, [&] {
    const auto start = Clock::now();
    Md5 md5;
    md5.update(warm.get(), READ_CHUNK_SIZE);
    sink = static_cast<unsigned char>(md5.finalize()[0]);
    return milliseconds_since(start);
  });
  report("hand-off there and back", repeats, [] { return hand_off_round_trip(100); });
  return 0;
}
