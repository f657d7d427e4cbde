// The Python class Matrix: a small row-major two-dimensional array of doubles that scripts index
// and exchange with numpy and other objects through the buffer protocol, without copying.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>

namespace BexaSdk2 {

// rows × cols doubles, element (i, j) at i × cols + j, and one flag byte per element that nothing
// reads. Sizes are fixed at construction.
class Matrix {
 public:
  // Every value 0.0, every flag 0. A negative size, or an element count beyond what can be
  // allocated, raises Python MemoryError (pybind11::error_already_set) and creates nothing.
  Matrix(int64_t rows, int64_t cols);

  Matrix(const Matrix&) = delete;
  Matrix& operator=(const Matrix&) = delete;

  int64_t rows() const { return m_rows; }
  int64_t cols() const { return m_cols; }
  double* data() { return m_values.get(); }
  // The element at (row, col); std::out_of_range (Python IndexError) outside the matrix.
  double& At(int64_t row, int64_t col);

 private:
  int64_t m_rows;
  int64_t m_cols;
  std::unique_ptr<double[]> m_values;
  std::unique_ptr<uint8_t[]> m_flags;
};

// Registers the class Matrix (buffer protocol enabled) on the module.
void BindingMatrix(pybind11::module_& module);

}  // namespace BexaSdk2
