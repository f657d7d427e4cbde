// Tests of the entity map containers from Python over a live store view: the empty container,
// liveness, order, identity, the view classes, read-only access, the text form and its unit and
// account-key readers, and maps that change while a script iterates them.
#include <gtest/gtest.h>
#include <pybind11/embed.h>
#include <pybind11/pybind11.h>

#include <memory>
#include <string>

#include "marlo/node_db.h"
#include "marlo/records.h"
#include "objects/api_futures_objects.h"
#include "objects/api_map.h"

namespace {

namespace py = pybind11;
using marlo::future::Order;

// The store under test and the view whose content the container wraps: orders keyed by order id.
struct MapFixtureState {
  // The store that the embedded module's functions write into. Each test's SetUp replaces it with
  // a fresh one, and TearDown releases it.
  std::shared_ptr<marlo::BexaNodeDb> db;
  std::shared_ptr<marlo::NodeDbView<Order>> view;
};
// A function-local static shared by the module's functions, which capture nothing, and by the
// fixture that fills it before each script runs.
MapFixtureState& State() {
  static MapFixtureState state;
  return state;
}

// Builds an order for account "acc" with one lot left and hands it to the store. The view keys it
// by order_id, so a script finds it in the live map under the bare id passed here.
void PutOrder(const std::string& order_id, int unit) {
  auto order = std::make_shared<Order>();
  order->user_key = "acc";
  order->order_id = order_id;
  order->unit_id = unit;
  order->exchange_id = "SHFE";
  order->instrument_id = "cu2201";
  order->volume_orign = 1;
  order->volume_left = 1;
  // ReplaceRecord takes a pointer to a const record, hence the conversion from the order built
  // above.
  State().db->ReplaceRecord(std::shared_ptr<const Order>(order));
}

// Writes a null record under "acc|" + id, the user key set in PutOrder joined to the id. The
// scripts expect the entry to leave the view's map at once, as len(c) == 0 after erasing every
// order shows.
void EraseOrder(const std::string& order_id) {
  State().db->WriteRecord<Order>("acc|" + order_id, nullptr);
}

}  // namespace

// Besides the futures entity classes, a script can put and erase orders, finish a step and get the
// live map.
PYBIND11_EMBEDDED_MODULE(entity_map_test, m) {
  BexaSdk2::BindFuturesEntities(m);
  m.def("put", &PutOrder);
  m.def("erase", &EraseOrder);
  m.def("finish_step", [] { State().db->FinishStep(); });
  // The map is returned by address with the reference policy, so Python never owns it, and
  // repeated calls give back one Python object. TearDown must drop every script reference before
  // the view goes.
  m.def("live_orders", [] { return &State().view->GetContent(); },
        py::return_value_policy::reference);
}

namespace {

class EntityMapTest : public ::testing::Test {
 protected:
  // Each test gets a fresh store and view. The view's key function returns order_id, which is why
  // script keys are plain ids such as "1".
  void SetUp() override {
    State().db = std::make_shared<marlo::BexaNodeDb>();
    State().view = State().db->CreateView<Order>(
        nullptr, [](const std::shared_ptr<const Order>& order) { return order->order_id; });
    scope = py::dict();
    // Every script of a test runs in this one dict, where the embedded module is bound as t.
    py::exec("import entity_map_test as t", scope);
  }
  // The order matters here. Script names are dropped and a collection runs first, so no Python
  // object still points into the view's map when the view and then the store are released.
  void TearDown() override {
    scope = py::dict();
    py::module_::import("gc").attr("collect")();
    State().view.reset();
    State().db.reset();
  }

  // A failing assert in the script raises out of py::exec as a C++ exception, and that fails the
  // test.
  void Run(const char* code) { py::exec(code, scope); }

