// The record store's mutex as the Python-side readers of store nodes and view maps take it: a
// second Python thread may read entities while a core step (Python lock given away) writes them.
#pragma once

#include <mutex>

#include "marlo/node_db_lock.h"

namespace BexaSdk2 {

// Makes `mutex` (the store mutex of the core the API objects use) the one LockEntityStore takes;
// a null mutex: none. Called with the Python lock held whenever the core changes.
void SetEntityStoreMutex(marlo::NodeDbMutex mutex);

// Locks the store mutex set last, or gives an empty lock when none is set (nodes made outside a
// store). Hold it only to copy slots or walk a map: never while Python code can run, since a
// core step holding it never waits for the Python lock but Python code may wait for the step.
std::unique_lock<std::mutex> LockEntityStore();

}  // namespace BexaSdk2
