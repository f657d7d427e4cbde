// The Python class Matrix: construction from sizes or from a 2-D buffer of 4-byte floats,
// bounds-checked indexing by (row, column), and a zero-copy writable buffer export of the values.
#include "series/matrix.h"

#include <Python.h>

#include <new>
#include <stdexcept>
#include <utility>

namespace BexaSdk2 {
namespace py = pybind11;

namespace {

[[noreturn]] void RaiseMemoryError(const char* text) {
  PyErr_SetString(PyExc_MemoryError, text);
  throw py::error_already_set();
}

}  // namespace

Matrix::Matrix(int64_t rows, int64_t cols) : m_rows(rows), m_cols(cols) {
  // Negative sizes are refused outright: two negative sizes would give a positive count and a
  // matrix that no index can address.
  if (rows < 0 || cols < 0) RaiseMemoryError("Matrix 的行数和列数不能为负数");
  int64_t count = 0;
  int64_t bytes = 0;
  if (__builtin_mul_overflow(rows, cols, &count) ||
      __builtin_mul_overflow(count, static_cast<int64_t>(sizeof(double)), &bytes)) {
    RaiseMemoryError("Matrix 的元素个数过大");
  }
  // At least one element is allocated, so that an empty matrix still exports a valid address.
  const std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 1;
  m_values.reset(new (std::nothrow) double[n]());
  m_flags.reset(new (std::nothrow) uint8_t[n]());
  if (!m_values || !m_flags) RaiseMemoryError("Matrix 的元素个数过大");
}

double& Matrix::At(int64_t row, int64_t col) {
  if (row < 0 || row >= m_rows || col < 0 || col >= m_cols) throw py::index_error();
  return m_values[row * m_cols + col];
}

void BindingMatrix(py::module_& module) {
  py::class_<Matrix>(module, "Matrix", py::buffer_protocol())
      .def(py::init<int64_t, int64_t>())
      .def(py::init([](const py::buffer& source) {
        // Read-only request with format and strides: any strides are accepted.
        const py::buffer_info info = source.request();
        if (info.format != "f" || info.ndim != 2) {
          throw std::runtime_error("Incompatible buffer format!");
        }
        auto matrix = std::make_unique<Matrix>(info.shape[0], info.shape[1]);
        const auto* base = static_cast<const char*>(info.ptr);
        for (py::ssize_t i = 0; i < info.shape[0]; ++i) {
          for (py::ssize_t j = 0; j < info.shape[1]; ++j) {
            const auto* element =
                reinterpret_cast<const float*>(base + i * info.strides[0] + j * info.strides[1]);
            matrix->At(i, j) = static_cast<double>(*element);
          }
        }
        return matrix;
      }))
      .def("rows", &Matrix::rows)
      .def("cols", &Matrix::cols)
      .def("__getitem__",
           [](Matrix& matrix, std::pair<int64_t, int64_t> index) {
             return matrix.At(index.first, index.second);
           })
      .def("__setitem__",
           [](Matrix& matrix, std::pair<int64_t, int64_t> index, double value) {
             matrix.At(index.first, index.second) = value;
           })
      .def_buffer([](Matrix& matrix) {
        return py::buffer_info(matrix.data(), static_cast<py::ssize_t>(sizeof(double)),
                               py::format_descriptor<double>::format(), 2,
                               {matrix.rows(), matrix.cols()},
                               {static_cast<py::ssize_t>(sizeof(double)) * matrix.cols(),
                                static_cast<py::ssize_t>(sizeof(double))},
                               /*readonly=*/false);
      });
}

}  // namespace BexaSdk2
