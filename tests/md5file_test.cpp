// File digest, both builds: hex rendering, the result text, the RFC 1321
// answers read back from files, the path that holds a NUL, the size of each
// read, and memory left flat by hundreds of files digested in one process.
#include "md5file/md5file.hpp"
#include "md5file/readable_file.hpp"
#include "process_memory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

namespace dropsum {
namespace {

namespace fs = std::filesystem;

std::string utf8(const fs::path& path) {
  auto text = path.u8string();
  return {text.begin(), text.end()};
}

class TempDir : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("dropsum-md5file-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write_file(const std::string& name, std::string_view content) {
    std::ofstream(dir_ / name, std::ios::binary).write(content.data(), std::streamsize(content.size()));
    return utf8(dir_ / name);
  }

  fs::path dir_;
};

TEST(Md5Hex, LowercaseTwoDigitsPerByteHighNibbleFirst) {
  struct Case {
    Md5Digest digest;
    const char* hex;
  };
  const Case cases[] = {
      {{}, "00000000000000000000000000000000"},
      {{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f},
       "000102030405060708090a0b0c0d0e0f"},  // leading zeros kept
      {{0xf0, 0xe1, 0xd2, 0xc3, 0xb4, 0xa5, 0x96, 0x87, 0x78, 0x69, 0x5a, 0x4b, 0x3c, 0x2d, 0x1e, 0xff},
       "f0e1d2c3b4a5968778695a4b3c2d1eff"},  // nibble order, no upper case
  };
  for (const auto& c : cases) EXPECT_EQ(md5_hex(c.digest), c.hex);
}

TEST(DigestResultText, DigestUnchangedErrorAfterPrefix) {
  EXPECT_EQ(ERROR_PREFIX, "错误 / Error: ");
  EXPECT_EQ(ERROR_PREFIX.size(), 16u);
  EXPECT_EQ(digest_result_text(std::string("d41d8cd98f00b204e9800998ecf8427e")),
            "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(digest_result_text(std::unexpected(IoError::not_a_file())), "错误 / Error: not a file / 不是文件");
  const IoError errors[] = {IoError::path_contains_nul(), IoError::from_os_code(2),
                            IoError::custom_message(ErrorKind::Other, "line one\nline two")};
  for (const auto& error : errors)
    EXPECT_EQ(digest_result_text(std::unexpected(error)), std::string(ERROR_PREFIX) + error.text());
}

using FileMd5Hex = TempDir;

TEST_F(FileMd5Hex, GivesTheRfc1321Answers) {
  struct Case {
    std::string content;
    const char* hex;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(digest_result_text(file_md5_hex(write_file("rfc.bin", c.content))), c.hex) << c.content;
}

TEST_F(FileMd5Hex, PathWithNulIsRefusedNotCut) {
  // Cut at the NUL the path would name an existing file.
  const std::string path = write_file("present.bin", "abc");
  auto outcome = file_md5_hex(path + std::string("\0.other", 7));
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().text(), IoError::path_contains_nul().text());
  EXPECT_EQ(outcome.error().kind(), ErrorKind::InvalidInput);
}

// Each read asks for one chunk: more would run past the job's buffers, fewer
// would never fill the first one, so the reader thread would never start.
TEST_F(FileMd5Hex, ReadAsksForExactlyOneChunk) {
  auto file = ReadableFile::open(write_file("chunks.bin", std::string(2 * READ_CHUNK_SIZE + 1, 'r')));
  ASSERT_TRUE(file) << file.error().text();
  std::vector<std::byte> room(2 * READ_CHUNK_SIZE);  // a longer read fails here instead of overrunning
  for (const std::size_t size : {READ_CHUNK_SIZE, READ_CHUNK_SIZE, std::size_t(1), std::size_t(0)}) {
    const auto count = file->read_chunk(room.data());
    ASSERT_TRUE(count) << count.error().text();
    EXPECT_EQ(*count, size);
  }
}

#if defined(__SANITIZE_ADDRESS__)
// Its quarantine holds on to freed blocks, up to 256 MiB; its own checks
// hold this case there (a block never freed, or freed by a plain delete).
constexpr bool FREED_BLOCKS_KEPT = true;
#else
constexpr bool FREED_BLOCKS_KEPT = false;
#endif

// Each job gives back its read buffer, 1 MiB however short the file: kept
// (or freed in a way the allocator ignores), 300 files would add 300 MiB.
TEST_F(FileMd5Hex, HundredsOfFilesInOneProcessLeaveItsMemoryFlat) {
  if (FREED_BLOCKS_KEPT) GTEST_SKIP() << "AddressSanitizer keeps freed blocks";
  constexpr int FILES = 300;
  constexpr std::int64_t MEBIBYTE = 1 << 20, BOUND = 48 * MEBIBYTE;
  std::vector<std::string> paths;
  for (int i = 0; i < FILES; ++i) paths.push_back(write_file(std::to_string(i) + ".bin", std::string(i % 100, 'm')));
  (void)file_md5_hex(paths[0]);  // what a process's first digest sets up for good
  const auto before = std::int64_t(committed_private_bytes());
  ASSERT_NE(before, 0) << "the system does not say";
  for (const auto& path : paths) ASSERT_EQ(digest_result_text(file_md5_hex(path)).size(), 32u) << path;
  const std::int64_t grown = std::int64_t(committed_private_bytes()) - before;
  EXPECT_LT(grown, BOUND) << "grew by " << grown / MEBIBYTE << " MiB over " << FILES << " files";
}

}  // namespace
}  // namespace dropsum
