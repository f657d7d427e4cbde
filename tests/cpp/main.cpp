// Entry point of the C++ tests: runs GoogleTest inside an embedded Python interpreter, so code
// that releases or takes the Python lock can be tested as it runs in the module.
#include <gtest/gtest.h>
#include <pybind11/embed.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  pybind11::scoped_interpreter interpreter;
  return RUN_ALL_TESTS();
}
