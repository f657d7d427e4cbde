// Tests of the API object's tick and K-line series over the scripted core: request validation,
// keys and registry entries, the chart subscriptions, the wait for the first data, refused
// subscriptions, the time-out, the sender, and the refresh by wait_update.
#include <gtest/gtest.h>
#include <pybind11/embed.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "../support/scripted_api_fixture.h"
#include "../support/temp_dir.h"
#include "api/api_data.h"
#include "api/api_impl.h"
#include "chart_fixture.h"
#include "core/engine/scripted_core.h"
#include "marlo/commands.h"
#include "marlo/md_records.h"
#include "marlo/time.h"
#include "series/kline.h"

namespace {

namespace py = pybind11;
using namespace chart_fixture;
using BexaSdk2::BexaApiData;
using BexaSdk2::BexaPythonApi;
using BexaSdk2::Kline;
using BexaSdk2::TickWrapper;
using marlo::core::ScriptedCore;
using marlo::core::ScriptedOutcome;
using marlo::md::SubscribeChartLatest;

// Passed to every API object built by Make as its last constructor argument.
constexpr int64_t kMockNow = 1638322205250000000;
// Instruments the scripted core knows; any other symbol is refused as unknown, as the validation
// tests show.
const std::vector<std::string> kSymbols = {"SHFE.cu2201", "SHFE.au2112"};

// Splits at the first dot: "SHFE.cu2201" gives the exchange "SHFE" and the id "cu2201". Without a
// dot both parts become the whole symbol, since npos + 1 wraps to 0.
std::shared_ptr<marlo::md::Instrument> InstrumentOf(const std::string& symbol) {
  auto instrument = std::make_shared<marlo::md::Instrument>();
  instrument->symbol = symbol;
  instrument->exchange_id = symbol.substr(0, symbol.find('.'));
  instrument->instrument_id = symbol.substr(symbol.find('.') + 1);
  return instrument;
}

// API objects over scripted cores that know two instruments and answer every chart subscription
// by publishing series whose last id is `last_id` (nothing while `fill` is false).
class SeriesApiTest : public ::testing::Test {
 public:
  void SetUp() override {
    // The factory runs when Make constructs an API object, so each test gets a fresh core that
    // already holds both instruments.
    BexaApiData::SetCoreFactory([this](const marlo::BexaApiOptions& options, structlog::Logger*) {
      auto core = scripted_api::ReadyCore(options);
      for (const auto& symbol : kSymbols) core->QueueRecord(InstrumentOf(symbol));
      ScriptedCore* raw = core.get();
      // Commands with id 20004 are cast to chart subscriptions. The action reads `fill` and
      // `last_id` only when it runs, so a test may change them after SetUp but before the request.
      core->SetHandler(20004, [this, raw](const std::shared_ptr<marlo::UserCommand>& command) {
        auto chart = std::static_pointer_cast<SubscribeChartLatest>(command);
        return ScriptedOutcome::Success().WithAction([this, raw, chart](marlo::BexaNodeDb&) {
          if (fill) Publish(*raw, chart->symbols, chart->duration, last_id);
        });
      });
      // Kept so tests can inspect the sent commands and queue outcomes or actions on the same core
      // the API uses.
      core_ = core;
      return core;
    });
  }

  // Closes the API's core, then drops the factory and resets the mocked clock, so no test leaks
  // state into the next.
  void TearDown() override {
    BexaApiData::CloseCore(BexaApiData::GetBexaApi());
    BexaApiData::SetCoreFactory(nullptr);
    marlo::MockDateTime(0);
  }

  // `debug` may be a path text; the refused-subscription test reads its log from there.
  std::shared_ptr<BexaPythonApi> Make(py::object debug = py::bool_(false)) {
    py::object none = py::none();
    py::object auth = py::str("user,password");
    py::object gui = py::bool_(false);
    return std::make_shared<BexaPythonApi>(none, auth, none, gui, debug, true, "", 1, kMockNow);
  }

