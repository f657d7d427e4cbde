// Guards of the module's classes: members of an object made without __init__ and methods called
// with None as `self` raise TypeError instead of running on memory that holds no native object.
#include "common/instance_guard.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>

#include "api/api_fast_calls.h"

namespace BexaSdk2 {
namespace py = pybind11;

namespace {

// pybind11 allocates the native object of an instance whose __init__ never ran on first use,
// through the class's `operator_new` when it has one. The guard puts a refusal there: one
// function per guarded class (the hook gets only a size), each naming its class.
constexpr std::size_t kNamedRefusals = 128;
std::array<const std::string*, kNamedRefusals> g_refused_names{};  // kept for the process's life
std::size_t g_refusal_count = 0;

[[noreturn]] void RefuseUnconstructed(const std::string& name) {
  throw py::type_error(name + ".__init__() must be called before the object is used");
}

template <std::size_t I>
void* RefuseNamed(std::size_t) {
  RefuseUnconstructed(*g_refused_names[I]);
}

// Classes past the named ones share this refusal, which names no class.
void* RefuseUnnamed(std::size_t) {
  throw py::type_error("__init__() must be called before the object is used");
}

template <std::size_t... I>
constexpr std::array<void* (*)(std::size_t), sizeof...(I)> MakeRefusals(std::index_sequence<I...>) {
  return {&RefuseNamed<I>...};
}
constexpr auto kRefusals = MakeRefusals(std::make_index_sequence<kNamedRefusals>());

bool IsRefusal(void* (*hook)(std::size_t)) {
  if (hook == &RefuseUnnamed) return true;
  for (const auto refusal : kRefusals) {
    if (hook == refusal) return true;
  }
  return false;
}

void RefuseUnconstructedInstances(py::detail::type_info* info) {
  if (g_refusal_count == kNamedRefusals) {
    info->operator_new = &RefuseUnnamed;
    return;
  }
  g_refused_names[g_refusal_count] =
      new std::string(py::detail::get_fully_qualified_tp_name(info->type));
  info->operator_new = kRefusals[g_refusal_count];
  ++g_refusal_count;
}

// The entry point of every function pybind11 makes (reached through its protected member).
struct Dispatcher : py::cpp_function {
  static PyCFunction Entry() {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&Dispatcher::dispatcher));
  }
};

// The function records of `function` when it is a function this module made with pybind11.
py::detail::function_record* RecordOf(PyObject* function) {
  if (function == nullptr) return nullptr;
  if (PyInstanceMethod_Check(function)) function = PyInstanceMethod_GET_FUNCTION(function);
  if (!PyCFunction_Check(function) || PyCFunction_GET_FUNCTION(function) != Dispatcher::Entry()) {
    return nullptr;
  }
  PyObject* self = PyCFunction_GET_SELF(function);
  if (self == nullptr || !PyCapsule_CheckExact(self)) return nullptr;
  void* pointer = PyCapsule_GetPointer(self, PyCapsule_GetName(self));
  if (pointer == nullptr) PyErr_Clear();
  return static_cast<py::detail::function_record*>(pointer);
}

// Gives each method overload of `function` the `self` argument record that refuses None, as
// pybind11 adds it itself for methods with named arguments: the overload is then not taken for
// None, and the call ends in the binding's TypeError for incompatible arguments.
void RefuseNoneSelf(PyObject* function) {
  for (auto* record = RecordOf(function); record != nullptr; record = record->next) {
    if (!record->is_method || record->is_constructor) continue;
    if (record->args.empty()) {
      // pybind11 frees the argument names with the record: the name must be its own copy.
      record->args.emplace_back(strdup("self"), nullptr, py::handle(), /*convert=*/true,
                                /*none=*/false);
    } else {
      record->args.front().none = false;
    }
  }
}

void GuardProperty(PyObject* property) {
  for (const char* accessor : {"fget", "fset", "fdel"}) {
    PyObject* function = PyObject_GetAttrString(property, accessor);
    if (function == nullptr) throw py::error_already_set();
    RefuseNoneSelf(function);
    Py_DECREF(function);
  }
}

}  // namespace

void GuardClass(py::handle cls) {
  if (!PyType_Check(cls.ptr())) return;
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  py::detail::type_info* info = py::detail::get_type_info(type);
  // Python subclasses and foreign classes are left alone.
  if (info == nullptr || info->type != type) return;
  // Guarded already (this also ends the walk of classes nested in each other).
  if (IsRefusal(info->operator_new)) return;
  RefuseUnconstructedInstances(info);
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t position = 0;
  // Values are read by borrowed reference: nothing below changes the class dictionary.
  while (PyDict_Next(type->tp_dict, &position, &key, &value)) {
    if (PyType_Check(value)) {
      if (value != cls.ptr()) GuardClass(value);
    } else if (PyObject_TypeCheck(value, &PyProperty_Type)) {
      GuardProperty(value);
    } else if (const py::handle binding = ReplacedBinding(value)) {
      RefuseNoneSelf(binding.ptr());
    } else {
      RefuseNoneSelf(value);
    }
  }
}

void GuardModuleClasses(py::module_& module) {
  for (const auto item : module.attr("__dict__").cast<py::dict>()) GuardClass(item.second);
}

}  // namespace BexaSdk2
