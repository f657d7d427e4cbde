// Builds the pandas DataFrames of tick and K-line series over their native buffers and marks
// them, and the Series derived from them, with the series' key and kind for change tracking.
#include "series/data_frame.h"

#include <pybind11/numpy.h>

#include <utility>

namespace BexaSdk2 {
namespace py = pybind11;

py::object BufferFrame(int64_t rows, int64_t cols, double* data, const py::object& columns,
                       const py::object& base) {
  py::module_ pandas = py::module_::import("pandas");
  constexpr int64_t kItem = static_cast<int64_t>(sizeof(double));
  // A non-array base makes the binding mark the array writeable and keep `base` as its owner.
  py::array_t<double> array({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(cols)},
                            {static_cast<py::ssize_t>(cols * kItem),
                             static_cast<py::ssize_t>(kItem)},
                            data, base);
  return pandas.attr("DataFrame")(array, py::arg("copy") = false, py::arg("columns") = columns);
}

void MarkFrame(py::object& frame, std::function<std::string()> key_of,
               const std::string& df_type) {
  py::object original = frame.attr("_constructor_sliced");
  py::cpp_function sliced(
      [original, key_of, df_type](py::args args, py::kwargs kwargs) {
        py::object result = original(*args, **kwargs);
        result.attr("_key") = py::str(key_of());
        result.attr("_df_type") = py::str(df_type);
        return result;
      });
  frame.attr("_constructor_sliced") = sliced;
  frame.attr("_key") = py::str(key_of());
  frame.attr("_df_type") = py::str(df_type);
}

}  // namespace BexaSdk2
