// Handler tables of the main window and the order in which they run.
#include "main_window.hpp"

#include "fatal.hpp"

namespace dropsum {
namespace {

std::uint16_t low_word(std::uintptr_t value) { return static_cast<std::uint16_t>(value & 0xFFFF); }
std::uint16_t high_word(std::uintptr_t value) { return static_cast<std::uint16_t>((value >> 16) & 0xFFFF); }

}  // namespace

void MainWindow::add_internal_handler(std::uint32_t message, Handler handler) {
  internal_[message].push_back(std::make_shared<Handler>(std::move(handler)));
}

void MainWindow::add_internal_command_handler(std::uint16_t control_id, std::uint16_t code, Handler handler) {
  internal_commands_[{control_id, code}].push_back(std::make_shared<Handler>(std::move(handler)));
}

void MainWindow::set_program_handler(std::uint32_t message, Handler handler) {
  if (window_created_) fatal_stop("GUI internals are not supposed to fail: handler registered after the window exists");
  program_[message] = std::make_shared<Handler>(std::move(handler));
}

std::vector<MainWindow::SharedHandler> MainWindow::internal_handlers_for(const WindowMessage& message) const {
  std::vector<SharedHandler> handlers;
  if (message.number == WM_COMMAND_MESSAGE) {
    const auto pair = internal_commands_.find({low_word(message.wparam), high_word(message.wparam)});
    if (pair != internal_commands_.end()) handlers = pair->second;
  }
  const auto plain = internal_.find(message.number);
  if (plain != internal_.end()) handlers.insert(handlers.end(), plain->second.begin(), plain->second.end());
  return handlers;
}

DispatchOutcome MainWindow::dispatch(const WindowMessage& message) {
  DispatchOutcome outcome;
  // Copies of the shared handlers keep each one alive while it runs, even if
  // it (or a message it sends) empties the tables.
  for (const auto& handler : internal_handlers_for(message)) {
    outcome.any_ran = true;
    auto result = (*handler)(message);
    if (!result) {
      outcome.error.emplace(std::move(result.error()));
      return outcome;
    }
  }
  const auto program = program_.find(message.number);
  if (program == program_.end()) return outcome;
  const SharedHandler handler = program->second;
  auto result = (*handler)(message);
  if (result) {
    outcome.program_value = *result;
  } else {
    outcome.error.emplace(std::move(result.error()));
  }
  return outcome;
}

void MainWindow::clear_handlers() {
  // Take the tables out first: destroying a handler may release objects
  // whose destructors must not see half-cleared maps.
  auto internal = std::exchange(internal_, {});
  auto commands = std::exchange(internal_commands_, {});
  auto program = std::exchange(program_, {});
}

void PendingError::store(OwnedError error, const WindowMessage& message) {
  std::optional<MessageError> replaced;
  {
    std::lock_guard lock(mutex_);
    replaced = std::exchange(slot_, MessageError(std::move(error), message));
  }
  // The replaced error is destroyed here, outside the lock.
}

std::optional<MessageError> PendingError::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(slot_, std::nullopt);
}

}  // namespace dropsum
