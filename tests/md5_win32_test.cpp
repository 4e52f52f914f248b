// Our MD5 against the system's, through BCrypt.
#include <windows.h>
#include <bcrypt.h>

#include <limits>
#include <memory>

#include "md5_reference_cases.hpp"

namespace dropsum {
namespace {

struct AlgorithmCloser {
  void operator()(BCRYPT_ALG_HANDLE algorithm) const { BCryptCloseAlgorithmProvider(algorithm, 0); }
};
struct HashDestroyer {
  void operator()(BCRYPT_HASH_HANDLE hash) const { BCryptDestroyHash(hash); }
};
using OwnedAlgorithm = std::unique_ptr<void, AlgorithmCloser>;
using OwnedHash = std::unique_ptr<void, HashDestroyer>;

Md5Digest bcrypt_md5(std::span<const unsigned char> bytes) {
  Md5Digest digest{};
  BCRYPT_ALG_HANDLE raw_algorithm = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&raw_algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0))) {
    ADD_FAILURE() << "BCryptOpenAlgorithmProvider failed";
    return digest;
  }
  const OwnedAlgorithm algorithm(raw_algorithm);
  BCRYPT_HASH_HANDLE raw_hash = nullptr;
  if (!BCRYPT_SUCCESS(BCryptCreateHash(algorithm.get(), &raw_hash, nullptr, 0, nullptr, 0, 0))) {
    ADD_FAILURE() << "BCryptCreateHash failed";
    return digest;
  }
  const OwnedHash hash(raw_hash);
  while (!bytes.empty()) {
    const std::size_t size = std::min<std::size_t>(bytes.size(), std::numeric_limits<ULONG>::max());
    auto* input = const_cast<PUCHAR>(bytes.data());
    if (!BCRYPT_SUCCESS(BCryptHashData(hash.get(), input, static_cast<ULONG>(size), 0))) {
      ADD_FAILURE() << "BCryptHashData failed";
      return digest;
    }
    bytes = bytes.subspan(size);
  }
  if (!BCRYPT_SUCCESS(BCryptFinishHash(hash.get(), digest.data(), static_cast<ULONG>(digest.size()), 0))) {
    ADD_FAILURE() << "BCryptFinishHash failed";
  }
  return digest;
}

TEST(Md5, MatchesBcrypt) { md5_reference::expect_same_as(bcrypt_md5); }

}  // namespace
}  // namespace dropsum
