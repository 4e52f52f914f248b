// digest-text's logic, shared by its Windows and POSIX entries.
#include "digest_text.hpp"

#include "display_name.hpp"
#include "md5file/md5file.hpp"

namespace dropsum {
namespace {

void print_line(std::FILE* out, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), out);
  std::fputc('\n', out);
}

}  // namespace

int run_digest_text(std::span<const std::string> args, std::FILE* out) {
  if (!args.empty() && args.front() == "--name") {
    for (const auto& path : args.subspan(1)) print_line(out, display_name(path));
    return 0;
  }
  int status = 0;
  for (const auto& path : args) {
    auto outcome = file_md5_hex(path);
    if (!outcome) status = 1;
    print_line(out, digest_result_text(std::move(outcome)));
  }
  std::fflush(out);
  return status;
}

}  // namespace dropsum
