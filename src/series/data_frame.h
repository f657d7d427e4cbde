// pandas DataFrames over native buffers: the frame views a row-major buffer of doubles without
// copying, and the frame and every Series pandas derives from it carry `_key` and `_df_type`.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <string>

namespace BexaSdk2 {

// Imports pandas and builds DataFrame(array, copy=False, columns=columns) over a writeable
// float64 array of shape (rows, cols) and strides (cols × 8, 8) bytes that views `data` and has
// `base` as its owner, so the owner lives at least as long as the array. Python errors propagate.
pybind11::object BufferFrame(int64_t rows, int64_t cols, double* data,
                             const pybind11::object& columns, const pybind11::object& base);

// Replaces the frame's `_constructor_sliced` by a callable that calls the replaced one and sets
// `_key` (from key_of(), read at each call) and `_df_type` on the Series it returns, then sets
// `_key` and `_df_type` on the frame itself. Texts are decoded as UTF-8.
void MarkFrame(pybind11::object& frame, std::function<std::string()> key_of,
               const std::string& df_type);

}  // namespace BexaSdk2
