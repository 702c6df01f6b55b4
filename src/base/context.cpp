#include "base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

#include "base/error.h"

namespace ostrel {

struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;       // guarded by mu
  bool settled = false;    // guarded by mu; done, and every callback has returned
  std::thread::id runner;  // guarded by mu; the thread running the callbacks, while it does
  std::string err;         // guarded by mu
  std::optional<Clock::time_point> deadline;            // guarded by mu
  std::map<uint64_t, std::function<void()>> callbacks;  // guarded by mu
  uint64_t next_id = 1;                                 // guarded by mu
  // Our registration on the parent, set while the context is made and
  // dropped when this state goes away.
  CancelRegistration parent_registration;

  void Cancel(const std::string& why) {
    std::map<uint64_t, std::function<void()>> to_run;
    {
      std::lock_guard lock(mu);
      if (done) return;
      done = true;
      err = why;
      to_run.swap(callbacks);
      runner = std::this_thread::get_id();
    }
    for (auto& [id, fn] : to_run) fn();
    {
      std::lock_guard lock(mu);
      settled = true;
      runner = {};
    }
    cv.notify_all();
  }

  // Drops a callback. When a cancel is running the callbacks on another
  // thread, waits until they have returned, so that what a callback uses may
  // be released as soon as its registration is gone.
  void Remove(uint64_t id) {
    std::unique_lock lock(mu);
    if (callbacks.erase(id) > 0) return;
    if (!done || settled || runner == std::this_thread::get_id()) return;
    cv.wait(lock, [this] { return settled; });
  }
};

namespace {

// One thread for every deadline of the process, started on first need.
class DeadlineTimer {
 public:
  static DeadlineTimer& Get() {
    static DeadlineTimer timer;
    return timer;
  }

  void Schedule(Context::Clock::time_point when, std::weak_ptr<Context::State> state) {
    {
      std::lock_guard lock(mu_);
      if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
      queue_.push(Entry{when, std::move(state)});
    }
    cv_.notify_one();
  }

  ~DeadlineTimer() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  struct Entry {
    Context::Clock::time_point when;
    std::weak_ptr<Context::State> state;
    bool operator>(const Entry& other) const { return when > other.when; }
  };

  void Run() {
    std::unique_lock lock(mu_);
    while (!stop_) {
      if (queue_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto when = queue_.top().when;
      if (Context::Clock::now() < when) {
        cv_.wait_until(lock, when);
        continue;
      }
      auto state = queue_.top().state.lock();
      queue_.pop();
      if (state) {
        lock.unlock();
        state->Cancel("context deadline exceeded");
        lock.lock();
      }
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue_;  // guarded by mu_
  std::thread thread_;  // guarded by mu_ (the destructor joins it, alone by then)
  bool stop_ = false;   // guarded by mu_
};

}  // namespace

CancelRegistration::CancelRegistration(CancelRegistration&& other) noexcept
    : state_(std::move(other.state_)), id_(other.id_) {
  other.id_ = 0;
}

CancelRegistration& CancelRegistration::operator=(CancelRegistration&& other) noexcept {
  if (this != &other) {
    Reset();
    state_ = std::move(other.state_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

void CancelRegistration::Reset() {
  if (id_ != 0) {
    if (auto state = state_.lock()) state->Remove(id_);
  }
  state_.reset();
  id_ = 0;
}

Context Context::Background() { return Context(); }

std::pair<Context, Context::CancelFunc> Context::WithCancel() const {
  Context child = *this;
  auto state = std::make_shared<State>();
  if (state_) {
    std::lock_guard lock(state_->mu);
    state->deadline = state_->deadline;
  }
  child.state_ = state;
  if (state_) {
    std::weak_ptr<State> weak = state;
    std::weak_ptr<State> parent_weak = state_;
    state->parent_registration = OnCancel([weak, parent_weak] {
      auto s = weak.lock();
      auto p = parent_weak.lock();
      if (!s) return;
      std::string why = "context canceled";
      if (p) {
        std::lock_guard lock(p->mu);
        why = p->err;
      }
      s->Cancel(why);
    });
  }
  std::weak_ptr<State> weak = state;
  return {child, [weak] {
            if (auto s = weak.lock()) s->Cancel("context canceled");
          }};
}

std::pair<Context, Context::CancelFunc> Context::WithDeadline(Clock::time_point deadline) const {
  auto [child, cancel] = WithCancel();
  {
    std::lock_guard lock(child.state_->mu);
    if (!child.state_->deadline || deadline < *child.state_->deadline) {
      child.state_->deadline = deadline;
    }
  }
  DeadlineTimer::Get().Schedule(deadline, child.state_);
  return {child, cancel};
}

std::pair<Context, Context::CancelFunc> Context::WithTimeout(Clock::duration timeout) const {
  return WithDeadline(Clock::now() + timeout);
}

bool Context::Done() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mu);
  return state_->done;
}

std::string Context::Err() const {
  if (!state_) return "";
  std::lock_guard lock(state_->mu);
  return state_->err;
}

void Context::ThrowIfDone() const {
  std::string err = Err();
  if (!err.empty()) throw Error(err);
}

bool Context::WaitFor(Clock::duration timeout) const {
  if (!state_) {
    std::this_thread::sleep_for(timeout);
    return false;
  }
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, timeout, [this] { return state_->settled; });
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->mu);
  return state_->deadline;
}

CancelRegistration Context::OnCancel(std::function<void()> fn) const {
  if (!state_) return CancelRegistration();
  {
    std::lock_guard lock(state_->mu);
    if (!state_->done) {
      uint64_t id = state_->next_id++;
      state_->callbacks.emplace(id, std::move(fn));
      return CancelRegistration(state_, id);
    }
  }
  fn();
  return CancelRegistration();
}

}  // namespace ostrel
