// Tests of change tracking over the scripted core: the object and field forms per class name with
// marked and unmarked views, the key errors, the float comparison, the list form's early answer,
// and, on the engine, a quote's last price between steps that did and did not move it.
#include <gtest/gtest.h>
#include <pybind11/embed.h>
#include <pybind11/pybind11.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "accounts/account_binding.h"
#include "accounts/bexa_base_account.h"
#include "api/api_data.h"
#include "api/api_impl.h"
#include "core/engine/scripted_core.h"
#include "marlo/chart_data.h"
#include "marlo/future_records.h"
#include "marlo/md_records.h"
#include "marlo/time.h"
#include "series/kline.h"

// Registers the account bindings as an embedded module. SetUp imports it before the API builds its
// accounts.
PYBIND11_EMBEDDED_MODULE(is_changing_test_accounts, m) { BexaSdk2::BindAccounts(m); }

namespace {

namespace py = pybind11;
namespace md = marlo::md;
namespace future = marlo::future;
using BexaSdk2::BexaApiData;
using BexaSdk2::BexaPythonApi;
using marlo::core::ScriptedCore;
using marlo::core::ScriptedOutcome;

constexpr int64_t kMockNow = 1638322205250000000;  // 2021-12-01 09:30:05.250 at UTC+8
// This is both the key into the API's account map and the user_key on the records queued below.
constexpr char kAccount[] = "BEXASIM";

// Stand-ins for the script's objects: a class of the given name whose attributes are given, and
// whose `_get_<field>(pre)` returns fields[field][0] for pre, else fields[field][1]. Each call is
// recorded in `calls`.
constexpr const char* kStandIns = R"py(
class StandIn:
    def __init__(self, fields=None, **attributes):
        self.fields = fields or {}
        self.calls = []
        self.__dict__.update(attributes)

    def __getattr__(self, name):
        fields = self.__dict__.get("fields", {})
        if name.startswith("_get_") and name[5:] in fields:
            def get(pre):
                self.calls.append(name[5:])
                return fields[name[5:]][0 if pre else 1]
            return get
        raise AttributeError(name)

def make(class_name, fields=None, **attributes):
    return type(class_name, (StandIn,), {})(fields, **attributes)
)py";

std::shared_ptr<md::Session> Session() {
  // A session record is queued before anything else, so the first step sees a session with status
  // 1.
  auto session = std::make_shared<md::Session>();
  session->session_id = "md_session";
  session->status = 1;
  return session;
}

class IsChangingTest : public ::testing::Test {
 public:
  void SetUp() override {
    py::module_::import("is_changing_test_accounts");
    // The factory keeps the core it makes in the fixture. The handler registered under 1 treats
    // the command as a ReqLogin. It answers with login content whose user key is that user id and
    // whose ready flags are both set.
    BexaApiData::SetCoreFactory([this](const marlo::BexaApiOptions& options, structlog::Logger*) {
      auto made = std::make_shared<ScriptedCore>(options);
      made->QueueRecord(Session());
      made->SetHandler(1, [](const std::shared_ptr<marlo::UserCommand>& command) {
        auto login = std::make_shared<future::LoginContent>();
        login->user_key = std::static_pointer_cast<future::ReqLogin>(command)->user_id;
        login->login_ready = login->data_ready = true;
        return ScriptedOutcome::Success().WithRecord(login);
      });
      core = made;
      return made;
    });
    py::object none = py::none(), auth = py::str("user,password"), f = py::bool_(false);
    api = std::make_shared<BexaPythonApi>(none, auth, none, f, f, true, "", 1, kMockNow);
    // at() throws if the API did not create an account under kAccount.
    account = api->m_accounts.at(kAccount);
    py::dict scope;
    py::exec(kStandIns, scope);
    make = scope["make"];
    // One step handles the queued session and login before any test body runs.
    Step();
  }

  void TearDown() override {
    // The API is dropped before its core is closed. Clearing the factory keeps later tests from
    // calling a lambda that captures this fixture.
    api.reset();
    BexaApiData::CloseCore(BexaApiData::GetBexaApi());
    BexaApiData::SetCoreFactory(nullptr);
    marlo::MockDateTime(0);
  }

  void Step() { core->RunOnce(0); }

  // A class-named stand-in with `_get_` fields.
  py::object Make(const std::string& name, py::dict fields, py::kwargs attributes) {
    // `make` builds a fresh subclass named `name`, so IsChanging dispatches on that class name.
    return make(name, fields, **attributes);
  }

