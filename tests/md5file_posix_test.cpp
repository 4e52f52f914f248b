// File digest on POSIX: digests against OpenSSL at block and chunk edges,
// error texts, links, the file's length and the reader it brings, the
// kernel's read-ahead asked for and each request the digest makes,
// descriptor 0 closed as any other, a FIFO read through interrupting
// signals, an error in the middle of a stream, and no descriptor or thread
// left behind.
#include "md5file/md5file.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "md5file/readable_file.hpp"
#include "md5file_edge_cases.hpp"
#include "openssl_md5.hpp"

namespace {

std::mutex asked_lock;
std::vector<std::pair<off_t, off_t>> asked_ranges;  // offset, length

}  // namespace

// Every read-ahead request (POSIX_FADV_WILLNEED) noted, then made: this
// definition takes the C library's place in the whole test program, the code
// under test included, which is linked in statically.
extern "C" int posix_fadvise(int fd, off_t offset, off_t length, int advice) noexcept {
  using Fadvise = int (*)(int, off_t, off_t, int);
  static const auto library_fadvise = reinterpret_cast<Fadvise>(::dlsym(RTLD_NEXT, "posix_fadvise"));
  if (advice == POSIX_FADV_WILLNEED) {
    std::lock_guard held(asked_lock);
    asked_ranges.emplace_back(offset, length);
  }
  return library_fadvise(fd, offset, length, advice);
}

namespace dropsum {
namespace {

namespace fs = std::filesystem;

// The entries of one of this process's /proc folders: its descriptors, its threads.
std::size_t count_entries(const char* dir) {
  auto entries = fs::directory_iterator(dir);
  return std::size_t(std::distance(fs::begin(entries), fs::end(entries)));
}
std::size_t thread_count() { return count_entries("/proc/self/task"); }

// This process's descriptors open on the file at `path`, found by device and
// inode, as a link in /proc names the file by its canonical path. The links
// are followed by path, so that no descriptor another thread holds is used.
std::vector<int> descriptors_on(const std::string& path) {
  struct stat wanted {};
  if (::stat(path.c_str(), &wanted) != 0) return {};
  std::vector<int> found;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    struct stat status {};
    if (::stat(entry.path().c_str(), &status) == 0 && status.st_dev == wanted.st_dev && status.st_ino == wanted.st_ino)
      found.push_back(std::stoi(entry.path().filename().string()));
  }
  return found;
}

class Md5FilePosix : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("dropsum-md5file-posix-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::string write_file(const std::string& name, std::string_view content) const {
    std::ofstream(path(name), std::ios::binary).write(content.data(), std::streamsize(content.size()));
    return path(name);
  }

  fs::path dir_;
};

TEST_F(Md5FilePosix, MatchesOpenSslAtBlockAndChunkEdges) {
  md5file_edge_cases::expect_same_digests([this](std::string_view content) { return write_file("data.bin", content); },
                                          openssl_md5_hex);
}

TEST_F(Md5FilePosix, ErrorTexts) {
  const std::string file = write_file("file.bin", "abc");
  fs::create_directory(path("folder"));
  fs::create_symlink(path("folder"), path("folder-link"));
  fs::create_symlink(path("gone"), path("dangling-link"));
  const std::string os_error = std::string(ERROR_PREFIX);
  struct Case {
    std::string path;
    std::string text;
  };
  const Case cases[] = {
      {path("missing.bin"), os_error + IoError::from_os_code(ENOENT).text()},
      {path("dangling-link"), os_error + IoError::from_os_code(ENOENT).text()},
      {file + "/below", os_error + IoError::from_os_code(ENOTDIR).text()},
      {path("folder"), "错误 / Error: not a file / 不是文件"},
      {path("folder-link"), "错误 / Error: not a file / 不是文件"},  // links are followed
  };
  for (const auto& c : cases) EXPECT_EQ(digest_result_text(file_md5_hex(c.path)), c.text) << c.path;
}

TEST_F(Md5FilePosix, SymlinkGivesTargetDigest) {
  const std::string content = "the target's bytes, not the link's";
  fs::create_symlink(write_file("target.bin", content), path("link"));
  fs::create_symlink(path("link"), path("link-to-link"));
  EXPECT_EQ(digest_result_text(file_md5_hex(path("link"))), openssl_md5_hex(content));
  EXPECT_EQ(digest_result_text(file_md5_hex(path("link-to-link"))), openssl_md5_hex(content));
}

