// Tests of the API object's quote operations over the scripted core: symbol validity, the quote
// subscriptions of get_quote and get_quote_list with the registry's union, their waits and
// time-outs, the quote-received rule, and the instrument and option information subscriptions.
#include <gtest/gtest.h>
#include <pybind11/embed.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "../support/scripted_api_fixture.h"
#include "api/api_data.h"
#include "api/api_impl.h"
#include "api/api_quotes.h"
#include "core/engine/scripted_core.h"
#include "marlo/commands.h"
#include "marlo/future_records.h"
#include "marlo/md_records.h"
#include "marlo/time.h"
#include "structlog/structlog.h"

namespace {

namespace py = pybind11;
using BexaSdk2::BexaApiData;
using BexaSdk2::BexaPythonApi;
using marlo::core::ScriptedCore;
using marlo::core::ScriptedOutcome;
using marlo::md::Instrument;
using InstrumentNode = std::shared_ptr<marlo::ContentNode<Instrument>>;

constexpr int64_t kMockNow = 1638322205250000000;  // 2021-12-01 09:30:05.250 at UTC+8
const char kTimedOut[] = "接收数据超时，请检查客户端及网络是否正常.";

// Builds the exact text that EnsureInsValid throws for an unknown symbol. The symbol sits between
// two fixed pieces, and each piece carries its own blank, so an empty symbol leaves two blanks
// side by side, as the end of SymbolValidityTable checks.
std::string Unknown(const std::string& symbol) {
  return "合约代码 " + symbol + " 不存在, 请检查合约代码是否填写正确.";
}

// An instrument record; `quoted` gives it the trading day that the first market data fills.
std::shared_ptr<Instrument> MakeInstrument(const std::string& symbol, bool quoted) {
  auto instrument = std::make_shared<Instrument>();
  instrument->symbol = symbol;
  // The exchange is the part before the first dot and the id is the part after it, so
  // "SHFE.cu2201" gives "SHFE" and "cu2201". With no dot, find returns npos, so exchange_id takes
  // the whole symbol and npos + 1 wraps to 0, which makes instrument_id the whole symbol too.
  instrument->exchange_id = symbol.substr(0, symbol.find('.'));
  instrument->instrument_id = symbol.substr(symbol.find('.') + 1);
  // Only quoted records get a non-empty trading_day, which QuoteReceived requires, so a record
  // loaded by the information subscription never counts as a quote.
  if (quoted) {
    instrument->trading_day = "20211201";
    instrument->last_price = 100.0;
  }
  return instrument;
}

// API objects over scripted cores that know a small catalogue: the information subscription
// loads the catalogue's instruments it names, the quote subscription sends a first quote for each
// of its symbols that `quoting` holds.
class QuotesTest : public ::testing::Test {
 public:
  void SetUp() override {
    // The factory runs for each core an API object creates. Each core gets the two scripted
    // handlers, then the test's optional script, and is kept in cores so that Core() reaches the
    // newest one.
    BexaApiData::SetCoreFactory([this](const marlo::BexaApiOptions& options, structlog::Logger*) {
      auto core = scripted_api::ReadyCore(options);
      // The handler under 20001 reads its command as a SubscribeObjectInfo and always succeeds. It
      // adds an unquoted record for each listed symbol that catalogue holds, so an unknown symbol
      // is accepted with no record.
      core->SetHandler(20001, [this](const std::shared_ptr<marlo::UserCommand>& command) {
        auto outcome = ScriptedOutcome::Success();
        for (const auto& symbol : static_cast<marlo::md::SubscribeObjectInfo&>(*command).symbols) {
          if (catalogue.count(symbol) != 0) outcome.WithRecord(MakeInstrument(symbol, false));
        }
        return outcome;
      });
      // The handler under 20003 reads its command as a SubscribeQuote and returns quoted records
      // only for symbols in quoting, so SHFE.ni2201, which is catalogued but not quoting, never
      // gets a first quote.
      core->SetHandler(20003, [this](const std::shared_ptr<marlo::UserCommand>& command) {
        auto outcome = ScriptedOutcome::Success();
        for (const auto& symbol : static_cast<marlo::md::SubscribeQuote&>(*command).symbols) {
          if (quoting.count(symbol) != 0) outcome.WithRecord(MakeInstrument(symbol, true));
        }
        return outcome;
      });
      // script runs before the core is handed to the API, so records it queues are already waiting
      // when the API object starts up.
      if (script) script(*core);
      cores.push_back(core);
      return core;
    });
  }

