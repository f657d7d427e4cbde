// Test helper: collects what Python's print writes while it lives, by pointing sys.stdout at a
// text buffer and restoring the previous stream afterwards. Needs the Python lock.
#pragma once

#include <pybind11/pybind11.h>

#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

// Hidden like the binding library's own types, whose objects it holds.
class __attribute__((visibility("hidden"))) PythonPrintCapture {
 public:
  PythonPrintCapture()
      : m_sys(pybind11::module_::import("sys")),
        m_saved(m_sys.attr("stdout")),
        m_buffer(pybind11::module_::import("io").attr("StringIO")()) {
    m_sys.attr("stdout") = m_buffer;
  }
  ~PythonPrintCapture() { m_sys.attr("stdout") = m_saved; }
  PythonPrintCapture(const PythonPrintCapture&) = delete;
  PythonPrintCapture& operator=(const PythonPrintCapture&) = delete;

  std::string Text() const { return m_buffer.attr("getvalue")().cast<std::string>(); }

  // The printed lines, without their line ends.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(Text());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  pybind11::module_ m_sys;
  pybind11::object m_saved;
  pybind11::object m_buffer;
};

}  // namespace testing_support