  py::dict scope;
};

// A container made by calling the class from Python belongs to no store. After t.put it still has
// length 0, and its unit id, user key, key list and text keep their empty forms.
TEST_F(EntityMapTest, EmptyContainerCreatedByAScript) {
  Run(R"(
Orders = type(t.live_orders())
c = Orders()
assert len(c) == 0 and not c
assert c._unit_id == 0 and c._user_key == "" and c._keys == [] and str(c) == "{}"
assert list(c) == [] and list(c.values()) == [] and "x" not in c
t.put("1", 0)
assert len(c) == 0, "a script's container is independent of every store"
)");
}

// Keys come out sorted whatever the insertion order: "3", "1", "2" iterate as "1", "2", "3". The
// key view follows later puts, while _keys is a list copy that stays at three. The same entry
// gives the same Python object each time. A missing key raises KeyError and a non-text key raises
// TypeError, while `in` answers False for both.
TEST_F(EntityMapTest, LiveOrderedIdentityAndViews) {
  Run(R"(
c = t.live_orders()
keys = c.keys()
assert len(c) == 0 and len(keys) == 0
for oid in ("3", "1", "2"):
    t.put(oid, 0)
assert len(c) == 3 and len(keys) == 3 and bool(c)
assert list(c) == ["1", "2", "3"] and list(keys) == ["1", "2", "3"]
assert [k for k, _ in c.items()] == ["1", "2", "3"]
assert [o.order_id for o in c.values()] == ["1", "2", "3"]
snapshot_keys = c._keys
assert type(snapshot_keys) is list
t.put("4", 0)
assert snapshot_keys == ["1", "2", "3"] and len(keys) == 4 and c["4"].order_id == "4"
assert t.live_orders() is c
assert c["1"] is c["1"]
first = c["1"]
assert dict(c.items())["1"] is first
assert "1" in c and "9" not in c and 5 not in c and None not in c
assert "1" in keys and "9" not in keys and 5 not in keys
try:
    c["9"]
    raise AssertionError("no KeyError")
except KeyError:
    pass
try:
    c[5]
    raise AssertionError("no TypeError")
except TypeError:
    pass
assert type(c).__name__ == "Orders"
assert type(c.keys()).__name__ == "KeysView[Orders]"
assert type(c.values()).__name__ == "ValuesView[Orders]"
assert type(c.items()).__name__ == "ItemsView[Orders]"
assert len(c.values()) == 4 and len(c.items()) == 4
)");
}

// Each mutating call must raise TypeError or AttributeError, and the three underscore properties
// reject assignment. The map still holds its one entry and the same object afterwards.
TEST_F(EntityMapTest, ContainersAreReadOnly) {
  Run(R"(
t.put("1", 0)
c = t.live_orders()
o = c["1"]
for action in (lambda: c.__setitem__("2", o), lambda: c.__delitem__("1"), lambda: c.pop("1"),
               lambda: c.clear()):
    try:
        action()
        raise AssertionError("a container was changed")
    except (TypeError, AttributeError):
        pass
for name in ("_unit_id", "_keys", "_user_key"):
    try:
        setattr(c, name, 1)
        raise AssertionError("property assigned")
    except AttributeError:
        pass
assert len(c) == 1 and c["1"] is o
)");
}

// _unit_id reads the first entry in key order, and a negative unit reads as 0. So "a'b" with -1
// gives 0, "z" alone gives 3, and "a'b" with 5 gives 5. _user_key stays empty until finish_step
// publishes a snapshot. The text quotes each key in single quotes as it stands, followed by the
// entity's JSON.
TEST_F(EntityMapTest, UnitUserKeyAndText) {
  Run(R"(
c = t.live_orders()
t.put("a'b", -1)
t.put("z", 3)
assert c._unit_id == 0, "unit -1 reads as 0"
assert c._user_key == "", "no snapshot published yet"
t.finish_step()
assert c._user_key == "acc" and c._user_key == c["a'b"]._user_key
t.erase("a'b")
assert c._unit_id == 3
text = str(c)
assert text.startswith("{'z': {\"order_id\":\"z\"") and text.endswith("}}"), text
t.put("a'b", 5)
text = str(c)
assert text.startswith("{'a'b': {") and ", 'z': {" in text, text
assert c._unit_id == 5
)");
}

// The map changes under a running iteration: a cancel inside the loop steps the core, which may
// erase the entry the iterator stands on, entries ahead of it, and insert new ones.
TEST_F(EntityMapTest, IterationSurvivesChangesOfTheMap) {
  // Four cases are checked. First, erasing the current entry each pass still visits all four once.
  // Second, an entry erased ahead is skipped and one inserted ahead ("5") is met. Third, erasing
  // everything ends the loop after the current item "3". Fourth, "0" inserted behind the
  // iterator's position is never met, and an exhausted iterator stays exhausted.
  Run(R"(
c = t.live_orders()
for oid in ("1", "2", "3", "4"):
    t.put(oid, 0)
seen = []
for o in c.values():
    seen.append(o.order_id)
    t.erase(o.order_id)          # the entry under the iterator goes
assert seen == ["1", "2", "3", "4"] and len(c) == 0

for oid in ("1", "2", "3", "4"):
    t.put(oid, 0)
seen = []
for key in c:
    seen.append(key)
    if key == "1":
        t.erase("2")             # an entry ahead goes
        t.erase("1")
        t.put("5", 0)            # and one ahead arrives
assert seen == ["1", "3", "4", "5"], seen

seen = []
for key, o in c.items():
    seen.append(key)
    for other in list(c._keys):
        t.erase(other)           # everything goes at once
assert seen == ["3"] and len(c) == 0

t.put("1", 0)
it = iter(c.keys())
assert next(it) == "1"
t.erase("1")
t.put("0", 0)                    # behind the iterator: not met again
assert list(it) == []
assert list(it) == []
)");
}

// The iterator and view of a script-made container still work after its name is deleted and a
// collection runs. An iterator over the live map still yields order "1" after c is gone.
TEST_F(EntityMapTest, IteratorsAndViewsKeepTheirContainerAlive) {
  Run(R"(
import gc
t.put("1", 0)
Orders = type(t.live_orders())
own = Orders()
it = iter(own.items())
values = own.values()
del own
gc.collect()
assert list(it) == [] and len(values) == 0
c = t.live_orders()
it = iter(c.values())
del c
gc.collect()
assert [o.order_id for o in it] == ["1"]
)");
}

}  // namespace
