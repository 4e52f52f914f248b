// Result delivery: generation check and write on the window thread.
#include "result_delivery.hpp"

#include "md5file/md5file.hpp"

namespace dropsum {

std::expected<void, WindowError> ResultDelivery::run(WindowLayer& layer) && {
  const ResultDelivery consumed = std::move(*this);
  // Equality only: the counter only grows, so at most the newest job matches.
  if (consumed.drop_generation_->load(std::memory_order_relaxed) != consumed.generation_) return {};
  return layer.set_box_text(*consumed.digest_box_, consumed.text_);
}

void run_digest_job(DigestJob job, WindowLayer& layer) {
  std::string text = digest_result_text(file_md5_hex(job.path));
  const std::shared_ptr<MainWindow> window = job.window;  // keeps it alive for the hand-over
  ResultDelivery delivery(std::move(text), std::move(job.digest_box), std::move(job.drop_generation),
                          job.generation);
  layer.run_on_ui_thread(window, [delivery = std::move(delivery), &layer]() mutable
                                     -> std::expected<void, OwnedError> {
    if (auto shown = std::move(delivery).run(layer); !shown) return std::unexpected(OwnedError(shown.error()));
    return {};
  });
}

}  // namespace dropsum
