// The resources embedded in the built program, read back from the executable:
// exactly which resources there are, the dialog template's bytes, the version
// block, the manifest's XML tree, and the image itself: machine, subsystem,
// size, symbols, the DLLs it imports, its ASLR and DEP flags, its stack
// cookies, and nothing that depends on when or where it was built.
#include <windows.h>
#include <imagehlp.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "build_paths.hpp"
#include "text.hpp"
#include "unique_handle_win32.hpp"

namespace dropsum {
namespace {

// The empty wide literal in front makes the compiler join both into one wide string, so
// DROPSUM_EXE has to be a plain string literal macro. The same macro is used narrow in the failure
// messages.
constexpr const wchar_t* PROGRAM = L"" DROPSUM_EXE;
constexpr WORD ENGLISH_US = 0x0409;
// The project's version (CMakeLists.txt), as the version block holds it:
// MAJOR.MINOR.PATCH.0 in two double words.
constexpr DWORD VERSION_MS = DROPSUM_VERSION_MAJOR << 16 | DROPSUM_VERSION_MINOR;
// The patch number sits in the high word and the fourth part stays 0: version 1.2.3 gives
// 0x00010002 for VERSION_MS and 0x00030000 here.
constexpr DWORD VERSION_LS = DROPSUM_VERSION_PATCH << 16;


// Maps the program without running any of its code or loading the DLLs it imports. The handle
// serves resource lookups only; it is not a module to call into. A failed load shows up as a false
// module_ in the fixture's SetUp.
UniqueModule load_program_as_data() {
  return UniqueModule(
      LoadLibraryExW(PROGRAM, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
}

// "#5" for an integer resource id, the name itself otherwise.
std::string resource_label(LPCWSTR id) {
  // An integer id is a small number stored in the pointer itself, so this test has to come before
  // anything reads through id: the value 5 becomes "#5" and is never dereferenced.
  if (IS_INTRESOURCE(id)) return std::string("#").append(std::to_string(reinterpret_cast<std::uintptr_t>(id)));
  return text_from_system_units(reinterpret_cast<const char16_t*>(id));
}

// Compared member by member, so a whole vector of entries can be checked against a literal list.
// The language stays a number, while type and name are already labels.
struct ResourceEntry {
  std::string type;
  std::string name;
  WORD language;
  bool operator==(const ResourceEntry&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ResourceEntry. Without it a mismatch would print raw bytes.
void PrintTo(const ResourceEntry& e, std::ostream* os) {
  *os << e.type << "/" << e.name << "/" << hex_padded(e.language, 4);
}

// Type, name and language of every resource: one walk through the three
// enumeration levels.
struct ResourceWalk {
  std::vector<ResourceEntry> found;
  // The labels of the type and name being walked at the moment. The outer callbacks set them
  // before they start the inner enumeration, and on_language copies them into each entry; this
  // works because the enumerations are nested and synchronous.
  std::string type, name;
};

// The innermost level, and the one that records an entry. A resource present in two languages
// therefore gives two entries with the same type and name. TRUE asks for the next language.
BOOL CALLBACK on_language(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR param) {
  auto& walk = *reinterpret_cast<ResourceWalk*>(param);
  walk.found.push_back({walk.type, walk.name, language});
  return TRUE;
}

// The label has to be stored before the inner enumeration starts, since on_language reads it. The
// raw type and name are passed on, not the labels, because the API needs the original ids.
// Returning the inner result stops the outer walk too when the inner one fails.
BOOL CALLBACK on_name(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR param) {
  reinterpret_cast<ResourceWalk*>(param)->name = resource_label(name);
  return EnumResourceLanguagesW(module, type, name, on_language, param);
}

BOOL CALLBACK on_type(HMODULE module, LPWSTR type, LONG_PTR param) {
  reinterpret_cast<ResourceWalk*>(param)->type = resource_label(type);
  return EnumResourceNamesW(module, type, on_name, param);
}

// The walk is synchronous, so the callbacks may hold a pointer to the local walk. The
// enumeration's own result is not looked at: a walk that stops early returns the entries found so
// far. Their order is that of the enumeration.
std::vector<ResourceEntry> all_resources(HMODULE module) {
  ResourceWalk walk;
  EnumResourceTypesW(module, on_type, reinterpret_cast<LONG_PTR>(&walk));
  return walk.found;
}

// Returns a view into the mapped module, not a copy: it is valid only while the module stays
// loaded, and nothing has to be freed. A resource that is not found or cannot be loaded gives an
// empty span, which the tests assert against before parsing.
std::span<const std::byte> resource_bytes(HMODULE module, LPCWSTR type, int id) {
  HRSRC found = FindResourceExW(module, type, MAKEINTRESOURCEW(id), ENGLISH_US);
  if (found == nullptr) return {};
  HGLOBAL loaded = LoadResource(module, found);
  if (loaded == nullptr) return {};
  return {static_cast<const std::byte*>(LockResource(loaded)), SizeofResource(module, found)};
}

// Little-endian reader over resource bytes; reads past the end yield zeros and
// set overrun, which each test checks once.
class ByteReader {
 public:
  explicit ByteReader(std::span<const std::byte> bytes) : bytes_(bytes) {}

  // Copies with memcpy because a field may lie at any offset, aligned or not. A value that does
  // not fit whole is not read in part: with 1 byte left, a 2-byte read gives 0, sets overrun and
  // moves to the end. T has to be trivially copyable.
  template <class T>
  T read() {
    T value{};
    if (offset_ + sizeof(T) > bytes_.size()) {
      overrun = true;
      // Staying at the end, never beyond it, makes each later read of a value fail in the same way
      // and keeps the offset valid for align4 and at_end.
      offset_ = bytes_.size();
      return value;
    }
    std::memcpy(&value, bytes_.data() + offset_, sizeof(T));
    offset_ += sizeof(T);
    return value;
  }
  // Takes the terminating NUL too, so the next read starts right after it. On data without a
  // terminator the loop still ends, because a read past the end yields 0.
  std::u16string read_sz() {
    std::u16string text;
    while (char16_t unit = read<char16_t>()) text.push_back(unit);
    return text;
  }
  // Rounds up to a multiple of 4 counted from the start of the span: 5 becomes 8, and 8 stays 8.
  // The span must therefore begin where the format's own alignment begins. The cap covers data
  // that ends without its padding.
  void align4() { offset_ = std::min((offset_ + 3) & ~std::size_t{3}, bytes_.size()); }
  std::size_t offset() const { return offset_; }
  // Also true after an overrun, which moves the offset to the end, so this alone does not prove
  // that the data was read completely; overrun has to be checked as well.
  bool at_end() const { return offset_ == bytes_.size(); }

  bool overrun = false;

 private:
  std::span<const std::byte> bytes_;
  std::size_t offset_ = 0;
};

// A template field that holds nothing (0x0000), an ordinal (0xFFFF, n) or a
// NUL-terminated string.
struct NameOrOrdinal {
  // Set only for the 0xFFFF form, and then name is empty. Without it, an empty name stands for a
  // field that holds nothing.
  std::optional<std::uint16_t> ordinal;
  std::u16string name;
  bool operator==(const NameOrOrdinal&) const = default;
};

// The first unit decides the form. 0xFFFF is followed by the ordinal, so the units FFFF 0082 give
// ordinal 0x82. Any other unit already belongs to the string, so the loop starts with it instead
// of reading a new one; a first unit of 0 leaves the name empty.
NameOrOrdinal read_name_or_ordinal(ByteReader& in) {
  auto first = in.read<char16_t>();
  if (first == 0xFFFF) return {in.read<std::uint16_t>(), {}};
  std::u16string name;
  for (char16_t unit = first; unit != 0; unit = in.read<char16_t>()) name.push_back(unit);
  return {std::nullopt, name};
}

NameOrOrdinal text(std::u16string_view name) { return {std::nullopt, std::u16string(name)}; }
NameOrOrdinal ordinal(std::uint16_t value) { return {value, {}}; }

// The fields in the order in which an extended template stores them. They are read one at a time
// and not copied as a block, because the class and title vary in length and the compiler may pad
// the struct.
struct DialogItem {
  std::uint32_t help_id, ex_style, style;
  std::int16_t x, y, cx, cy;
  std::uint32_t id;
  NameOrOrdinal window_class, title;
  std::uint16_t creation_data_size;
  bool operator==(const DialogItem&) const = default;
};

void PrintTo(const DialogItem& item, std::ostream* os) {
  *os << "{help " << item.help_id << ", ex " << hex_padded(item.ex_style, 8) << ", style "
      << hex_padded(item.style, 8) << ", " << item.x << "," << item.y << "," << item.cx << ","
      << item.cy << ", id " << hex_padded(item.id, 8) << ", class "
      << (item.window_class.ordinal ? hex_padded(*item.window_class.ordinal, 4)
                                    : text_from_system_units(item.window_class.name))
      << ", text \"" << text_from_system_units(item.title.name) << "\"" << (item.title.ordinal ? " (ordinal)" : "")
      << ", creation data " << item.creation_data_size << "}";
}

// Items start on 4-byte boundaries, so the padding is skipped before an item, not after it; that
// way the last item need not be followed by any. Only the size of the creation data is read, so
// the next item is found correctly only when that size is 0, as the test expects of each item.
DialogItem read_item(ByteReader& in) {
  in.align4();
  DialogItem item{};
  item.help_id = in.read<std::uint32_t>();
  item.ex_style = in.read<std::uint32_t>();
  item.style = in.read<std::uint32_t>();
  item.x = in.read<std::int16_t>();
  item.y = in.read<std::int16_t>();
  item.cx = in.read<std::int16_t>();
  item.cy = in.read<std::int16_t>();
  item.id = in.read<std::uint32_t>();
  item.window_class = read_name_or_ordinal(in);
  item.title = read_name_or_ordinal(in);
  item.creation_data_size = in.read<std::uint16_t>();
  return item;
}

class ProgramResources : public testing::Test {
 protected:
  // A fatal failure in SetUp keeps GoogleTest from running the test body, so the tests can use
  // module_ without checking it again.
  void SetUp() override { ASSERT_TRUE(module_) << "cannot load " << DROPSUM_EXE; }
  // Loaded anew for each test, as each gets its own fixture object. It outlives the test body, and
  // with it the spans that resource_bytes returns there.
  UniqueModule module_ = load_program_as_data();
};

TEST_F(ProgramResources, HoldsOnlyTheTemplateVersionAndManifest) {
  const std::vector<ResourceEntry> expected = {
      {"#5", "#102", ENGLISH_US},  // RT_DIALOG, the main window
      {"#16", "#1", ENGLISH_US},   // RT_VERSION
      {"#24", "#1", ENGLISH_US},   // RT_MANIFEST CREATEPROCESS_MANIFEST_RESOURCE_ID
  };
  // Compares the order and the count as well as the content, so one more resource, or the same one
  // in another language, fails here.
  EXPECT_EQ(all_resources(module_.get()), expected);
}

TEST_F(ProgramResources, DialogTemplateHoldsTheExactHeaderAndItems) {
  auto bytes = resource_bytes(module_.get(), RT_DIALOG, 102);
  ASSERT_FALSE(bytes.empty());
  ByteReader in(bytes);

  // Fields of 8, 16 and 32 bits are widened to one type, so that a single loop can compare and
  // print them all.
  struct Field {
    const char* name;
    std::uint32_t actual, expected;
  };
  constexpr std::uint32_t WINDOW_STYLE =
      WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_CENTER | DS_MODALFRAME | DS_SETFONT;
  // Pins the named flags to their number, so the expectation can be compared with a dump of the
  // template. DS_SETFONT matters to the parsing as well: it is the flag that says the font fields
  // follow the title.
  static_assert(WINDOW_STYLE == 0x80CA08C0);
  // The reads must happen in file order. Declarators in one declaration are initialised from left
  // to right, which guarantees that; as arguments of a single function call they could run in any
  // order.
  const std::uint32_t dlg_ver = in.read<std::uint16_t>(), signature = in.read<std::uint16_t>();
  const std::uint32_t help_id = in.read<std::uint32_t>(), ex_style = in.read<std::uint32_t>(),
                      style = in.read<std::uint32_t>();
  const std::uint32_t item_count = in.read<std::uint16_t>();
  const std::int16_t x = in.read<std::int16_t>(), y = in.read<std::int16_t>(),
                     cx = in.read<std::int16_t>(), cy = in.read<std::int16_t>();
  const NameOrOrdinal menu = read_name_or_ordinal(in), window_class = read_name_or_ordinal(in),
                      title = read_name_or_ordinal(in);
  // Present only in a template with a font. Weight is a 16-bit word, while italic and charset take
  // one byte each, so the typeface starts 6 bytes after the title's terminator.
  const std::uint32_t point_size = in.read<std::uint16_t>(), weight = in.read<std::uint16_t>(),
                      italic = in.read<std::uint8_t>(), charset = in.read<std::uint8_t>();
  const std::u16string typeface = in.read_sz();
  const Field header[] = {
      {"dlgVer", dlg_ver, 1},
      {"signature", signature, 0xFFFF},  // extended template
      {"helpID", help_id, 0},
      {"exStyle", ex_style, WS_EX_APPWINDOW | WS_EX_ACCEPTFILES},
      {"style", style, WINDOW_STYLE},
      {"cDlgItems", item_count, 6},
      {"x", static_cast<std::uint32_t>(x), 0},
      {"y", static_cast<std::uint32_t>(y), 0},
      {"cx", static_cast<std::uint32_t>(cx), 212},
      {"cy", static_cast<std::uint32_t>(cy), 140},
      {"pointsize", point_size, 9},
      {"weight", weight, FW_DONTCARE},
      {"italic", italic, 0},
      {"charset", charset, DEFAULT_CHARSET},
  };
  for (const auto& field : header) {
    EXPECT_EQ(hex_padded(field.actual, 8), hex_padded(field.expected, 8)) << field.name;
  }
  EXPECT_EQ(menu, text(u""));
  EXPECT_EQ(window_class, text(u""));
  EXPECT_EQ(title, text(u"Dropsum"));
  EXPECT_EQ(typeface, u"宋体");

  // The ordinals that dialog templates use for the predefined window classes, stored in place of a
  // class name.
  constexpr std::uint16_t STATIC_CLASS = 0x0082, EDIT_CLASS = 0x0081;
  constexpr std::uint32_t CENTRED_LABEL = WS_CHILD | WS_VISIBLE | WS_GROUP | SS_CENTER;
  constexpr std::uint32_t LABEL = WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT;
  constexpr std::uint32_t BOX =
      WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_READONLY | ES_AUTOHSCROLL | ES_LEFT;
  static_assert(CENTRED_LABEL == 0x50020001 && LABEL == 0x50020000 && BOX == 0x50810880);
  // The 32-bit form of -1, the usual id of a control that the program never looks up.
  constexpr std::uint32_t NO_ID = 0xFFFFFFFF;
  // In template order, which is also the tab order. Positions and sizes are in dialog units: each
  // control runs from x 10 to 202 in a dialog 212 wide, which leaves 10 on both sides.
  const DialogItem items[] = {
      {0, 0, CENTRED_LABEL, 10, 14, 192, 9, NO_ID, ordinal(STATIC_CLASS), text(u"Drag a file into this window"), 0},
      {0, 0, CENTRED_LABEL, 10, 26, 192, 9, NO_ID, ordinal(STATIC_CLASS), text(u"请把文件拖到这个窗口"), 0},
      {0, 0, LABEL, 10, 50, 192, 8, NO_ID, ordinal(STATIC_CLASS), text(u"File / 文件"), 0},
      {0, 0, BOX, 10, 60, 192, 13, 1001, ordinal(EDIT_CLASS), text(u""), 0},  // IDC_FILE
      {0, 0, LABEL, 10, 84, 192, 8, NO_ID, ordinal(STATIC_CLASS), text(u"MD5"), 0},
      {0, 0, BOX, 10, 94, 192, 13, 1002, ordinal(EDIT_CLASS), text(u""), 0},  // IDC_DIGEST
  };
  // Each call moves the reader on by one item, so a wrong string length or extra data in one item
  // usually shows as mismatches in the items after it too. The first one reported is the one to
  // look at.
  for (std::size_t i = 0; i < std::size(items); ++i) {
    EXPECT_EQ(read_item(in), items[i]) << "item " << i + 1;
  }
  // Checked along with at_end, because running out of data also leaves the reader at the end.
  EXPECT_FALSE(in.overrun);
  EXPECT_TRUE(in.at_end()) << "bytes after the last item, at " << in.offset() << " of " << bytes.size();
}

// One node of a version block: wLength, wValueLength, wType, key, value,
// children, each part aligned on 4 bytes.
struct VersionNode {
  std::u16string key;
  std::uint16_t type = 0;  // 1: text value, length in units; 0: binary, in bytes
  // A view into the bytes given to read_version_node, so the tree must not outlive the loaded
  // module.
  std::span<const std::byte> value;
  std::vector<VersionNode> children;
};

// Parses the node at the start of bytes and recurses into its children. Offsets are counted from
// the node's own start; that agrees with the block's alignment because children begin at multiples
// of 4 within their parent. overrun is only ever set, never cleared, so one check after the
// outermost call covers the whole tree.
VersionNode read_version_node(std::span<const std::byte> bytes, bool& overrun) {
  ByteReader in(bytes);
  const std::uint16_t length = in.read<std::uint16_t>();
  const std::uint16_t value_length = in.read<std::uint16_t>();
  VersionNode node;
  node.type = in.read<std::uint16_t>();
  node.key = in.read_sz();
  in.align4();
  // A text value's length counts 16-bit units: "Dropsum" with its NUL is 8 units, so 16 bytes. A
  // binary value's length is already in bytes.
  const std::size_t value_bytes = node.type == 1 ? value_length * std::size_t{2} : value_length;
  // The node's own length has to fit the span, and the value has to fit the node, before subspan
  // is called, as subspan checks nothing itself. A node refused here comes back without value or
  // children.
  if (length > bytes.size() || in.offset() + value_bytes > length) {
    overrun = true;
    return node;
  }
  node.value = bytes.subspan(in.offset(), value_bytes);
  std::size_t at = (in.offset() + value_bytes + 3) & ~std::size_t{3};
  // A child needs at least its three 16-bit header words, 6 bytes. Fewer bytes than that at the
  // end are padding.
  while (at + 6 <= length) {
    auto rest = bytes.subspan(at, length - at);
    std::uint16_t child_length = 0;
    std::memcpy(&child_length, rest.data(), sizeof child_length);
    // A length of 0 would leave at where it is and loop for ever; one larger than the rest would
    // make first() reach beyond the node.
    if (child_length == 0 || child_length > rest.size()) {
      overrun = true;
      break;
    }
    // The child sees only its own bytes, so a wrong length inside it cannot make it read into its
    // sibling.
    node.children.push_back(read_version_node(rest.first(child_length), overrun));
    at = (at + child_length + 3) & ~std::size_t{3};
  }
  // Adds the case where the header or the key itself ran off the end, which the reader notes in
  // its own flag.
  overrun = overrun || in.overrun;
  return node;
}

// A text value without the terminating NULs.
std::u16string value_text(const VersionNode& node) {
  // Sized in whole units, so an odd last byte is left out. The copy avoids reading 16-bit units
  // through a byte pointer.
  std::u16string units(node.value.size() / 2, u'\0');
  std::memcpy(units.data(), node.value.data(), units.size() * 2);
  while (!units.empty() && units.back() == u'\0') units.pop_back();
  return units;
}

std::vector<std::u16string> child_keys(const VersionNode& node) {
  std::vector<std::u16string> keys;
  for (const auto& child : node.children) keys.push_back(child.key);
  return keys;
}

TEST_F(ProgramResources, VersionBlockHoldsFixedInfoStringsAndTranslation) {
  auto bytes = resource_bytes(module_.get(), RT_VERSION, 1);
  ASSERT_FALSE(bytes.empty());
  bool overrun = false;
  const VersionNode root = read_version_node(bytes, overrun);
  ASSERT_FALSE(overrun);
  EXPECT_EQ(root.key, u"VS_VERSION_INFO");
  // Has to be fatal: the memcpy below takes exactly this many bytes from the value.
  ASSERT_EQ(root.value.size(), sizeof(VS_FIXEDFILEINFO));

  VS_FIXEDFILEINFO info;
  std::memcpy(&info, root.value.data(), sizeof info);
  struct Field {
    const char* name;
    DWORD actual, expected;
  };
  const Field fixed[] = {
      {"dwSignature", info.dwSignature, 0xFEEF04BD},
      {"dwStrucVersion", info.dwStrucVersion, 0x00010000},
      {"dwFileVersionMS", info.dwFileVersionMS, VERSION_MS},
      {"dwFileVersionLS", info.dwFileVersionLS, VERSION_LS},
      {"dwProductVersionMS", info.dwProductVersionMS, VERSION_MS},
      {"dwProductVersionLS", info.dwProductVersionLS, VERSION_LS},
      {"dwFileFlagsMask", info.dwFileFlagsMask, VS_FFI_FILEFLAGSMASK},
      {"dwFileFlags", info.dwFileFlags, 0},
      {"dwFileOS", info.dwFileOS, VOS_NT_WINDOWS32},
      {"dwFileType", info.dwFileType, VFT_APP},
      {"dwFileSubtype", info.dwFileSubtype, 0},
      {"dwFileDateMS", info.dwFileDateMS, 0},
      {"dwFileDateLS", info.dwFileDateLS, 0},
  };
  for (const auto& field : fixed) {
    EXPECT_EQ(hex_padded(field.actual, 8), hex_padded(field.expected, 8)) << field.name;
  }

  // Fatal, because children[0] and children[1] are used below; the check fixes their number and
  // order at once. The same holds for the key checks further down.
  ASSERT_EQ(child_keys(root), (std::vector<std::u16string>{u"StringFileInfo", u"VarFileInfo"}));
  const VersionNode& strings = root.children[0];
  // The key is language and code page in hex, 0000 and 04b0, and has to agree with the Translation
  // value checked at the end: 0x0000 and 0x04B0.
  ASSERT_EQ(child_keys(strings), std::vector<std::u16string>{u"000004b0"});
  std::vector<std::pair<std::u16string, std::u16string>> entries;
  for (const auto& entry : strings.children[0].children) {
    EXPECT_EQ(entry.type, 1) << text_from_system_units(entry.key);
    entries.emplace_back(entry.key, value_text(entry));
  }
  const std::vector<std::pair<std::u16string, std::u16string>> expected_entries = {
      {u"FileDescription", u"Dropsum"},
      {u"FileVersion", u"" DROPSUM_VERSION},
      {u"OriginalFilename", u"dropsum.exe"},
      {u"ProductName", u"Dropsum"},
      {u"ProductVersion", u"" DROPSUM_VERSION},
  };
  EXPECT_EQ(entries, expected_entries);

  const VersionNode& vars = root.children[1];
  ASSERT_EQ(child_keys(vars), std::vector<std::u16string>{u"Translation"});
  // One pair of 16-bit words, language first and then code page. The size check makes both copies
  // stay inside the value and rules out a second pair.
  const auto& translation = vars.children[0].value;
  ASSERT_EQ(translation.size(), 4u);
  std::uint16_t language = 0, code_page = 0;
  std::memcpy(&language, translation.data(), 2);
  std::memcpy(&code_page, translation.data() + 2, 2);
  EXPECT_EQ(language, 0x0000);
  EXPECT_EQ(code_page, 0x04B0);
}

// Just enough XML for the manifest: declaration, elements, attributes,
// character data and comments; anything else is an error.
struct XmlElement {
  std::string name;
  // Sorted by key, so the order of attributes in the manifest makes no difference to the
  // comparison, whereas the order of children does.
  std::map<std::string, std::string> attributes;
  std::vector<XmlElement> children;
  std::string text{};  // character data, white space between tags dropped
  bool operator==(const XmlElement&) const = default;
};

void PrintTo(const XmlElement& e, std::ostream* os) {
  *os << "<" << e.name;
  for (const auto& [key, value] : e.attributes) *os << " " << key << "=\"" << value << "\"";
  *os << ">" << e.text;
  for (const auto& child : e.children) PrintTo(child, os);
  *os << "</" << e.name << ">";
}

struct XmlDocument {
  std::map<std::string, std::string> declaration;
  XmlElement root;
};

// A recursive-descent parser with one cursor, at_. The functions that return bool leave the cursor
// after what they accepted, and the first failure ends the parse. It holds a view of the text,
// which must stay alive until document() returns; the resulting tree owns its strings. One object
// parses one document.
class XmlParser {
 public:
  explicit XmlParser(std::string_view text) : text_(text) {}

  std::expected<XmlDocument, std::string> document() {
    XmlDocument doc;
    // The declaration has to be the very first bytes: a byte order mark or white space before it
    // is an error.
    if (!skip("<?xml")) return std::unexpected("no XML declaration at the start");
    if (!attributes(doc.declaration) || !skip("?>")) return std::unexpected(error_);
    skip_misc();
    if (!element(doc.root)) return std::unexpected(error_);
    skip_misc();
    if (at_ < text_.size()) return std::unexpected("content after the root element");
    return doc;
  }

 private:
  // Fills e from its start tag to its end tag and calls itself for each child. Nesting depth is
  // therefore call depth, which suits a small manifest.
  bool element(XmlElement& e) {
    if (!skip("<")) return fail("expected an element");
    e.name = name();
    // When attributes() fails it has already stored its more exact message, and fail() keeps that
    // one.
    if (e.name.empty() || !attributes(e.attributes)) return fail("bad start tag " + e.name);
    if (skip("/>")) return true;
    if (!skip(">")) return fail("unterminated start tag " + e.name);
    // Each round first drops white space and comments, then looks for the end tag, then takes
    // either a run of text or one child. Text thus loses its leading white space but keeps what
    // stands before the next tag.
    for (skip_misc(); !skip("</"); skip_misc()) {
      // At the end of the input this is false, so control goes on to element(), which finds no "<"
      // and fails. That is what ends the loop for an element that is never closed.
      if (at_ < text_.size() && text_[at_] != '<') {
        auto end = text_.find('<', at_);
        if (end == std::string_view::npos) return fail("unterminated element " + e.name);
        e.text += text_.substr(at_, end - at_);
        at_ = end;
      } else if (!element(e.children.emplace_back())) {
        return false;
      }
    }
    if (name() != e.name) return fail("mismatched end tag for " + e.name);
    skip_space();
    return skip(">") || fail("unterminated end tag " + e.name);
  }

  // Reads name="value" pairs until no name follows, and leaves the cursor on whatever ended them,
  // so the caller decides between ">", "/>" and "?>". Only double quotes are accepted, and values
  // are kept as written, without decoding entities.
  bool attributes(std::map<std::string, std::string>& into) {
    for (;;) {
      skip_space();
      std::string key = name();
      if (key.empty()) return true;
      skip_space();
      if (!skip("=")) return fail("no value for " + key);
      skip_space();
      if (!skip("\"")) return fail("unquoted value for " + key);
      auto end = text_.find('"', at_);
      if (end == std::string_view::npos) return fail("unterminated value for " + key);
      // emplace does not overwrite an existing key; its false result is how a repeated attribute
      // is noticed.
      if (!into.emplace(key, std::string(text_.substr(at_, end - at_))).second) {
        return fail("duplicate attribute " + key);
      }
      at_ = end + 1;
    }
  }

  // Returns an empty string, with the cursor unmoved, when no name starts here; callers use that
  // as their end or error signal. The cast is needed because isalnum is undefined for negative
  // char values.
  std::string name() {
    auto start = at_;
    while (at_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[at_])) ||
                                  std::string_view("_:-.").find(text_[at_]) != std::string_view::npos)) {
      ++at_;
    }
    return std::string(text_.substr(start, at_ - start));
  }

  // White space and comments: the only things allowed between tags here.
  void skip_misc() {
    for (skip_space(); skip("<!--"); skip_space()) {
      auto end = text_.find("-->", at_);
      // Moves past the three characters of the closing mark. A comment that is never closed takes
      // the rest of the text, so an element still open at that point fails.
      at_ = end == std::string_view::npos ? text_.size() : end + 3;
    }
  }
  void skip_space() {
    while (at_ < text_.size() && std::string_view(" \t\r\n").find(text_[at_]) != std::string_view::npos) ++at_;
  }
  // Moves only on a match; otherwise the cursor stays, so callers can try one token after another.
  // at_ never exceeds the text's size, which substr requires.
  bool skip(std::string_view token) {
    if (!text_.substr(at_).starts_with(token)) return false;
    at_ += token.size();
    return true;
  }
  // Keeps the first message, which comes from the innermost and most exact place, as the callers
  // on the way out report failures of their own. Returns false so that a caller can fail and
  // return in one statement.
  bool fail(std::string message) {
    if (error_.empty()) error_ = message + " at byte " + std::to_string(at_);
    return false;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::string error_;
};

TEST_F(ProgramResources, ManifestIsTheExpectedXmlTree) {
  auto bytes = resource_bytes(module_.get(), RT_MANIFEST, 1);
  ASSERT_FALSE(bytes.empty());
  const std::string_view manifest(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto doc = XmlParser(manifest).document();
  ASSERT_TRUE(doc.has_value()) << doc.error();

  const std::map<std::string, std::string> declaration = {
      {"version", "1.0"}, {"encoding", "UTF-8"}, {"standalone", "yes"}};
  EXPECT_EQ(doc->declaration, declaration);
  // The whole tree: nothing more (no dpiAware, no longPathAware), nothing less.
  const XmlElement expected = {
      "assembly",
      {{"xmlns", "urn:schemas-microsoft-com:asm.v1"}, {"manifestVersion", "1.0"}},
      {
          {"dependency", {}, {{"dependentAssembly", {}, {{"assemblyIdentity",
                                                          {{"type", "win32"},
                                                           {"name", "Microsoft.Windows.Common-Controls"},
                                                           {"version", "6.0.0.0"},
                                                           {"processorArchitecture", "*"},
                                                           {"publicKeyToken", "6595b64144ccf1df"},
                                                           {"language", "*"}},
                                                          {}}}}}},
          {"trustInfo",
           {{"xmlns", "urn:schemas-microsoft-com:asm.v3"}},
           {{"security", {}, {{"requestedPrivileges", {}, {{"requestedExecutionLevel",
                                                             {{"level", "asInvoker"}, {"uiAccess", "false"}},
                                                             {}}}}}}}},
          {"compatibility",
           {{"xmlns", "urn:schemas-microsoft-com:compatibility.v1"}},
           {{"application", {}, {{"supportedOS", {{"Id", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}}, {}}}}}},
      },
  };
  EXPECT_EQ(doc->root, expected);
}

struct ImportedDll {
  std::string name;
  std::vector<std::string> functions;
};

// The program file as the loader sees it: headers, sections, and data found
// by relative virtual address.
class PeImage {
 public:
  // The stream iterators take every byte, white space included. A file that cannot be opened
  // leaves bytes_ empty, and nt_headers() then returns nothing, which the tests report.
  explicit PeImage(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

  std::size_t size() const { return bytes_.size(); }

  bool contains(std::string_view text) const {
    return std::search(bytes_.begin(), bytes_.end(), text.begin(), text.end()) != bytes_.end();
  }

  template <typename T>
  std::optional<T> at(std::size_t offset) const {
    // Written as a subtraction because offset + sizeof(T) could wrap round for a huge offset taken
    // from the file; the first comparison keeps the subtraction from doing so.
    if (offset > bytes_.size() || bytes_.size() - offset < sizeof(T)) return std::nullopt;
    T value;
    std::memcpy(&value, bytes_.data() + offset, sizeof value);
    return value;
  }

  std::optional<IMAGE_NT_HEADERS64> nt_headers() const {
    const auto dos = at<IMAGE_DOS_HEADER>(0);
    if (!dos || dos->e_magic != IMAGE_DOS_SIGNATURE) return std::nullopt;
    // A negative e_lfanew turns into a huge offset here, which at() refuses. The 64-bit header
    // layout is assumed and the PE signature is not compared; IsAnX64GuiImage checks signature,
    // machine and magic.
    return at<IMAGE_NT_HEADERS64>(static_cast<std::size_t>(dos->e_lfanew));
  }

  std::optional<std::size_t> offset_of_rva(DWORD rva) const {
    const auto dos = at<IMAGE_DOS_HEADER>(0);
    const auto nt = nt_headers();
    if (!dos || !nt) return std::nullopt;
    // The section table follows the optional header, whose size the file states itself. With
    // e_lfanew 0x80 and an optional header of 0xF0 bytes it starts at 0x80 + 0x18 + 0xF0 = 0x188.
    const std::size_t first_section = static_cast<std::size_t>(dos->e_lfanew) +
                                      offsetof(IMAGE_NT_HEADERS64, OptionalHeader) +
                                      nt->FileHeader.SizeOfOptionalHeader;
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
      const auto section = at<IMAGE_SECTION_HEADER>(first_section + i * sizeof(IMAGE_SECTION_HEADER));
      if (!section) return std::nullopt;
      // The lower bound is tested first so that the unsigned subtraction cannot wrap.
      // SizeOfRawData is the limit because only those bytes are in the file. RVA 0x2010, in a
      // section at 0x2000 with raw data at 0x600, gives offset 0x610.
      if (rva >= section->VirtualAddress && rva - section->VirtualAddress < section->SizeOfRawData) {
        return section->PointerToRawData + (rva - section->VirtualAddress);
      }
    }
    return std::nullopt;
  }

  std::optional<std::string> string_at_rva(DWORD rva) const {
    const auto offset = offset_of_rva(rva);
    if (!offset) return std::nullopt;
    const auto end = std::find(bytes_.begin() + static_cast<std::ptrdiff_t>(*offset), bytes_.end(), '\0');
    if (end == bytes_.end()) return std::nullopt;
    return std::string(bytes_.begin() + static_cast<std::ptrdiff_t>(*offset), end);
  }

  // The import directory in file order: each DLL's name, lower-cased, and
  // the functions taken from it by name ("#N" for one taken by ordinal).
  std::optional<std::vector<ImportedDll>> imports() const {
    const auto nt = nt_headers();
    if (!nt) return std::nullopt;
    const auto& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    auto offset = offset_of_rva(directory.VirtualAddress);
    if (!offset) return std::nullopt;
    std::vector<ImportedDll> dlls;
    // Descriptors lie one after another until one whose Name is 0. Running off the file before
    // that gives no result rather than a partial list.
    for (;; *offset += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
      const auto entry = at<IMAGE_IMPORT_DESCRIPTOR>(*offset);
      if (!entry) return std::nullopt;
      if (entry->Name == 0) return dlls;
      auto name = string_at_rva(entry->Name);
      // The lookup table, or the address table where a linker left it out.
      auto functions =
          imported_functions(entry->OriginalFirstThunk != 0 ? entry->OriginalFirstThunk : entry->FirstThunk);
      if (!name || !functions) return std::nullopt;
      // DLL names are matched without regard to case on Windows, and linkers differ in how they
      // write them; the tests compare with lower-case names.
      std::ranges::transform(*name, name->begin(), [](unsigned char c) { return std::tolower(c); });
      dlls.push_back({*name, *functions});
    }
  }

 private:
  // One DLL's lookup table: 64-bit entries up to a zero one, each an
  // ordinal or the address of a hint and a name.
  std::optional<std::vector<std::string>> imported_functions(DWORD lookup_table) const {
    auto offset = offset_of_rva(lookup_table);
    if (!offset) return std::nullopt;
    std::vector<std::string> functions;
    for (;; *offset += sizeof(IMAGE_THUNK_DATA64)) {
      const auto thunk = at<IMAGE_THUNK_DATA64>(*offset);
      if (!thunk) return std::nullopt;
      const ULONGLONG value = thunk->u1.AddressOfData;
      if (value == 0) return functions;
      // The top bit marks an import by ordinal, with the number in the low 16 bits. It has to be
      // tested first, since such a value is not an address.
      if (IMAGE_SNAP_BY_ORDINAL64(value)) {
        functions.push_back(std::string("#").append(std::to_string(IMAGE_ORDINAL64(value))));
        continue;
      }
      // The address points to a 2-byte hint with the name behind it: an entry of 0x3050 has its
      // name at 0x3052.
      auto name = string_at_rva(static_cast<DWORD>(value) + offsetof(IMAGE_IMPORT_BY_NAME, Name));
      if (!name) return std::nullopt;
      functions.push_back(*name);
    }
  }

  std::vector<char> bytes_;
};

TEST(ProgramImage, IsAnX64GuiImage) {
  const PeImage image{PROGRAM};
  const auto nt = image.nt_headers();
  ASSERT_TRUE(nt) << "no PE headers in " << DROPSUM_EXE;
  EXPECT_EQ(nt->Signature, IMAGE_NT_SIGNATURE);
  EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
  EXPECT_EQ(nt->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
  EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

// One file that runs on a plain Windows: small, without symbols, and needing
// no DLL that Windows does not bring (no C++ runtime or threads DLL).
TEST(ProgramImage, ShipsStrippedSmallAndSelfContained) {
  const PeImage image{PROGRAM};
  const auto nt = image.nt_headers();
  ASSERT_TRUE(nt) << "no PE headers in " << DROPSUM_EXE;
  EXPECT_LE(image.size(), 512u * 1024u);
  EXPECT_EQ(nt->FileHeader.PointerToSymbolTable, 0u) << "not stripped";
  EXPECT_EQ(nt->FileHeader.NumberOfSymbols, 0u) << "not stripped";

  const auto imports = image.imports();
  ASSERT_TRUE(imports) << "unreadable import directory";
  std::vector<std::string> dlls;
  for (const auto& dll : *imports) dlls.push_back(dll.name);
  // Keeps the loop below from passing on an empty list, and shows that the import directory was
  // really read.
  EXPECT_THAT(dlls, testing::Contains("kernel32.dll"));
  static const std::vector<std::string> WINDOWS_DLLS = {"advapi32.dll", "comctl32.dll", "kernel32.dll",
                                                       "msvcrt.dll",   "ntdll.dll",    "shell32.dll",
                                                       "user32.dll"};
  for (const auto& dll : dlls) EXPECT_THAT(WINDOWS_DLLS, testing::Contains(dll)) << dll << " is not Windows' own";
}

// The loader may place the image anywhere in the 64-bit address space
// (ASLR with high entropy), which needs the relocations kept, and maps no
// data page executable (DEP). A link flag that drops any of these fails here.
TEST(ProgramImage, KeepsAslrWithHighEntropyAndNx) {
  const PeImage image{PROGRAM};
  const auto nt = image.nt_headers();
  ASSERT_TRUE(nt) << "no PE headers in " << DROPSUM_EXE;
  struct Flag {
    const char* name;
    WORD bit;
  };
  const Flag required[] = {
      {"DYNAMIC_BASE", IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE},
      {"HIGH_ENTROPY_VA", IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA},
      {"NX_COMPAT", IMAGE_DLLCHARACTERISTICS_NX_COMPAT},
  };
  const WORD characteristics = nt->OptionalHeader.DllCharacteristics;
  for (const auto& flag : required) {
    EXPECT_NE(characteristics & flag.bit, 0) << flag.name << " missing from DllCharacteristics "
                                             << hex_padded(characteristics, 4);
  }
  // Checked from both sides: the flag must not say the relocations were removed, and the directory
  // must hold some.
  EXPECT_EQ(nt->FileHeader.Characteristics & IMAGE_FILE_RELOCS_STRIPPED, 0) << "relocations stripped";
  EXPECT_GT(nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC].Size, 0u)
      << "no base relocations: the loader cannot move the image";
}

// Functions with a local array or an address-taken local check a stack
// cookie on return (-fstack-protector-strong). The stripped image names none
// of them, but shows the program's own cookie code: its seed, RtlGenRandom
// (advapi32's SystemFunction036), is imported only by the seeding, which is
// in the image only while the C start's table of initializers, run before
// any constructor, names it; no crypto provider's call (CryptGenRandom, as
// libssp seeds); each failure call a fail-fast with its own code
// (mov ecx, code; int 0x29); and nothing of libssp's cookie code, whose
// report ends in an ordinary exception. The stack protector's test shows
// the order and the failures in a running child built the same way.
TEST(ProgramImage, SeedsAndChecksStackCookies) {
  const PeImage image{PROGRAM};
  const auto imports = image.imports();
  ASSERT_TRUE(imports) << "unreadable import directory";
  const auto advapi32 = std::ranges::find(*imports, std::string("advapi32.dll"), &ImportedDll::name);
  // Fatal, because the iterator is dereferenced right after.
  ASSERT_TRUE(advapi32 != imports->end()) << "no advapi32.dll import: nothing seeds a cookie";
  EXPECT_THAT(advapi32->functions, testing::Contains("SystemFunction036")) << "nothing seeds a cookie";
  for (const char* provider_call : {"CryptAcquireContextA", "CryptAcquireContextW", "CryptGenRandom"}) {
    EXPECT_THAT(advapi32->functions, testing::Not(testing::Contains(provider_call)));
  }
  struct FailFast {
    const char* call;
    std::uint8_t code;
  };
  for (const FailFast fail : {FailFast{"__stack_chk_fail", FAST_FAIL_STACK_COOKIE_CHECK_FAILURE},
                              FailFast{"__chk_fail", FAST_FAIL_RANGE_CHECK_FAILURE}}) {
    // B9 loads a 32-bit constant into ecx, low byte first, and CD 29 is the interrupt. Code 2
    // gives B9 02 00 00 00 CD 29. A code above 255 would not fit this pattern.
    const char mov_ecx_code_int_29[] = {'\xB9', static_cast<char>(fail.code), 0, 0, 0, '\xCD', '\x29'};
    // The length is passed explicitly, because the pattern contains zero bytes and a view built
    // from the pointer alone would stop at the first.
    EXPECT_TRUE(image.contains(std::string_view(mov_ecx_code_int_29, sizeof mov_ecx_code_int_29)))
        << "no fail-fast " << int{fail.code} << " for " << fail.call;
  }
  EXPECT_FALSE(image.contains("*** stack smashing detected ***")) << "libssp's failure call is linked";
}

// The README gives the program's size once, as "about N KB" (in "Getting
// it"): within a tenth of N thousand bytes. That is the shipped program's
// size, GCC's build; clang's is smaller.
TEST(ProgramImage, IsAboutTheSizeTheReadmeGives) {
#ifdef __clang__
  GTEST_SKIP() << "the README gives the size of GCC's build, the shipped one";
#endif
  std::ifstream readme(build_path(DROPSUM_SOURCE_DIR "/README.md"));
  const std::string text{std::istreambuf_iterator<char>(readme), std::istreambuf_iterator<char>()};
  // Accepts the name with its closing backquote, then "(about N KB" or "is about N KB". The white
  // space may include a line break, so rewrapping the README does no harm. Group 1 is the wording
  // and group 2 the number.
  const std::regex stated(R"(dropsum\.exe`\s+(\(|is\s+)about\s+([0-9]+)\s+KB)");
  const std::size_t size = PeImage{PROGRAM}.size();
  int statements = 0;
  for (std::sregex_iterator match(text.begin(), text.end(), stated), end; match != end; ++match, ++statements) {
    const std::size_t bytes = std::stoul((*match)[2]) * 1000;
    // For a stated 300 KB the program may have from 270,000 to 330,000 bytes.
    EXPECT_LE(size, bytes + bytes / 10) << match->str() << ": the program is " << size << " bytes";
    EXPECT_GE(size, bytes - bytes / 10) << match->str() << ": the program is " << size << " bytes";
  }
  // Also fails when the README cannot be opened or its wording changes: the loop then runs zero
  // times and checks nothing.
  EXPECT_EQ(statements, 1) << "README.md's statement of the size of dropsum.exe not found once";
}

// Nothing in the image depends on when or in which folder it was built, so
// two clean builds of one commit are the same bytes (README: checking a copy).
TEST(ProgramImage, RecordsNoLinkTimeNorBuildFolder) {
  const PeImage image{PROGRAM};
  const auto nt = image.nt_headers();
  ASSERT_TRUE(nt) << "no PE headers in " << DROPSUM_EXE;
  EXPECT_EQ(nt->FileHeader.TimeDateStamp, 0u) << "the link time is in the header";
  EXPECT_EQ(nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DEBUG].Size, 0u)
      << "a debug directory (its own time stamp and build id)";
  // The header's checksum is the file's own, so it follows from the rest.
  DWORD in_header = 0;
  DWORD computed = 0;
  // Fatal, as the two sums mean nothing unless the file could be opened and mapped.
  ASSERT_EQ(MapFileAndCheckSumW(PROGRAM, &in_header, &computed), static_cast<DWORD>(CHECKSUM_SUCCESS));
  EXPECT_EQ(in_header, computed);
  // As the build saw them, without the drive letter Wine adds.
  for (const std::string_view folder : {std::string_view(DROPSUM_SOURCE_DIR), std::string_view(DROPSUM_BINARY_DIR)}) {
    // Drops the first two characters, the drive letter and its colon, so both paths must begin
    // with them.
    EXPECT_FALSE(image.contains(folder.substr(2))) << "the image names " << folder.substr(2);
  }
}

}  // namespace
}  // namespace dropsum
