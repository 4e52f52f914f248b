// Files at MD5 block and read-chunk edges, and a few random sizes, digested
// through file_md5_hex and checked against an independent MD5.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <functional>
#include <utility>
#include <vector>

#include "md5file/joined_thread.hpp"
#include "md5file/md5file.hpp"
#include "md5file/read_ahead.hpp"

namespace dropsum::md5file_edge_cases {

// write_file(content) returns the path of a file holding content;
// reference(content) returns the independent MD5 of content in hex.
template <typename WriteFile, typename Reference>
void expect_same_digests(WriteFile write_file, Reference reference) {
  const auto seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 random(seed);
  // READ_AHEAD_AFTER - 1: the longest file read alone; READ_AHEAD_AFTER: the shortest read ahead.
  std::vector<std::size_t> sizes = {0,  55, 56, 63, 64, READ_CHUNK_SIZE - 1, READ_CHUNK_SIZE, READ_CHUNK_SIZE + 1,
                                    READ_AHEAD_AFTER - 1, READ_AHEAD_AFTER};
  for (int i = 0; i < 3; ++i) sizes.push_back(random() % (3 * READ_CHUNK_SIZE));
  for (const std::size_t size : sizes) {
    std::string content(size, '\0');
    for (std::size_t at = 0; at < size; at += sizeof(std::uint64_t)) {
      const std::uint64_t word = random();
      std::memcpy(content.data() + at, &word, std::min(sizeof word, size - at));
    }
    EXPECT_EQ(digest_result_text(file_md5_hex(write_file(std::string_view(content)))), reference(content))
        << size << " bytes";
  }
}

// Digests every path `rounds` times on each of eight threads at once, for the
// checks that jobs leave nothing behind. The threads are the program's own
// kind: on Windows the C++ runtime's threads keep handles of their own.
inline void digest_in_burst(std::span<const std::string> paths, int rounds = 5) {
  std::vector<std::move_only_function<void()>> bodies(8);
  for (auto& body : bodies)
    body = [paths, rounds] {
      for (int round = 0; round < rounds; ++round)
        for (const auto& p : paths) (void)file_md5_hex(p);
    };
  std::vector<JoinedThread> burst;  // joined before the bodies go
  burst.reserve(bodies.size());
  for (auto& body : bodies) {
    auto thread = JoinedThread::start(body);
    ASSERT_TRUE(thread) << thread.error().text();
    burst.push_back(std::move(*thread));
  }
}

// The most threads that thread_count() saw at once while job() ran, again
// and again, until it saw more than stop_above or `runs` were made. The
// watcher counts itself.
template <typename ThreadCount, typename Job>
std::size_t most_threads_while(ThreadCount thread_count, Job job, int runs, std::size_t stop_above) {
  std::atomic<bool> done{false};
  std::atomic<std::size_t> most{0};
  std::thread watcher([&] {
    while (!done) most = std::max(most.load(), thread_count());
  });
  while (most == 0) std::this_thread::yield();
  for (int run = 0; run < runs && most <= stop_above; ++run) job();
  done = true;
  watcher.join();
  return most;
}

// thread_count() once it has held still for 200 ms (a thread that an earlier
// job joined may still be listed a moment), or after 60 s the last count.
template <typename ThreadCount>
std::size_t settled_thread_count(ThreadCount thread_count) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  std::size_t count = thread_count();
  auto still_since = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - still_since < 200ms && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
    if (const std::size_t now = thread_count(); now != count) {
      count = now;
      still_since = std::chrono::steady_clock::now();
    }
  }
  return count;
}

// The file's length decides the reader: a file of READ_AHEAD_AFTER bytes gets
// a reader thread after its first chunk (read alone, a stream that long
// would start none), a file a byte shorter never gets one.
// write_file(name, content) returns the path of a new file.
template <typename WriteFile, typename ThreadCount>
void expect_reader_from_length(WriteFile write_file, ThreadCount thread_count) {
  const std::string shorter = write_file("shorter.bin", std::string(READ_AHEAD_AFTER - 1, 's'));
  const std::string long_enough = write_file("long-enough.bin", std::string(READ_AHEAD_AFTER, 'l'));
  const std::size_t with_watcher = settled_thread_count(thread_count) + 1;
  // A thread an earlier job joined may still be listed: the shorter file runs first.
  EXPECT_EQ(most_threads_while(thread_count, [&] { (void)file_md5_hex(shorter); }, 10, SIZE_MAX), with_watcher);
  EXPECT_GT(most_threads_while(thread_count, [&] { (void)file_md5_hex(long_enough); }, 200, with_watcher),
            with_watcher);
}

}  // namespace dropsum::md5file_edge_cases
