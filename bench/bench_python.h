// The embedded interpreter of the benchmarks that run Python, started by whichever of them runs
// first and kept until the process exits. The project's virtual environment (beside the build
// directory) is put on its path at the start, so that numpy and pandas import in every benchmark
// whatever the order they run in.
#pragma once

#include <pybind11/embed.h>

#include <filesystem>
#include <system_error>

namespace bench_python {

inline void StartPython() {
  if (Py_IsInitialized()) return;
  pybind11::initialize_interpreter();
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    const auto site = exe.parent_path().parent_path() / ".venv" / "lib" / "python3.8" /
                      "site-packages";
    pybind11::module_::import("site").attr("addsitedir")(site.string());
  }
}

}  // namespace bench_python
