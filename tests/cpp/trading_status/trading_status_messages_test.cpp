// Tests of how trading-status messages become statuses: which members are read, what is skipped,
// the status texts table and the before-trading case that looks at the record store.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "core/engine/scripted_core.h"
#include "marlo/records.h"
#include "trading_status/trading_status.h"

namespace {

// All three symbols are subscribed in SetUp, so every test starts with exactly three records; kM
// gets a record even though the store never saw it.
constexpr char kCu[] = "SHFE.cu2201";  // in the store, with a previous update snapshot
constexpr char kIf[] = "CFFEX.IF2101";  // in the store, without one
constexpr char kM[] = "DCE.m2205";      // not in the store

// Builds a message naming one symbol, with `status_json` pasted in as raw JSON so callers can pass
// strings, numbers or null. For example, One("DCE.m2205", "null") gives
// {"data":[{"trading_status":{"DCE.m2205":{"trade_status":null}}}]}. Unlike a live message, it has
// no aid and no symbol member.
std::string One(const std::string& symbol, const std::string& status_json) {
  return "{\"data\":[{\"trading_status\":{\"" + symbol + "\":{\"trade_status\":" + status_json +
         "}}}]}";
}

// Each test feeds text straight to ProcessMsg on a worker that never connects, so no peer or
// thread is involved.
class TradingStatusMessagesTest : public ::testing::Test {
 protected:
  // The store has to be filled before any message is processed, because only a BEFORETRADING
  // status looks at it.
  void SetUp() override {
    core_ = std::make_shared<marlo::core::ScriptedCore>();
    auto cu = std::make_shared<marlo::md::Instrument>();
    cu->symbol = kCu;
    core_->QueueRecord(cu, std::shared_ptr<const marlo::md::Instrument>(cu));
    auto index = std::make_shared<marlo::md::Instrument>();
    index->symbol = kIf;
    core_->QueueRecord(index, std::shared_ptr<const marlo::md::Instrument>());
    // One core step applies the two queued records to the store; without it kCu would not yet
    // count as holding a snapshot.
    core_->RunOnce(0);
    // No options or connection are given: ProcessMsg is driven directly.
    worker_ = std::make_shared<TradingStatusWorker>(core_, logger_, "token");
    // Each call adds an empty-status record; with no connection nothing is sent.
    for (const char* symbol : {kCu, kIf, kM}) worker_->SubInstruments(symbol);
  }
  // Flattens the records into symbol to status, so a whole expected map can be compared and a
  // change to a symbol the message never named is caught.
  std::map<std::string, std::string> Statuses() const {
    std::map<std::string, std::string> out;
    for (const auto& entry : worker_->GetStatuses()) out[entry.first] = entry.second->trade_status;
    return out;
  }
  // Blanks each status in place instead of resubscribing, so every case starts from "" on the same
  // three records.
  void Reset() {
    for (const auto& entry : worker_->GetStatuses()) entry.second->trade_status = "";
  }

