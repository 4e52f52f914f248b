// The records that travel between the window thread and digest workers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "main_window.hpp"

namespace dropsum {

// Counts accepted drops; written and read on the window thread only, shared
// by reference with the workers, which merely carry it.
using DropGeneration = std::atomic<std::uint64_t>;

// What the entry builds and the drop handler captures. Copying it takes one
// new reference to each object and never creates one.
struct AppWindow {
  std::shared_ptr<MainWindow> window;
  std::shared_ptr<EditBox> file_box;
  std::shared_ptr<EditBox> digest_box;
  std::shared_ptr<DropGeneration> drop_generation;
};

// The parameters of one digest job, owned by its worker thread.
struct DigestJob {
  std::shared_ptr<MainWindow> window;
  std::string path;  // WTF-8: every dropped UTF-16 unit, unpaired surrogates too
  std::shared_ptr<EditBox> digest_box;
  std::shared_ptr<DropGeneration> drop_generation;
  std::uint64_t generation = 0;
};

}  // namespace dropsum
