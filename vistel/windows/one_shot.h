#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace vistel {

// A signal that fires once and stays fired. Any thread.
class OneShot {
 public:
  // Fires it; true only for the call that actually fired it.
  bool fire() {
    std::vector<std::function<void()>> listeners;
    {
      std::lock_guard lock(mu_);
      if (fired_) return false;
      fired_ = true;
      listeners.swap(listeners_);
    }
    cv_.notify_all();
    for (auto& f : listeners) f();
    return true;
  }

  bool fired() const {
    std::lock_guard lock(mu_);
    return fired_;
  }

  void wait() const {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return fired_; });
  }

  // True when it fired within d.
  bool waitFor(std::chrono::nanoseconds d) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, d, [this] { return fired_; });
  }

  // Calls f once when it fires (at once, on this thread, if it already has).
  void onFire(std::function<void()> f) {
    {
      std::lock_guard lock(mu_);
      if (!fired_) {
        listeners_.push_back(std::move(f));
        return;
      }
    }
    f();
  }

 private:
  mutable std::mutex mu_;  // guards fired_ and listeners_
  mutable std::condition_variable cv_;
  bool fired_ = false;
  std::vector<std::function<void()>> listeners_;
};

}  // namespace vistel