  // The series of each symbol at `duration` (0: ticks) with data ids 0 to `last`: bar or tick i
  // has the price 100 + i.
  static void Publish(ScriptedCore& core, const std::vector<std::string>& symbols,
                      int64_t duration, int last) {
    // Slots are created only when empty, so a later Publish rewrites the same node that the API
    // already holds, as wait_update needs.
    auto& root = *core.GetChartData()->root;
    for (const auto& symbol : symbols) {
      std::shared_ptr<SeriesNode> series;
      if (duration == 0) {
        auto& slot = root.tick_tree->first[symbol];
        if (!slot) slot = NewSeries();
        series = slot;
      } else {
        auto& slot = KlineSlot(*root.kline_tree, symbol, duration);
        if (!slot) slot = NewSeries();
        series = slot;
      }
      // Every id from 0 to `last` is rewritten each time, so republishing with a higher `last`
      // extends the series and leaves the older rows with the same values.
      for (int id = 0; id <= last; ++id) {
        if (duration == 0) {
          TickData tick;
          tick.last_price = 100 + id;
          PutTick(*series, id, tick);
        } else {
          PutBar(*series, id, Bar(id, 100 + id, 100 + id, 100 + id, 100 + id));
        }
      }
      SetLastId(*series, last);
    }
  }

  // Every chart subscription the core received, in sending order, including refused ones.
  std::vector<std::shared_ptr<SubscribeChartLatest>> Charts() {
    return core_->CommandsOf<SubscribeChartLatest>();
  }

  // False makes the handler succeed without publishing, which is how the time-out test gets no
  // data.
  bool fill = true;
  int last_id = 9;
  std::shared_ptr<ScriptedCore> core_;
};

// invalid_argument is caught before its base class so the prefix tells the two kinds apart; an
// empty result means the call did not throw.
std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::invalid_argument& e) {
    return std::string("invalid_argument: ") + e.what();
  } catch (const std::exception& e) {
    return std::string("error: ") + e.what();
  }
  return "";
}

TEST_F(SeriesApiTest, TickRequestValidation) {
  auto api = Make();
  const struct {
    std::string symbol;
    int length;
    std::string error;
  } cases[] = {
      {"SHFE.nope", 0, "invalid_argument: 合约代码 SHFE.nope 不存在, 请检查合约代码是否填写正确."},
      {"SHFE.cu2201", 0, "invalid_argument: Tick 数据序列长度 0 错误, 请检查序列长度是否填写正确."},
      {"SHFE.cu2201", -3,
       "invalid_argument: Tick 数据序列长度 -3 错误, 请检查序列长度是否填写正确."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorOf([&] { api->GetTickSerial(c.symbol, c.length); }), c.error);
  }
  // Refused requests leave no entry and send nothing.
  EXPECT_TRUE(api->m_tick_serials.empty());
  EXPECT_TRUE(Charts().empty());
}

// With last_id 9 and 5 rows, the rows hold ids 5 to 9, so row 4 holds id 9 in column 0 and price
// 109 in column 3; each tick row has 30 columns.
TEST_F(SeriesApiTest, ATickSeriesIsSubscribedFilledAndKept) {
  auto api = Make();
  auto ticks = api->GetTickSerial("SHFE.cu2201", 5);
  ASSERT_EQ(Charts().size(), 1u);
  const auto command = Charts().back();
  // The chart id is the symbol with the dot turned into an underscore, followed by digits.
  EXPECT_TRUE(std::regex_match(command->chart_id, std::regex("bexasdk2_sub_tick_SHFE_cu2201[0-9]+")))
      << command->chart_id;
  EXPECT_EQ(command->symbols, std::vector<std::string>{"SHFE.cu2201"});
  EXPECT_EQ(command->duration, 0);
  EXPECT_EQ(command->view_width, 5);
  EXPECT_EQ(command->timeout_ms, 10000);

  EXPECT_EQ(ticks->rows, 5);
  EXPECT_EQ(ticks->last_id, 9);
  EXPECT_TRUE(ticks->series);
  EXPECT_EQ(ticks->data[4 * 30 + 0], 9);
  EXPECT_EQ(ticks->data[4 * 30 + 3], 109);
  // Type 2 marks a tick entry, whose duration is 0.
  const auto content = api->m_subscribe_symbol->GetContent();
  ASSERT_EQ(content.size(), 1u);
  EXPECT_EQ(content[0].type, 2);
  EXPECT_EQ(content[0].symbol, "SHFE.cu2201");
  EXPECT_EQ(content[0].dur_nano, 0);

  // A second request returns the same series whatever its length; nothing is sent.
  EXPECT_EQ(api->GetTickSerial("SHFE.cu2201", 7), ticks);
  EXPECT_EQ(Charts().size(), 1u);
  EXPECT_EQ(ticks->rows, 5);
}