  std::shared_ptr<marlo::core::ScriptedCore> core_;
  structlog::Logger logger_{&structlog::g_structlog_lock, &structlog::g_structlog_out_stream,
                            &structlog::g_structlog_out_level};
  std::shared_ptr<TradingStatusWorker> worker_;
};

TEST_F(TradingStatusMessagesTest, StatusTextsBecomeOneOfTheThreeValues) {
  const struct {
    std::string symbol;
    std::string status_json;
    std::string stored;
  } cases[] = {
      {kCu, "\"CONTINOUS\"", "CONTINOUS"},
      {kCu, "\"AUCTIONORDERING\"", "AUCTIONORDERING"},
      {kCu, "\"NOTRADING\"", "NOTRADING"},
      // The English word spelled out in full is not the service's text.
      {kCu, "\"CONTINUOUS\"", "NOTRADING"},
      {kCu, "\"continous\"", "NOTRADING"},
      {kCu, "\"Continous\"", "NOTRADING"},
      {kCu, "\"CONTINOUS \"", "NOTRADING"},
      {kCu, "\"AUCTIONORDERING\\u0000\"", "AUCTIONORDERING"},  // text ends at its NUL
      {kCu, "\"\"", "NOTRADING"},
      {kCu, "\"CLOSED\"", "NOTRADING"},
      {kCu, "\"beforetrading\"", "NOTRADING"},
      // Before trading: auction entry only when the instrument's node holds a previous snapshot.
      {kCu, "\"BEFORETRADING\"", "AUCTIONORDERING"},
      {kIf, "\"BEFORETRADING\"", "NOTRADING"},
      {kM, "\"BEFORETRADING\"", "NOTRADING"},
  };
  // Each case is one message on top of three blank records.
  for (const auto& c : cases) {
    Reset();
    worker_->ProcessMsg(One(c.symbol, c.status_json));
    // Every symbol is expected to stay "" except the one the case names; e.g. {kIf, BEFORETRADING}
    // expects kIf to become NOTRADING, because its node holds no previous snapshot.
    auto expected = std::map<std::string, std::string>{{kCu, ""}, {kIf, ""}, {kM, ""}};
    expected[c.symbol] = c.stored;
    EXPECT_EQ(Statuses(), expected) << c.symbol << " " << c.status_json;
  }
}

TEST_F(TradingStatusMessagesTest, WhatDoesNotFitIsSkippedAndTheRestApplied) {
  // This fragment follows the ill-formed neighbours, so each case shows whether the rest of the
  // same message is still applied.
  const std::string cu_cont = "\"SHFE.cu2201\":{\"trade_status\":\"CONTINOUS\"}";
  const struct {
    const char* name;
    std::string text;
    std::map<std::string, std::string> expected;
  } cases[] = {
      {"unsubscribed symbol", One("SHFE.ag2201", "\"CONTINOUS\""), {}},
      {"number, null and missing status skipped, neighbour applied",
       "{\"data\":[{\"trading_status\":{\"SHFE.cu2201\":{\"trade_status\":1},"
       "\"DCE.m2205\":{\"trade_status\":null},\"CFFEX.IF2101\":{\"symbol\":\"x\"}," +
           cu_cont + "}}]}",
       {{kCu, "CONTINOUS"}}},
      {"symbol value not an object",
       "{\"data\":[{\"trading_status\":{\"DCE.m2205\":\"CONTINOUS\"," + cu_cont + "}}]}",
       {{kCu, "CONTINOUS"}}},
      {"elements that are not objects or lack trading_status",
       "{\"data\":[1,null,{\"x\":{}},{\"trading_status\":[]},{\"trading_status\":{" + cu_cont +
           "}}]}",
       {{kCu, "CONTINOUS"}}},
      {"data missing", "{\"trading_status\":{" + cu_cont + "}}", {}},
      {"data not an array", "{\"data\":{\"trading_status\":{" + cu_cont + "}}}", {}},
      {"root an array", "[{\"data\":[{\"trading_status\":{" + cu_cont + "}}]}]", {}},
      {"root a number", "42", {}},
      {"two values", One(kCu, "\"CONTINOUS\"") + One(kCu, "\"CONTINOUS\""), {}},
      {"broken text", "{\"data\":[{\"trading_status\":{" + cu_cont, {}},
      {"empty text", "", {}},
      {"byte-order mark", "\xEF\xBB\xBF" + One(kCu, "\"CONTINOUS\""), {{kCu, "CONTINOUS"}}},
      {"text ends at NUL", One(kCu, "\"CONTINOUS\"") + std::string(1, '\0') + "garbage",
       {{kCu, "CONTINOUS"}}},
      {"symbol ends at NUL", One("SHFE.cu2201\\u0000tail", "\"CONTINOUS\""), {{kCu, "CONTINOUS"}}},
      {"NaN literal and other members", "{\"x\":NaN,\"aid\":\"rtn_data\",\"data\":[{\"y\":-Infinity,"
       "\"trading_status\":{\"SHFE.cu2201\":{\"z\":1,\"trade_status\":\"CONTINOUS\"}}}]}",
       {{kCu, "CONTINOUS"}}},
      {"last state of a symbol stays",
       "{\"data\":[{\"trading_status\":{" + cu_cont + "}},{\"trading_status\":{\"SHFE.cu2201\":"
       "{\"trade_status\":\"AUCTIONORDERING\"}}}]}",
       {{kCu, "AUCTIONORDERING"}}},
      {"several symbols in one object",
       "{\"data\":[{\"trading_status\":{" + cu_cont +
           ",\"DCE.m2205\":{\"trade_status\":\"NOTRADING\"}}}]}",
       {{kCu, "CONTINOUS"}, {kM, "NOTRADING"}}},
  };
  // Lists an expected status only for the symbols a case changes; all others must stay "".
  for (const auto& c : cases) {
    Reset();
    worker_->ProcessMsg(c.text);
    auto expected = std::map<std::string, std::string>{{kCu, ""}, {kIf, ""}, {kM, ""}};
    for (const auto& entry : c.expected) expected[entry.first] = entry.second;
    EXPECT_EQ(Statuses(), expected) << c.name;
    // An unsubscribed or malformed symbol must never add a record, so the count stays at the three
    // from SetUp.
    EXPECT_EQ(worker_->GetStatuses().size(), 3u) << c.name << ": no record is created";
  }
}

// Callers hold these shared records, so a status must be written into the existing object, not
// into a replacement.
TEST_F(TradingStatusMessagesTest, RecordsAreUpdatedInPlace) {
  const auto record = worker_->GetStatuses().at(kCu);
  worker_->ProcessMsg(One(kCu, "\"CONTINOUS\""));
  worker_->ProcessMsg(One(kCu, "\"CONTINOUS\""));
  EXPECT_EQ(record->trade_status, "CONTINOUS");
  worker_->ProcessMsg(One(kCu, "\"AUCTIONORDERING\""));
  EXPECT_EQ(record->trade_status, "AUCTIONORDERING");
  EXPECT_EQ(worker_->GetStatuses().at(kCu), record);
}

}  // namespace
