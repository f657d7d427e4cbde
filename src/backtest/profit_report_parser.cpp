// Key lists of the history's trade and account objects, and the member-path look-ups that take a
// record's text to the object the report reads.
#include "backtest/profit_report_parser.h"

#include <map>
#include <string>

namespace BexaSdk2 {

namespace {

// An enum table the serializer reads through Entries(): the map is built once for the process,
// so a record's load copies no table.
template <typename E>
struct HistoryEnumTable {
  const std::map<E, const char*>* entries;
  const std::map<E, const char*>& Entries() const { return *entries; }
};

// The history's own spellings.
const std::map<marlo::future::Direction, const char*> kDirectionTexts{
    {marlo::future::kBuy, "kBuy"}, {marlo::future::kSell, "kSell"}};
const std::map<marlo::future::Offset, const char*> kOffsetTexts{
    {marlo::future::kOpen, "kOpen"},
    {marlo::future::kClose, "kClose"},
    {marlo::future::kCloseToday, "kCloseToday"}};

}  // namespace

void ProfitReportParser::DefineStruct(marlo::future::Trade& trade) {
  AddItem(trade.seqno, "seqno");
  AddItem(trade.user_id, "user_id");
  AddItem(trade.exchange_id, "exchange_id");
  AddItem(trade.instrument_id, "instrument_id");
  AddItem(trade.order_id, "order_id");
  AddItem(trade.exchange_trade_id, "exchange_trade_id");
  AddItem(trade.second_order_id, "order_id");
  AddItemEnum(trade.direction, "direction",
              HistoryEnumTable<marlo::future::Direction>{&kDirectionTexts});
  AddItemEnum(trade.offset, "offset", HistoryEnumTable<marlo::future::Offset>{&kOffsetTexts});
  AddItem(trade.volume, "volume");
  AddItem(trade.price, "price");
  AddItem(trade.trade_date_time, "trade_date_time");
  AddItem(trade.commission, "commission");
}

void ProfitReportParser::DefineStruct(marlo::future::Account& account) {
  AddItem(account.user_id, "user_id");
  AddItem(account.currency, "currency");
  AddItem(account.pre_balance, "pre_balance");
  AddItem(account.deposit, "deposit");
  AddItem(account.withdraw, "withdraw");
  AddItem(account.close_profit, "close_profit");
  AddItem(account.commission, "commission");
  AddItem(account.premium, "premium");
  AddItem(account.position_profit, "position_profit");
  AddItem(account.float_profit, "float_profit");
  AddItem(account.balance, "balance");
  AddItem(account.margin, "margin");
  AddItem(account.frozen_margin, "frozen_margin");
  AddItem(account.frozen_commission, "frozen_commission");
  AddItem(account.frozen_premium, "frozen_premium");
  AddItem(account.available, "available");
  AddItem(account.risk_ratio, "risk_ratio");
  AddItem(account.market_value, "option_market_value");
}

void ProfitReportParser::Parse(std::string_view text) { ParseText(text); }

void ProfitReportParser::ParseInPlace(std::string& text) {
  // The same reading as Parse: a leading byte-order mark skipped, the text ending at its first
  // NUL byte, a text that is not JSON leaving the root null.
  char* begin = text.data();
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) begin += 3;
  document->ParseInsitu<rapid_serialize::kParseFlags>(begin);
}

ProfitReportParser::Value* ProfitReportParser::Find(
    std::initializer_list<std::string_view> path) {
  Value* value = document;
  for (std::string_view name : path) {
    if (!value->IsObject()) return nullptr;
    // First member of that name in document order, compared by bytes and length.
    Value key(rapidjson::StringRef(name.data(), static_cast<rapidjson::SizeType>(name.size())));
    auto member = value->FindMember(key);
    if (member == value->MemberEnd()) return nullptr;
    value = &member->value;
  }
  return value;
}

marlo::future::Trade ParseHistoryTrade(std::string_view text) {
  marlo::future::Trade trade;
  std::string buffer(text);
  ProfitReportParser parser;
  parser.ParseInPlace(buffer);
  parser.Load(trade, {"trade"});
  return trade;
}

HistorySnapshot ParseHistorySnapshot(std::string_view text, const std::string& account_key) {
  HistorySnapshot snapshot;
  std::string buffer(text);
  ProfitReportParser parser;
  parser.ParseInPlace(buffer);
  if (auto* datetime = parser.Find({"datetime"}); datetime != nullptr && datetime->IsInt64()) {
    snapshot.datetime = datetime->GetInt64();
  }
  parser.Load(snapshot.account, {"snaps", account_key, "account"});
  return snapshot;
}

}  // namespace BexaSdk2