// Lengths below 1 are refused before the duration is checked. Durations must be positive, and
// above one day only whole days pass: 86401 and 90000 fail, while 86400 and 172800 pass.
TEST_F(SeriesApiTest, KlineRequestValidation) {
  auto api = Make();
  const std::string length_error = "invalid_argument: K 线数据序列长度错误, 请检查参数是否填写正确.";
  auto duration_error = [](const std::string& d) {
    return "invalid_argument: K 线数据周期 " + d + " 错误, 请检查参数是否填写正确.";
  };
  const struct {
    int length;
    int duration;
    std::string error;
  } cases[] = {
      {0, 0, length_error},
      {0, 60, length_error},
      {-1, 60, length_error},
      {200, 0, duration_error("0")},
      {200, -60, duration_error("-60")},
      {200, 86401, duration_error("86401")},
      {200, 90000, duration_error("90000")},
      {3, 1, ""},
      {3, 86399, ""},
      {3, 86400, ""},
      {3, 172800, ""},
      {3, 2147472000, ""},  // a multiple of one day near the int range: 64-bit nanoseconds
  };
  py::object symbol = py::str("SHFE.cu2201");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + " " + std::to_string(c.duration));
    // Counting before each case shows that a failing case sends nothing and a passing one sends
    // exactly one command.
    const std::size_t before = Charts().size();
    std::shared_ptr<Kline> kline;
    EXPECT_EQ(ErrorOf([&] { kline = api->GetKlineSerial(symbol, c.duration, c.length, nullptr); }),
              c.error);
    if (!c.error.empty()) {
      EXPECT_EQ(Charts().size(), before);
      continue;
    }
    ASSERT_EQ(Charts().size(), before + 1);
    // The cast comes before the multiplication: 2147472000 * 1000000000 only fits in 64 bits.
    EXPECT_EQ(Charts().back()->duration, static_cast<int64_t>(c.duration) * 1000000000);
    EXPECT_TRUE(kline->IsReady());
    EXPECT_EQ(kline->key, "SHFE.cu2201_" + std::to_string(c.duration));
  }
  // The five passing cases use five different durations on one symbol, hence five keys.
  EXPECT_EQ(api->m_kline_serials.size(), 5u);
}

TEST_F(SeriesApiTest, LongerRequestsGetTheMaximumOf8000Rows) {
  auto api = Make();
  // The largest int is capped to 8000 rows, and the command asks for the same width.
  EXPECT_EQ(api->GetTickSerial("SHFE.cu2201", 2147483647)->rows, 8000);
  EXPECT_EQ(Charts().back()->view_width, 8000);
  py::object symbol = py::str("SHFE.cu2201");
  EXPECT_EQ(api->GetKlineSerial(symbol, 60, 8001, nullptr)->rows, 8000);
  EXPECT_EQ(Charts().back()->view_width, 8000);
  EXPECT_EQ(api->GetKlineSerial(symbol, 120, 8000, nullptr)->rows, 8000);
}

