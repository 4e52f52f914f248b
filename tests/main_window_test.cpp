// The main window's handler tables: which handlers run for a message and in
// what order, what the dispatch reports, handlers that outlive the emptying
// of the tables, and the one-slot store of a handler error.
#include "main_window.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "resource_ids.h"

namespace dropsum {
namespace {

using Log = std::vector<std::string>;

// Paired with IDC_FILE below, this is a code other than the dispatched EN_CHANGE_CODE, to show
// that a matching control id alone does not select a pair handler.
constexpr std::uint16_t EN_SETFOCUS_CODE = 0x0100;

// Packs wparam the way WM_COMMAND carries it: notification code in the high word, control id in
// the low word, so id 5 with code 0x0100 gives 0x01000005. Widening before the shift keeps a code
// of 0x8000 or more from being sign-extended through int on 64-bit targets.
std::uintptr_t command_wparam(std::uint16_t control_id, std::uint16_t code) {
  return (std::uintptr_t{code} << 16) | control_id;
}

// Logs tag when run; fails with fail_code if given, else returns value.
Handler logging(Log& log, std::string tag, std::optional<std::uint32_t> fail_code = std::nullopt,
                std::intptr_t value = 1) {
  // The log is captured by reference, so it has to outlive the handler; the tests declare their
  // Log before the window for that reason. The tag is owned by the closure.
  return [&log, tag = std::move(tag), fail_code, value](const WindowMessage&) -> HandlerResult {
    log.push_back(tag);
    // The tag is already logged here, so a failing handler still shows up in the log as having
    // run.
    if (fail_code) return std::unexpected(OwnedError(WindowError{*fail_code}));
    return value;
  };
}

// Gives nullopt when there is no error, and also when the error holds a type other than
// WindowError.
std::optional<std::uint32_t> error_code(const DispatchOutcome& outcome) {
  if (!outcome.error) return std::nullopt;
  const auto* error = outcome.error->target<WindowError>();
  return error ? std::optional(error->code) : std::nullopt;
}

TEST(MainWindowDispatch, CommandPairHandlersRunBeforePlainOnesThenTheProgramHandler) {
  Log log;
  MainWindow window(IDD_MAIN);
  // Registered interleaved: the pair handlers still come first.
  window.add_internal_handler(WM_COMMAND_MESSAGE, logging(log, "plain 1"));
  window.add_internal_command_handler(IDC_FILE, EN_CHANGE_CODE, logging(log, "pair 1"));
  window.add_internal_handler(WM_COMMAND_MESSAGE, logging(log, "plain 2"));
  window.add_internal_command_handler(IDC_FILE, EN_CHANGE_CODE, logging(log, "pair 2"));
  // This handler and the next are near misses: each differs from the dispatched wparam in one
  // half, the control id here and the notification code there. Neither may appear in the log.
  window.add_internal_command_handler(IDC_DIGEST, EN_CHANGE_CODE, logging(log, "other box"));
  window.add_internal_command_handler(IDC_FILE, EN_SETFOCUS_CODE, logging(log, "other code"));
  window.add_internal_handler(WM_SIZE_MESSAGE, logging(log, "other message"));
  // The value 7 differs from the 1 that the internal handlers return, so finding 7 in
  // program_value proves which handler it came from.
  window.set_program_handler(WM_COMMAND_MESSAGE, logging(log, "program", std::nullopt, 7));

  const DispatchOutcome outcome = window.dispatch({WM_COMMAND_MESSAGE, command_wparam(IDC_FILE, EN_CHANGE_CODE), 0});

  EXPECT_EQ(log, (Log{"pair 1", "pair 2", "plain 1", "plain 2", "program"}));
  EXPECT_TRUE(outcome.any_ran);
  EXPECT_EQ(outcome.program_value, 7);
  EXPECT_FALSE(outcome.error.has_value());

  // Another message whose wparam looks like the pair runs only its own.
  log.clear();
  (void)window.dispatch({WM_SIZE_MESSAGE, command_wparam(IDC_FILE, EN_CHANGE_CODE), 0});
  EXPECT_EQ(log, Log{"other message"});
}

TEST(MainWindowDispatch, StopsAtTheFirstError) {
  struct Case {
    const char* name;
    // A number makes that handler fail with this code; an empty optional lets it succeed with the
    // default value 1.
    std::optional<std::uint32_t> internal_1, internal_2, program;
    Log ran;
    std::optional<std::intptr_t> value;
    std::optional<std::uint32_t> error;
  };
  // In the second row both internal handlers are set to fail, with 11 and 12. Dispatch stops after
  // the first, so the log has one entry and the error is 11.
  const Case cases[] = {
      {"none fails", {}, {}, {}, {"internal 1", "internal 2", "program"}, 1, {}},
      {"first internal fails", 11, 12, {}, {"internal 1"}, {}, 11},
      {"second internal fails: no program handler", {}, 12, {}, {"internal 1", "internal 2"}, {}, 12},
      {"program handler fails", {}, {}, 13, {"internal 1", "internal 2", "program"}, {}, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Log log;
    MainWindow window(IDD_MAIN);
    window.add_internal_handler(WM_SIZE_MESSAGE, logging(log, "internal 1", c.internal_1));
    window.add_internal_handler(WM_SIZE_MESSAGE, logging(log, "internal 2", c.internal_2));
    window.set_program_handler(WM_SIZE_MESSAGE, logging(log, "program", c.program));

    const DispatchOutcome outcome = window.dispatch({WM_SIZE_MESSAGE, 0, 0});

    EXPECT_EQ(log, c.ran);
    // Holds in the failing rows too: an internal handler counts as run even if it returned an
    // error.
    EXPECT_TRUE(outcome.any_ran);
    EXPECT_EQ(outcome.program_value, c.value);
    EXPECT_EQ(error_code(outcome), c.error);
  }
}

TEST(MainWindowDispatch, OutcomeSaysWhatRan) {
  struct Case {
    const char* name;
    bool internal;
    bool program;
    bool any_ran;
    std::optional<std::intptr_t> value;
  };
  // any_ran covers internal handlers alone: with just a program handler it stays false, and
  // program_value being set is the sign that one ran. An internal handler's own return value, 1
  // here, does not reach the outcome.
  const Case cases[] = {
      {"nothing registered", false, false, false, {}},
      {"internal only", true, false, true, {}},
      {"program only", false, true, false, 5},
      {"both", true, true, true, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Log log;
    MainWindow window(IDD_MAIN);
    // Handlers for another message never count.
    window.add_internal_handler(WM_CLOSE_MESSAGE, logging(log, "other internal"));
    window.set_program_handler(WM_CLOSE_MESSAGE, logging(log, "other program"));
    if (c.internal) window.add_internal_handler(WM_DROPFILES_MESSAGE, logging(log, "internal"));
    if (c.program) window.set_program_handler(WM_DROPFILES_MESSAGE, logging(log, "program", std::nullopt, 5));

    const DispatchOutcome outcome = window.dispatch({WM_DROPFILES_MESSAGE, 0, 0});

    EXPECT_EQ(outcome.any_ran, c.any_ran);
    EXPECT_EQ(outcome.program_value, c.value);
    EXPECT_FALSE(outcome.error.has_value());
    Log ran;
    if (c.internal) ran.push_back("internal");
    if (c.program) ran.push_back("program");
    EXPECT_EQ(log, ran);
  }
}

// Setting a program handler replaces the earlier one for that message, whereas internal handlers
// add up. Both the value 2 and the single log entry show it.
TEST(MainWindowDispatch, LastRegisteredProgramHandlerWins) {
  Log log;
  MainWindow window(IDD_MAIN);
  window.set_program_handler(WM_DROPFILES_MESSAGE, logging(log, "first", std::nullopt, 1));
  window.set_program_handler(WM_DROPFILES_MESSAGE, logging(log, "last", std::nullopt, 2));

  EXPECT_EQ(window.dispatch({WM_DROPFILES_MESSAGE, 0, 0}).program_value, 2);
  EXPECT_EQ(log, Log{"last"});
}

// A handler that empties its own window's tables, directly or through a
// message it sends (as DestroyWindow sends WM_NCDESTROY from WM_CLOSE), then
// uses what it captured. Under ASan a destroyed handler shows as a
// use-after-free; elsewhere the token shows it.
TEST(MainWindowDispatch, EmptyingTheTablesKeepsARunningHandlerAlive) {
  // At 37 characters this exceeds the usual small-string buffers, so the captured copy normally
  // owns heap memory, which ASan can watch.
  static constexpr std::string_view NOTE = "state captured by the running handler";
  struct Case {
    const char* name;
    bool internal;  // the clearing handler sits in the internal table
    bool nested;    // it clears through a nested dispatch
  };
  const Case cases[] = {
      {"program handler clears", false, false},
      {"program handler sends a message that clears", false, true},
      {"internal handler clears", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MainWindow window(IDD_MAIN);
    // In the nested case this handler removes itself as well as the WM_CLOSE handler that is still
    // running further up the stack.
    window.set_program_handler(WM_NCDESTROY_MESSAGE, [&window](const WindowMessage&) -> HandlerResult {
      window.clear_handlers();
      return 1;
    });
    auto token = std::make_shared<int>(0);
    // Taken before the token moves into the closure. From then on the handler holds the strong
    // reference, so expiry means that the handler and any copies of it are gone.
    const std::weak_ptr<int> handler_alive = token;
    bool alive_after_clear = false;
    Handler clearing = [&, token = std::move(token),
                        note = std::string(NOTE)](const WindowMessage&) -> HandlerResult {
      if (c.nested) {
        (void)window.dispatch({WM_NCDESTROY_MESSAGE, 0, 0});
      } else {
        window.clear_handlers();
      }
      // Read after the tables are emptied but before the call returns. The two lines below then
      // use both captures, the token and the note.
      alive_after_clear = !handler_alive.expired();
      ++*token;
      return static_cast<std::intptr_t>(note.size());
    };
    if (c.internal) {
      // Moved rather than copied: a copy left in the local variable would keep the token alive and
      // fail the expiry check after the dispatch.
      window.add_internal_handler(WM_CLOSE_MESSAGE, std::move(clearing));
    } else {
      window.set_program_handler(WM_CLOSE_MESSAGE, std::move(clearing));
    }

    const DispatchOutcome outcome = window.dispatch({WM_CLOSE_MESSAGE, 0, 0});

    EXPECT_TRUE(alive_after_clear);
    EXPECT_TRUE(handler_alive.expired());  // destroyed once its call returned
    if (!c.internal) {
      EXPECT_EQ(outcome.program_value, static_cast<std::intptr_t>(NOTE.size()));
    }
    // The second dispatch shows that the tables really were emptied. Both fields are needed, since
    // any_ran would be false for a surviving program handler too.
    const DispatchOutcome again = window.dispatch({WM_CLOSE_MESSAGE, 0, 0});
    EXPECT_FALSE(again.any_ran);
    EXPECT_FALSE(again.program_value.has_value());
  }
}

// An error type whose destruction the test can see.
struct TrackedError {
  std::shared_ptr<int> token;
  // OwnedError accepts a type only if it looks like an error value, which includes a text() that
  // yields a string.
  [[nodiscard]] std::string text() const { return "tracked"; }
};

TEST(PendingError, KeepsOnlyTheLastErrorAndTakeEmptiesIt) {
  PendingError pending;
  EXPECT_FALSE(pending.take().has_value());

  auto token = std::make_shared<int>(0);
  const std::weak_ptr<int> first_alive = token;
  // The token is moved in, leaving the stored error as its sole owner, so first_alive expires
  // exactly when that error is destroyed.
  pending.store(OwnedError(TrackedError{std::move(token)}), {WM_DROPFILES_MESSAGE, 1, 2});
  pending.store(OwnedError(WindowError{6}), {0xBFFF, 0xBFFF, 3});
  EXPECT_TRUE(first_alive.expired());  // the replaced error is destroyed, unshown

  std::optional<MessageError> taken = pending.take();
  ASSERT_TRUE(taken.has_value());
  // The message is replaced together with its error: nothing of the first store's
  // WM_DROPFILES_MESSAGE, 1 and 2 remains.
  EXPECT_EQ(taken->message().number, 0xBFFFu);
  EXPECT_EQ(taken->message().wparam, 0xBFFFu);
  EXPECT_EQ(taken->message().lparam, 3);
  ASSERT_NE(taken->source().target<WindowError>(), nullptr);
  EXPECT_EQ(taken->source().target<WindowError>()->code, 6u);
  EXPECT_FALSE(pending.take().has_value());
}

}  // namespace
}  // namespace dropsum
