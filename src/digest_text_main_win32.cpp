// digest-text entry on Windows: UTF-16 arguments, UTF-8 bytes on stdout.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

#include "digest_text.hpp"
#include "text.hpp"

int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(dropsum::wide_text(reinterpret_cast<const char16_t*>(argv[i])));
  return dropsum::run_digest_text(args, stdout);
}
