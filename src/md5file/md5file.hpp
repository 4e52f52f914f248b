// The digest of one dropped file, and the text the digest box shows for it.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include "errors.hpp"
#include "md5file/md5.hpp"

namespace dropsum {

inline constexpr std::size_t READ_CHUNK_SIZE = 1024 * 1024;

inline constexpr std::string_view ERROR_PREFIX = "错误 / Error: ";

// 32 lowercase hex digits of the file's MD5, or the error that stopped it.
// Safe to call from several threads at once.
[[nodiscard]] std::expected<std::string, IoError> file_md5_hex(const std::string& path);

// The digest unchanged, or ERROR_PREFIX followed by the error's text.
[[nodiscard]] std::string digest_result_text(std::expected<std::string, IoError> outcome);

// Two lowercase hex digits per byte, high nibble first.
[[nodiscard]] std::string md5_hex(const Md5Digest& digest);

}  // namespace dropsum
