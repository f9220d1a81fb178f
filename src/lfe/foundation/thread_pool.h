#pragma once

#include <exception>
#include <memory>

namespace LFE {

// Cancellation status that long engine operations poll once per row, band or
// stage.
class IThreadStatus {
 public:
  virtual ~IThreadStatus() = default;

  // Returns while the work may go on; raises CancelException once it is to
  // stop.
  virtual void CheckCanceled() const = 0;

  // Does nothing: a status is cancelled by whoever owns the flag it watches.
  virtual void Cancel() {}

 protected:
  IThreadStatus() = default;
  IThreadStatus(const IThreadStatus&) = default;
  IThreadStatus& operator=(const IThreadStatus&) = default;
};

// A status watching a flag owned by the caller. A null flag never cancels.
// The flag may be set from another thread while workers poll it: it is read
// atomically (relaxed), so a worker may see the change one check late.
class ThreadStatusBoolPtr : public virtual IThreadStatus {
 public:
  explicit ThreadStatusBoolPtr(bool* flag) : flag(flag) {}
  ThreadStatusBoolPtr(const ThreadStatusBoolPtr&) = default;
  ThreadStatusBoolPtr& operator=(const ThreadStatusBoolPtr&) = default;
  ~ThreadStatusBoolPtr() override = default;

  void CheckCanceled() const override;

  static void resetCounter() {}
  static void setMaxCounter(long long) {}

 private:
  bool* flag;  // not owned, never written
};

// Raised by CheckCanceled when the work is to stop.
class CancelException : public std::exception {
 public:
  const char* what() const noexcept override;
};

// One unit of parallel engine work. A task keeps only addresses of the objects
// it works on and owns nothing; its creator waits for it before those objects
// go away.
class Task {
 public:
  virtual void Run(ThreadStatusBoolPtr& status) = 0;
  virtual ~Task() = default;

 protected:
  Task() = default;
  Task(const Task&) = default;
  Task& operator=(const Task&) = default;
};

// The pool through which engine work runs on the application's threads.
// Implementations count outstanding tasks under a lock, run each task once
// with a status that watches `canceled`, record the first task error and
// re-raise it from WaitForAll (see StdThreadPool for a complete one).
class ThreadPool {
 public:
  ThreadPool() = default;
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  virtual ~ThreadPool();

  // Takes ownership of the task, runs it once and deletes it. A null task is
  // ignored. The engine always passes priority 0.
  virtual void AddTask(Task* task, int priority) = 0;

  // Blocks until every task added so far has finished or been skipped, then
  // calls RethrowErrors.
  virtual void WaitForAll() = 0;

  // Makes every task's next CheckCanceled raise and skips tasks not yet
  // started.
  virtual void Cancel();
  virtual bool IsCanceled();

  // Clears the cancellation and the stored error; a recorded unknown error
  // stays. Implementations that record errors from their workers override it
  // to call this under their lock.
  virtual void Reset();

 protected:
  // Keeps a copy (text only) of the first error; later ones are dropped.
  // Implementations call these under their lock.
  void SetError(const std::exception& e);
  void SetUnknownError();

  // Raises, in this order: the stored error as a std::runtime_error with its
  // text (never as a LightfieldException), a std::runtime_error for an
  // unknown error, CancelException when cancelled; otherwise returns.
  void RethrowErrors();

  // Address of the cancel flag, for the status that tasks run with.
  bool* CanceledFlag() { return &canceled; }

 private:
  bool canceled = false;
  bool unknownError = false;
  std::unique_ptr<std::exception> error;
};

}  // namespace LFE
