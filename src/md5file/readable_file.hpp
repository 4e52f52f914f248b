// The platform's part of the file digest: one file opened for reading,
// checked not to be a directory, then read in READ_CHUNK_SIZE pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <utility>

#include "errors.hpp"
#include "unique_resource.hpp"

namespace dropsum {

class ReadableFile {
 public:
  // Read-only, following links, letting others read, write and delete.
  [[nodiscard]] static std::expected<ReadableFile, IoError> open(const std::string& path);

  ReadableFile(ReadableFile&& other) noexcept = default;
  ReadableFile& operator=(ReadableFile&&) = delete;
  ~ReadableFile() = default;

  // The not-a-file error for a directory that is not a link; otherwise the
  // length the system gives for the file, which its reads are likely to
  // find: 0 for a stream without one (a pipe, a device).
  [[nodiscard]] std::expected<std::uint64_t, IoError> length_unless_directory() const;
  // What the reads ask of the system's read-ahead: where the platform lets a
  // program ask, a long file's reads ask it to read further ahead than it
  // would by itself (the program's), or they leave it as it is (the serial
  // loop that the benchmarks compare against).
  enum class ReadAhead { FURTHER, SYSTEMS_OWN };

  // Up to READ_CHUNK_SIZE bytes from the current position; 0 at end of file.
  [[nodiscard]] std::expected<std::size_t, IoError> read_chunk(std::byte* buffer,
                                                               ReadAhead ahead = ReadAhead::FURTHER) const;
  // Makes a new buffer of READ_CHUNK_SIZE bytes cheapest for its first
  // read_chunk; its bytes stay unspecified.
  static void prepare_buffer(std::byte* buffer);

 private:
  // A HANDLE or a descriptor; both platforms use -1 for "none"
  // (INVALID_HANDLE_VALUE, or no descriptor). Closed by the platform twin.
  struct NativeTraits {
    using Handle = std::intptr_t;
    static Handle none() { return -1; }
    static void close(Handle native);
  };
  using Native = NativeTraits::Handle;
  using OwnedNative = UniqueResource<NativeTraits>;

  explicit ReadableFile(Native native) : native_(native) {}
  OwnedNative native_;
};

}  // namespace dropsum
