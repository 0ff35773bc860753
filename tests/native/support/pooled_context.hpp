// The test context with the shell's worker pool in place of a thread per task, so that work
// which holds a worker shows as it does in the program.
#pragma once

#include "runtime/worker_pool.hpp"
#include "support/fake_context.hpp"

namespace shell::testing {

// As many workers as the shell starts on an eight-core machine.
inline constexpr unsigned kPoolWorkers = 8;

class PooledContext final : public FakeContext {
 public:
  using FakeContext::FakeContext;
  ~PooledContext() override { pool_.stop(); }
  void spawn(std::function<void()> task) override { pool_.spawn(std::move(task)); }

 private:
  WorkerPool pool_{kPoolWorkers};
};

}  // namespace shell::testing
