// The Python map containers of live entities (Orders, Trades, Positions and the stock maps): one
// registration template over a record type, read-only views of a map the record store keeps.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string>

#include "marlo/node_db_view.h"
#include "marlo/records.h"

namespace BexaSdk2 {

// The map a container wraps: text key -> store node, ordered by key bytes. A container that a
// BexaApi method returns refers to the live map of an account view or of the record store (it
// never owns or frees it, and keeps the BexaApi object alive); one made from Python owns an
// empty map of its own.
template <typename T>
using EntityMap = marlo::NodeDbNodeMap<T>;

// The three views a container hands out; each refers to its container's map and keeps the
// container alive.
template <typename T>
struct EntityKeysView {
  const EntityMap<T>* map;
};
template <typename T>
struct EntityValuesView {
  const EntityMap<T>* map;
};
template <typename T>
struct EntityItemsView {
  const EntityMap<T>* map;
};

// What an iterator over a container or one of its views yields.
enum class MapIterKind { kKeys, kValues, kItems };

// An iterator over a live map. It never keeps a position inside the map between two calls: it
// remembers the last key it yielded and resumes at the first key after it. So a core step that
// inserts or erases entries while a script iterates (for example a cancel inside a loop over
// `values()`) is safe: entries erased ahead are skipped, entries inserted ahead are met, and
// nothing is yielded twice.
template <typename T>
struct EntityMapIterator {
  const EntityMap<T>* map;
  MapIterKind kind;
  std::string last_key;
  bool started = false;
  bool finished = false;
};

// Registers the container class `name` over EntityMap<T> in `module`, with the view classes
// "KeysView[name]", "ValuesView[name]" and "ItemsView[name]", all module-local. Members:
// __init__, __bool__, __iter__, keys, values, items, __getitem__, __contains__, __len__, then
// the read-only properties _unit_id, _keys and _user_key and the method __str__. There is no
// item assignment or deletion: the map belongs to the record store. The entity class of T must
// be registered before entries are read (values are handed out through its holder).
template <typename T>
void BindMap(pybind11::module_& module, const std::string& name);

// The text form of a whole map: "{" + "'key': json" joined by ", " + "}", each entry's live
// record rendered as compact JSON ("{}" for an entry without node or live record).
template <typename T>
std::string MapText(const EntityMap<T>& map);

// The trading unit of the first entry's live record (-1 read as 0); 0 for an empty map or a first
// entry without node or record.
template <typename T>
int MapUnitId(const EntityMap<T>& map);

// The account key of the first entry's latest snapshot; empty for an empty map or a first entry
// without node or snapshot.
template <typename T>
std::string MapUserKey(const EntityMap<T>& map);

// The six instantiations are compiled once, in api_map.cpp.
#define BEXASDK2_ENTITY_MAP_EXTERN(T)                                               \
  extern template void BindMap<T>(pybind11::module_&, const std::string&);          \
  extern template std::string MapText<T>(const EntityMap<T>&);                       \
  extern template int MapUnitId<T>(const EntityMap<T>&);                             \
  extern template std::string MapUserKey<T>(const EntityMap<T>&);
BEXASDK2_ENTITY_MAP_EXTERN(marlo::future::Order)
BEXASDK2_ENTITY_MAP_EXTERN(marlo::future::Trade)
BEXASDK2_ENTITY_MAP_EXTERN(marlo::future::Position)
BEXASDK2_ENTITY_MAP_EXTERN(marlo::security::Position)
BEXASDK2_ENTITY_MAP_EXTERN(marlo::security::Order)
BEXASDK2_ENTITY_MAP_EXTERN(marlo::security::Trade)
#undef BEXASDK2_ENTITY_MAP_EXTERN

}  // namespace BexaSdk2
