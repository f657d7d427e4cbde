// Compile-time helpers over the store's list of record types: the type index of a record type,
// one member per type, and a call per type in list order.
#pragma once

#include <cstddef>
#include <type_traits>

namespace marlo {
namespace node_db_detail {

// Position of T in Ts (0-based). A type that is not in the list fails to compile.
template <typename T, typename... Ts>
struct IndexOf;

template <typename T, typename... Ts>
struct IndexOf<T, T, Ts...> : std::integral_constant<std::size_t, 0> {};

template <typename T, typename U, typename... Ts>
struct IndexOf<T, U, Ts...> : std::integral_constant<std::size_t, 1 + IndexOf<T, Ts...>::value> {};

// Type tag handed to per-type calls.
template <typename T>
struct TypeTag {
  using type = T;
};

// One member Of<T> for each T of Ts, reached by type: a light stand-in for a tuple over a long
// type list (a std::tuple of many members costs much more to compile).
template <template <typename> class Of, typename T>
struct PerTypeSlot {
  Of<T> value;
};

template <template <typename> class Of, typename... Ts>
struct PerType : PerTypeSlot<Of, Ts>... {
  template <typename T>
  Of<T>& Get() {
    return static_cast<PerTypeSlot<Of, T>&>(*this).value;
  }
  template <typename T>
  const Of<T>& Get() const {
    return static_cast<const PerTypeSlot<Of, T>&>(*this).value;
  }
};

// Calls fn(TypeTag<T>{}) for every T of Ts, in list order.
template <typename... Ts, typename Fn>
void ForEachType(Fn&& fn) {
  (fn(TypeTag<Ts>{}), ...);
}

}  // namespace node_db_detail
}  // namespace marlo