// The length a job plans its reads by: a regular file's, links followed, 0
// for a device; a directory is still not a file.
TEST_F(Md5FilePosix, LengthIsTheFilesAndNoneForADevice) {
  const std::uint64_t beyond_32_bits = (std::uint64_t{5} << 30) + 3;
  fs::resize_file(write_file("sparse.bin", ""), beyond_32_bits);
  fs::create_symlink(write_file("three.bin", "abc"), path("link"));
  fs::create_directory(path("folder"));
  const struct {
    std::string path;
    std::uint64_t length;
  } cases[] = {{write_file("empty.bin", ""), 0}, {path("link"), 3}, {path("sparse.bin"), beyond_32_bits},
               {"/dev/zero", 0}};
  for (const auto& c : cases) {
    const auto file = ReadableFile::open(c.path);
    ASSERT_TRUE(file) << c.path;
    const auto length = file->length_unless_directory();
    EXPECT_EQ(length.value_or(~std::uint64_t{0}), c.length) << c.path;
  }
  const auto folder = ReadableFile::open(path("folder"));
  ASSERT_TRUE(folder);
  const auto folder_length = folder->length_unless_directory();
  ASSERT_FALSE(folder_length);
  EXPECT_EQ(folder_length.error().text(), IoError::not_a_file().text());
}

