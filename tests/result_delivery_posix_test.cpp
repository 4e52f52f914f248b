// Results reaching the window: only the newest drop's text is shown,
// whichever worker finishes first. FIFOs stand in for dropped files so the
// test decides when each worker's read ends.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "drop_intake.hpp"
#include "md5file/md5file.hpp"
#include "openssl_md5.hpp"
#include "recording_window_layer.hpp"
#include "result_delivery.hpp"

namespace dropsum {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t FIRST_VALUE = 41;


std::string missing_file_text() { return std::string(ERROR_PREFIX) + IoError::from_os_code(ENOENT).text(); }

// A FIFO's write end, closed when it goes: the reader sees the end of the
// file on every way out of a feed, a failed assertion included.
class WriteEnd {
 public:
  explicit WriteEnd(const std::string& path) : fd_(::open(path.c_str(), O_WRONLY)) {}
  WriteEnd(const WriteEnd&) = delete;
  WriteEnd& operator=(const WriteEnd&) = delete;
  ~WriteEnd() {
    if (fd_ != -1) ::close(fd_);
  }
  [[nodiscard]] int fd() const { return fd_; }

 private:
  int fd_;
};

// A dropped "file" whose reader blocks until the test feeds it.
class Fifo {
 public:
  explicit Fifo(std::string path) : path_(std::move(path)) { EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0); }
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;
  ~Fifo() {
    // A worker already waiting in open() gets an empty file rather than
    // holding up a failed test.
    if (!fed_) {
      const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd != -1) ::close(fd);
    }
    ::unlink(path_.c_str());
  }

  [[nodiscard]] const std::string& path() const { return path_; }

  // Waits for the worker to open the FIFO, then writes bytes and closes it:
  // the worker reads them, then the end of the file.
  void feed(std::string_view bytes) {
    fed_ = true;
    const WriteEnd writer(path_);
    ASSERT_NE(writer.fd(), -1) << errno;
    while (!bytes.empty()) {
      const ssize_t written = ::write(writer.fd(), bytes.data(), bytes.size());
      if (written < 0 && errno == EINTR) continue;
      ASSERT_GT(written, 0) << errno;
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
  }

 private:
  std::string path_;
  bool fed_ = false;
};

class ResultDeliveryTest : public testing::Test {
 protected:
  ResultDeliveryTest() {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    layer_.watch_counter(*app_.drop_generation);
  }
  ~ResultDeliveryTest() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  [[nodiscard]] std::string in_dir(const std::string& name) const { return (dir_ / name).string(); }

  void drop(const std::string& path) {
    FakeDrop files = FakeDrop::of(path);
    EXPECT_TRUE(on_drop_files(app_, files, layer_).has_value());
  }

  // The two writes of the drop that made the counter reach value + 1.
  static std::vector<BoxWrite> intake(const std::string& name, std::uint64_t value) {
    return {{IDC_FILE, name, value}, {IDC_DIGEST, std::string(COMPUTING_TEXT), value}};
  }

  void expect_no_reference_left() const {
    EXPECT_EQ(app_.window.use_count(), 1);
    EXPECT_EQ(app_.digest_box.use_count(), 1);
    EXPECT_EQ(app_.drop_generation.use_count(), 1);
  }

  const fs::path dir_ = fs::temp_directory_path() /
                        ("dropsum-drops-" + std::to_string(::getpid()) + "-" +
                         testing::UnitTest::GetInstance()->current_test_info()->name());
  const AppWindow app_ = make_app_window(FIRST_VALUE);
  RecordingWindowLayer layer_;  // last: its end waits for the workers
};

