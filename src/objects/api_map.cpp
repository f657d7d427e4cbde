// The map container registration template and its text, unit and account-key readers, compiled
// once for the three futures and the three stock record types.
#include "objects/api_map.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "common/instance_guard.h"
#include "objects/entity_store_lock.h"
#include "text/field_serializer.h"

namespace BexaSdk2 {
namespace py = pybind11;

namespace {

// Docstring used only by __bool__.
constexpr const char* kNonEmptyDoc = "Check whether the map is nonempty";
constexpr const char* kUserKeyDoc = "多账户中用于区分用户";

// One step of an iterator: the entry after the last key yielded (the first entry at the start),
// looked up afresh in the map as it is now.
template <typename T>
py::object NextEntry(EntityMapIterator<T>& it) {
  // An exhausted iterator raises at once, without taking the store lock again.
  if (it.finished) throw py::stop_iteration();
  const EntityMap<T>& map = *it.map;
  // Copies taken under the store lock before anything is converted, so the result never refers
  // into the map.
  std::string key;
  std::shared_ptr<marlo::ContentNode<T>> node;
  {
    // The lock covers only the lookup and the two copies. py::str and py::cast run after it is
    // released.
    const auto lock = LockEntityStore();
    // The iterator resumes by upper_bound on the last yielded key. With keys "a", "b", "c", if "c"
    // is erased and "bb" inserted after "b" is yielded, the next call finds "bb".
    auto pos = it.started ? map.upper_bound(it.last_key) : map.begin();
    if (pos == map.end()) {
      it.finished = true;
    } else {
      key = pos->first;
      node = pos->second;
    }
  }
  // This second check is needed because finished may have been set inside the lock block, and key
  // and node are then empty.
  if (it.finished) throw py::stop_iteration();
  // last_key and started change only when an entry was found, so a stopped iterator keeps its last
  // position.
  it.last_key = key;
  it.started = true;
  switch (it.kind) {
    case MapIterKind::kKeys:
      return py::str(key);
    case MapIterKind::kValues:
      // The copied node is moved into the Python object, which uses the entity class registered
      // for T.
      return py::cast(std::move(node));
    case MapIterKind::kItems:
    default:
      return py::make_tuple(py::str(key), py::cast(std::move(node)));
  }
}

// The iterator class for T is registered lazily, on the first iterator made. The get_type_info
// check makes later calls reuse it instead of registering twice.
template <typename T>
EntityMapIterator<T> MakeIterator(const EntityMap<T>& map, MapIterKind kind) {
  // The iterator class has no name in the module, like the binding library's own iterators.
  if (!py::detail::get_type_info(typeid(EntityMapIterator<T>))) {
    // Giving py::handle() as the scope leaves the class without a module attribute.
    py::class_<EntityMapIterator<T>> iterator(py::handle(), "iterator", py::module_local());
    iterator
        .def("__iter__", [](EntityMapIterator<T>& it) -> EntityMapIterator<T>& { return it; },
             py::return_value_policy::reference_internal)
        .def("__next__", &NextEntry<T>);
    // Made after the module body's guard pass, so guarded here.
    GuardClass(iterator);
  }
  // started and finished begin false, so the first __next__ starts at map.begin().
  EntityMapIterator<T> it;
  it.map = &map;
  it.kind = kind;
  return it;
}

template <typename T>
bool HasKey(const EntityMap<T>& map, const std::string& key) {
  // Each query takes the store lock for its single read.
  const auto lock = LockEntityStore();
  return map.find(key) != map.end();
}

template <typename T>
std::size_t SizeOf(const EntityMap<T>& map) {
  const auto lock = LockEntityStore();
  return map.size();
}

}  // namespace

// The whole loop runs under the store lock, EntityText included, so entries cannot change
// mid-render. For example, a map with a live "a" and an empty "b" renders as {'a': <json>, 'b':
// {}}.
template <typename T>
std::string MapText(const EntityMap<T>& map) {
  const auto lock = LockEntityStore();
  std::string text = "{";
  bool first = true;
  for (const auto& [key, node] : map) {
    if (!first) text += ", ";
    first = false;
    text += "'";
    text += key;
    text += "': ";
    // A null node and a node without a live record both fall through to "{}".
    std::shared_ptr<const T> record = node ? node->record : nullptr;
    text += record ? EntityText(*record) : std::string("{}");
  }
  text += "}";
  return text;
}

template <typename T>
int MapUnitId(const EntityMap<T>& map) {
  const auto lock = LockEntityStore();
  if (map.empty()) return 0;
  const auto& node = map.begin()->second;
  std::shared_ptr<const T> record = node ? node->record : nullptr;
  if (!record) return 0;
  // Only -1 is mapped to 0. Any other value passes through unchanged.
  return record->unit_id == -1 ? 0 : record->unit_id;
}

template <typename T>
std::string MapUserKey(const EntityMap<T>& map) {
  const auto lock = LockEntityStore();
  if (map.empty()) return std::string();
  const auto& node = map.begin()->second;
  // This reads the snapshot slot, unlike MapUnitId, which reads the record. A first entry with a
  // record but no snapshot therefore gives an empty key.
  std::shared_ptr<const T> snapshot = node ? node->snapshot : nullptr;
  return snapshot ? snapshot->user_key : std::string();
}

template <typename T>
void BindMap(py::module_& module, const std::string& name) {
  using Map = EntityMap<T>;
  using KeysView = EntityKeysView<T>;
  using ValuesView = EntityValuesView<T>;
  using ItemsView = EntityItemsView<T>;

  py::class_<Map, std::unique_ptr<Map>> cl(module, name.c_str(), py::module_local());
  py::class_<KeysView> keys_view(module, ("KeysView[" + name + "]").c_str(), py::module_local());
  py::class_<ValuesView> values_view(module, ("ValuesView[" + name + "]").c_str(),
                                     py::module_local());
  py::class_<ItemsView> items_view(module, ("ItemsView[" + name + "]").c_str(),
                                   py::module_local());

  cl.def(py::init<>());
  cl.def("__bool__", [](const Map& map) { return SizeOf<T>(map) != 0; }, kNonEmptyDoc);
  // Views and iterators hold a raw pointer to this map. keep_alive<0, 1> ties the returned object
  // to the container, so the container and its map outlive them.
  cl.def("__iter__", [](const Map& map) { return MakeIterator<T>(map, MapIterKind::kKeys); },
         py::keep_alive<0, 1>());
  cl.def("keys", [](const Map& map) { return KeysView{&map}; }, py::keep_alive<0, 1>());
  cl.def("values", [](const Map& map) { return ValuesView{&map}; }, py::keep_alive<0, 1>());
  cl.def("items", [](const Map& map) { return ItemsView{&map}; }, py::keep_alive<0, 1>());
  // The node is copied under the lock. key_error is raised only after the lock is released.
  cl.def("__getitem__", [](const Map& map, const std::string& key) {
    std::shared_ptr<marlo::ContentNode<T>> node;
    bool found = false;
    {
      const auto lock = LockEntityStore();
      auto it = map.find(key);
      found = it != map.end();
      if (found) node = it->second;
    }
    if (!found) throw py::key_error(key);
    return node;
  });
  // String keys match this overload first. Any other key type falls to the next overload and
  // answers False instead of raising TypeError.
  cl.def("__contains__", [](const Map& map, const std::string& key) { return HasKey<T>(map, key); });
  cl.def("__contains__", [](const Map&, const py::object&) { return false; });
  cl.def("__len__", [](const Map& map) { return SizeOf<T>(map); });

  keys_view.def("__len__", [](const KeysView& view) { return SizeOf<T>(*view.map); });
  keys_view.def("__iter__",
                [](const KeysView& view) { return MakeIterator<T>(*view.map, MapIterKind::kKeys); },
                py::keep_alive<0, 1>());
  keys_view.def("__contains__",
                [](const KeysView& view, const std::string& key) { return HasKey<T>(*view.map, key); });
  // Same fallback as the container: a key that is not a string is simply not contained.
  keys_view.def("__contains__", [](const KeysView&, const py::object&) { return false; });

  values_view.def("__len__", [](const ValuesView& view) { return SizeOf<T>(*view.map); });
  values_view.def(
      "__iter__",
      [](const ValuesView& view) { return MakeIterator<T>(*view.map, MapIterKind::kValues); },
      py::keep_alive<0, 1>());

  items_view.def("__len__", [](const ItemsView& view) { return SizeOf<T>(*view.map); });
  items_view.def(
      "__iter__",
      [](const ItemsView& view) { return MakeIterator<T>(*view.map, MapIterKind::kItems); },
      py::keep_alive<0, 1>());

  cl.def_property_readonly("_unit_id", [](const Map& map) { return MapUnitId<T>(map); });
  // Keys are copied under the lock, and the Python list is built after it is released.
  cl.def_property_readonly("_keys", [](const Map& map) {
    std::vector<std::string> texts;
    {
      const auto lock = LockEntityStore();
      texts.reserve(map.size());
      for (const auto& entry : map) texts.push_back(entry.first);
    }
    py::list keys;
    for (const auto& text : texts) keys.append(py::str(text));
    return keys;
  });
  cl.def_property_readonly(
      "_user_key", [](const Map& map) { return MapUserKey<T>(map); }, kUserKeyDoc);
  // The text form comes from MapText. No __repr__ is defined here.
  cl.def("__str__", [](const Map& map) { return MapText<T>(map); });
}

// These explicit instantiations match the extern declarations in api_map.h, so the six types are
// compiled only in this file.
#define BEXASDK2_ENTITY_MAP_INSTANTIATE(T)                                \
  template void BindMap<T>(py::module_&, const std::string&);             \
  template std::string MapText<T>(const EntityMap<T>&);                    \
  template int MapUnitId<T>(const EntityMap<T>&);                          \
  template std::string MapUserKey<T>(const EntityMap<T>&);
BEXASDK2_ENTITY_MAP_INSTANTIATE(marlo::future::Order)
BEXASDK2_ENTITY_MAP_INSTANTIATE(marlo::future::Trade)
BEXASDK2_ENTITY_MAP_INSTANTIATE(marlo::future::Position)
BEXASDK2_ENTITY_MAP_INSTANTIATE(marlo::security::Position)
BEXASDK2_ENTITY_MAP_INSTANTIATE(marlo::security::Order)
BEXASDK2_ENTITY_MAP_INSTANTIATE(marlo::security::Trade)
#undef BEXASDK2_ENTITY_MAP_INSTANTIATE

}  // namespace BexaSdk2
