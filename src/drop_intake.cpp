// Drop intake: the window thread's whole part of a drop. It never reads the
// file and never waits for a worker.
#include "drop_intake.hpp"

#include <string>
#include <vector>

#include "display_name.hpp"
#include "result_delivery.hpp"
#include "stack_size.hpp"
#include "text.hpp"

namespace dropsum {
namespace {

// Releases the drop on every way out of the handler.
class FinishOnExit {
 public:
  explicit FinishOnExit(DroppedFiles& drop) : drop_(drop) {}
  FinishOnExit(const FinishOnExit&) = delete;
  FinishOnExit& operator=(const FinishOnExit&) = delete;
  ~FinishOnExit() { drop_.finish(); }

 private:
  DroppedFiles& drop_;
};

// The whole first path's units, up to the first NUL: its length is asked for
// first, so a path longer than MAX_PATH is neither cut short nor mistaken
// for another file.
std::expected<std::u16string, WindowError> read_first_path(DroppedFiles& drop) {
  const DropQuery length = drop.first_path_length();
  if (length.result == 0) return std::unexpected(WindowError{length.last_error});
  std::vector<char16_t> buffer(std::size_t{length.result} + 1, u'\0');
  const DropQuery written = drop.query_first_path(buffer);
  if (written.result == 0) return std::unexpected(WindowError{written.last_error});
  const std::u16string_view units(buffer.data(), buffer.size());
  return std::u16string(units.substr(0, units.find(u'\0')));
}

}  // namespace

std::expected<void, WindowError> on_drop_files(const AppWindow& app, DroppedFiles& drop, WindowLayer& layer) {
  FinishOnExit finish(drop);
  const DropQuery count = drop.file_count();
  if (count.result == 0) {
    if (count.last_error != 0) return std::unexpected(WindowError{count.last_error});
    return {};
  }
  const auto units = read_first_path(drop);
  if (!units) return std::unexpected(units.error());
  // The job opens exactly the dropped units, even an unpaired surrogate;
  // the name box shows them strictly decoded.
  std::string path = utf16_to_wtf8(*units);

  const std::string name = display_name(text_from_system_units(*units));
  if (auto shown = layer.set_box_text(*app.file_box, name); !shown) return shown;
  if (auto shown = layer.set_box_text(*app.digest_box, COMPUTING_TEXT); !shown) return shown;

  // Counted only once both boxes show the drop, and before its worker exists.
  const std::uint64_t generation = app.drop_generation->fetch_add(1, std::memory_order_relaxed) + 1;
  start_worker(DigestJob{app.window, std::move(path), app.digest_box, app.drop_generation, generation}, layer);
  return {};
}

void start_worker(DigestJob job, WindowLayer& layer) {
  layer.spawn_worker(worker_stack_size(),
                     [job = std::move(job), &layer]() mutable { run_digest_job(std::move(job), layer); });
}

}  // namespace dropsum
