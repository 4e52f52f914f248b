// digest-text's logic, shared by its Windows and POSIX entries.
#include "digest_text.hpp"

#include "display_name.hpp"
#include "md5file/md5file.hpp"
#include "text.hpp"

namespace dropsum {
namespace {

[[nodiscard]] bool print_line(std::FILE* out, const std::string& line) {
  return std::fwrite(line.data(), 1, line.size(), out) == line.size() && std::fputc('\n', out) != EOF;
}

}  // namespace

int run_digest_text(std::span<const std::string> args, std::FILE* out) {
  const bool names = !args.empty() && args.front() == "--name";
  int status = 0;
  for (const auto& path : names ? args.subspan(1) : args) {
    std::string line;
    if (names) {
      line = display_name(path);
    } else {
      auto outcome = file_md5_hex(path);
      if (!outcome) status = EXIT_PATH_FAILED;
      line = digest_result_text(std::move(outcome));
    }
    // No reading on once the output is gone.
    if (!print_line(out, line)) return EXIT_WRITE_FAILED;
  }
  if (std::fflush(out) != 0) return EXIT_WRITE_FAILED;
  return status;
}

std::vector<std::string> digest_text_args(std::span<const std::u16string_view> args) {
  const bool names = !args.empty() && args.front() == u"--name";
  std::vector<std::string> converted;
  converted.reserve(args.size());
  for (const auto units : args) converted.push_back(names ? text_from_system_units(units) : utf16_to_wtf8(units));
  return converted;
}

}  // namespace dropsum
