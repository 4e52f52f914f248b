// The reaction to a file dropped onto the main window: name the first file,
// show the computing text, count the drop and start its digest worker.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "app_window.hpp"
#include "errors.hpp"
#include "window_layer.hpp"

namespace dropsum {

inline constexpr std::string_view COMPUTING_TEXT = "计算中 / Computing...";

// A query's raw answer: the call's result and the last error right after it.
struct DropQuery {
  std::uint32_t result = 0;
  std::uint32_t last_error = 0;
};

// The file list of one drop (an HDROP in the program).
class DroppedFiles {
 public:
  virtual ~DroppedFiles() = default;
  [[nodiscard]] virtual DropQuery file_count() = 0;
  // Length of the first file's path in UTF-16 units, without the NUL.
  [[nodiscard]] virtual DropQuery first_path_length() = 0;
  // Writes the first path and a NUL into buffer; result: units written.
  [[nodiscard]] virtual DropQuery query_first_path(std::span<char16_t> buffer) = 0;
  // Releases the drop; called exactly once, on every way out of the handler.
  virtual void finish() = 0;
};

// Window thread only. Failures go to the message loop's error exit.
[[nodiscard]] std::expected<void, WindowError> on_drop_files(const AppWindow& app, DroppedFiles& drop,
                                                             WindowLayer& layer);

// Hands job to a new detached worker with worker_stack_size() reserved.
void start_worker(DigestJob job, WindowLayer& layer);

}  // namespace dropsum
