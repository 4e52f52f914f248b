// digest-text entry on Windows: UTF-16 arguments, UTF-8 bytes on stdout.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string_view>
#include <vector>

#include "digest_text.hpp"

int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  std::vector<std::u16string_view> units;
  for (int i = 1; i < argc; ++i) units.emplace_back(reinterpret_cast<const char16_t*>(argv[i]));
  return dropsum::run_digest_text(dropsum::digest_text_args(units), stdout);
}
