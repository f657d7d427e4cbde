// The store mutex shared by the store, its readers and their views, and the scoped lock the
// writers take on it only while they write records, slots, maps and change marks.
#pragma once

#include <memory>
#include <mutex>

namespace marlo {

// One mutex per store. Readers and views keep a shared pointer to it so that a view or reader
// that outlives its store still locks valid memory.
using NodeDbMutex = std::shared_ptr<std::mutex>;

// Locks `mutex` when it is set; an unset mutex (a view or reader made outside a store) gives an
// empty lock. The writers never hold this lock while user code (callbacks, filters, key
// functions) runs, so such code may call back into the store or take the Python lock.
inline std::unique_lock<std::mutex> NodeDbWriteLock(const NodeDbMutex& mutex) {
  return mutex ? std::unique_lock<std::mutex>(*mutex) : std::unique_lock<std::mutex>();
}

}  // namespace marlo
