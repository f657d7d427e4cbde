// Tests of the live-entity machinery over a small probe record: defaults of a missing node or
// record, live reads, snapshot methods and their argument rules, __len__, __repr__, no
// constructor, no new attributes, and one Python object per node.
#include <gtest/gtest.h>
#include <pybind11/embed.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <string>

#include "objects/api_entity.h"

namespace {

namespace py = pybind11;

// One field per value kind the binder is exercised with: double, int32, string and bool. Price
// starts at kEntityNaN, the same default the binding gives for a missing record.
struct ProbeRecord {
  double price = BexaSdk2::kEntityNaN;
  int32_t volume = 0;
  std::string name;
  bool flag = false;
};

using ProbeNode = marlo::ContentNode<ProbeRecord>;

// Returns a pointer to const so one record can fill several slots of a node at once, as the
// undecodable-text test does with record and snapshot.
std::shared_ptr<const ProbeRecord> Probe(double price, int32_t volume, std::string name,
                                         bool flag) {
  auto record = std::make_shared<ProbeRecord>();
  record->price = price;
  record->volume = volume;
  record->name = std::move(name);
  record->flag = flag;
  return record;
}

}  // namespace

// PropertyWithSnapshot adds a property plus a `_get_<name>(pre)` method. Property with
// EntitySlot::kSnapshot reads the latest snapshot instead of the live record. The default for
// "table" is a callable, so each read of a missing record builds a new dict. Repr with kSnapshot
// renders the latest snapshot, and an empty node renders as "{}". The embedded module registers
// the Probe type once per process.
PYBIND11_EMBEDDED_MODULE(entity_test_module, m) {
  using BexaSdk2::EntitySlot;
  BexaSdk2::EntityBinder<ProbeRecord> probe(m, "Probe");
  probe.PropertyWithSnapshot("price", &ProbeRecord::price, BexaSdk2::kEntityNaN, "价格.")
      .PropertyWithSnapshot("volume", &ProbeRecord::volume, 0)
      .PropertyWithSnapshot("name", &ProbeRecord::name, "")
      .PropertyWithSnapshot("flag", &ProbeRecord::flag, false)
      .Property("latest_volume", &ProbeRecord::volume, -1, nullptr, EntitySlot::kSnapshot)
      .Property(
          "table",
          [](const ProbeRecord& record) {
            py::dict table;
            table["name"] = record.name;
            return table;
          },
          [] { return py::dict(); })
      .Len()
      .Repr(EntitySlot::kSnapshot, [](const ProbeRecord& record) {
        // For a snapshot named "after" with volume 2 this yields {"name":"after","volume":2}.
        return "{\"name\":\"" + record.name + "\",\"volume\":" + std::to_string(record.volume) +
               "}";
      });
}

namespace {

class EntityTest : public ::testing::Test {
 protected:
  // The module is imported before py::cast(node) so the Probe type is registered by the time the
  // cast needs it. Each test gets a fresh node bound to `p`.
  void SetUp() override {
    py::module_::import("entity_test_module");
    node = std::make_shared<ProbeNode>();
    scope = py::dict();
    scope["p"] = py::cast(node);
    scope["module"] = py::module_::import("entity_test_module");
  }

  // Evaluates a Python expression with `p` bound to the probe object.
  py::object Eval(const std::string& expression) { return py::eval(expression, scope); }
  // Goes through str(), so strings come back without quotes and a float such as 3.5 reads "3.5".
  std::string Text(const std::string& expression) { return py::str(Eval(expression)); }
  // "<ExceptionName>: <text>" of what running `statement` raises, or "" when nothing.
  std::string Error(const std::string& statement) {
    // The statement runs inside Python's own try/except, so any exception, even a BaseException
    // subclass, comes back as text instead of reaching C++ as error_already_set.
    py::dict locals;
    locals["p"] = scope["p"];
    locals["module"] = scope["module"];
    locals["_statement"] = statement;
    py::exec(
        "try:\n"
        "    exec(_statement)\n"
        "    _raised = ''\n"
        "except BaseException as e:\n"
        "    _raised = type(e).__name__ + ': ' + str(e)\n",
        py::globals(), locals);
    // An empty result means the statement raised nothing.
    return locals["_raised"].cast<std::string>();
  }

