// The name shown for a dropped path: the Windows path grammar (prefix, root,
// leading dot, components) worked on UTF-8 bytes, whose markers are ASCII.
//
//   \\?\UNC\server\share \ dir \ name
//   '------ prefix -----' ^ root '-- body --'
#include "display_name.hpp"

#include <cctype>

namespace dropsum {
namespace {

enum class PrefixKind { verbatim_network, verbatim_drive, verbatim, device, network, drive, none };

struct Prefix {
  PrefixKind kind = PrefixKind::none;
  std::size_t length = 0;
};

constexpr std::string_view VERBATIM_MARKER = "\\\\?\\";

bool is_separator(char c) { return c == '\\' || c == '/'; }

// After a verbatim prefix only '\\' separates; elsewhere '/' does too.
std::string_view separators(bool verbatim) { return verbatim ? "\\" : "\\/"; }

bool is_verbatim(PrefixKind kind) {
  return kind == PrefixKind::verbatim_network || kind == PrefixKind::verbatim_drive ||
         kind == PrefixKind::verbatim;
}

// Whether marker stands at path[at], with '/' accepted for every '\'.
bool has_marker(std::string_view path, std::size_t at, std::string_view marker) {
  if (path.size() < at + marker.size()) return false;
  for (std::size_t i = 0; i < marker.size(); ++i) {
    const char c = path[at + i];
    if (c != marker[i] && !(marker[i] == '\\' && c == '/')) return false;
  }
  return true;
}

bool has_drive(std::string_view path, std::size_t at) {
  return path.size() >= at + 2 && std::isalpha(static_cast<unsigned char>(path[at])) &&
         path[at + 1] == ':';
}

// End of the server, share or name that starts at path[start].
std::size_t component_end(std::string_view path, std::size_t start, bool verbatim) {
  const std::size_t end = path.find_first_of(separators(verbatim), start);
  return end == std::string_view::npos ? path.size() : end;
}

// Server, then optionally a separator and a non-empty share; the network
// kinds differ only in their separators and in whether a share is required.
struct ServerShare {
  std::size_t server_end;
  std::size_t share_end;  // == server_end when there is no share
};

ServerShare parse_server_share(std::string_view path, std::size_t start, bool verbatim) {
  const std::size_t server_end = component_end(path, start, verbatim);
  if (server_end == path.size()) return {server_end, server_end};
  const std::size_t share_end = component_end(path, server_end + 1, verbatim);
  return {server_end, share_end > server_end + 1 ? share_end : server_end};
}

Prefix parse_verbatim_prefix(std::string_view path) {
  if (has_marker(path, 4, "UNC\\")) {
    return {PrefixKind::verbatim_network, parse_server_share(path, 8, true).share_end};
  }
  if (has_drive(path, 4) && (path.size() == 6 || path[6] == '\\')) return {PrefixKind::verbatim_drive, 6};
  return {PrefixKind::verbatim, component_end(path, 4, true)};
}

Prefix parse_prefix(std::string_view path) {
  if (path.starts_with(VERBATIM_MARKER)) return parse_verbatim_prefix(path);
  if (has_marker(path, 0, "\\\\.\\")) return {PrefixKind::device, component_end(path, 4, false)};
  if (has_marker(path, 0, "\\\\")) {
    const auto [server_end, share_end] = parse_server_share(path, 2, false);
    if (server_end > 2 && share_end > server_end) return {PrefixKind::network, share_end};
    return {};
  }
  if (has_drive(path, 0)) return {PrefixKind::drive, 2};
  return {};
}

// A "." that opens a relative path belongs to the head, not the body.
bool has_leading_dot(std::string_view rest) {
  return rest == "." || (rest.size() >= 2 && rest[0] == '.' && is_separator(rest[1]));
}

std::size_t head_length(std::string_view path, const Prefix& prefix) {
  std::size_t head = prefix.length;
  const bool has_root = head < path.size() && is_separator(path[head]);
  if (has_root) return head + 1;
  const bool may_lead_with_dot = prefix.kind == PrefixKind::drive || prefix.kind == PrefixKind::none;
  if (may_lead_with_dot && has_leading_dot(path.substr(head))) ++head;
  return head;
}

}  // namespace

std::string display_name(std::string_view path) {
  const Prefix prefix = parse_prefix(path);
  const bool verbatim = is_verbatim(prefix.kind);
  const std::size_t head = head_length(path, prefix);
  // Walk the components backwards; `end` is where the remaining text stops.
  std::size_t end = path.size();
  while (end > head) {
    const std::string_view body = path.substr(head, end - head);
    const std::size_t last = body.find_last_of(separators(verbatim));
    const std::size_t piece_start = last == std::string_view::npos ? head : head + last + 1;
    const std::string_view piece = path.substr(piece_start, end - piece_start);
    end = last == std::string_view::npos ? head : head + last;
    if (piece.empty()) continue;
    if (piece == ".") {
      if (verbatim) break;
      continue;
    }
    if (piece == "..") break;
    return std::string(piece);
  }
  return std::string(path);
}

}  // namespace dropsum
