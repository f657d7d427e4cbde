// Live entity objects: Python classes over one record-store node that read the node afresh on every
// access (properties, `_get_<attr>(pre)` snapshot methods, `__len__`, the JSON text form).
//
// Usage (one class, in the module body):
//
//   using marlo::future::Order;
//   BexaSdk2::EntityBinder<Order> order(m, "Order");        // no constructor, no new attributes
//   order.Property("order_id", &Order::order_id, std::string(), "委托单ID")
//        .Snapshot("order_id", &Order::order_id, std::string())  // _get_order_id(pre)
//        .Property("volume_left", [](const Order& o) { return o.volume_left; }, 0)
//        .Property("limit_price", &Order::limit_price, kEntityNaN, "委托价格",
//                  BexaSdk2::EntitySlot::kSnapshot)          // reads the latest snapshot instead
//        .Len()                                                // __len__ -> 1
//        .Repr(BexaSdk2::EntitySlot::kSnapshot);               // __repr__ of the latest snapshot
//
// A value is a data member pointer or any callable taking `const T&`; its result type is the
// Python type (double -> float, int32_t/int64_t -> int, bool -> bool, std::string -> str decoded
// strictly as UTF-8, const char* -> str, a pybind11 object as it is); enum members are turned
// into their text or code by a callable, since the enums are not Python types. The fallback is returned when the node or the
// record read is missing; it may be a callable without arguments, which is called for each
// missing read (use that for Python objects such as an empty dict, so that no object is shared
// between calls). `PropertyWithSnapshot` registers a property and its snapshot method together.
// `cls()` gives the pybind11 class for members that fit none of these forms.
//
// Handing a `std::shared_ptr<marlo::ContentNode<T>>` to Python gives the object that already wraps
// that node while one is alive, else a new one; a null pointer gives None.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "marlo/node_db_node.h"
#include "objects/entity_store_lock.h"
#include "text/field_serializer.h"

namespace BexaSdk2 {

// The default of float members: the quiet NaN.
inline constexpr double kEntityNaN = std::numeric_limits<double>::quiet_NaN();

// The node slot a member reads (the node's first four record slots).
enum class EntitySlot { kRecord, kPrevRecord, kSnapshot, kPrevSnapshot };

namespace entity_detail {

// The slot's record; the caller holds the store mutex.
template <typename T>
std::shared_ptr<const T> SlotOf(const marlo::ContentNode<T>& node, EntitySlot slot) {
  switch (slot) {
    case EntitySlot::kRecord:
      return node.record;
    case EntitySlot::kPrevRecord:
      return node.prev_record;
    case EntitySlot::kSnapshot:
      return node.snapshot;
    case EntitySlot::kPrevSnapshot:
      return node.prev_snapshot;
  }
  return nullptr;
}

}  // namespace entity_detail

// A shared reference to one slot's record: it stays valid for the caller's whole read even if
// the store puts a new record into the slot meanwhile. Null node or empty slot: null. The slot is
// copied under the store mutex: a core step may be writing it on another thread meanwhile.
template <typename T>
std::shared_ptr<const T> EntityRecord(const marlo::ContentNode<T>* node, EntitySlot slot) {
  if (node == nullptr) return nullptr;
  const auto lock = LockEntityStore();
  return entity_detail::SlotOf(*node, slot);
}

// `text(record)` of the record in `slot`, "{}" when the slot is empty. The whole rendering runs
// under the store mutex, as the map texts do: a text also reads the nodes its record links to
// (a quote's underlying), whose slots a core step may be writing on another thread meanwhile.
// `text` must neither run Python code nor take the store mutex itself.
template <typename T, typename TextFn>
std::string EntitySlotText(const marlo::ContentNode<T>& node, EntitySlot slot,
                           const TextFn& text) {
  const auto lock = LockEntityStore();
  const std::shared_ptr<const T> record = entity_detail::SlotOf(node, slot);
  return record ? text(*record) : std::string("{}");
}

// The snapshot a `_get_<attr>(pre)` method reads: the previous one for pre, else the latest.
template <typename T>
std::shared_ptr<const T> EntitySnapshot(const marlo::ContentNode<T>* node, bool pre) {
  return EntityRecord(node, pre ? EntitySlot::kPrevSnapshot : EntitySlot::kSnapshot);
}

namespace entity_detail {

// The Python-facing result type of a value function: texts become Python str straight from the
// record's text (one copy), everything else its decayed type.
template <typename T, typename Fn>
using RawResult = std::invoke_result_t<const Fn&, const T&>;

template <typename Raw>
using PyResult = std::conditional_t<std::is_same_v<std::decay_t<Raw>, std::string>,
                                    pybind11::str, std::decay_t<Raw>>;

template <typename R, typename Fallback>
R MakeFallback(const Fallback& fallback) {
  if constexpr (std::is_invocable_v<const Fallback&>) {
    return R(fallback());
  } else {
    static_assert(!std::is_base_of_v<pybind11::handle, Fallback>,
                  "a Python object fallback would be shared between calls: pass a callable");
    return R(fallback);
  }
}

// Computes the value of `fn` from `record`, or the fallback when the record is missing.
template <typename T, typename Fn, typename Fallback>
PyResult<RawResult<T, Fn>> Compute(const std::shared_ptr<const T>& record, const Fn& fn,
                                   const Fallback& fallback) {
  using R = PyResult<RawResult<T, Fn>>;
  if (!record) return MakeFallback<R>(fallback);
  if constexpr (std::is_same_v<R, pybind11::str>) {
    const std::string& text = std::invoke(fn, *record);
    // Strict UTF-8: an undecodable text raises UnicodeDecodeError through the binding.
    PyObject* object = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()),
                                            nullptr);
    if (object == nullptr) throw pybind11::error_already_set();
    return pybind11::reinterpret_steal<pybind11::str>(object);
  } else {
    return R(std::invoke(fn, *record));
  }
}

}  // namespace entity_detail

