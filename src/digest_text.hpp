// digest-text: for each path, the text the digest box would show for it, or
// with --name the name the file box would show. Given one path, the line is
// that text alone; given several, each line is the path as given, ": ", and
// the text.
//   digest-text [--name] PATH...
#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dropsum {

// Exit codes: 0 when every line was written and every path gave a digest
// (--name: every line was written); 1 when some path failed; 2 when the
// output could not be written, whatever the paths gave. The exit status is
// the tool's only failure signal, so a lost line must not go unnoticed.
inline constexpr int EXIT_PATH_FAILED = 1;
inline constexpr int EXIT_WRITE_FAILED = 2;

// Between the path and its text when several paths are given.
inline constexpr std::string_view PATH_SEPARATOR = ": ";

int run_digest_text(std::span<const std::string> args, std::FILE* out);

// Arguments given as UTF-16 (the Windows entry's): paths to digest keep
// every unit (WTF-8), as a dropped path does; with --name they are decoded
// strictly, as the name box decodes them.
[[nodiscard]] std::vector<std::string> digest_text_args(std::span<const std::u16string_view> args);

}  // namespace dropsum
