// The API object's quote operations: the existence test of symbols, get_quote and
// get_quote_list, and the synchronous instrument and option information subscriptions.
#include "api/api_quotes.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "api/api_impl.h"
#include "common/common.h"
#include "marlo/commands.h"
#include "marlo/md_records.h"
#include "marlo/time.h"

namespace BexaSdk2 {

namespace py = pybind11;

namespace {

using InstrumentNode = std::shared_ptr<marlo::ContentNode<marlo::md::Instrument>>;

// Time limit, in milliseconds, for each synchronous request sent from this file: 60000 ms is 60 s.
constexpr int64_t kSyncWaitMs = 60000;
constexpr char kSubscribeFailed[] = "合约信息订阅失败, ";

// Builds the exception without throwing it, so both failure paths of EnsureInsValid can throw the
// same message for the symbol.
std::invalid_argument UnknownSymbol(const std::string& symbol) {
  return std::invalid_argument("合约代码 " + symbol + " 不存在, 请检查合约代码是否填写正确.");
}

// Looks the symbol up in the instrument records of the store's first reader and gives null when it
// is absent; the store must hold at least one reader, since front() is called without a check.
InstrumentNode FindInstrument(marlo::BexaNodeDb& db, const std::string& symbol) {
  const auto& instruments = db.readers.front()->GetRecords<marlo::md::Instrument>();
  const auto it = instruments.find(symbol);
  return it == instruments.end() ? nullptr : it->second;
}

// The time member of an instrument query: the core clock in backtest mode, else -1 (now).
int64_t QueryTime(bool backtest) { return backtest ? marlo::NowAsEpochNano() : -1; }

// Sends an information subscription synchronously; a refusal is logged and gives false.
bool SendInformationSubscription(const std::shared_ptr<marlo::BexaApi>& api,
                                 const std::shared_ptr<marlo::UserCommand>& command) {
  // Blocks for up to kSyncWaitMs; a result of 0 counts as accepted, and any other result is logged
  // with the command's error_msg after the fixed prefix.
  BexaSyncRequest(api, command, kSyncWaitMs);
  if (command->result == 0) return true;
  logger.With("level", "error")
      .With("msg", kSubscribeFailed + command->error_msg)
      .Emit(structlog::LogLevel::Error);
  return false;
}

}  // namespace

bool QuoteReceived(marlo::BexaNodeDb& db, const std::string& symbol) {
  const InstrumentNode node = FindInstrument(db, symbol);
  if (!node) return false;
  // Copying the snapshot pointer into a local keeps one snapshot alive for both the null test and
  // the trading-day test.
  const std::shared_ptr<const marlo::md::Instrument> snapshot = node->snapshot;
  return snapshot && !snapshot->trading_day.empty();
}

// An empty string or an empty class list leaves that filter off the command. expired of None or
// true gives 2 and false gives 1; has_night stays unset when None, and otherwise true gives 0 and
// false gives 1.
bool BexaPythonApi::SubscribleInstrumens(const std::string& symbol, const std::string& product_id,
                                         const std::string& exchange_id,
                                         const std::vector<marlo::md::ProductClass>& classes,
                                         const py::object& expired, const py::object& has_night) {
  const auto api = Core();
  auto command = std::make_shared<marlo::md::SubscribeObjectInfo>();
  command->query_id = NextRequestId();
  if (!classes.empty()) command->product_classes = classes;
  if (!symbol.empty()) command->symbols = {symbol};
  if (!exchange_id.empty()) command->exchange_ids = {exchange_id};
  if (!product_id.empty()) command->product_ids = {product_id};
  command->expired = expired.is_none() || py::bool_(expired) ? 2 : 1;
  if (!has_night.is_none()) command->has_night = py::bool_(has_night) ? 0 : 1;
  command->time = QueryTime(m_is_backtest);
  return SendInformationSubscription(api, command);
}

// Success means only that the subscription was accepted within the wait, not that any option of
// the underlying exists.
bool BexaPythonApi::SubscribleOptions(const std::string& underlying) {
  const auto api = Core();
  auto command = std::make_shared<marlo::md::SubscribeOptionsByUnderlyingSymbol>();
  command->query_id = NextRequestId();
  command->underlying_symbols = {underlying};
  command->time = QueryTime(m_is_backtest);
  return SendInformationSubscription(api, command);
}

// Checks the store first and sends a subscription only on a miss, filtered by the symbol alone,
// then looks again. A refused subscription and an accepted one that still leaves the symbol absent
// throw the same UnknownSymbol error.
InstrumentNode BexaPythonApi::EnsureInsValid(const std::string& symbol) {
  const auto api = Core();
  if (InstrumentNode node = FindInstrument(*api->GetNodeDb(), symbol)) return node;
  if (!SubscribleInstrumens(symbol, "", "", {}, py::none(), py::none())) {
    throw UnknownSymbol(symbol);
  }
  if (InstrumentNode node = FindInstrument(*api->GetNodeDb(), symbol)) return node;
  throw UnknownSymbol(symbol);
}

InstrumentNode BexaPythonApi::GetQuote(const std::string& symbol) {
  InstrumentNode node = EnsureInsValid(symbol);
  // m_quotes holds one view per symbol, so a second call for the same symbol returns at once
  // without resubscribing or waiting.
  if (m_quotes.count(symbol) != 0) return node;

  const auto api = Core();
  auto command = std::make_shared<marlo::md::SubscribeQuote>();
  command->query_id = NextRequestId();
  // The command carries the list that QuoteAppend returns for this symbol, not only the symbol
  // itself.
  command->symbols = m_subscribe_symbol->QuoteAppend(symbol);
  // A refused subscription shows only as the time-out of the wait below.
  BexaSyncRequest(api, command, kSyncWaitMs);

  m_quotes[symbol] = api->GetNodeDb()->CreateView<marlo::md::Instrument>(
      [symbol](const std::shared_ptr<const marlo::md::Instrument>& record) {
        return record->symbol == symbol;
      },
      nullptr);
  // Drives the core until the first market data fills the trading day, with m_quote_ready_seconds
  // as the limit passed to RunUntilReady.
  RunUntilReady(api, [api, symbol] { return QuoteReceived(*api->GetNodeDb(), symbol); },
                m_quote_ready_seconds);
  return node;
}

// Every symbol is validated before anything is sent, so one unknown symbol throws before the
// subscription. Unlike GetQuote, this neither reads nor fills m_quotes, and it sends one request
// for the whole list.
std::vector<InstrumentNode> BexaPythonApi::GetQuoteList(const std::vector<std::string>& symbols) {
  for (const auto& symbol : symbols) EnsureInsValid(symbol);

  const auto api = Core();
  auto command = std::make_shared<marlo::md::SubscribeQuote>();
  command->query_id = NextRequestId();
  command->symbols = m_subscribe_symbol->QuoteAppend(symbols);
  BexaSyncRequest(api, command, kSyncWaitMs);

  // The predicate holds only when every listed symbol has a quote. For an empty list it holds at
  // once and the result is empty.
  RunUntilReady(
      api,
      [api, &symbols] {
        const auto db = api->GetNodeDb();
        for (const auto& symbol : symbols) {
          if (!QuoteReceived(*db, symbol)) return false;
        }
        return true;
      },
      m_quote_ready_seconds);

  std::vector<InstrumentNode> nodes;
  nodes.reserve(symbols.size());
  // The nodes come out in the order of the input, and a repeated symbol gives its node again.
  for (const auto& symbol : symbols) nodes.push_back(FindInstrument(*api->GetNodeDb(), symbol));
  return nodes;
}

}  // namespace BexaSdk2
