// The drop handler through the recording window layer: what it writes, in
// which order against the counter, which worker it starts, and that every
// way out releases the drop and changes nothing else on failure.
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drop_intake.hpp"
#include "md5file/md5file.hpp"
#include "openssl_md5.hpp"
#include "recording_window_layer.hpp"
#include "stack_size.hpp"
#include "text.hpp"

namespace dropsum {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t FIRST_VALUE = 41;
constexpr std::uint64_t STACK_SIZE = 3 * 1024 * 1024;  // not the default, so it is seen to pass through

// Set before any test runs, since the reservation is read at the first worker.
class StackSizeVariable : public testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(setenv(STACK_SIZE_VARIABLE, std::to_string(STACK_SIZE).c_str(), 1), 0); }
};
[[maybe_unused]] testing::Environment* const stack_size_variable =
    testing::AddGlobalTestEnvironment(new StackSizeVariable);


// A directory of this test's own, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir()
      : path_(fs::temp_directory_path() /
              ("dropsum-drops-" + std::to_string(::getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name())) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  [[nodiscard]] std::string path() const { return path_.string(); }

  // Writes bytes at full_path (inside this directory), making its folders.
  static void write(const std::string& full_path, std::string_view bytes) {
    fs::create_directories(fs::path(full_path).parent_path());
    std::ofstream(full_path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  // A path of exactly units ASCII characters, with folders of 100 'd'.
  [[nodiscard]] std::string path_of_length(std::size_t units) const {
    std::string folders = path();
    while (units - folders.size() > 120) folders += "/" + std::string(100, 'd');
    const std::size_t leaf = units - folders.size() - 1;
    return folders + "/" + std::string(leaf - 4, 'f') + ".bin";
  }

 private:
  fs::path path_;
};

std::string leaf_of(const std::string& path) { return fs::path(path).filename().string(); }

void expect_no_reference_left(const AppWindow& app) {
  EXPECT_EQ(app.window.use_count(), 1);
  EXPECT_EQ(app.file_box.use_count(), 1);
  EXPECT_EQ(app.digest_box.use_count(), 1);
  EXPECT_EQ(app.drop_generation.use_count(), 1);
}

TEST(DropIntake, AcceptedDropNamesTheFirstFileCountsItAfterBothBoxesAndDigestsIt) {
  ScratchDir scratch;
  struct Case {
    const char* name;
    DropQuery count;
    std::u16string units;
    std::string shown_name;
    std::string digest_text;  // what the worker's result puts into the digest box
  };
  std::vector<Case> cases;
  const auto add_file = [&](const char* name, DropQuery count, const std::string& path, std::string_view bytes) {
    ScratchDir::write(path, bytes);
    cases.push_back({name, count, utf8_to_utf16(path), leaf_of(path), openssl_md5_hex(bytes)});
  };
  add_file("one file", {1, 0}, scratch.path() + "/report.pdf", "abc");
  add_file("a stale last error beside a count", {1, 5}, scratch.path() + "/stale.txt", "stale");
  add_file("three files: only the first is used", {3, 0}, scratch.path() + "/first.bin", "first of three");
  add_file("surrogate pair in the name", {1, 0}, scratch.path() + "/数据-\U0001F600.txt", "pair");
  add_file("exactly 260 units", {1, 0}, scratch.path_of_length(260), "two hundred sixty");
  add_file("300 units, past MAX_PATH", {1, 0}, scratch.path_of_length(300), "three hundred");
  ASSERT_EQ(cases[4].units.size(), 260u);
  ASSERT_EQ(cases[5].units.size(), 300u);

  // An unpaired surrogate: the name box shows the fixed text, and the job
  // still opens the file whose name holds exactly the dropped units (here
  // their WTF-8 bytes), not the one with U+FFFD in their place.
  const auto add_lone = [&](const char* name, const std::u16string& leaf, std::string_view bytes) {
    std::u16string replaced = leaf;
    for (char16_t& unit : replaced)
      if (unit >= 0xD800 && unit <= 0xDFFF) unit = 0xFFFD;
    const std::u16string units = utf8_to_utf16(scratch.path() + "/") + leaf;
    ScratchDir::write(utf16_to_wtf8(units), bytes);
    ScratchDir::write(scratch.path() + "/" + utf16_to_utf8(replaced).value(), "the replaced name");
    cases.push_back({name, {1, 0}, units, std::string(LONE_SURROGATE_TEXT), openssl_md5_hex(bytes)});
  };
  add_lone("lone high surrogate", {u'b', 0xD800, u'd'}, "lone high");
  add_lone("lone low surrogate", {0xDC00, u'x'}, "lone low");
  add_lone("high surrogate at the end", {u'e', u'n', u'd', 0xDBFF}, "high at the end");

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AppWindow app = make_app_window(FIRST_VALUE);
    RecordingWindowLayer layer;
    layer.watch_counter(*app.drop_generation);
    FakeDrop drop(c.count.result, c.units);
    drop.count_answer = c.count;

    EXPECT_TRUE(on_drop_files(app, drop, layer).has_value());

    // Both boxes show the drop while the counter still holds the old value.
    const std::vector<BoxWrite> intake{{IDC_FILE, c.shown_name, FIRST_VALUE},
                                       {IDC_DIGEST, std::string(COMPUTING_TEXT), FIRST_VALUE}};
    EXPECT_EQ(layer.writes(), intake);
    EXPECT_EQ(*app.drop_generation, FIRST_VALUE + 1);
    ASSERT_EQ(layer.starts().size(), 1u);
    EXPECT_EQ(layer.starts()[0].counter_seen, FIRST_VALUE + 1);  // counted before the worker exists
    EXPECT_EQ(layer.starts()[0].stack_size, STACK_SIZE);
    EXPECT_EQ(drop.calls, (std::vector<std::string>{"count", "length", "path", "finish"}));

    EXPECT_TRUE(layer.settle().empty());
    std::vector<BoxWrite> all = intake;
    all.push_back({IDC_DIGEST, c.digest_text, FIRST_VALUE + 1});
    EXPECT_EQ(layer.writes(), all);
    expect_no_reference_left(app);
  }
}

TEST(DropIntake, RefusedDropChangesNothingAndStillReleasesTheDrop) {
  const std::string path = "/nowhere/never-read.txt";
  struct Case {
    const char* name;
    DropQuery count;
    std::optional<DropQuery> length;
    std::optional<DropQuery> path;
    std::size_t failing_box_call;  // 0: none
    std::optional<std::uint32_t> error;
    std::vector<BoxWrite> writes;
    std::vector<std::string> calls;
  };
  const std::vector<std::string> all_queries{"count", "length", "path", "finish"};
  const Case cases[] = {
      {"count 0 with an error", {0, 5}, {}, {}, 0, 5, {}, {"count", "finish"}},
      {"count 0 without error: nothing to do", {0, 0}, {}, {}, 0, std::nullopt, {}, {"count", "finish"}},
      {"length query fails", {1, 0}, DropQuery{0, 87}, {}, 0, 87, {}, {"count", "length", "finish"}},
      {"length query fails with code 0", {1, 0}, DropQuery{0, 0}, {}, 0, 0, {}, {"count", "length", "finish"}},
      {"path query fails", {1, 0}, {}, DropQuery{0, 6}, 0, 6, {}, all_queries},
      {"path query fails with code 0", {1, 0}, {}, DropQuery{0, 0}, 0, 0, {}, all_queries},
      {"file box write fails", {1, 0}, {}, {}, 1, 1400, {}, all_queries},
      {"digest box write fails", {1, 0}, {}, {}, 2, 1400, {{IDC_FILE, "never-read.txt", FIRST_VALUE}}, all_queries},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AppWindow app = make_app_window(FIRST_VALUE);
    RecordingWindowLayer layer;
    layer.watch_counter(*app.drop_generation);
    layer.fail_box_call(c.failing_box_call, 1400);
    FakeDrop drop = FakeDrop::of(path);
    drop.count_answer = c.count;
    drop.length_answer = c.length;
    drop.path_answer = c.path;

    const auto outcome = on_drop_files(app, drop, layer);

    if (c.error) {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error().code, *c.error);
    } else {
      EXPECT_TRUE(outcome.has_value());
    }
    EXPECT_EQ(layer.writes(), c.writes);
    EXPECT_EQ(*app.drop_generation, FIRST_VALUE);
    EXPECT_TRUE(layer.starts().empty());
    EXPECT_EQ(drop.calls, c.calls);  // released once, last
    expect_no_reference_left(app);
  }
}

}  // namespace
}  // namespace dropsum
