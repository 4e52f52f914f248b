// digest-text: for each path, the text the digest box would show for it, or
// with --name the name the file box would show.
#pragma once

#include <cstdio>
#include <span>
#include <string>

namespace dropsum {

// Exit code: 0 when every path gave a digest (always 0 with --name), else 1.
int run_digest_text(std::span<const std::string> args, std::FILE* out);

}  // namespace dropsum