// A cold file read with the kernel's own read-ahead turned off: the read that
// starts the step at 16 MiB asks for the 8 MiB after that step, which come
// into the page cache without being read, from its first page to its last
// (the page before it stays out); the step at 8 MiB, where the kernel's own
// first windows still run, asks for nothing. That is what a read asks by
// default, the program's; the reads that leave the system's read-ahead as it
// is (the benchmarks' serial loop) ask for nothing.
TEST_F(Md5FilePosix, LongFileAsksTheKernelToReadFurtherAhead) {
  constexpr std::size_t STEP = 8 * READ_CHUNK_SIZE, PAGE = 4096, ASKED = 3 * STEP, ASKED_END = 4 * STEP;
  const std::string file = write_file("cold.bin", std::string(ASKED_END + READ_CHUNK_SIZE, 'c'));
  const int fd = ::open(file.c_str(), O_RDONLY);
  ASSERT_NE(fd, -1);
  void* const map = ::mmap(nullptr, ASKED_END, PROT_READ, MAP_SHARED, fd, 0);
  ASSERT_NE(map, MAP_FAILED);
  // The page that starts at `at`.
  const auto cached = [map](std::size_t at) {
    unsigned char resident = 0;
    return ::mincore(static_cast<char*>(map) + at, PAGE, &resident) == 0 && (resident & 1);
  };
  struct Seen {
    bool evicted = false, asked_early = false, before = false, first = false, last = false;
  };
  // Reads the first 17 MiB of the file, evicted first; by default without `ahead`.
  const auto read_cold = [&](std::optional<ReadableFile::ReadAhead> ahead) {
    Seen seen;
    const auto opened = ReadableFile::open(file);
    int own = -1;
    for (const int candidate : descriptors_on(file))
      if (candidate != fd) own = candidate;
    if (!opened || own == -1 || ::posix_fadvise(own, 0, 0, POSIX_FADV_RANDOM) != 0 || ::fsync(fd) != 0 ||
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0) {
      ADD_FAILURE() << "the file's own descriptor, its advice or its eviction";
      return seen;
    }
    seen.evicted = !cached(ASKED) && !cached(ASKED_END - PAGE);
    auto buffer = std::make_unique<std::byte[]>(READ_CHUNK_SIZE);
    const auto read_chunk = [&] {
      return (ahead ? opened->read_chunk(buffer.get(), *ahead) : opened->read_chunk(buffer.get())).value_or(0);
    };
    std::size_t read = 0;
    for (; read <= STEP; read += READ_CHUNK_SIZE) EXPECT_EQ(read_chunk(), READ_CHUNK_SIZE);
    // Time for a request made there to be read; none was made.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    seen.asked_early = cached(ASKED - PAGE);
    for (; read <= 2 * STEP; read += READ_CHUNK_SIZE) EXPECT_EQ(read_chunk(), READ_CHUNK_SIZE);
    const bool asks = !ahead;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(asks ? 20'000 : 200);
    while (!(cached(ASKED) && cached(ASKED_END - PAGE)) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    seen.before = cached(ASKED - PAGE);
    seen.first = cached(ASKED);
    seen.last = cached(ASKED_END - PAGE);
    return seen;
  };
  const Seen further = read_cold(std::nullopt);
  const Seen systems_own = read_cold(ReadableFile::ReadAhead::SYSTEMS_OWN);
  ::munmap(map, ASKED_END);
  ::close(fd);
  if (!further.evicted || !systems_own.evicted) GTEST_SKIP() << "this file system keeps the file in memory";
  const auto text = [](const Seen& seen) {
    return std::string("asked early ") + (seen.asked_early ? "yes" : "no") + ", page before the step " +
           (seen.before ? "cached" : "not") + ", its first " + (seen.first ? "cached" : "not") + ", its last " +
           (seen.last ? "cached" : "not");
  };
  EXPECT_EQ(text(further), text({.evicted = true, .first = true, .last = true})) << "read by default, further ahead";
  EXPECT_EQ(text(systems_own), text({.evicted = true})) << "the system's own read-ahead";
}

// The program's digest asks for each step ahead from the step at 16 MiB on
// (the case above shows the kernel reading what is asked): a file of 33 MiB,
// whose steps at 16, 24 and 32 MiB each start with a full read, asks for the
// 8 MiB after each of them, and for nothing else.
TEST_F(Md5FilePosix, TheDigestAsksForEachStepAhead) {
  constexpr off_t MIB = 1 << 20;
  const std::string content(33 * MIB, 's');
  const std::string file = write_file("steps.bin", content);
  const auto take_asked = [] {
    std::lock_guard held(asked_lock);
    return std::exchange(asked_ranges, {});
  };
  (void)take_asked();
  EXPECT_EQ(digest_result_text(file_md5_hex(file)), openssl_md5_hex(content));
  const std::vector<std::pair<off_t, off_t>> expected = {{24 * MIB, 8 * MIB}, {32 * MIB, 8 * MIB}, {40 * MIB, 8 * MIB}};
  EXPECT_EQ(take_asked(), expected);
}

// The file's descriptor is its own: no program the process starts meanwhile
// inherits it, and it is closed at the end, also as descriptor 0 (a file
// opens so with standard input closed).
TEST_F(Md5FilePosix, ItsDescriptorIsClosedOnExecAndAtTheEndAlsoAsZero) {
  const std::string file = write_file("zero.bin", "abc");
  const int saved_input = ::fcntl(0, F_DUPFD_CLOEXEC, 3);  // -1: closed already
  ::close(0);
  std::vector<int> while_open;
  int flags = 0;
  {
    const auto opened = ReadableFile::open(file);
    if (opened) while_open = descriptors_on(file);
    flags = ::fcntl(0, F_GETFD);
  }
  const bool zero_left_open = ::fcntl(0, F_GETFD) != -1;
  if (saved_input != -1) {
    ::dup2(saved_input, 0);
    ::close(saved_input);
  }
  EXPECT_EQ(while_open, std::vector<int>{0});
  EXPECT_TRUE(flags != -1 && (flags & FD_CLOEXEC)) << "flags " << flags;
  EXPECT_FALSE(zero_left_open);
}

TEST_F(Md5FilePosix, AFileLongEnoughGetsItsReaderAtOnce) {
  md5file_edge_cases::expect_reader_from_length(
      [this](const std::string& name, const std::string& content) { return write_file(name, content); },
      thread_count);
}

// A digest job reading a FIFO on a thread of its own, and the FIFO's write
// end, opened for reading and writing so that it never waits for the job.
// Whatever way a test leaves, the write end is closed first, so the job
// sees the end of the file, and then the job is joined: a failed assertion
// neither hangs the test nor destroys a running thread (which would abort
// the whole program and hide the other cases' results).
class FifoJob {
 public:
  explicit FifoJob(std::string fifo) : fifo_(std::move(fifo)), writer_(::open(fifo_.c_str(), O_RDWR)) {}
  FifoJob(const FifoJob&) = delete;
  FifoJob& operator=(const FifoJob&) = delete;
  ~FifoJob() {
    close_writer();
    // A job that had not opened the FIFO yet now waits in open() for a
    // writer: one comes and goes until the job has ended.
    while (job_.joinable() && !ended_) {
      const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd != -1) ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (job_.joinable()) job_.join();
  }

  [[nodiscard]] int writer() const { return writer_; }
  void start() {
    job_ = std::thread([this] {
      outcome_ = file_md5_hex(fifo_);
      ended_ = true;
    });
  }
  [[nodiscard]] pthread_t native_handle() { return job_.native_handle(); }
  void close_writer() {
    if (writer_ != -1) ::close(std::exchange(writer_, -1));
  }
  // Waits for the job to end and gives its outcome.
  [[nodiscard]] std::expected<std::string, IoError> outcome() {
    job_.join();
    return std::move(outcome_);
  }

 private:
  std::string fifo_;
  int writer_;
  std::thread job_;
  std::expected<std::string, IoError> outcome_ = std::unexpected(IoError::not_a_file());
  std::atomic<bool> ended_ = false;
};

// A signal without SA_RESTART makes a read blocked on the FIFO fail with
// EINTR; the digest must still cover every byte written.
TEST_F(Md5FilePosix, FifoReadThroughInterruptingSignals) {
  struct sigaction action {};
  action.sa_handler = [](int) {};
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);

  FifoJob reader(path("fifo"));
  ASSERT_NE(reader.writer(), -1);
  reader.start();
  const std::string first(1000, 'a'), second(2000, 'b');
  ASSERT_EQ(::write(reader.writer(), first.data(), first.size()), ssize_t(first.size()));
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the reader waits in read()
    ::pthread_kill(reader.native_handle(), SIGUSR1);
  }
  EXPECT_EQ(::write(reader.writer(), second.data(), second.size()), ssize_t(second.size()));
  reader.close_writer();
  auto outcome = reader.outcome();
  ::sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(digest_result_text(std::move(outcome)), openssl_md5_hex(first + second));
}