TEST_F(SeriesApiTest, KlineSymbolsKeysAndRegistry) {
  auto api = Make();
  py::object two = py::cast(kSymbols);
  // The key joins the symbols in request order with the duration. There are 10 columns per symbol,
  // so two symbols give 20.
  auto kline = api->GetKlineSerial(two, 300, 4, nullptr);
  EXPECT_EQ(kline->key, "SHFE.cu2201_SHFE.au2112_300");
  EXPECT_EQ(kline->cols, 20);
  EXPECT_TRUE(kline->IsReady());
  const auto command = Charts().back();
  // Unlike the tick id, a K-line chart id carries no symbol.
  EXPECT_TRUE(std::regex_match(command->chart_id, std::regex("bexasdk2_sub_kline_[0-9]+")))
      << command->chart_id;
  EXPECT_EQ(command->symbols, kSymbols);
  EXPECT_EQ(command->view_width, 4);
  EXPECT_EQ(command->timeout_ms, 10000);

  // The same symbols and duration: the same series, nothing sent, the length ignored.
  EXPECT_EQ(api->GetKlineSerial(two, 300, 9, nullptr), kline);
  EXPECT_EQ(Charts().size(), 1u);
  // Another order is another series.
  py::object reversed = py::cast(std::vector<std::string>{kSymbols[1], kSymbols[0]});
  EXPECT_NE(api->GetKlineSerial(reversed, 300, 4, nullptr), kline);
  EXPECT_EQ(Charts().size(), 2u);

  std::vector<std::string> entries;
  for (const auto& c : api->m_subscribe_symbol->GetContent()) {
    entries.push_back(std::to_string(c.type) + " " + c.symbol + " " + std::to_string(c.dur_nano));
  }
  // One type-1 entry per symbol and duration, listed here with au2112 before cu2201; the reversed
  // request adds none.
  EXPECT_EQ(entries, (std::vector<std::string>{"1 SHFE.au2112 300000000000",
                                               "1 SHFE.cu2201 300000000000"}));

  // None and other objects than a text or a list are refused, and so is an empty list: nothing
  // is recorded or sent for them.
  const std::size_t sent = Charts().size();
  py::object none = py::none();
  py::object number = py::int_(60);
  py::object tuple = py::make_tuple("SHFE.cu2201");
  // Only a text or a list is accepted; a tuple of texts is refused like None or a number.
  for (py::object* symbol : {&none, &number, &tuple}) {
    EXPECT_THROW(api->GetKlineSerial(*symbol, 60, 3, nullptr), py::type_error);
  }
  py::object empty = py::list();
  EXPECT_EQ(ErrorOf([&] { api->GetKlineSerial(empty, 60, 3, nullptr); }),
            "invalid_argument: K 线合约代码列表为空, 请检查参数是否填写正确.");
  EXPECT_EQ(Charts().size(), sent);
  // No key made of the duration alone is registered for the empty list.
  EXPECT_EQ(api->m_kline_serials.count("60"), 0u);

  // A list element that is not a text fails the conversion; an unknown symbol is refused.
  py::object mixed = py::make_tuple("SHFE.cu2201", 3);
  py::object mixed_list = py::list(mixed);
  EXPECT_THROW(api->GetKlineSerial(mixed_list, 60, 3, nullptr), py::cast_error);
  py::object unknown = py::str("SHFE.nope");
  EXPECT_EQ(ErrorOf([&] { api->GetKlineSerial(unknown, 60, 3, nullptr); }),
            "invalid_argument: 合约代码 SHFE.nope 不存在, 请检查合约代码是否填写正确.");
  py::object empty_text = py::str("");
  // An empty text fails as an unknown symbol, not as an empty list.
  EXPECT_THROW(api->GetKlineSerial(empty_text, 60, 3, nullptr), std::invalid_argument);
}

TEST_F(SeriesApiTest, ARefusedSubscriptionIsLoggedAndLeavesTheSeriesUnbound) {
  const test_support::TempDir dir("series_refused_");
  const auto log = dir.Path() / "refused.log";
  auto api = Make(py::str(log.string()));
  // Two failures are queued, one for the tick subscription and one for the K-line subscription.
  core_->QueueOutcome(20004, ScriptedOutcome::Failure(1, "refused"));
  core_->QueueOutcome(20004, ScriptedOutcome::Failure(1, "refused"));
  auto ticks = api->GetTickSerial("SHFE.cu2201", 5);
  // A refused series keeps last_id -1 and no node.
  EXPECT_EQ(ticks->last_id, -1);
  EXPECT_FALSE(ticks->series);
  py::object symbol = py::str("SHFE.cu2201");
  auto kline = api->GetKlineSerial(symbol, 60, 5, nullptr);
  EXPECT_FALSE(kline->IsReady());
  EXPECT_FALSE(kline->kline_tree);
  // The unbound series still has its buffer: 5 rows of 10 columns, all zero.
  EXPECT_EQ(kline->values, std::vector<double>(50, 0.0));
  // Later requests return the same unbound series without sending anything.
  EXPECT_EQ(api->GetKlineSerial(symbol, 60, 5, nullptr), kline);
  // The refused commands were still sent once each; the repeat sent nothing.
  EXPECT_EQ(Charts().size(), 2u);
  // wait_update never binds them.
  api->RunOnce(0.0);
  EXPECT_FALSE(ticks->series);
  // Close comes before reading the log, so the failure lines are written out by then.
  api->Close();

  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("\"level\":\"info\",\"msg\":\"req_subscribe_tick failed\""),
            std::string::npos)
      << text.str();
  EXPECT_NE(text.str().find("\"level\":\"info\",\"msg\":\"req_subscribe_kline failed\""),
            std::string::npos);
}

