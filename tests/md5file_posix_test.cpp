// File digest on POSIX: digests against OpenSSL at block and chunk edges,
// error texts, links, a FIFO read through interrupting signals, and no
// descriptor left open.
#include "md5file/md5file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "md5file_edge_cases.hpp"
#include "openssl_md5.hpp"

namespace dropsum {
namespace {

namespace fs = std::filesystem;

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

// A signal without SA_RESTART makes a read blocked on the FIFO fail with
// EINTR; the digest must still cover every byte written.
TEST_F(Md5FilePosix, FifoReadThroughInterruptingSignals) {
  struct sigaction action {};
  action.sa_handler = [](int) {};
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
  // A reader that gave up must fail this test, not kill it with SIGPIPE.
  const auto previous_pipe = ::signal(SIGPIPE, SIG_IGN);
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);

  std::expected<std::string, IoError> outcome = std::unexpected(IoError::not_a_file());
  std::thread reader([&] { outcome = file_md5_hex(path("fifo")); });
  const int writer = ::open(path("fifo").c_str(), O_WRONLY);  // returns once the reader has opened
  ASSERT_NE(writer, -1);
  const std::string first(1000, 'a'), second(2000, 'b');
  ASSERT_EQ(::write(writer, first.data(), first.size()), ssize_t(first.size()));
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the reader waits in read()
    ::pthread_kill(reader.native_handle(), SIGUSR1);
  }
  const auto written = ::write(writer, second.data(), second.size());
  ::close(writer);
  reader.join();
  ::sigaction(SIGUSR1, &previous, nullptr);
  ::signal(SIGPIPE, previous_pipe);
  EXPECT_EQ(written, ssize_t(second.size()));
  EXPECT_EQ(digest_result_text(std::move(outcome)), openssl_md5_hex(first + second));
}

TEST_F(Md5FilePosix, LeavesNoDescriptorOpen) {
  const auto open_descriptors = [] {
    auto entries = fs::directory_iterator("/proc/self/fd");
    return std::distance(fs::begin(entries), fs::end(entries));
  };
  const std::string paths[] = {write_file("file.bin", std::string(READ_CHUNK_SIZE + 5, 'x')), path("missing"),
                               path("."), path("file.bin") + std::string(1, '\0')};
  const auto before = open_descriptors();
  for (int round = 0; round < 20; ++round)
    for (const auto& p : paths) (void)file_md5_hex(p);
  EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
}  // namespace dropsum
