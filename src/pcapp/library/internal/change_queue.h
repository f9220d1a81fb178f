#pragma once

// The changes of a list that any thread makes under the list's mutex, to be
// applied to the model's copy of the list on the model's thread: one at a
// time, in the order they were made, each while the mutex is free (applying
// emits the model's row notifications, to which views react at once).

#include <deque>
#include <mutex>
#include <utility>

template <class Change>
class ChangeQueue {
 public:
  // Mutex held. Appends a change; answers true when the caller is to post a
  // call of Drain to the model's thread (the first change from another
  // thread since the last posted call arrived).
  bool PushLocked(Change change, bool onModelThread) {
    m_changes.push_back(std::move(change));
    if (onModelThread || m_posted) return false;
    m_posted = true;
    return true;
  }

  // Mutex held: the posted call is running.
  void PostedCallArrivedLocked() { m_posted = false; }

  // Model's thread, `mutex` free: applies the queued changes with `apply`.
  // A change that `apply` itself causes is applied after the one in
  // progress, by this same call.
  template <class Apply>
  void Drain(std::mutex& mutex, Apply&& apply) {
    DrainUntil(mutex, std::forward<Apply>(apply), [] { return false; });
  }

  // The same, stopping after a change once `stop` holds; answers whether
  // every change was applied (else the caller is to call again later).
  template <class Apply, class Stop>
  bool DrainUntil(std::mutex& mutex, Apply&& apply, Stop&& stop) {
    {
      // First of all: the changes may come from another thread.
      std::lock_guard lock(mutex);
      if (m_applying) return true;
      m_applying = true;
    }
    for (bool first = true;; first = false) {
      Change change;
      {
        std::lock_guard lock(mutex);
        if (m_changes.empty()) {
          m_applying = false;
          return true;
        }
        if (!first && stop()) {
          m_applying = false;
          return false;
        }
        change = std::move(m_changes.front());
        m_changes.pop_front();
      }
      apply(change);
    }
  }

  // Mutex held: takes out what was not applied (the list goes), for the
  // caller to release once the mutex is free.
  std::deque<Change> TakeLocked() { return std::exchange(m_changes, {}); }

 private:
  std::deque<Change> m_changes;
  bool m_posted = false;
  bool m_applying = false;
};
