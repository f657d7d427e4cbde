// The store mutex that the entity readers take, set by the API objects when they get their core.
#include "objects/entity_store_lock.h"

#include <utility>

namespace BexaSdk2 {

namespace {

// Written and read under the Python lock. Never destroyed, so that a read at process exit finds
// it still valid.
marlo::NodeDbMutex& StoreMutex() {
  static auto* mutex = new marlo::NodeDbMutex();
  return *mutex;
}

}  // namespace

void SetEntityStoreMutex(marlo::NodeDbMutex mutex) { StoreMutex() = std::move(mutex); }

std::unique_lock<std::mutex> LockEntityStore() { return marlo::NodeDbWriteLock(StoreMutex()); }

}  // namespace BexaSdk2