  // Resets state that outlives a test: the log output, the API's core, the core factory and the
  // mocked clock.
  void TearDown() override {
    structlog::SetOutput(nullptr);
    BexaApiData::CloseCore(BexaApiData::GetBexaApi());
    BexaApiData::SetCoreFactory(nullptr);
    marlo::MockDateTime(0);
  }

  // Each call starts up a new API object with kMockNow as its clock. Its core comes from the
  // factory set in SetUp, and the start-up already sends commands to that core.
  std::shared_ptr<BexaPythonApi> Make() {
    py::object account = py::none(), auth = py::str("user,password"), backtest = py::none();
    py::object web_gui = py::bool_(false), debug = py::bool_(false);
    return std::make_shared<BexaPythonApi>(account, auth, backtest, web_gui, debug, true, "", 1,
                                           kMockNow);
  }

  // Requires that Make has run, since cores starts empty.
  ScriptedCore& Core() { return *cores.back(); }
  InstrumentNode StoreNode(const std::string& symbol) {
    // Looks the symbol up through the store's first reader and returns null for a symbol that
    // reader never holds. Tests compare API results against this node by identity.
    auto& map = Core().GetNodeDb()->readers.front()->GetRecords<Instrument>();
    auto it = map.find(symbol);
    return it == map.end() ? nullptr : it->second;
  }
  template <typename C>
  std::size_t Count() {
    return Core().CommandsOf<C>().size();
  }