  // Shares ownership of the node with the Python object bound to `p`. OneNodeOnePythonObject
  // relies on this.
  std::shared_ptr<ProbeNode> node;
  py::dict scope;
};

// With record, snapshot and previous snapshot all null, every getter gives the default passed at
// registration. The `_get_` methods give those defaults for both True and False.
TEST_F(EntityTest, MissingRecordsGiveTheDefaults) {
  // Every slot empty.
  EXPECT_EQ(Text("p.price"), "nan");
  EXPECT_EQ(Text("type(p.price).__name__"), "float");
  EXPECT_EQ(Text("p.volume"), "0");
  EXPECT_EQ(Text("repr(p.name)"), "''");
  EXPECT_EQ(Text("p.flag"), "False");
  EXPECT_EQ(Text("p.latest_volume"), "-1");
  EXPECT_EQ(Text("p.table"), "{}");
  EXPECT_TRUE(Eval("p.table is not p.table").cast<bool>());  // no shared default object
  EXPECT_EQ(Text("repr(p)"), "{}");
  EXPECT_EQ(Text("str(p)"), "{}");
  // len() reports 1 even when the node holds no record at all.
  EXPECT_EQ(Text("len(p)"), "1");
  for (const char* pre : {"True", "False"}) {
    const std::string call = std::string("(") + pre + ")";
    EXPECT_EQ(Text("p._get_price" + call), "nan");
    EXPECT_EQ(Text("p._get_volume" + call), "0");
    EXPECT_EQ(Text("repr(p._get_name" + call + ")"), "''");
    EXPECT_EQ(Text("p._get_flag" + call), "False");
  }
}

TEST_F(EntityTest, PropertiesReadTheLiveRecordAtEveryAccess) {
  node->record = Probe(3.5, 7, "铜", true);
  EXPECT_EQ(Text("p.price"), "3.5");
  EXPECT_EQ(Text("p.volume"), "7");
  EXPECT_EQ(Text("p.name"), "铜");
  EXPECT_EQ(Text("p.flag"), "True");
  EXPECT_EQ(Text("p.table"), "{'name': '铜'}");
  EXPECT_EQ(Text("p.latest_volume"), "-1");  // reads the latest snapshot, still missing
  node->record = Probe(4.25, -3, "", false);
  EXPECT_EQ(Text("p.price"), "4.25");
  EXPECT_EQ(Text("p.volume"), "-3");
  EXPECT_EQ(Text("p.flag"), "False");
  // The record erased: defaults again, the object still usable.
  node->record.reset();
  EXPECT_EQ(Text("p.price"), "nan");
  EXPECT_EQ(Text("p.volume"), "0");
}

// A truthy argument (True, 1, 1.5) selects prev_snapshot. A falsy one (False, 0, None) selects
// snapshot. The live record with price 3.0 is never returned by these methods.
TEST_F(EntityTest, SnapshotMethodsReadPreviousOrLatestSnapshot) {
  node->prev_snapshot = Probe(1.0, 1, "before", false);
  node->snapshot = Probe(2.0, 2, "after", true);
  node->record = Probe(3.0, 3, "live", true);
  const struct {
    const char* argument;
    const char* price;
    const char* name;
  } cases[] = {
      {"True", "1.0", "before"}, {"False", "2.0", "after"}, {"1", "1.0", "before"},
      {"0", "2.0", "after"},     {"None", "2.0", "after"},  {"1.5", "1.0", "before"},
  };
  for (const auto& c : cases) {
    const std::string arg = std::string("(") + c.argument + ")";
    EXPECT_EQ(Text("p._get_price" + arg), c.price) << c.argument;
    EXPECT_EQ(Text("p._get_name" + arg), c.name) << c.argument;
  }
  EXPECT_EQ(Text("type(p._get_price(True)).__name__"), "float");
  EXPECT_EQ(Text("p.latest_volume"), "2");
  EXPECT_EQ(Text("repr(p)"), "{\"name\":\"after\",\"volume\":2}");  // renders the latest snapshot

  // Only the previous snapshot missing.
  node->prev_snapshot.reset();
  // With prev_snapshot missing, True gives the default 0. It does not fall back to the latest
  // snapshot.
  EXPECT_EQ(Text("p._get_volume(True)"), "0");
  EXPECT_EQ(Text("p._get_volume(False)"), "2");

  // Arguments that do not fit: by keyword, none, two, a text, another self.
  const char* refused[] = {"p._get_price(pre=True)", "p._get_price()", "p._get_price(True, 1)",
                           "p._get_price('x')", "type(p)._get_price(5, True)"};
  for (const char* statement : refused) {
    // Only the first 10 characters, "TypeError:", are compared, so the message wording may change
    // freely.
    EXPECT_EQ(Error(statement).substr(0, 10), "TypeError:") << statement;
  }
}

TEST_F(EntityTest, NoConstructorNoNewAttributesReadOnlyProperties) {
  // The exact text pybind11 raises for a class bound without an __init__.
  EXPECT_EQ(Error("module.Probe()"), "TypeError: entity_test_module.Probe: No constructor defined!");
  EXPECT_EQ(Error("p.extra = 1").substr(0, 15), "AttributeError:");
  EXPECT_EQ(Error("p.price = 1.0").substr(0, 15), "AttributeError:");
  EXPECT_EQ(Error("del p.volume").substr(0, 15), "AttributeError:");
}

TEST_F(EntityTest, OneNodeOnePythonObject) {
  // Casting the same shared_ptr again returns the identical Python object, and a null shared_ptr
  // casts to None.
  py::object again = py::cast(node);
  EXPECT_TRUE(again.is(scope["p"]));
  auto other = std::make_shared<ProbeNode>();
  EXPECT_FALSE(py::cast(other).is(scope["p"]));
  EXPECT_TRUE(py::cast(std::shared_ptr<ProbeNode>()).is_none());
  // The object keeps its node alive after every C++ holder let go.
  std::weak_ptr<ProbeNode> weak = node;
  node->record = Probe(9.0, 9, "kept", false);
  // After `node` and `again` are released, scope["p"] is the only holder left. The weak pointer
  // staying alive shows the Python object owns a reference, and clearing `p` destroys the node.
  node.reset();
  again = py::object();
  EXPECT_FALSE(weak.expired());
  EXPECT_EQ(Text("p.volume"), "9");
  scope["p"] = py::none();
  EXPECT_TRUE(weak.expired());
}

TEST_F(EntityTest, UndecodableTextRaisesUnicodeDecodeError) {
  // 0xFF 0xFE is not valid UTF-8. The property, the snapshot method and repr raise
  // UnicodeDecodeError while volume still reads.
  node->record = Probe(1.0, 1, std::string("\xff\xfe", 2), false);
  node->snapshot = node->record;
  EXPECT_EQ(Error("p.name").substr(0, 19), "UnicodeDecodeError:");
  EXPECT_EQ(Error("p._get_name(False)").substr(0, 19), "UnicodeDecodeError:");
  EXPECT_EQ(Error("repr(p)").substr(0, 19), "UnicodeDecodeError:");
  EXPECT_EQ(Text("p.volume"), "1");  // other members unaffected
}

}  // namespace
