/*
 * Wraps a plain bool in temporary atomic references, so that cancelling and polling threads never
 * race.
 */
#include "pcapp/processing/refocus_tile.h"

#include <atomic>

void RefocusTile::Cancel() { std::atomic_ref<bool>(canceled).store(true, std::memory_order_relaxed); }

bool RefocusTile::IsCanceled() const {
  return std::atomic_ref<bool>(const_cast<bool&>(canceled)).load(std::memory_order_relaxed);
}
