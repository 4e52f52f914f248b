// Error texts on POSIX: the C library's descriptions inside the same frames
// as on Windows, and errno kinds.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "errors.hpp"

namespace dropsum {
namespace {

TEST(ErrorTextPosix, LibraryDescriptionInsideFrames) {
  for (int code : {0, ENOENT, EACCES, EPIPE}) {
    const std::string description = strerrordesc_np(code);
    EXPECT_EQ(IoError::from_os_code(code).text(), description + " (os error " + std::to_string(code) + ")");
    EXPECT_EQ(WindowError{static_cast<std::uint32_t>(code)}.text(),
              "[" + std::to_string(code) + "] " + description);
  }
}

// Where strerror would say "Unknown error N" there is no text: the same
// fallbacks as on Windows.
TEST(ErrorTextPosix, UnknownCodeTakesFallback) {
  EXPECT_EQ(IoError::from_os_code(4000).text(),
            "OS Error 4000 (FormatMessageW() returned error 317) (os error 4000)");
  EXPECT_EQ(WindowError{4000}.text(), "[4000] (The system cannot format this message error.)");
}

// No errno means it, and errno 161 would read "Unknown error 161".
TEST(ErrorTextPosix, UnresolvableBaseFolderHasATextOfItsOwn) {
  const IoError error = IoError::unresolvable_base_folder();
  EXPECT_EQ(error.text(), "the base folder cannot be resolved");
  EXPECT_EQ(error.os_code(), std::nullopt);
  EXPECT_EQ(error.kind(), ErrorKind::Other);
}

TEST(OsErrorKindPosix, PipeAndInterrupt) {
  struct Case {
    std::int32_t code;
    ErrorKind kind;
  };
  const Case cases[] = {
      {EPIPE, ErrorKind::BrokenPipe},
      {EINTR, ErrorKind::Interrupted},
      {0, ErrorKind::Other},
      {ENOENT, ErrorKind::Other},
      {-EPIPE, ErrorKind::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(IoError::from_os_code(c.code).kind(), c.kind) << c.code;
}

}  // namespace
}  // namespace dropsum