// A FIFO that gives more than READ_AHEAD_AFTER bytes, its first chunk whole;
// the job's descriptor is then made non-blocking, so that once the FIFO runs
// dry a read fails with EAGAIN in the middle of the stream: from the reader
// thread when the job's reads of the FIFO filled their buffers, from the job
// itself when they came short (the scripted streams hold both paths).
TEST_F(Md5FilePosix, ErrorInTheMiddleEndsTheJobWithItsText) {
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  FifoJob job(path("fifo"));  // its write end keeps the FIFO from ending while the job runs
  const int writer = job.writer();
  ASSERT_NE(writer, -1);
  if (::fcntl(writer, F_SETPIPE_SZ, int(READ_CHUNK_SIZE)) < int(READ_CHUNK_SIZE))
    GTEST_SKIP() << "this system's FIFOs cannot hold " << READ_CHUNK_SIZE << " bytes";
  const std::string chunk(READ_CHUNK_SIZE, 'c');
  ASSERT_EQ(::write(writer, chunk.data(), chunk.size()), ssize_t(chunk.size()));  // the first read takes it whole

  job.start();
  // Each write returns once the job has taken most of the one before.
  for (std::uint64_t i = 0; i < READ_AHEAD_AFTER / READ_CHUNK_SIZE + 2; ++i) ASSERT_EQ(::write(writer, chunk.data(), chunk.size()), ssize_t(chunk.size()));
  int found = 0;
  for (const int fd : descriptors_on(path("fifo"))) {
    if ((::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
      ASSERT_EQ(::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK), 0);
      ++found;
    }
  }
  ASSERT_EQ(found, 1) << "the job's descriptor";
  ASSERT_EQ(::write(writer, "tail", 4), 4);  // wakes a read that waits; the one after it finds the FIFO empty
  EXPECT_EQ(digest_result_text(job.outcome()), std::string(ERROR_PREFIX) + IoError::from_os_code(EAGAIN).text());
}

// Jobs that start a reader thread (more than READ_AHEAD_AFTER bytes), that
// do not (a few chunks, exactly a chunk, a small file) and that fail before
// reading, one after another and eight at a time.
TEST_F(Md5FilePosix, LeavesNoDescriptorOrThreadBehind) {
  const std::string paths[] = {write_file("file.bin", std::string(3 * READ_CHUNK_SIZE + 5, 'x')),
                               write_file("chunk.bin", std::string(READ_CHUNK_SIZE, 'y')),
                               write_file("small.bin", "z"), path("missing"), path("."),
                               path("file.bin") + std::string(1, '\0')};
  const std::string read_ahead[] = {write_file("read-ahead.bin", std::string(READ_AHEAD_AFTER + 5, 'w'))};
  const auto descriptors = count_entries("/proc/self/fd");
  const auto threads = thread_count();
  for (int round = 0; round < 20; ++round)
    for (const auto& p : paths) (void)file_md5_hex(p);
  for (int round = 0; round < 2; ++round) (void)file_md5_hex(read_ahead[0]);
  md5file_edge_cases::digest_in_burst(paths);
  md5file_edge_cases::digest_in_burst(read_ahead, 1);
  EXPECT_EQ(count_entries("/proc/self/fd"), descriptors);
  // A joined thread can stay listed a moment after the join has returned.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (thread_count() != threads && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(thread_count(), threads) << "threads still listed 60 s after the last job was joined";
}

}  // namespace
}  // namespace dropsum
