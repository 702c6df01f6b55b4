// Pool — one generic pool of client sessions for the SQL drivers.
//
// A Pool hands out at most max_open sessions at a time; a caller beyond that
// waits until one comes back, until its Context is cancelled or reaches its
// deadline (the Context's error is then thrown), or until the pool closes.
// Sessions come back through the Lease's destructor. A session is closed
// instead of kept when the Lease was marked broken (it failed at the
// connection level), when the pool's `reusable` check says no (for instance,
// it is still inside a transaction), when it outlived max_lifetime, or when
// max_idle sessions already wait. Safe for concurrent use; a Lease may
// outlive Close and then simply closes its session.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "base/context.h"
#include "base/error.h"

namespace ostrel::driver {

struct PoolOptions {
  size_t max_open = 10;  // sessions handed out or idle at once
  size_t max_idle = 10;  // idle sessions kept for reuse
  std::chrono::steady_clock::duration max_lifetime = std::chrono::hours(1);  // zero: no limit
};

template <typename Session>
class Pool {
 public:
  // Opens a new session; throws Error when it cannot. Runs outside the pool's lock.
  using Factory = std::function<std::unique_ptr<Session>(const Context&)>;
  // Whether a session that comes back may be handed out again.
  using Check = std::function<bool(Session&)>;

  // The text thrown by Acquire once the pool is closed.
  static constexpr const char* kClosedText = "connection pool is closed";

  class Lease {
   public:
    Lease() = default;
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&& other) noexcept {
      if (this != &other) {
        Release();
        shared_ = std::move(other.shared_);
        entry_ = std::move(other.entry_);
        broken_ = other.broken_;
      }
      return *this;
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { Release(); }

    Session& operator*() const { return *entry_.session; }
    Session* operator->() const { return entry_.session.get(); }
    Session* get() const { return entry_.session.get(); }
    // The session is not to be reused: it is closed when the lease ends.
    void MarkBroken() { broken_ = true; }

   private:
    friend class Pool;
    void Release();

    std::shared_ptr<typename Pool::Shared> shared_;
    typename Pool::Entry entry_;
    bool broken_ = false;
  };

  Pool(PoolOptions options, Factory factory, Check reusable = nullptr)
      : shared_(std::make_shared<Shared>()) {
    if (options.max_open == 0) options.max_open = 1;
    shared_->options = options;
    shared_->factory = std::move(factory);
    shared_->reusable = std::move(reusable);
  }
  ~Pool() { Close(); }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // A session: an idle one when there is one, else a new one while fewer than
  // max_open are out, else the first to come back. Throws the Context's error
  // when it ends first, kClosedText after Close, or the factory's error.
  Lease Acquire(const Context& ctx) {
    auto& s = *shared_;
    std::unique_lock lock(s.mu);
    // Wake this waiter when its context ends; the timed wait below covers a
    // wake-up that lands between the check and the wait.
    auto registration = ctx.OnCancel([weak = std::weak_ptr<Shared>(shared_)] {
      if (auto p = weak.lock()) p->cv.notify_all();
    });
    for (;;) {
      if (s.closed) throw Error(kClosedText);
      ctx.ThrowIfDone();
      while (!s.idle.empty()) {
        Entry entry = std::move(s.idle.back());
        s.idle.pop_back();
        if (Expired(entry)) {
          --s.open;
          lock.unlock();
          entry.session.reset();
          lock.lock();
          continue;
        }
        Lease lease;
        lease.shared_ = shared_;
        lease.entry_ = std::move(entry);
        return lease;
      }
      if (s.open < s.options.max_open) {
        ++s.open;
        lock.unlock();
        Entry entry;
        try {
          entry.session = s.factory(ctx);
        } catch (...) {
          lock.lock();
          --s.open;
          s.cv.notify_one();
          throw;
        }
        entry.created = std::chrono::steady_clock::now();
        Lease lease;
        lease.shared_ = shared_;
        lease.entry_ = std::move(entry);
        return lease;
      }
      s.cv.wait_for(lock, std::chrono::milliseconds(100));
    }
  }

  // Closes the idle sessions and refuses further Acquire calls; sessions out
  // on lease are closed as they come back.
  void Close() {
    std::deque<Entry> idle;
    {
      std::lock_guard lock(shared_->mu);
      if (shared_->closed) return;
      shared_->closed = true;
      idle.swap(shared_->idle);
      shared_->open -= idle.size();
    }
    shared_->cv.notify_all();
  }

  // Sessions open now (idle and leased).
  size_t Open() const {
    std::lock_guard lock(shared_->mu);
    return shared_->open;
  }
  size_t Idle() const {
    std::lock_guard lock(shared_->mu);
    return shared_->idle.size();
  }

 private:
  struct Entry {
    std::unique_ptr<Session> session;
    std::chrono::steady_clock::time_point created;
  };
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    // Set by the constructor, read-only after.
    PoolOptions options;
    Factory factory;
    Check reusable;
    std::deque<Entry> idle;  // guarded by mu
    size_t open = 0;         // guarded by mu
    bool closed = false;     // guarded by mu
  };

  bool Expired(const Entry& entry) const {
    auto life = shared_->options.max_lifetime;
    return life.count() > 0 && std::chrono::steady_clock::now() - entry.created > life;
  }

  std::shared_ptr<Shared> shared_;
};

template <typename Session>
void Pool<Session>::Lease::Release() {
  if (!shared_ || !entry_.session) {
    shared_.reset();
    return;
  }
  auto shared = std::move(shared_);
  bool keep = !broken_;
  if (keep && shared->reusable) {
    try {
      keep = shared->reusable(*entry_.session);
    } catch (...) {
      keep = false;
    }
  }
  auto life = shared->options.max_lifetime;
  if (keep && life.count() > 0 && std::chrono::steady_clock::now() - entry_.created > life) {
    keep = false;
  }
  {
    std::lock_guard lock(shared->mu);
    if (keep && !shared->closed && shared->idle.size() < shared->options.max_idle) {
      shared->idle.push_back(std::move(entry_));
    } else {
      --shared->open;
    }
  }
  shared->cv.notify_one();
  entry_.session.reset();  // closes it unless it went back to the idle list
}

}  // namespace ostrel::driver
