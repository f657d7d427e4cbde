// An immutable list whose copies share one set of elements: copying a record that carries such a
// list (an instrument's trading sessions) takes a reference instead of copying every element.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace marlo {

// Reads like the const std::vector<T> it holds (iteration, size, indexing, comparison) and
// converts to `const std::vector<T>&` for code that takes one. A list never changes once built;
// assigning a new list replaces it as a whole.
template <typename T>
class SharedList {
 public:
  using value_type = T;
  using size_type = std::size_t;
  using const_reference = const T&;
  using reference = const T&;
  using const_iterator = typename std::vector<T>::const_iterator;
  using iterator = const_iterator;

  SharedList() = default;
  // Not explicit: a list is written like the vector it replaces (`x.list = {{"a", "b"}}`).
  SharedList(std::vector<T> items)
      : m_items(items.empty() ? nullptr
                              : std::make_shared<const std::vector<T>>(std::move(items))) {}
  SharedList(std::initializer_list<T> items) : SharedList(std::vector<T>(items)) {}

  const std::vector<T>& Items() const { return m_items ? *m_items : Empty(); }
  operator const std::vector<T>&() const { return Items(); }

  const_iterator begin() const { return Items().begin(); }
  const_iterator end() const { return Items().end(); }
  size_type size() const { return m_items ? m_items->size() : 0; }
  bool empty() const { return !m_items; }
  const T& operator[](size_type i) const { return (*m_items)[i]; }
  const T& at(size_type i) const { return Items().at(i); }
  const T& front() const { return m_items->front(); }
  const T& back() const { return m_items->back(); }

  friend bool operator==(const SharedList& a, const SharedList& b) {
    return a.m_items == b.m_items || a.Items() == b.Items();
  }
  friend bool operator!=(const SharedList& a, const SharedList& b) { return !(a == b); }

 private:
  static const std::vector<T>& Empty() {
    static const std::vector<T> empty;
    return empty;
  }

  // Null for an empty list, so that empty lists take no allocation.
  std::shared_ptr<const std::vector<T>> m_items;
};

}  // namespace marlo
