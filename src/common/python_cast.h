// Conversion of a Python value inside a call (not by the argument list) with the binding's
// implicit conversions, and the check of a method's instance taken as a Python object.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <typeinfo>

namespace BexaSdk2 {

inline constexpr char kCastErrorText[] =
    "Unable to cast Python instance to C++ type (compile in debug mode for details)";

// Converts `value` as the binding converts an argument of type T (implicit conversions
// allowed); raises pybind11::cast_error with kCastErrorText when it does not convert.
template <typename T>
T CastPython(const pybind11::handle& value) {
  try {
    return pybind11::cast<T>(value);
  } catch (const pybind11::cast_error&) {
    throw pybind11::cast_error(kCastErrorText);
  }
}

// The native object of a method's instance that the method takes as a Python object (the
// binding then lets any object through): an object that is not an instance of T raises the
// TypeError the binding raises for a typed `self` of another class, naming `method`.
template <typename T>
T& SelfAs(const pybind11::handle& self, const char* method) {
  if (!pybind11::isinstance<T>(self)) {
    const auto type = pybind11::detail::get_type_handle(typeid(T), false);
    throw pybind11::type_error(std::string(method) +
                               "(): incompatible function arguments: self is not a " +
                               pybind11::detail::get_fully_qualified_tp_name(
                                   reinterpret_cast<PyTypeObject*>(type.ptr())) +
                               " instance");
  }
  return self.cast<T&>();
}

}  // namespace BexaSdk2
