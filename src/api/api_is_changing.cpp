// The API object's change tracking: whether a script's quote, trading object, tick or K-line frame,
// or one of their fields, changed in the last core step, read from the views' step change marks,
// the K-line cell flags, the tick series' version and the entities' two snapshots.
#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "accounts/bexa_base_account.h"
#include "api/api_impl.h"
#include "common/common.h"
#include "marlo/chart_data.h"
#include "marlo/future_records.h"
#include "marlo/node_db.h"
#include "series/kline.h"

namespace BexaSdk2 {

namespace py = pybind11;

namespace {

constexpr char kUnsupported[] = "当前数据结构暂不支持 ischanging 用法.";
// Key errors of the object form when `_user_key` names no account of this API object.
constexpr char kAccountMissing[] = "账户对象异常: 属性 user_key 缺失或错误";
constexpr char kOrderMissing[] = "委托单对象异常, 属性 user_key 缺失或错误";
constexpr char kTradeMissing[] = "成交对象异常, 属性 user_key 缺失或错误";
constexpr char kPositionMissing[] = "持仓对象异常, 属性 user_key 缺失或错误";
// Key errors of the field form.
constexpr char kAccountFieldMissing[] = "账户对象异常: 账户信息缺失";
constexpr char kOrderFieldMissing[] = "委托单对象异常, 委托单账户信息缺失.";
constexpr char kPositionFieldMissing[] = "持仓对象异常: 账户信息缺失";

using Account = std::shared_ptr<BexaBaseAccount>;

// A name kept as an interned string for the process's life: Python's per-type attribute cache
// serves interned names only, and a name made afresh on every call walks all of the class's bases
// (a DataFrame's are many) on every is_changing.
// The names are this file's literals, a handful: they are found by address in a short table.
PyObject* Interned(const char* name) {
  struct Entry {
    const char* name;
    PyObject* text;  // never released
  };
  static Entry table[16];
  static std::unordered_map<const char*, PyObject*> more;  // never released
  for (Entry& entry : table) {
    if (entry.name == name) return entry.text;
    if (entry.name == nullptr) {
      PyObject* text = PyUnicode_InternFromString(name);
      if (text == nullptr) throw py::error_already_set();
      entry = Entry{name, text};
      return text;
    }
  }
  PyObject*& text = more[name];
  if (text == nullptr) {
    text = PyUnicode_InternFromString(name);
    if (text == nullptr) throw py::error_already_set();
  }
  return text;
}

// _PyType_Lookup(type, name) through a small table of this file's own: the answer is kept with
// the class's version tag, which Python renews whenever the class or one of its bases changes, so
// a kept answer is the current one (the same rule as Python's own lookup cache, which the rest of
// the interpreter shares and so often evicts these few names).
PyObject* Lookup(PyTypeObject* type, PyObject* name) {
  if ((type->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG) == 0) return _PyType_Lookup(type, name);
  struct Entry {
    PyTypeObject* type;
    PyObject* name;
    unsigned int version;
    PyObject* found;  // borrowed from the class's dictionaries, as Python's own cache does
  };
  static Entry table[64];
  const auto slot = (reinterpret_cast<std::uintptr_t>(type) >> 4 ^
                     reinterpret_cast<std::uintptr_t>(name) >> 4) % 64;
  Entry& entry = table[slot];
  if (entry.type == type && entry.name == name && entry.version == type->tp_version_tag) {
    return entry.found;
  }
  PyObject* found = _PyType_Lookup(type, name);
  if ((type->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG) != 0) {
    entry = Entry{type, name, type->tp_version_tag, found};
  }
  return found;
}

// Whether attribute lookups on instances of `type` are the plain object lookup (the class's data
// descriptors, then the instance dictionary, then the class), as for DataFrames, Series and the
// entity classes: a class may add __getattr__, which runs only when that lookup fails.
bool PlainLookup(PyTypeObject* type) {
  if (type->tp_getattro == PyObject_GenericGetAttr) return true;
  static PyObject* const object_getattribute =
      _PyType_Lookup(&PyBaseObject_Type, Interned("__getattribute__"));
  return object_getattribute != nullptr &&
         Lookup(type, Interned("__getattribute__")) == object_getattribute;
}

// obj.<name>. When the class has nothing of that name and the plain lookup applies, the instance
// dictionary answers directly; everything else (a miss included) goes through Python's getattr,
// so the result and any error are the same as those of getattr.
py::object Attr(const py::handle& obj, const char* name) {
  PyObject* const key = Interned(name);
  PyTypeObject* const type = Py_TYPE(obj.ptr());
  if (PlainLookup(type) && Lookup(type, key) == nullptr) {
    PyObject** dict = _PyObject_GetDictPtr(obj.ptr());
    if (dict != nullptr && *dict != nullptr) {
      PyObject* value = PyDict_GetItemWithError(*dict, key);  // borrowed
      if (value != nullptr) return py::reinterpret_borrow<py::object>(value);
      if (PyErr_Occurred()) throw py::error_already_set();
    }
  }
  return obj.attr(py::handle(key));
}

// obj.__class__.__name__. For an object whose class keeps object's own __class__ and the plain
// lookup, and whose class is a heap type named through type's own __name__, that is the class's
// stored name; the text of the last such name is remembered.
std::string ClassName(const py::object& obj) {
  PyTypeObject* const type = Py_TYPE(obj.ptr());
  static PyObject* const object_class = _PyType_Lookup(&PyBaseObject_Type, Interned("__class__"));
  static PyObject* const type_name = _PyType_Lookup(&PyType_Type, Interned("__name__"));
  if ((type->tp_flags & Py_TPFLAGS_HEAPTYPE) != 0 && object_class != nullptr &&
      type_name != nullptr && PlainLookup(type) &&
      Lookup(type, Interned("__class__")) == object_class &&
      Lookup(Py_TYPE(type), Interned("__name__")) == type_name) {
    PyObject* const name = reinterpret_cast<PyHeapTypeObject*>(type)->ht_name;
    // The remembered name object is held, so its address cannot be reused by another text.
    static PyObject* last_name = nullptr;
    static std::string last_text;
    if (name != last_name) {
      Py_ssize_t size = 0;
      const char* utf8 = PyUnicode_AsUTF8AndSize(name, &size);
      if (utf8 == nullptr) throw py::error_already_set();
      Py_INCREF(name);
      Py_XDECREF(last_name);
      last_name = name;
      last_text.assign(utf8, static_cast<std::size_t>(size));
    }
    return last_text;
  }
  return Attr(Attr(obj, "__class__"), "__name__").cast<std::string>();
}

std::string TextAttr(const py::object& obj, const char* name) {
  return Attr(obj, name).cast<std::string>();
}

bool IsFrame(const std::string& name) { return name == "DataFrame" || name == "Series"; }

// The view under `key` changed in the last step. A key with no view (never opened here) did not.
template <typename Map>
bool Marked(const Map& views, const std::string& key) {
  const auto it = views.find(key);
  return it != views.end() && it->second && !it->second->GetStepChanges().empty();
}

// Whether the order-status view's marks of the last step hold an order with the unit and the
// order id (any account): only presence counts, so the marks' order does not matter.
bool OrderMarked(const Account& account, int unit, const std::string& order_id) {
  const auto& view = account->m_order_status_view;
  if (!view) return false;
  for (const auto& entry : view->GetStepChanges()) {
    const marlo::future::Order* record = entry.second->record.get();
    if (record && record->unit_id == unit && record->order_id == order_id) return true;
  }
  return false;
}

// The unit a trading object names: its own when the account has trading units, else 0.
int UnitOf(const Account& account, const py::object& obj, const char* attribute) {
  return account->IsEnableTradeUnit() ? Attr(obj, attribute).cast<int>() : 0;
}

// The items of a list as they are now: Python code run while walking them (a `_get_` method,
// a `__str__`) may change the list without disturbing the walk.
std::vector<py::object> Items(const py::list& list) {
  std::vector<py::object> items;
  items.reserve(list.size());
  for (const py::handle item : list) items.push_back(py::reinterpret_borrow<py::object>(item));
  return items;
}

}  // namespace

bool BexaPythonApi::IsChanging(const py::object& obj) {
  const std::string name = ClassName(obj);
  if (IsFrame(name)) {
    return FrameChanging(obj, nullptr);
  }
  if (name == "Quote") return Marked(m_quotes, TextAttr(obj, "_key"));

  const bool is_map = name == "Orders" || name == "Trades" || name == "Positions";
  const char* missing = nullptr;
  if (name == "Account") missing = kAccountMissing;
  if (name == "Order" || name == "Orders") missing = kOrderMissing;
  if (name == "Trades") missing = kTradeMissing;
  if (name == "Position" || name == "Positions") missing = kPositionMissing;
  if (missing == nullptr) throw std::logic_error(kUnsupported);

  const std::string user_key = TextAttr(obj, "_user_key");
  if (is_map && user_key.empty()) return false;  // an empty map belongs to no account
  const auto found = m_accounts.find(user_key);
  if (found == m_accounts.end()) throw py::key_error(missing);
  const Account& account = found->second;

  if (name == "Account") return Marked(account->m_account_views, TextAttr(obj, "_key"));
  if (name == "Position") return Marked(account->m_position_views, TextAttr(obj, "_key"));
  if (name == "Order") {
    const int unit = UnitOf(account, obj, "unit_id");
    return OrderMarked(account, unit, TextAttr(obj, "order_id"));
  }
  if (name == "Orders") {
    // The order-status view is shared by every account: any futures order of the process.
    return account->m_order_status_view &&
           !account->m_order_status_view->GetStepChanges().empty();
  }
  const std::string unit = std::to_string(UnitOf(account, obj, "_unit_id"));
  if (name == "Trades") return Marked(account->m_trade_views, user_key + "|" + unit);
  return Marked(account->m_position_views, user_key + "|" + unit + "|ALL");
}

bool BexaPythonApi::IsChanging(const py::object& obj, const py::str& key) {
  const std::string name = ClassName(obj);
  if (IsFrame(name)) {
    // A script asks with the same column text step after step: its characters are kept.
    if (!m_frame_memo.column_text || key.ptr() != m_frame_memo.column_text.ptr()) {
      std::string column = key.cast<std::string>();
      m_frame_memo.column_text = key;
      m_frame_memo.column = std::move(column);
    }
    return FrameChanging(obj, &m_frame_memo.column);
  }
  if (name == "Quote") {
    return Marked(m_quotes, TextAttr(obj, "_key")) && IsPythonFieldEqual(obj, key);
  }
  if (name != "Account" && name != "Order" && name != "Position") return false;

  const char* missing = name == "Account"  ? kAccountFieldMissing
                        : name == "Order" ? kOrderFieldMissing
                                          : kPositionFieldMissing;
  const auto found = m_accounts.find(TextAttr(obj, "_user_key"));
  if (found == m_accounts.end()) throw py::key_error(missing);
  const Account& account = found->second;
  bool marked = false;
  if (name == "Account") {
    marked = Marked(account->m_account_views, TextAttr(obj, "_key"));
  } else if (name == "Position") {
    marked = Marked(account->m_position_views, TextAttr(obj, "_key"));
  } else {
    const std::string order_id = TextAttr(obj, "order_id");
    marked = OrderMarked(account, UnitOf(account, obj, "unit_id"), order_id);
  }
  return marked && IsPythonFieldEqual(obj, key);
}

bool BexaPythonApi::IsChanging(const py::object& obj, const py::list& keys) {
  for (const py::object& key : Items(keys)) {
    if (IsChanging(obj, py::str(key))) return true;
  }
  return false;
}

bool BexaPythonApi::IsPythonFieldEqual(const py::object& obj, const py::str& field) {
  py::object name = py::str("_get_{}").attr("format")(field);
  if (!py::isinstance<py::str>(name)) name = py::str(name);
  const py::object method = obj.attr(name);
  const std::string type = py::type::of(method(true)).attr("__name__").cast<std::string>();
  if (type == "float" || type == "double") {
    const double latest = method(false).cast<double>();
    const double previous = method(true).cast<double>();
    return !DoubleEqual(latest, previous);
  }
  const py::object previous = method(true);
  const py::object latest = method(false);
  PyObject* differs = PyObject_RichCompare(previous.ptr(), latest.ptr(), Py_NE);
  if (differs == nullptr) throw py::error_already_set();
  const int truth = PyObject_IsTrue(differs);
  Py_DECREF(differs);
  if (truth < 0) throw py::error_already_set();
  return truth != 0;
}

bool BexaPythonApi::FrameChanging(const py::object& obj, const std::string* column) {
  FrameMemo& memo = m_frame_memo;
  const py::object key_text = Attr(obj, "_key");
  // The key text already read for a K-line series: converted earlier without error.
  const bool known_key = memo.kline && key_text.ptr() == memo.key.ptr();
  std::string key;
  if (!known_key) key = key_text.cast<std::string>();
  const py::object type_text = Attr(obj, "_df_type");
  // Both texts as before: the same series, with no conversion and no lookup.
  if (known_key && type_text.ptr() == memo.type.ptr()) return memo.kline->IsChanging(column);
  if (known_key) key = key_text.cast<std::string>();
  if (type_text.cast<std::string>() == "tick") {
    // A tick frame changed when its series node changed in the core's last update.
    const auto it = m_tick_serials.find(key);
    if (it == m_tick_serials.end() || !it->second->series) return false;
    const auto chart = Core()->GetChartData();
    return chart && it->second->series->version >= chart->update_serial;
  }
  const auto it = m_kline_serials.find(key);
  if (it == m_kline_serials.end()) return false;
  memo.key = key_text;
  memo.type = type_text;
  memo.kline = it->second;
  return it->second->IsChanging(column);
}

}  // namespace BexaSdk2