  // Returns a KeyError's text whether Python raised it or C++ threw py::key_error. Other Python
  // errors are rethrown, and "" means nothing was thrown. The first argument is read instead of
  // str(error), which would add quotes.
  std::string KeyErrorOf(const std::function<void()>& call) {
    try {
      call();
    } catch (py::error_already_set& e) {
      if (e.matches(PyExc_KeyError)) return py::str(e.value().attr("args")[py::int_(0)]);
      throw;
    } catch (const py::key_error& e) {
      return e.what();
    }
    return "";
  }

  std::shared_ptr<ScriptedCore> core;
  std::shared_ptr<BexaPythonApi> api;
  std::shared_ptr<BexaSdk2::BexaBaseAccount> account;
  py::object make;
};

std::shared_ptr<md::Instrument> Instrument(const std::string& symbol, double last_price) {
  auto record = std::make_shared<md::Instrument>();
  record->symbol = symbol;
  record->exchange_id = "SHFE";
  // The first five characters are assumed to be "SHFE."; "SHFE.cu2201" gives "cu2201".
  record->instrument_id = symbol.substr(5);
  record->last_price = last_price;
  return record;
}

std::shared_ptr<future::Order> OrderRecord(const std::string& user_key, int unit,
                                           const std::string& order_id) {
  auto order = std::make_shared<future::Order>();
  order->user_key = user_key;
  order->unit_id = unit;
  order->order_id = order_id;
  return order;
}

py::dict Fields(double prev, double latest) {
  py::dict fields;
  fields["last_price"] = py::make_tuple(prev, latest);
  return fields;
}

