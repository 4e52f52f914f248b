// A thread that its owner waits for: started by the constructor, joined by
// the destructor, so it never outlives the scope that holds it.
#pragma once

#include <cstdint>
#include <functional>

namespace dropsum {

class JoinedThread {
 public:
  // body runs on the new thread and must outlive it. A thread that cannot be
  // created is a fatal stop ("failed to spawn thread" and the system error).
  explicit JoinedThread(std::move_only_function<void()>& body);
  JoinedThread(const JoinedThread&) = delete;
  JoinedThread& operator=(const JoinedThread&) = delete;
  ~JoinedThread();

 private:
  std::uintptr_t native_;  // a pthread_t, or the thread's HANDLE
};

}  // namespace dropsum