  // The handlers read catalogue and quoting at call time, so a test may change them after Make, as
  // the refusal case does.
  std::set<std::string> catalogue{"SHFE.cu2201", "SHFE.au2112", "DCE.m2205", "SHFE.ni2201"};
  std::set<std::string> quoting{"SHFE.cu2201", "SHFE.au2112", "DCE.m2205"};
  std::function<void(ScriptedCore&)> script;
  std::vector<std::shared_ptr<ScriptedCore>> cores;
};

// A quote counts as received only when three things hold: an entry exists for the exact symbol, a
// core step (RunOnce) has published it as a snapshot, and that snapshot's trading_day is
// non-empty.
TEST(QuoteReceived, NeedsAPublishedSnapshotWithATradingDay) {
  ScriptedCore core;
  auto& db = *core.GetNodeDb();
  EXPECT_FALSE(BexaSdk2::QuoteReceived(db, "SHFE.cu2201"));  // no entry
  db.ReplaceRecord(std::shared_ptr<const Instrument>(MakeInstrument("SHFE.cu2201", true)));
  EXPECT_FALSE(BexaSdk2::QuoteReceived(db, "SHFE.cu2201"));  // live record only, no snapshot
  core.RunOnce(0);
  EXPECT_TRUE(BexaSdk2::QuoteReceived(db, "SHFE.cu2201"));
  EXPECT_FALSE(BexaSdk2::QuoteReceived(db, "SHFE.cu"));  // exact symbol only
  // A later unquoted record replaces the snapshot after the next step, so receipt is judged on the
  // latest record only.
  core.QueueRecord(MakeInstrument("SHFE.cu2201", false));
  core.RunOnce(0);
  EXPECT_FALSE(BexaSdk2::QuoteReceived(db, "SHFE.cu2201"));  // empty trading day
}

// All cases share one API object and run in order, so store changes from earlier cases stay, and
// command counts are taken as differences from before each case.
TEST_F(QuotesTest, SymbolValidityTable) {
  const struct Case {
    const char* name;
    std::string symbol;
    std::function<void(QuotesTest&)> setup;
    bool queried;  // an information subscription goes out
    bool valid;
  } cases[] = {
      {"present", "SHFE.cu2201",
       [](QuotesTest& t) {
         // With the record already in the store, EnsureInsValid returns its node without sending a
         // query.
         t.Core().GetNodeDb()->ReplaceRecord(
             std::shared_ptr<const Instrument>(MakeInstrument("SHFE.cu2201", false)));
       },
       false, true},
      {"absent and loaded", "SHFE.au2112", nullptr, true, true},
      {"absent and refused", "DCE.m2205",
       [](QuotesTest& t) { t.Core().QueueOutcome(20001, ScriptedOutcome::Failure(1, "无此合约")); },
       true, false},
      {"absent and accepted without record", "SHFE.zz9999", nullptr, true, false},
      {"wrong case is another symbol", "shfe.cu2201", nullptr, true, false},
      {"empty symbol", "", nullptr, true, false},
  };
  auto api = Make();
  for (const auto& c : cases) {
    if (c.setup) c.setup(*this);
    const std::size_t before = Count<marlo::md::SubscribeObjectInfo>();
    // The seed is read before the call because the expected query_id is NextRequestSeed of the
    // seed as it stood before the subscription went out.
    const uint64_t seed = api->m_rand_seed;
    if (c.valid) {
      const InstrumentNode node = api->EnsureInsValid(c.symbol);
      ASSERT_TRUE(node) << c.name;
      EXPECT_EQ(node, StoreNode(c.symbol)) << c.name;
    } else {
      try {
        api->EnsureInsValid(c.symbol);
        ADD_FAILURE() << c.name << ": no error";
      } catch (const std::invalid_argument& e) {
        EXPECT_EQ(e.what(), Unknown(c.symbol)) << c.name;
      }
    }
    // Every case except "present" sends exactly one information subscription, invalid and empty
    // symbols included.
    ASSERT_EQ(Count<marlo::md::SubscribeObjectInfo>(), before + (c.queried ? 1 : 0)) << c.name;
    if (!c.queried) continue;
    const auto info = Core().LastCommandOf<marlo::md::SubscribeObjectInfo>();
    EXPECT_EQ(info->query_id, std::to_string(BexaSdk2::NextRequestSeed(seed))) << c.name;
    // An empty symbol goes out as an empty list, not as a list holding an empty string.
    EXPECT_EQ(info->symbols,
              c.symbol.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.symbol})
        << c.name;
    EXPECT_TRUE(info->product_classes.empty() && info->exchange_ids.empty() &&
                info->product_ids.empty())
        << c.name;
    // In every queried case the query carries 2 for expired and has_night, -1 for time and a 10000
    // ms time-out.
    EXPECT_EQ(info->expired, 2) << c.name;
    EXPECT_EQ(info->has_night, 2) << c.name;
    EXPECT_EQ(info->time, -1) << c.name;
    EXPECT_EQ(info->timeout_ms, 10000) << c.name;
  }
  // The empty symbol's text holds two blanks in a row.
  EXPECT_NE(Unknown("").find("合约代码  不存在"), std::string::npos);
}