// One row per class name: the object and field forms after a step that marked the object's view
// and after a step that did not.
TEST_F(IsChangingTest, DispatchTablePerClassName) {
  // The quote view is registered directly under its symbol, and its filter admits that one record.
  api->m_quotes["SHFE.cu2201"] = core->GetNodeDb()->CreateView<md::Instrument>(
      [](const std::shared_ptr<const md::Instrument>& r) { return r->symbol == "SHFE.cu2201"; },
      nullptr);
  // Each getter creates the view for unit 0 that the rows below are checked against.
  account->GetAccount(0);
  account->GetPosition("SHFE.cu2201", 0);
  account->GetTrades(0);
  account->GetPositions(0);
  Step();  // the placeholders written by the getters
  Step();  // nothing: every mark gone

  const py::dict moved = Fields(1.0, 2.0);
  // Account keys are user|unit|currency, here "BEXASIM|0|CNY". Position keys end in the symbol
  // instead.
  const std::string account_key = std::string(kAccount) + "|0|CNY";
  const std::string position_key = std::string(kAccount) + "|0|SHFE.cu2201";
  struct Row {
    const char* name;
    py::object obj;
    std::function<void()> mark;  // queues what marks the object's view in the next step
  };
  const std::vector<Row> rows = {
      {"Quote", Make("Quote", moved, py::dict(py::arg("_key") = "SHFE.cu2201")),
       [&] { core->QueueRecord(Instrument("SHFE.cu2201", 2.0)); }},
      {"Account",
       Make("Account", moved, py::dict(py::arg("_user_key") = kAccount, py::arg("_key") = account_key)),
       [&] {
         auto record = std::make_shared<future::Account>();
         record->user_key = kAccount;
         record->currency = "CNY";
         record->balance = 5.0;
         core->QueueRecord(record);
       }},
      {"Position",
       Make("Position", moved,
            py::dict(py::arg("_user_key") = kAccount, py::arg("_key") = position_key)),
       [&] {
         auto record = std::make_shared<future::Position>();
         record->user_key = kAccount;
         record->exchange_id = "SHFE";
         record->instrument_id = "cu2201";
         record->last_price = 2.0;
         core->QueueRecord(record);
       }},
      {"Order",
       Make("Order", moved,
            py::dict(py::arg("_user_key") = kAccount, py::arg("unit_id") = 5,
                     py::arg("order_id") = "7")),
       // Units are not enabled, so the order is compared with unit 0.
       [&] { core->QueueRecord(OrderRecord(kAccount, 0, "7")); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Before any mark, both forms are false.
    EXPECT_FALSE(api->IsChanging(row.obj));
    EXPECT_FALSE(api->IsChanging(row.obj, py::str("last_price")));
    row.mark();
    Step();
    // After the marking step both forms hold. The field form also needs the snapshots to differ,
    // which 1.0 → 2.0 gives.
    EXPECT_TRUE(api->IsChanging(row.obj));
    EXPECT_TRUE(api->IsChanging(row.obj, py::str("last_price")));
    // Marked, but the field did not change between the snapshots.
    row.obj.attr("fields") = Fields(3.0, 3.0);
    EXPECT_FALSE(api->IsChanging(row.obj, py::str("last_price")));
    row.obj.attr("fields") = moved;
    // A step with nothing queued clears the mark, so both forms fall back to false.
    Step();
    EXPECT_FALSE(api->IsChanging(row.obj)) << "after a step without a change";
    EXPECT_FALSE(api->IsChanging(row.obj, py::str("last_price")));
  }

  // The maps: marked by a record of their view, and false for an empty map whatever happens.
  const auto orders = Make("Orders", {}, py::dict(py::arg("_user_key") = kAccount));
  // Trades and Positions are found by user key and unit; Orders by user key alone.
  const auto trades =
      Make("Trades", {}, py::dict(py::arg("_user_key") = kAccount, py::arg("_unit_id") = 0));
  const auto positions =
      Make("Positions", {}, py::dict(py::arg("_user_key") = kAccount, py::arg("_unit_id") = 0));
  EXPECT_FALSE(api->IsChanging(orders));
  EXPECT_FALSE(api->IsChanging(trades));
  EXPECT_FALSE(api->IsChanging(positions));
  // An order of another account: the view is shared, so Orders changes.
  core->QueueRecord(OrderRecord("OTHER", 0, "9"));
  auto trade = std::make_shared<future::Trade>();
  trade->user_key = kAccount;
  trade->exchange_trade_id = "t1";
  core->QueueRecord(trade);
  auto position = std::make_shared<future::Position>();
  position->user_key = kAccount;
  position->exchange_id = "DCE";
  position->instrument_id = "m2201";
  core->QueueRecord(position);
  // One step with an order, a trade and a position marks all three maps at once.
  Step();
  EXPECT_TRUE(api->IsChanging(orders));
  EXPECT_TRUE(api->IsChanging(trades));
  EXPECT_TRUE(api->IsChanging(positions));
  // The field form of the maps is always false.
  EXPECT_FALSE(api->IsChanging(orders, py::str("volume")));
  EXPECT_FALSE(api->IsChanging(trades, py::str("volume")));
  for (const char* name : {"Orders", "Trades", "Positions"}) {
    // An empty user key gives false. This differs from an unknown non-empty key, which raises a
    // KeyError in KeyErrorTexts.
    const auto empty = Make(name, {}, py::dict(py::arg("_user_key") = "", py::arg("_unit_id") = 0));
    EXPECT_FALSE(api->IsChanging(empty)) << name;
  }
  // The following empty step clears every map's mark.
  Step();
  EXPECT_FALSE(api->IsChanging(orders));
  EXPECT_FALSE(api->IsChanging(trades));
  EXPECT_FALSE(api->IsChanging(positions));
}

TEST_F(IsChangingTest, OrderMatchesUnitAndIdOfAnyAccount) {
  // With trading units on, an order is matched on unit 3 instead of unit 0.
  account->EnableTradingUnit(3);
  ASSERT_TRUE(account->IsEnableTradeUnit());
  const auto order = Make("Order", Fields(1.0, 2.0),
                          py::dict(py::arg("_user_key") = kAccount, py::arg("unit_id") = 3,
                                   py::arg("order_id") = "7"));
  core->QueueRecord(OrderRecord(kAccount, 0, "7"));  // unit 0: not this order
  Step();
  EXPECT_FALSE(api->IsChanging(order));
  // The account is ignored: only the unit and order id must match.
  core->QueueRecord(OrderRecord("OTHER", 3, "7"));  // another account, same unit and id
  Step();
  EXPECT_TRUE(api->IsChanging(order));
  EXPECT_TRUE(api->IsChanging(order, py::str("last_price")));
}

TEST_F(IsChangingTest, UnsupportedClassesAndUnknownViews) {
  for (const py::object& obj :
       {py::object(py::int_(5)), Make("SecurityAccount", {}, py::dict()),
        Make("Trade", {}, py::dict())}) {
    try {
      api->IsChanging(obj);
      ADD_FAILURE() << "no error";
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), "当前数据结构暂不支持 ischanging 用法.");
    }
    EXPECT_FALSE(api->IsChanging(obj, py::str("volume")));
  }
  // Keys naming no view of this API object answer false and create nothing.
  const auto quote = Make("Quote", Fields(1.0, 2.0), py::dict(py::arg("_key") = "DCE.m2201"));
  // No quote view exists for DCE.m2201. Both forms answer false, and the map stays without that
  // key.
  EXPECT_FALSE(api->IsChanging(quote));
  EXPECT_FALSE(api->IsChanging(quote, py::str("last_price")));
  EXPECT_EQ(api->m_quotes.count("DCE.m2201"), 0u);
  const auto position = Make("Position", Fields(1.0, 2.0),
                             py::dict(py::arg("_user_key") = kAccount,
                                      py::arg("_key") = std::string(kAccount) + "|0|DCE.m2201"));
  EXPECT_FALSE(api->IsChanging(position));
  EXPECT_EQ(account->m_position_views.count(std::string(kAccount) + "|0|DCE.m2201"), 0u);
  // A missing attribute is Python's AttributeError.
  try {
    api->IsChanging(Make("Quote", {}, py::dict()));
    ADD_FAILURE() << "no error";
  } catch (py::error_already_set& e) {
    EXPECT_TRUE(e.matches(PyExc_AttributeError));
  }
}

