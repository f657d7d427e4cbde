// The direct entry points of wait_update and is_changing: the common argument forms go straight
// to the API object, everything else to the pybind11 binding they replace.
#include "api_fast_calls.h"

#include <pybind11/pybind11.h>

#include <cxxabi.h>

#include <string>

#include "api_impl.h"

namespace BexaSdk2 {
namespace py = pybind11;

namespace {

// The state a fast function is made with (its `self`): a tuple of the bound class and the
// replaced binding, held by the function.
PyTypeObject* ClassOf(PyObject* state) {
  return reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(state, 0));
}
PyObject* BindingOf(PyObject* state) { return PyTuple_GET_ITEM(state, 1); }

// The API object of `self` when it is a constructed instance of exactly the bound class, else
// null (a subclass, another object or an instance whose construction failed takes the binding).
BexaPythonApi* ApiOf(PyObject* state, PyObject* self) {
  if (Py_TYPE(self) != ClassOf(state)) return nullptr;
  auto* inst = reinterpret_cast<py::detail::instance*>(self);
  if (!inst->simple_layout || !inst->simple_holder_constructed) return nullptr;
  return static_cast<BexaPythonApi*>(inst->simple_value_holder[0]);
}

// The Python error of the exception being handled, as pybind11's dispatcher sets it: the
// module's own translators first, then the global ones. Always null.
PyObject* RaiseCurrent() {
  auto& local = py::detail::get_local_internals().registered_exception_translators;
  if (py::detail::apply_exception_translators(local)) return nullptr;
  auto& global = py::detail::get_internals().registered_exception_translators;
  if (py::detail::apply_exception_translators(global)) return nullptr;
  PyErr_SetString(PyExc_SystemError, "Exception escaped from default exception translator!");
  return nullptr;
}

// Runs `body` (which returns a bool) and gives Python True/False, or sets the Python error of
// what it threw and gives null.
template <typename Body>
PyObject* CallBool(Body&& body) {
  try {
    return PyBool_FromLong(body() ? 1 : 0);
  } catch (py::error_already_set& e) {
    e.restore();
    return nullptr;
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    return RaiseCurrent();
  }
}

// args[0] is the instance (the method-call machinery puts it first).
PyObject* FastWaitUpdate(PyObject* state, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const Py_ssize_t count = PyVectorcall_NARGS(nargs);
  if (kwnames == nullptr && (count == 1 || (count == 2 && PyFloat_CheckExact(args[1])))) {
    if (BexaPythonApi* api = ApiOf(state, args[0])) {
      const double deadline = count == 2 ? PyFloat_AS_DOUBLE(args[1]) : 0.0;
      return CallBool([&] { return api->RunOnce(deadline); });
    }
  }
  return _PyObject_Vectorcall(BindingOf(state), args, count, kwnames);
}

PyObject* FastIsChanging(PyObject* state, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const Py_ssize_t count = PyVectorcall_NARGS(nargs);
  // The binding tries (obj, str) first: a str key takes that form, a lone object the last one.
  if (kwnames == nullptr && (count == 2 || (count == 3 && PyUnicode_Check(args[2])))) {
    if (BexaPythonApi* api = ApiOf(state, args[0])) {
      const auto obj = py::reinterpret_borrow<py::object>(args[1]);
      if (count == 2) return CallBool([&] { return api->IsChanging(obj); });
      const auto key = py::reinterpret_borrow<py::str>(args[2]);
      return CallBool([&] { return api->IsChanging(obj, key); });
    }
  }
  return _PyObject_Vectorcall(BindingOf(state), args, count, kwnames);
}

// Puts `fast` in the class under `name` the way pybind11 binds a method (an instance method over
// a builtin function of the module), with the replaced binding's docstring.
void Replace(PyObject* type, const char* name, _PyCFunctionFastWithKeywords fast) {
  // The function the class holds under `name`.
  const py::object binding = py::reinterpret_steal<py::object>(PyObject_GetAttrString(type, name));
  if (!binding) throw py::error_already_set();
  const std::string doc = py::str(binding.attr("__doc__"));
  // The method table and the docstring must outlive every function made from them.
  auto* def = new PyMethodDef{name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fast)),
                              METH_FASTCALL | METH_KEYWORDS, (new std::string(doc))->c_str()};
  const py::tuple state = py::make_tuple(py::handle(type), binding);
  const py::object module = binding.attr("__module__");
  const py::object function =
      py::reinterpret_steal<py::object>(PyCFunction_NewEx(def, state.ptr(), module.ptr()));
  if (!function) throw py::error_already_set();
  const py::object method = py::reinterpret_steal<py::object>(PyInstanceMethod_New(function.ptr()));
  if (!method) throw py::error_already_set();
  if (PyObject_SetAttrString(type, name, method.ptr()) != 0) throw py::error_already_set();
}

}  // namespace

void InstallFastCalls(BexaApiClass& api) {
  Replace(api.ptr(), "wait_update", FastWaitUpdate);
  Replace(api.ptr(), "is_changing", FastIsChanging);
}

}  // namespace BexaSdk2
