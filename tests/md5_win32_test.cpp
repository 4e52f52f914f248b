// Our MD5 against the system's, through BCrypt.
#include "bcrypt_md5.hpp"
#include "md5_reference_cases.hpp"

namespace dropsum {
namespace {

TEST(Md5, MatchesBcrypt) { md5_reference::expect_same_as(bcrypt_md5); }

}  // namespace
}  // namespace dropsum