TEST_F(IsChangingTest, KeyErrorTexts) {
  // The user NOBODY names no account. The dict carries every attribute any class below may read.
  const py::dict unknown(py::arg("_user_key") = "NOBODY", py::arg("_key") = "x",
                         py::arg("unit_id") = 0, py::arg("order_id") = "1",
                         py::arg("_unit_id") = 0);
  const struct {
    const char* name;
    const char* object_form;
    const char* field_form;  // "" when the field form raises nothing
  } cases[] = {
      {"Account", "账户对象异常: 属性 user_key 缺失或错误", "账户对象异常: 账户信息缺失"},
      {"Order", "委托单对象异常, 属性 user_key 缺失或错误", "委托单对象异常, 委托单账户信息缺失."},
      {"Orders", "委托单对象异常, 属性 user_key 缺失或错误", ""},
      {"Trades", "成交对象异常, 属性 user_key 缺失或错误", ""},
      {"Position", "持仓对象异常, 属性 user_key 缺失或错误", "持仓对象异常: 账户信息缺失"},
      {"Positions", "持仓对象异常, 属性 user_key 缺失或错误", ""},
  };
  for (const auto& c : cases) {
    const auto obj = Make(c.name, {}, unknown);
    // Each class has its own object-form text. Only Account, Order and Position raise in the field
    // form.
    EXPECT_EQ(KeyErrorOf([&] { api->IsChanging(obj); }), c.object_form) << c.name;
    EXPECT_EQ(KeyErrorOf([&] { api->IsChanging(obj, py::str("volume")); }), c.field_form)
        << c.name;
  }
}

// IsPythonFieldEqual returns true when the two snapshots differ, as the `changed` column shows.
TEST_F(IsChangingTest, FieldComparisonTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* name;
    py::object prev;
    py::object latest;
    bool changed;
  } cases[] = {
      {"floats within 1e-6", py::float_(100.0), py::float_(100.0000005), false},
      {"floats apart", py::float_(100.0), py::float_(100.00001), true},
      {"NaN in both counts as changed", py::float_(nan), py::float_(nan), true},
      {"NaN to a number", py::float_(nan), py::float_(1.0), true},
      {"ints equal", py::int_(3), py::int_(3), false},
      {"ints differ", py::int_(3), py::int_(4), true},
      {"texts equal", py::str("ALIVE"), py::str("ALIVE"), false},
      {"texts differ", py::str("ALIVE"), py::str("FINISHED"), true},
      {"a float after an int compares as floats", py::float_(1.0), py::int_(1), false},
  };
  for (const auto& c : cases) {
    py::dict fields;
    fields["status"] = py::make_tuple(c.prev, c.latest);
    const auto obj = Make("Anything", fields, py::dict());
    EXPECT_EQ(api->IsPythonFieldEqual(obj, py::str("status")), c.changed) << c.name;
  }
  try {
    // A field with no `_get_` entry surfaces as Python's AttributeError.
    api->IsPythonFieldEqual(Make("Anything", {}, py::dict()), py::str("missing"));
    ADD_FAILURE() << "no error";
  } catch (py::error_already_set& e) {
    EXPECT_TRUE(e.matches(PyExc_AttributeError));
  }
}

