// The module entry of bexasdk2: refuses every interpreter but CPython 3.8 (the entry's version
// check), then registers the module's classes in their fixed order and sets the module attributes.
#include <pybind11/pybind11.h>

#include "account_binding.h"

namespace BexaSdk2 {
namespace py = pybind11;

// The module docstring: a Sphinx autosummary block of the classes a script starts from.
constexpr const char* kModuleDoc = R"pbdoc(
        .. currentmodule:: bexasdk2

        .. autosummary::
           :toctree: _generate

           BexaApi
           BexaAuth
           BexaAccount
           BexaBrook
           BexaBrookStock
           BexaSim
           BexaCtp
           TargetPosTask
           BexaMarketMaker
    )pbdoc";

constexpr const char* kVersion = "2.1.11";

}  // namespace BexaSdk2

// PYBIND11_MODULE builds the entry PyInit_bexasdk2: it compares the interpreter's version text with
// "3.8" (a following digit, as in 3.80, fails too) and raises "Python version mismatch: ..." on a
// mismatch; errors of the body become ImportError("initialization failed") with the error as cause.
PYBIND11_MODULE(bexasdk2, module) {
  using namespace BexaSdk2;
  module.attr("__doc__") = kModuleDoc;
  BindingBexaAccount(module);
  module.attr("__version__") = kVersion;
}
