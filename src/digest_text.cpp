// digest-text's logic, shared by its Windows and POSIX entries.
#include "digest_text.hpp"

#include "display_name.hpp"
#include "md5file/md5file.hpp"
#include "text.hpp"

namespace dropsum {
namespace {

constexpr const char* USAGE =
    "usage: digest-text [--name] PATH...\n"
    "Prints, for each path, the text Dropsum's digest box would show for that file (with --name, the name\n"
    "its file box would show). Given one path, the line is that text alone; given several, each line is\n"
    "the path as given, \": \", then the text, in the order given. Exit code 0, 1 when some path gave an\n"
    "error text, 2 when the output could not be written.\n";

[[nodiscard]] bool print_line(std::FILE* out, const std::string& line) {
  return std::fwrite(line.data(), 1, line.size(), out) == line.size() && std::fputc('\n', out) != EOF;
}

}  // namespace

int run_digest_text(std::span<const std::string> args, std::FILE* out) {
  if (args.size() == 1 && args.front() == "--help") {
    const bool written = std::fputs(USAGE, out) != EOF && std::fflush(out) == 0;
    return written ? 0 : EXIT_WRITE_FAILED;
  }
  const bool names = !args.empty() && args.front() == "--name";
  const auto paths = names ? args.subspan(1) : args;
  // One path's line is the box's text alone, so that a script can take it
  // whole; among several, each line names its path.
  const bool labelled = paths.size() > 1;
  int status = 0;
  for (const auto& path : paths) {
    std::string line = labelled ? std::string(path).append(PATH_SEPARATOR) : std::string();
    if (names) {
      line += display_name(path);
    } else {
      auto outcome = file_md5_hex(path);
      if (!outcome) status = EXIT_PATH_FAILED;
      line += digest_result_text(std::move(outcome));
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