TEST_F(IsChangingTest, ListFormStopsAtTheFirstChange) {
  // A view with no filter, so the queued quote marks it in the next step.
  api->m_quotes["SHFE.cu2201"] = core->GetNodeDb()->CreateView<md::Instrument>(nullptr, nullptr);
  core->QueueRecord(Instrument("SHFE.cu2201", 2.0));
  Step();
  py::dict fields;
  fields["last_price"] = py::make_tuple(1.0, 2.0);
  fields["volume"] = py::make_tuple(5, 5);
  fields["open"] = py::make_tuple(1.0, 1.0);
  const auto quote = Make("Quote", fields, py::dict(py::arg("_key") = "SHFE.cu2201"));
  const auto asked = [&] {
    std::vector<std::string> names;
    for (const auto& call : quote.attr("calls")) names.push_back(py::str(call));
    quote.attr("calls") = py::list();
    return names;
  };
  py::list both;
  both.append("last_price");
  both.append("volume");
  EXPECT_TRUE(api->IsChanging(quote, both));
  // last_price is read three times and volume never, so the list stops at the first changed name.
  EXPECT_EQ(asked(), (std::vector<std::string>{"last_price", "last_price", "last_price"}));
  py::list unchanged_first;
  unchanged_first.append("volume");
  unchanged_first.append("open");
  // volume and open are equal in both snapshots. Appending last_price then makes the same list
  // true, and an empty list is false.
  EXPECT_FALSE(api->IsChanging(quote, unchanged_first));
  unchanged_first.append("last_price");
  EXPECT_TRUE(api->IsChanging(quote, unchanged_first));
  EXPECT_FALSE(api->IsChanging(quote, py::list()));
  // Elements are taken by str().
  py::list numbers;
  numbers.append(7);
  asked();
  try {
    api->IsChanging(quote, numbers);
    ADD_FAILURE() << "no error";
  } catch (py::error_already_set& e) {
    EXPECT_TRUE(e.matches(PyExc_AttributeError));  // no _get_7
  }
}

TEST_F(IsChangingTest, FramesOfKlineAndTickSeries) {
  auto kline = std::make_shared<BexaSdk2::Kline>(60, 3, std::vector<std::string>{"SHFE.cu2201"});
  // The frame and the series both find this kline by its key.
  api->m_kline_serials[kline->key] = kline;
  const auto frame = Make("DataFrame", {}, py::dict(py::arg("_key") = kline->key,
                                                    py::arg("_df_type") = "kline"));
  const auto series = Make("Series", {}, py::dict(py::arg("_key") = kline->key,
                                                  py::arg("_df_type") = "kline"));
  EXPECT_FALSE(api->IsChanging(frame));
  EXPECT_FALSE(api->IsChanging(frame, py::str("close")));
  // A flag in an older row: the frame changed, its newest close did not.
  kline->flags[5] = 1;
  EXPECT_TRUE(api->IsChanging(frame));
  EXPECT_TRUE(api->IsChanging(series));
  EXPECT_FALSE(api->IsChanging(frame, py::str("close")));
  // Rows are laid out `cols` wide with the newest last. Column 5 is the close, per the comments
  // here.
  kline->flags[2 * kline->cols + 5] = 1;  // the newest row's close
  EXPECT_TRUE(api->IsChanging(series, py::str("close")));
  // No flag is set in the newest row's open, and an unknown column name is false, not an error.
  EXPECT_FALSE(api->IsChanging(series, py::str("open")));
  EXPECT_FALSE(api->IsChanging(series, py::str("no such column")));
  const auto other = Make("DataFrame", {}, py::dict(py::arg("_key") = "DCE.m2201_60",
                                                    py::arg("_df_type") = "kline"));
  // An unknown kline key answers false and adds nothing to the map.
  EXPECT_FALSE(api->IsChanging(other));
  EXPECT_EQ(api->m_kline_serials.count("DCE.m2201_60"), 0u);

  auto ticks = std::make_shared<BexaSdk2::TickWrapper>(2);
  api->m_tick_serials["SHFE.cu2201"] = ticks;
  const auto tick_frame = Make("DataFrame", {}, py::dict(py::arg("_key") = "SHFE.cu2201",
                                                         py::arg("_df_type") = "tick"));
  // No series node bound yet: false in both forms.
  EXPECT_FALSE(api->IsChanging(tick_frame));
  EXPECT_FALSE(api->IsChanging(tick_frame, py::str("last_price")));
  ticks->series = std::make_shared<md::SeriesNode>();
  const auto chart = core->GetChartData();
  // Once a series node is bound, the tick frame counts as changed only when its version equals the
  // chart's update_serial. Version 6 against 7 is false, 7 against 7 is true.
  chart->update_serial = 7;
  ticks->series->version = 6;
  EXPECT_FALSE(api->IsChanging(tick_frame));
  ticks->series->version = 7;
  EXPECT_TRUE(api->IsChanging(tick_frame));
  // For tick frames the field form follows the series version, whatever field name is given.
  EXPECT_TRUE(api->IsChanging(tick_frame, py::str("anything")));
}

}  // namespace