TEST_F(ResultDeliveryTest, OnlyTheNewestDropIsShownWhicheverFinishesFirst) {
  // A job reads either a FIFO the test feeds, or a missing file, which
  // fails at once with no help from the test.
  struct Job {
    bool missing;
    std::string bytes;
  };
  struct Case {
    const char* name;
    Job older;
    Job newer;
    bool newer_finishes_first;
  };
  const Case cases[] = {
      {"older finishes first", {false, "older bytes"}, {false, "newer bytes"}, false},
      {"newer finishes first", {false, "older bytes"}, {false, "newer bytes"}, true},
      {"older error overtaken", {true, ""}, {false, "newer bytes"}, false},
      {"newer error shown, older digest discarded", {false, "older bytes"}, {true, ""}, true},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AppWindow app = make_app_window(FIRST_VALUE);
    RecordingWindowLayer layer;
    layer.watch_counter(*app.drop_generation);
    const std::string tag = std::to_string(row++);
    Fifo older_fifo(in_dir("older-" + tag + ".fifo"));
    Fifo newer_fifo(in_dir("newer-" + tag + ".fifo"));
    const auto path_of = [&](const Job& job, Fifo& fifo, const char* missing) {
      return job.missing ? in_dir(missing) : fifo.path();
    };
    // Each job ends once its FIFO is fed; a missing file has ended already.
    struct Ending {
      const Job* job;
      Fifo* fifo;
      void release() const {
        if (!job->missing) fifo->feed(job->bytes);
      }
    };
    Ending first{&c.older, &older_fifo};
    Ending second{&c.newer, &newer_fifo};
    if (c.newer_finishes_first) std::swap(first, second);
    const std::string older_path = path_of(c.older, older_fifo, "older-missing");
    const std::string newer_path = path_of(c.newer, newer_fifo, "newer-missing");
    const std::string newer_text = c.newer.missing ? missing_file_text() : openssl_md5_hex(c.newer.bytes);
    for (const std::string& path : {older_path, newer_path}) {
      FakeDrop files = FakeDrop::of(path);
      EXPECT_TRUE(on_drop_files(app, files, layer).has_value());
    }

    first.release();
    EXPECT_TRUE(layer.deliver_until(1).empty());
    EXPECT_EQ(layer.text_of(IDC_DIGEST), c.newer_finishes_first ? newer_text : std::string(COMPUTING_TEXT));

    second.release();
    EXPECT_TRUE(layer.settle().empty());
    std::vector<BoxWrite> writes = intake(fs::path(older_path).filename(), FIRST_VALUE);
    for (auto& write : intake(fs::path(newer_path).filename(), FIRST_VALUE + 1)) writes.push_back(write);
    writes.push_back({IDC_DIGEST, newer_text, FIRST_VALUE + 2});
    EXPECT_EQ(layer.writes(), writes);  // the older result wrote nothing
    EXPECT_EQ(app.digest_box.use_count(), 1);
    EXPECT_EQ(app.drop_generation.use_count(), 1);
  }
}

TEST_F(ResultDeliveryTest, SameFileTwiceShowsOneResult) {
  const std::string path = in_dir("twice.bin");
  std::ofstream(path, std::ios::binary) << "dropped twice";
  drop(path);
  drop(path);

  EXPECT_TRUE(layer_.settle().empty());
  EXPECT_EQ(layer_.delivered(), 2u);
  std::vector<BoxWrite> writes = intake("twice.bin", FIRST_VALUE);
  for (auto& write : intake("twice.bin", FIRST_VALUE + 1)) writes.push_back(write);
  writes.push_back({IDC_DIGEST, openssl_md5_hex("dropped twice"), FIRST_VALUE + 2});
  EXPECT_EQ(layer_.writes(), writes);
  expect_no_reference_left();
}

TEST_F(ResultDeliveryTest, ResultForAWindowThatIsGoneIsDroppedQuietly) {
  Fifo fifo(in_dir("late.fifo"));
  drop(fifo.path());
  layer_.close_window();
  fifo.feed("too late");
  layer_.wait_workers_ended();

  EXPECT_EQ(layer_.delivered(), 0u);
  EXPECT_EQ(layer_.writes(), intake("late.fifo", FIRST_VALUE));
  expect_no_reference_left();  // the delivery was destroyed, not kept
}

TEST_F(ResultDeliveryTest, FailedResultWriteIsTheHandBacksError) {
  const std::string path = in_dir("unwritable.bin");
  std::ofstream(path, std::ios::binary) << "x";
  layer_.fail_box_call(3, 1400);
  drop(path);

  const std::vector<OwnedError> errors = layer_.settle();
  ASSERT_EQ(errors.size(), 1u);
  ASSERT_NE(errors[0].target<WindowError>(), nullptr);
  EXPECT_EQ(errors[0].target<WindowError>()->code, 1400u);
  EXPECT_EQ(layer_.writes(), intake("unwritable.bin", FIRST_VALUE));
  expect_no_reference_left();
}

TEST_F(ResultDeliveryTest, DeliveryWritesOnlyOnAnEqualGenerationAndReleasesItsReferences) {
  struct Case {
    const char* name;
    std::uint64_t generation;
    bool shown;
  };
  const Case cases[] = {
      {"newest job", FIRST_VALUE, true},
      {"overtaken job", FIRST_VALUE - 1, false},
      {"generation past the counter: equality only", FIRST_VALUE + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingWindowLayer layer;
    EXPECT_TRUE(ResultDelivery("text", app_.digest_box, app_.drop_generation, c.generation).run(layer).has_value());
    EXPECT_EQ(layer.text_of(IDC_DIGEST), c.shown ? "text" : "");
    expect_no_reference_left();
  }
  { ResultDelivery unrun("text", app_.digest_box, app_.drop_generation, FIRST_VALUE); }
  expect_no_reference_left();
}

}  // namespace
}  // namespace dropsum
