// A Windows path resolved by its text into the form CreateFileW takes as it
// is. The root is cut off first; the components after it are then walked
// ("." and empty ones dropped, ".." taking back one name but never the root),
// on top of the base folder's names where the path is relative.
#include "md5file/path_resolution.hpp"

#include <algorithm>
#include <vector>

namespace dropsum {
namespace {

constexpr std::u16string_view VERBATIM_PREFIX = u"\\\\?\\";
constexpr std::u16string_view VERBATIM_UNC_PREFIX = u"\\\\?\\UNC\\";
constexpr std::u16string_view DEVICE_PREFIX = u"\\\\.\\";
constexpr std::u16string_view NT_PREFIX = u"\\??\\";

bool is_separator(char16_t unit) { return unit == u'\\' || unit == u'/'; }

std::size_t find_separator(std::u16string_view text, std::size_t from) {
  return std::min(text.find_first_of(u"\\/", from), text.size());
}

enum class Form { ABSOLUTE, ROOTED, DRIVE_RELATIVE, RELATIVE, AS_IS };

// A path cut at its root. The root is already in its opened form:
// "\\?\X:\", "\\?\UNC\server\share" (no separator until a name follows),
// "\\.\" or "\\?\" (a device path spelled with a forward slash), or, for a
// base folder on a volume without a drive, "\\?\Volume{...}\"; a path that
// is not absolute gets its root from a base folder.
struct Parsed {
  Form form = Form::AS_IS;
  std::u16string root;
  std::u16string_view rest;  // everything after the root
};

// After two separators: a device ("\\.\" or "\\?\" spelled with a forward
// slash somewhere) or a share, whose server and share must both be named
// ("\\?" alone is neither).
Parsed parse_device_or_share(std::u16string_view path) {
  if (path.size() > 3 && (path[2] == u'.' || path[2] == u'?') && is_separator(path[3]))
    return {Form::ABSOLUTE, std::u16string{u'\\', u'\\', path[2], u'\\'}, path.substr(3)};
  const std::size_t server_end = find_separator(path, 2);
  const std::size_t share_end = find_separator(path, server_end + 1);
  if (server_end == 2 || server_end + 1 >= share_end) return {};
  std::u16string root(VERBATIM_UNC_PREFIX);
  root.append(path.substr(2, server_end - 2)).append(u"\\");
  root.append(path.substr(server_end + 1, share_end - server_end - 1));
  return {Form::ABSOLUTE, std::move(root), path.substr(share_end)};
}

Parsed parse(std::u16string_view path) {
  const auto separator_at = [path](std::size_t at) { return at < path.size() && is_separator(path[at]); };
  if (path.empty() || path.starts_with(VERBATIM_PREFIX) || path.starts_with(DEVICE_PREFIX) ||
      path.starts_with(NT_PREFIX))
    return {};
  if (separator_at(0) && separator_at(1)) return parse_device_or_share(path);
  if (separator_at(0)) return {Form::ROOTED, {}, path};
  if (path.size() >= 2 && path[1] == u':') {
    if (!separator_at(2)) return {Form::DRIVE_RELATIVE, {}, path.substr(2)};
    return {Form::ABSOLUTE, std::u16string(VERBATIM_PREFIX).append(path.substr(0, 2)).append(u"\\"), path.substr(3)};
  }
  return {Form::RELATIVE, {}, path};
}

void walk(std::u16string_view text, std::vector<std::u16string_view>& names) {
  while (!text.empty()) {
    const std::size_t end = find_separator(text, 0);
    const std::u16string_view component = text.substr(0, end);
    if (component == u"..") {
      if (!names.empty()) names.pop_back();
    } else if (!component.empty() && component != u".") {
      names.push_back(component);
    }
    text.remove_prefix(std::min(end + 1, text.size()));
  }
}

char16_t ascii_upper(char16_t unit) { return unit >= u'a' && unit <= u'z' ? char16_t(unit - u'a' + u'A') : unit; }

// "UNC" as the whole first name: a share's verbatim form, also where nothing
// follows it (then it names no share, never a volume called "UNC").
bool is_unc_name(std::u16string_view text) {
  return text.size() >= 3 && ascii_upper(text[0]) == u'U' && ascii_upper(text[1]) == u'N' &&
         ascii_upper(text[2]) == u'C' && (text.size() == 3 || is_separator(text[3]));
}

// A base folder the system gave in a "\\?\" or "\\.\" form: a drive's or a
// share's ("UNC" in any case, as the object manager reads it) parses as its
// plain form, and any other volume ("\\?\Volume{...}\") keeps its first name
// as its root. The folder is rewritten in place; the parse points into it.
Parsed parse_base(std::u16string& folder) {
  if (!folder.starts_with(VERBATIM_PREFIX) && !folder.starts_with(DEVICE_PREFIX)) return parse(folder);
  const std::u16string_view inner = std::u16string_view(folder).substr(VERBATIM_PREFIX.size());
  if (is_unc_name(inner)) {
    folder.replace(0, VERBATIM_UNC_PREFIX.size(), u"\\\\");
    return parse(folder);
  }
  if (inner.size() >= 2 && inner[1] == u':') {
    folder.erase(0, VERBATIM_PREFIX.size());
    return parse(folder);
  }
  const std::size_t name_end = find_separator(folder, VERBATIM_PREFIX.size());
  if (name_end == VERBATIM_PREFIX.size()) return {};
  std::u16string root(VERBATIM_PREFIX);
  root.append(inner.substr(0, name_end - VERBATIM_PREFIX.size())).append(u"\\");
  return {Form::ABSOLUTE, std::move(root), std::u16string_view(folder).substr(name_end)};
}

// For "X:name": the current directory where it is on drive X (also in a
// "\\?\" form, as Windows keeps one set so), otherwise the folder the system
// keeps for X. Not the system's folder for the current drive: it drops a
// trailing dot or space from the current directory's last name.
BaseFolder drive_folder(char16_t drive, BaseFolders& base) {
  BaseFolder current = base.current();
  if (!current) return current;
  std::u16string_view on = *current;
  if (on.starts_with(VERBATIM_PREFIX) || on.starts_with(DEVICE_PREFIX)) on.remove_prefix(VERBATIM_PREFIX.size());
  if (on.size() >= 2 && on[1] == u':' && ascii_upper(on[0]) == ascii_upper(drive)) return current;
  return base.of_drive(drive);
}

std::u16string joined(std::u16string root, const std::vector<std::u16string_view>& names, std::u16string_view rest) {
  for (const std::u16string_view name : names) {
    if (!root.ends_with(u'\\')) root += u'\\';
    root.append(name);
  }
  // A separator at the end stays, and "\\server\share\.." ends in one as well.
  if (!rest.empty() && (names.empty() || is_separator(rest.back())) && !root.ends_with(u'\\')) root += u'\\';
  return root;
}

}  // namespace

std::expected<std::u16string, IoError> resolve_verbatim_path(std::u16string_view path, BaseFolders& base) {
  Parsed parsed = parse(path);
  if (parsed.form == Form::AS_IS) return std::u16string(path);
  std::vector<std::u16string_view> names;
  if (parsed.form == Form::ABSOLUTE) {
    walk(parsed.rest, names);
    return joined(std::move(parsed.root), names, parsed.rest);
  }
  BaseFolder folder = parsed.form == Form::DRIVE_RELATIVE ? drive_folder(path[0], base) : base.current();
  if (!folder) return folder;
  Parsed start = parse_base(*folder);
  // Never given by Windows (Wine gives "Volume{...}\" for a volume): Win32's
  // own resolution against it would read a look-alike, so none is tried.
  if (start.form != Form::ABSOLUTE) return std::unexpected(IoError::unresolvable_base_folder());
  if (parsed.form != Form::ROOTED) walk(start.rest, names);
  walk(parsed.rest, names);
  return joined(std::move(start.root), names, parsed.rest);
}

}  // namespace dropsum
