/*
 * Holds a share of the manager, so that the destructor can still return a nonzero reservation to
 * it.
 */
#include "pcapp/processing/lfe_client.h"

#include <utility>

#include "pcapp/processing/lfe_manager.h"

LFEClient::LFEClient(std::shared_ptr<LFEManager> manager, QObject* parent)
    : QObject(parent), manager(std::move(manager)) {}

LFEClient::~LFEClient() {
  if (heldMemory != 0 && manager) manager->ReleaseMemory(heldMemory);
}

void LFEClient::StartParallax() {}