TEST_F(SeriesApiTest, NoDataWithinTheWaitRaisesTheTimeOutAndKeepsTheSeries) {
  fill = false;
  auto api = Make();
  // A zero wait makes the data wait end at once, so with `fill` false the request throws the
  // time-out.
  api->m_series_ready_seconds = 0;
  EXPECT_EQ(ErrorOf([&] { api->GetTickSerial("SHFE.cu2201", 5); }),
            "error: 获取 SHFE.cu2201 的 Tick 超时, 请检查客户端及网络是否正常.");
  ASSERT_EQ(api->m_tick_serials.count("SHFE.cu2201"), 1u);
  // After a time-out the series stays registered, and a repeated request returns it without
  // waiting or throwing again.
  EXPECT_EQ(api->GetTickSerial("SHFE.cu2201", 5), api->m_tick_serials["SHFE.cu2201"]);

  py::object symbol = py::str("SHFE.cu2201");
  EXPECT_EQ(ErrorOf([&] { api->GetKlineSerial(symbol, 60, 5, nullptr); }),
            "error: 获取  (60) 的K线超时，请检查客户端及网络是否正常.");
  ASSERT_EQ(api->m_kline_serials.count("SHFE.cu2201_60"), 1u);
  EXPECT_FALSE(api->GetKlineSerial(symbol, 60, 5, nullptr)->IsReady());
  // Neither repeat sent a second subscription.
  EXPECT_EQ(Charts().size(), 2u);
}

TEST_F(SeriesApiTest, TheSenderSendsTheKlineSubscription) {
  auto api = Make();
  std::vector<std::shared_ptr<marlo::UserCommand>> sent;
  auto sender = [&](std::shared_ptr<marlo::UserCommand> command) {
    sent.push_back(command);
    core_->SendCommand(command);
  };
  py::object symbol = py::str("SHFE.au2112");
  // Given a sender, the subscription goes through it; forwarding it to the core makes the handler
  // publish, so the series is ready on return.
  auto kline = api->GetKlineSerial(symbol, 60, 3, sender);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]->command_id, 20004);
  EXPECT_TRUE(kline->IsReady());
  // Column 1 of row 2 holds the id of the last of 3 bars, 9.
  EXPECT_EQ(kline->values[2 * 10 + 1], 9);
}

TEST_F(SeriesApiTest, WaitUpdateRefreshesBothSeriesInPlace) {
  auto api = Make();
  auto ticks = api->GetTickSerial("SHFE.cu2201", 3);
  py::object symbol = py::str("SHFE.cu2201");
  auto kline = api->GetKlineSerial(symbol, 60, 3, nullptr);
  // The buffer addresses are saved to show that the refresh writes into the same storage.
  const double* tick_buffer = ticks->data.data();
  const double* kline_buffer = kline->values.data();

  // A step with work but no new data: the refresh clears every flag.
  core_->QueueAction([](marlo::BexaNodeDb&) {});
  EXPECT_TRUE(api->RunOnce(0.0));
  EXPECT_FALSE(kline->IsChanging(nullptr));

  ScriptedCore* core = core_.get();
  core_->QueueAction([core](marlo::BexaNodeDb&) {
    Publish(*core, {"SHFE.cu2201"}, 0, 11);
    Publish(*core, {"SHFE.cu2201"}, 60000000000, 10);
  });
  EXPECT_TRUE(api->RunOnce(0.0));
  EXPECT_EQ(ticks->last_id, 11);
  // Three rows after last id 11 hold ids 9, 10 and 11, so row 2 is 11 and row 0 is 9.
  EXPECT_EQ(ticks->data[2 * 30 + 0], 11);
  EXPECT_EQ(ticks->data[0 * 30 + 0], 9);
  EXPECT_EQ(kline->values[2 * 10 + 1], 10);
  // Bar 10 was published with every price at 110, and column 5 holds one of them.
  EXPECT_EQ(kline->values[2 * 10 + 5], 110);
  EXPECT_TRUE(kline->IsChanging(nullptr));
  EXPECT_EQ(ticks->data.data(), tick_buffer);
  EXPECT_EQ(kline->values.data(), kline_buffer);
}

}  // namespace
