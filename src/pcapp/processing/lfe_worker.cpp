#include "pcapp/processing/lfe_worker.h"

#include <utility>

LFEWorker::CompletedNotifier::~CompletedNotifier() { emit task->Completed(task, task->reservedPeakMemory); }

LFEWorker::LFEWorker(std::shared_ptr<LFEManager> manager, std::string name, std::int64_t reservedPeakMemory)
    : manager(std::move(manager)), name(std::move(name)), reservedPeakMemory(reservedPeakMemory) {
  setAutoDelete(true);
}

LFEWorker::~LFEWorker() = default;
