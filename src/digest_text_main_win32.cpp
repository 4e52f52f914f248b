// digest-text entry on Windows: UTF-16 arguments, UTF-8 bytes on stdout.
// Paths to digest keep every unit (WTF-8), as a dropped path does; with
// --name they are decoded strictly, as the name box decodes them.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "digest_text.hpp"
#include "text.hpp"

int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  const bool names = argc > 1 && std::wstring_view(argv[1]) == L"--name";
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::u16string_view units(reinterpret_cast<const char16_t*>(argv[i]));
    args.push_back(names ? dropsum::wide_text(units) : dropsum::utf16_to_wtf8(units));
  }
  return dropsum::run_digest_text(args, stdout);
}