// The view in m_quotes holds only its own symbol. The registry m_subscribe_symbol gathers every
// quote symbol, and each SubscribeQuote sends the registry's whole set.
TEST_F(QuotesTest, GetQuoteSubscribesTheUnionOnceAndWaitsForTheFirstQuote) {
  auto api = Make();
  const InstrumentNode cu = api->GetQuote("SHFE.cu2201");
  ASSERT_TRUE(cu);
  EXPECT_EQ(cu, StoreNode("SHFE.cu2201"));
  EXPECT_TRUE(BexaSdk2::QuoteReceived(*Core().GetNodeDb(), "SHFE.cu2201"));
  EXPECT_EQ(cu->record->last_price, 100.0);
  auto quotes = Core().CommandsOf<marlo::md::SubscribeQuote>();
  ASSERT_EQ(quotes.size(), 1u);
  EXPECT_EQ(quotes[0]->symbols, (std::set<std::string>{"SHFE.cu2201"}));
  EXPECT_EQ(quotes[0]->timeout_ms, 10000);
  ASSERT_EQ(api->m_quotes.count("SHFE.cu2201"), 1u);
  EXPECT_EQ(api->m_quotes.at("SHFE.cu2201")->GetContent().size(), 1u);  // this symbol only

  // A second request: the same node at once; nothing sent, no core step.
  const std::size_t commands = Core().Commands().size();
  const int steps = Core().StepCount();
  EXPECT_EQ(api->GetQuote("SHFE.cu2201"), cu);
  EXPECT_EQ(Core().Commands().size(), commands);
  EXPECT_EQ(Core().StepCount(), steps);

  // Every later subscription carries every quote symbol recorded so far.
  api->GetQuote("SHFE.au2112");
  EXPECT_EQ(Core().LastCommandOf<marlo::md::SubscribeQuote>()->symbols,
            (std::set<std::string>{"SHFE.au2112", "SHFE.cu2201"}));

  // A list: one subscription, the symbol given twice returned twice, no view opened.
  const auto list = api->GetQuoteList({"DCE.m2205", "DCE.m2205"});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], StoreNode("DCE.m2205"));
  EXPECT_EQ(list[1], list[0]);
  EXPECT_EQ(api->m_quotes.count("DCE.m2205"), 0u);
  EXPECT_EQ(Core().LastCommandOf<marlo::md::SubscribeQuote>()->symbols,
            (std::set<std::string>{"DCE.m2205", "SHFE.au2112", "SHFE.cu2201"}));

  // An empty list and a list of subscribed symbols still send the union.
  for (const std::vector<std::string>& symbols :
       {std::vector<std::string>{}, std::vector<std::string>{"SHFE.cu2201"}}) {
    // Each list call sends a subscription even when it adds no symbol, so the count rises by one
    // per call while the registry stays at three symbols.
    const std::size_t sent = Count<marlo::md::SubscribeQuote>();
    EXPECT_EQ(api->GetQuoteList(symbols).size(), symbols.size());
    EXPECT_EQ(Count<marlo::md::SubscribeQuote>(), sent + 1);
    EXPECT_EQ(Core().LastCommandOf<marlo::md::SubscribeQuote>()->symbols,
              (std::set<std::string>{"DCE.m2205", "SHFE.au2112", "SHFE.cu2201"}));
  }
  EXPECT_EQ(api->m_subscribe_symbol->GetContent().size(), 3u);
}

TEST_F(QuotesTest, LoginQuotesAreNotPartOfTheUnion) {
  // The queued position makes the start-up subscribe DCE.m2205's quote. That symbol must stay out
  // of the registry, so the next GetQuote sends SHFE.cu2201 alone.
  script = [](ScriptedCore& core) {
    auto position = std::make_shared<marlo::future::Position>();
    position->user_key = "BEXASIM";
    position->exchange_id = "DCE";
    position->instrument_id = "m2205";
    core.QueueRecord(position);
  };
  auto api = Make();
  ASSERT_EQ(Count<marlo::md::SubscribeQuote>(), 1u);  // the login's subscription
  api->GetQuote("SHFE.cu2201");
  EXPECT_EQ(Core().LastCommandOf<marlo::md::SubscribeQuote>()->symbols,
            (std::set<std::string>{"SHFE.cu2201"}));
}