// Defines one live entity class over marlo::ContentNode<T> and its members, in call order.
// Hidden like the pybind11 class it holds.
template <typename T>
class __attribute__((visibility("hidden"))) EntityBinder {
 public:
  using Node = marlo::ContentNode<T>;
  using Class = pybind11::class_<Node, std::shared_ptr<Node>>;

  // Creates the class in `scope`. pybind11 gives a class without a registered __init__ the
  // constructor that raises TypeError "<qualified name>: No constructor defined!", and a class
  // without dynamic attributes refuses new ones.
  template <typename... Extra>
  EntityBinder(pybind11::handle scope, const char* name, const Extra&... extra)
      : m_class(scope, name, extra...) {}

  Class& cls() { return m_class; }

  // A read-only property computing `fn` from the record in `slot` (the live record by default).
  template <typename Fn, typename Fallback>
  EntityBinder& Property(const char* name, Fn fn, Fallback fallback, const char* doc = nullptr,
                         EntitySlot slot = EntitySlot::kRecord) {
    using R = entity_detail::PyResult<entity_detail::RawResult<T, Fn>>;
    auto getter = [fn = std::move(fn), fallback = std::move(fallback), slot](const Node& node) -> R {
      return entity_detail::Compute<T>(EntityRecord(&node, slot), fn, fallback);
    };
    if (doc != nullptr) {
      m_class.def_property_readonly(name, std::move(getter), doc);
    } else {
      m_class.def_property_readonly(name, std::move(getter));
    }
    return *this;
  }

  // The snapshot method "_get_" + name: one positional-only truth value, no docstring; computes
  // `fn` from the previous snapshot (pre true) or the latest snapshot (pre false).
  template <typename Fn, typename Fallback>
  EntityBinder& Snapshot(const std::string& name, Fn fn, Fallback fallback) {
    using R = entity_detail::PyResult<entity_detail::RawResult<T, Fn>>;
    const std::string method = "_get_" + name;
    m_class.def(method.c_str(),
                [fn = std::move(fn), fallback = std::move(fallback)](const Node& node, bool pre) -> R {
                  return entity_detail::Compute<T>(EntitySnapshot(&node, pre), fn, fallback);
                });
    return *this;
  }

  // A live-record property immediately followed by its snapshot method.
  template <typename Fn, typename Fallback>
  EntityBinder& PropertyWithSnapshot(const char* name, Fn fn, Fallback fallback,
                                     const char* doc = nullptr) {
    Property(name, fn, fallback, doc);
    return Snapshot(name, std::move(fn), std::move(fallback));
  }

  // __len__: 1 whatever the node holds.
  EntityBinder& Len() {
    m_class.def("__len__", [](const Node&) { return 1; });
    return *this;
  }

  // __repr__: the compact JSON text of the record in `slot` (FieldSerializer's rendering), "{}"
  // when it is missing. Each call renders into a fresh document.
  EntityBinder& Repr(EntitySlot slot) {
    return Repr(slot, [](const T& record) { return EntityText(record); });
  }

  // __repr__ with another renderer `text(const T&) -> std::string`.
  template <typename TextFn>
  EntityBinder& Repr(EntitySlot slot, TextFn text) {
    m_class.def("__repr__", [slot, text = std::move(text)](const Node& node) -> pybind11::str {
      const std::string rendered = EntitySlotText(node, slot, text);
      PyObject* object =
          PyUnicode_DecodeUTF8(rendered.data(), static_cast<Py_ssize_t>(rendered.size()), nullptr);
      if (object == nullptr) throw pybind11::error_already_set();
      return pybind11::reinterpret_steal<pybind11::str>(object);
    });
    return *this;
  }

 private:
  Class m_class;
};

}  // namespace BexaSdk2
