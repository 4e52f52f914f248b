// The registry of cells in flight to the window thread: a cell is handed
// out once, and an address it does not hold is refused without being used.
#include "pending_calls.hpp"

#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace dropsum {
namespace {

std::unique_ptr<CallCell> counting_cell(int& runs) {
  auto cell = std::make_unique<CallCell>();
  cell->callable = [&runs]() -> std::expected<void, OwnedError> {
    ++runs;
    return {};
  };
  return cell;
}

TEST(PendingCalls, RegisteredCellIsTakenOnce) {
  PendingCalls calls;
  int runs = 0;
  const std::intptr_t address = calls.add(counting_cell(runs));

  std::unique_ptr<CallCell> taken = calls.take(address);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(reinterpret_cast<std::intptr_t>(taken.get()), address);
  EXPECT_TRUE(taken->callable().has_value());
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(calls.take(address), nullptr);
}

TEST(PendingCalls, UnknownAddressIsRefusedWithoutTouchingIt) {
  PendingCalls calls;
  int runs = 0;
  const std::intptr_t registered = calls.add(counting_cell(runs));
  std::string unrelated = "an object no cell lives in";
  auto heap_object = std::make_unique<CallCell>();
  const std::intptr_t garbage[] = {
      0,
      -1,
      0xBFFF,                                          // the message tag, sent as an address
      registered + 1,                                  // inside a real cell
      registered - static_cast<std::intptr_t>(sizeof(CallCell)),
      reinterpret_cast<std::intptr_t>(&unrelated),     // a live object on the stack
      reinterpret_cast<std::intptr_t>(heap_object.get()),  // a cell never registered
  };
  for (const std::intptr_t address : garbage) {
    SCOPED_TRACE(address);
    EXPECT_EQ(calls.take(address), nullptr);
  }
  EXPECT_EQ(unrelated, "an object no cell lives in");
  EXPECT_EQ(runs, 0);
  EXPECT_NE(calls.take(registered), nullptr);  // the real cell is still there
}

}  // namespace
}  // namespace dropsum
