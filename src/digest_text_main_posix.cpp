// digest-text entry on POSIX systems: arguments are UTF-8 already.
#include <cstdio>
#include <string>
#include <vector>

#include "digest_text.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return dropsum::run_digest_text(args, stdout);
}
