// The end of every digest job: the worker hands its text to the window
// thread, which shows it only if no newer drop has been counted since.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "app_window.hpp"
#include "errors.hpp"
#include "window_layer.hpp"

namespace dropsum {

class ResultDelivery {
 public:
  ResultDelivery(std::string text, std::shared_ptr<EditBox> digest_box,
                 std::shared_ptr<DropGeneration> drop_generation, std::uint64_t generation)
      : text_(std::move(text)),
        digest_box_(std::move(digest_box)),
        drop_generation_(std::move(drop_generation)),
        generation_(generation) {}

  // Window thread only. Consumes the delivery: the text and both references
  // are released whether or not the text was shown.
  [[nodiscard]] std::expected<void, WindowError> run(WindowLayer& layer) &&;

 private:
  std::string text_;
  std::shared_ptr<EditBox> digest_box_;
  std::shared_ptr<DropGeneration> drop_generation_;
  std::uint64_t generation_;
};

// The worker thread's body: digest the file, then hand the text back.
void run_digest_job(DigestJob job, WindowLayer& layer);

}  // namespace dropsum