TEST_F(QuotesTest, TimedOutGetQuoteThenTheNextCall) {
  auto api = Make();
  // With zero seconds allowed, GetQuote throws kTimedOut when the first quote is not in the store
  // at its first check.
  api->m_quote_ready_seconds = 0;  // no quote will come: fail at the first look
  const struct {
    const char* name;
    std::function<void(QuotesTest&)> setup;
  } cases[] = {
      {"no quote arrives", nullptr},
      {"subscription refused",
       [](QuotesTest& t) {
         // Once SHFE.ni2201 is in quoting, the handler would deliver its quote, so only the queued
         // refusal keeps the quote away here.
         t.quoting.insert("SHFE.ni2201");
         t.Core().QueueOutcome(20003, ScriptedOutcome::Failure(1, "拒绝"));
       }},
  };
  for (const auto& c : cases) {
    const std::string symbol = "SHFE.ni2201";
    // Clearing m_quotes makes each case subscribe again. The registry is not cleared, so in the
    // second case the symbol is already in it.
    api->m_quotes.clear();
    if (c.setup) c.setup(*this);
    try {
      api->GetQuote(symbol);
      ADD_FAILURE() << c.name << ": no time-out";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), kTimedOut) << c.name;
    }
    // The view and the registry entry stay; the next call returns at once, sending nothing.
    ASSERT_EQ(api->m_quotes.count(symbol), 1u) << c.name;
    EXPECT_EQ(api->m_subscribe_symbol->GetQuoteSymbolSet().count(symbol), 1u) << c.name;
    const std::size_t commands = Core().Commands().size();
    EXPECT_EQ(api->GetQuote(symbol), StoreNode(symbol)) << c.name;
    EXPECT_EQ(Core().Commands().size(), commands) << c.name;
    // Undoes the refusal case's insert, so SHFE.ni2201 is again unquoted for the list below. In
    // the first case the erase has nothing to remove.
    quoting.erase(symbol);
  }

  // A list times out the same way, after its subscription went out.
  const std::size_t sent = Count<marlo::md::SubscribeQuote>();
  // One unquoted symbol is enough to time out the whole list, even though SHFE.cu2201 does get its
  // quote.
  EXPECT_THROW(api->GetQuoteList({"SHFE.cu2201", "SHFE.ni2201"}), std::runtime_error);
  EXPECT_EQ(Count<marlo::md::SubscribeQuote>(), sent + 1);
}

// Symbols are checked in order and the first unknown one throws before any quote subscription, so
// SHFE.au2112 is never queried and the registry stays empty.
TEST_F(QuotesTest, AnUnknownSymbolStopsTheList) {
  auto api = Make();
  try {
    api->GetQuoteList({"SHFE.cu2201", "SHFE.none", "SHFE.au2112"});
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(e.what(), Unknown("SHFE.none"));
  }
  // The symbol before the unknown one was queried; nothing after it; no quote subscription and
  // no registry entry.
  const auto infos = Core().CommandsOf<marlo::md::SubscribeObjectInfo>();
  ASSERT_EQ(infos.size(), 3u);  // start-up, SHFE.cu2201, SHFE.none
  EXPECT_EQ(infos[1]->symbols, std::vector<std::string>{"SHFE.cu2201"});
  EXPECT_EQ(infos[2]->symbols, std::vector<std::string>{"SHFE.none"});
  EXPECT_EQ(Count<marlo::md::SubscribeQuote>(), 0u);
  EXPECT_TRUE(api->m_subscribe_symbol->GetContent().empty());
}

