// The direct entry points of wait_update, is_changing and set_target_volume: the common argument
// forms go straight to the native object, everything else to the pybind11 binding they replace.
#include "api/api_fast_calls.h"

#include <pybind11/pybind11.h>

#include <cxxabi.h>

#include <climits>
#include <cstddef>

#include <string>

#include "api/api_impl.h"
#include "strategy/target_pos_task.h"

namespace BexaSdk2 {
namespace py = pybind11;

namespace {

// The state a fast function is made with (its `self`): a tuple of the bound class and the
// replaced binding, held by the function.
PyTypeObject* ClassOf(PyObject* state) {
  return reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(state, 0));
}
PyObject* BindingOf(PyObject* state) { return PyTuple_GET_ITEM(state, 1); }

// The native object of `self` when it is a constructed instance of exactly the bound class, else
// null (a subclass, another object or an instance whose construction failed takes the binding).
template <typename Native>
Native* NativeOf(PyObject* state, PyObject* self) {
  if (Py_TYPE(self) != ClassOf(state)) return nullptr;
  auto* inst = reinterpret_cast<py::detail::instance*>(self);
  if (!inst->simple_layout || !inst->simple_holder_constructed) return nullptr;
  return static_cast<Native*>(inst->simple_value_holder[0]);
}

BexaPythonApi* ApiOf(PyObject* state, PyObject* self) { return NativeOf<BexaPythonApi>(state, self); }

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

// Runs `body` (which returns a new reference) and gives its result, or sets the Python error of
// what it threw and gives null.
template <typename Body>
PyObject* CallNative(Body&& body) {
  try {
    return body();
  } catch (py::error_already_set& e) {
    e.restore();
    return nullptr;
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    return RaiseCurrent();
  }
}

// Runs `body` (which returns a bool) and gives Python True/False, or null with the error set.
template <typename Body>
PyObject* CallBool(Body&& body) {
  return CallNative([&] { return PyBool_FromLong(body() ? 1 : 0); });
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

// set_target_volume(int): an exact int within the C int range goes straight to the task; any
// other argument (a bool, an int subclass, a value out of range, a keyword) takes the binding,
// which converts it or raises its TypeError.
PyObject* FastSetTargetVolume(PyObject* state, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) {
  const Py_ssize_t count = PyVectorcall_NARGS(nargs);
  if (kwnames == nullptr && count == 2 && PyLong_CheckExact(args[1])) {
    if (BexaTargetPosTask* task = NativeOf<BexaTargetPosTask>(state, args[0])) {
      int overflow = 0;
      const long volume = PyLong_AsLongAndOverflow(args[1], &overflow);
      if (overflow == 0 && volume >= INT_MIN && volume <= INT_MAX) {
        return CallNative([&] {
          task->SetTargetVolume(static_cast<int>(volume));
          Py_RETURN_NONE;
        });
      }
    }
  }
  return _PyObject_Vectorcall(BindingOf(state), args, count, kwnames);
}

// The method object a fast function is bound through. As a method descriptor it lets Python call
// `api.wait_update(...)` with the instance as first argument and no bound method made per call;
// read in other ways it behaves as pybind11's instance method: from the class it gives an instance
// method over the function (as pybind11's class lookup does), from an instance a bound method, and
// its other attributes are the function's.
struct FastMethod {
  PyObject_HEAD
  vectorcallfunc vectorcall;
  _PyCFunctionFastWithKeywords fast;
  PyObject* state;     // held
  PyObject* function;  // the builtin function over the same fast entry, held
  PyObject* unbound;   // an instance method over `function`, held
};

PyObject* FastMethodCall(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
  auto* method = reinterpret_cast<FastMethod*>(self);
  return method->fast(method->state, args, static_cast<Py_ssize_t>(nargsf), kwnames);
}

PyObject* FastMethodGet(PyObject* self, PyObject* obj, PyObject*) {
  auto* method = reinterpret_cast<FastMethod*>(self);
  if (obj == nullptr) {
    Py_INCREF(method->unbound);
    return method->unbound;
  }
  return PyMethod_New(method->function, obj);
}

PyObject* FastMethodGetAttr(PyObject* self, PyObject* name) {
  return PyObject_GetAttr(reinterpret_cast<FastMethod*>(self)->function, name);
}

void FastMethodDealloc(PyObject* self) {
  auto* method = reinterpret_cast<FastMethod*>(self);
  Py_XDECREF(method->state);
  Py_XDECREF(method->function);
  Py_XDECREF(method->unbound);
  PyObject_Free(self);
}

PyTypeObject* FastMethodType() {
  static PyTypeObject type = [] {
    PyTypeObject t{PyVarObject_HEAD_INIT(nullptr, 0)};
    t.tp_name = "bexasdk2.fast_method";
    t.tp_basicsize = sizeof(FastMethod);
    t.tp_dealloc = FastMethodDealloc;
    t.tp_vectorcall_offset = offsetof(FastMethod, vectorcall);
    t.tp_call = PyVectorcall_Call;
    t.tp_getattro = FastMethodGetAttr;
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_METHOD_DESCRIPTOR | _Py_TPFLAGS_HAVE_VECTORCALL;
    t.tp_descr_get = FastMethodGet;
    return t;
  }();
  static const bool ready = PyType_Ready(&type) == 0;
  if (!ready) throw py::error_already_set();
  return &type;
}

// Puts `fast` in the class under `name` in place of the pybind11 binding, with the binding's
// docstring and module.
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
  const py::object unbound = py::reinterpret_steal<py::object>(PyInstanceMethod_New(function.ptr()));
  if (!unbound) throw py::error_already_set();
  auto* method = PyObject_New(FastMethod, FastMethodType());
  if (method == nullptr) throw py::error_already_set();
  method->vectorcall = FastMethodCall;
  method->fast = fast;
  method->state = state.inc_ref().ptr();
  method->function = function.inc_ref().ptr();
  method->unbound = unbound.inc_ref().ptr();
  const py::object owned = py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(method));
  if (PyObject_SetAttrString(type, name, owned.ptr()) != 0) throw py::error_already_set();
}

}  // namespace

void InstallFastCalls(BexaApiClass& api) {
  Replace(api.ptr(), "wait_update", FastWaitUpdate);
  Replace(api.ptr(), "is_changing", FastIsChanging);
}

void InstallFastSetTargetVolume(pybind11::handle task_class) {
  Replace(task_class.ptr(), "set_target_volume", FastSetTargetVolume);
}

pybind11::handle ReplacedBinding(pybind11::handle attribute) {
  if (!attribute || Py_TYPE(attribute.ptr()) != FastMethodType()) return {};
  return BindingOf(reinterpret_cast<FastMethod*>(attribute.ptr())->state);
}

}  // namespace BexaSdk2
