// Our MD5 against OpenSSL's.
#include <openssl/evp.h>

#include "md5_reference_cases.hpp"

namespace dropsum {
namespace {

Md5Digest openssl_md5(std::span<const unsigned char> bytes) {
  Md5Digest digest{};
  unsigned int size = 0;
  // EVP_Digest returns 1 on success and stores the written length in size.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_md5(), nullptr) != 1 ||
      size != digest.size()) {
    // Fatal assertions need a void function, so the failure is recorded and the digest still
    // returned.
    ADD_FAILURE() << "EVP_Digest failed";
  }
  return digest;
}

TEST(Md5, MatchesOpenSsl) { md5_reference::expect_same_as(openssl_md5); }

}  // namespace
}  // namespace dropsum
