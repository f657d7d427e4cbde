// Conversion of a Python value inside a call (not by the argument list) with the binding's
// implicit conversions; a value that does not convert raises the one fixed cast error text.
#pragma once

#include <pybind11/pybind11.h>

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

}  // namespace BexaSdk2