// Rows map Python arguments to sent integers. For expired, None and true give 2, while false and 0
// give 1. For has_night, None gives 2, false gives 1, and true and 3 give 0. Empty strings go out
// as empty lists.
TEST_F(QuotesTest, InformationSubscriptionFieldTable) {
  auto api = Make();
  using marlo::md::ProductClass;
  const struct Case {
    std::string symbol, product_id, exchange_id;
    std::vector<ProductClass> classes;
    py::object expired, has_night;
    int32_t sent_expired, sent_has_night;
  } cases[] = {
      {"", "", "", {}, py::none(), py::none(), 2, 2},
      {"SHFE.cu2201", "cu", "SHFE", {marlo::md::kFuture, marlo::md::kOption}, py::bool_(true),
       py::bool_(true), 2, 0},
      {"", "cu", "", {}, py::bool_(false), py::bool_(false), 1, 1},
      {"", "", "DCE", {}, py::int_(0), py::int_(3), 1, 0},  // truth values of other objects
  };
  for (const auto& c : cases) {
    const uint64_t seed = api->m_rand_seed;
    EXPECT_TRUE(api->SubscribleInstrumens(c.symbol, c.product_id, c.exchange_id, c.classes,
                                          c.expired, c.has_night));
    const auto info = Core().LastCommandOf<marlo::md::SubscribeObjectInfo>();
    auto one_or_none = [](const std::string& text) {
      return text.empty() ? std::vector<std::string>{} : std::vector<std::string>{text};
    };
    EXPECT_EQ(info->query_id, std::to_string(BexaSdk2::NextRequestSeed(seed)));
    EXPECT_EQ(info->symbols, one_or_none(c.symbol)) << c.symbol;
    EXPECT_EQ(info->product_ids, one_or_none(c.product_id)) << c.symbol;
    EXPECT_EQ(info->exchange_ids, one_or_none(c.exchange_id)) << c.symbol;
    EXPECT_EQ(info->product_classes, c.classes) << c.symbol;
    EXPECT_EQ(info->expired, c.sent_expired) << c.symbol;
    EXPECT_EQ(info->has_night, c.sent_has_night) << c.symbol;
    EXPECT_EQ(info->time, -1) << c.symbol;
  }

  // Options: the underlying as given, also when empty.
  for (const std::string underlying : {"SHFE.cu2201", ""}) {
    EXPECT_TRUE(api->SubscribleOptions(underlying));
    const auto options = Core().LastCommandOf<marlo::md::SubscribeOptionsByUnderlyingSymbol>();
    EXPECT_EQ(options->underlying_symbols, std::vector<std::string>{underlying});
    EXPECT_EQ(options->time, -1);
    EXPECT_EQ(options->timeout_ms, 10000);
  }

  // Backtest mode: the core clock's now.
  api->m_is_backtest = true;
  // Here time changes from -1 to kMockNow, the value passed to Make. The flag is set back
  // afterwards so the refusal checks below run with the default.
  EXPECT_TRUE(api->SubscribleInstrumens("", "", "", {}, py::none(), py::none()));
  EXPECT_EQ(Core().LastCommandOf<marlo::md::SubscribeObjectInfo>()->time, kMockNow);
  EXPECT_TRUE(api->SubscribleOptions("SHFE.cu2201"));
  EXPECT_EQ(Core().LastCommandOf<marlo::md::SubscribeOptionsByUnderlyingSymbol>()->time, kMockNow);
  api->m_is_backtest = false;

  // A refusal: false and one error record.
  std::ostringstream log;
  // Log output is captured only between these two SetOutput calls; TearDown also resets it.
  structlog::SetOutput(&log);
  // SubscribleOptions goes through command 20002 here, as the queued failure is what makes it
  // return false.
  Core().QueueOutcome(20002, ScriptedOutcome::Failure(3, "服务繁忙"));
  EXPECT_FALSE(api->SubscribleOptions("SHFE.cu2201"));
  Core().QueueOutcome(20001, ScriptedOutcome::Failure(4, "无权限"));
  EXPECT_FALSE(api->SubscribleInstrumens("SHFE.cu2201", "", "", {}, py::none(), py::none()));
  structlog::SetOutput(nullptr);
  const std::string text = log.str();
  EXPECT_NE(text.find("\"msg\":\"合约信息订阅失败, 服务繁忙\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"msg\":\"合约信息订阅失败, 无权限\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"level\":\"error\""), std::string::npos) << text;
  // Two newlines means exactly one log line per refusal and nothing else written during the
  // capture. Both calls log the same message prefix.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
}

}  // namespace
