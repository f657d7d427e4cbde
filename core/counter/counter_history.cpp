// Account-history texts of the simulated counter: the trade record (kind 3) and the daily account
// snapshot (kind 8), with every money field written as a floating-point JSON number.
#include <rapidjson/stringbuffer.h>

#include <string>
#include <vector>

#include "core/counter/counter_book.h"
#include "marlo/serializer_writer.h"

namespace marlo {
namespace core {
namespace {

using Writer = rapid_serialize::CompactWriter;

// Any direction other than kSell is written as "kBuy", so the history only ever holds one of these
// two texts.
const char* DirectionText(future::Direction direction) {
  return direction == future::kSell ? "kSell" : "kBuy";
}

// The history knows three offsets only; closing earlier lots is a plain close there.
const char* OffsetText(future::Offset offset) {
  // Only kOpen and kCloseToday keep their own text; every other offset falls to the default and is
  // written as "kClose".
  switch (offset) {
    case future::kOpen:
      return "kOpen";
    case future::kCloseToday:
      return "kCloseToday";
    default:
      return "kClose";
  }
}

void Key(Writer& writer, const char* key) { writer.Key(key); }

// The string goes to the writer with its explicit length, so the writer does not scan for a
// terminator and any embedded NUL characters are kept.
void Text(Writer& writer, const char* key, const std::string& value) {
  writer.Key(key);
  writer.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
}

// Money fields go through Double, so a whole amount such as 100 is still emitted as a
// floating-point number rather than an integer.
void Number(Writer& writer, const char* key, double value) {
  writer.Key(key);
  writer.Double(value);
}

}  // namespace

// Produces {"trade":{...}} with the keys in this fixed order; seqno and volume go out as Int and
// trade_date_time as Int64, while price and commission use Number.
std::string TradeHistoryJson(const future::Trade& trade) {
  // Room for the whole record at once, so the text is never moved while it grows.
  rapidjson::StringBuffer buffer(nullptr, 512);
  Writer writer(buffer);
  writer.StartObject();
  Key(writer, "trade");
  writer.StartObject();
  Key(writer, "seqno");
  writer.Int(trade.seqno);
  Text(writer, "user_id", trade.user_id);
  Text(writer, "exchange_id", trade.exchange_id);
  Text(writer, "instrument_id", trade.instrument_id);
  Text(writer, "order_id", trade.order_id);
  Text(writer, "exchange_trade_id", trade.exchange_trade_id);
  Key(writer, "direction");
  writer.String(DirectionText(trade.direction));
  Key(writer, "offset");
  writer.String(OffsetText(trade.offset));
  Key(writer, "volume");
  writer.Int(trade.volume);
  Number(writer, "price", trade.price);
  Key(writer, "trade_date_time");
  writer.Int64(trade.trade_date_time);
  Number(writer, "commission", trade.commission);
  writer.EndObject();
  writer.EndObject();
  // Copies exactly GetSize() bytes from the buffer, so the returned string matches the written
  // text byte for byte.
  return std::string(buffer.GetString(), buffer.GetSize());
}

// Produces {"datetime":..,"snaps":{<user_key>:{"account":{...}}}}, one entry per pointer in the
// order given; an empty vector yields "snaps":{} and a repeated user_key writes the same key
// twice.
std::string SnapshotHistoryJson(int64_t datetime,
                                const std::vector<const future::Account*>& accounts) {
  rapidjson::StringBuffer buffer;
  Writer writer(buffer);
  writer.StartObject();
  Key(writer, "datetime");
  writer.Int64(datetime);
  Key(writer, "snaps");
  writer.StartObject();
  for (const future::Account* account : accounts) {
    // The account's user_key becomes the object key, written with its explicit length.
    writer.Key(account->user_key.c_str(),
               static_cast<rapidjson::SizeType>(account->user_key.size()));
    writer.StartObject();
    Key(writer, "account");
    writer.StartObject();
    Text(writer, "user_id", account->user_id);
    Text(writer, "currency", account->currency);
    Number(writer, "pre_balance", account->pre_balance);
    Number(writer, "deposit", account->deposit);
    Number(writer, "withdraw", account->withdraw);
    Number(writer, "close_profit", account->close_profit);
    Number(writer, "commission", account->commission);
    Number(writer, "premium", account->premium);
    Number(writer, "position_profit", account->position_profit);
    Number(writer, "float_profit", account->float_profit);
    Number(writer, "balance", account->balance);
    Number(writer, "margin", account->margin);
    Number(writer, "frozen_margin", account->frozen_margin);
    Number(writer, "frozen_commission", account->frozen_commission);
    Number(writer, "frozen_premium", account->frozen_premium);
    Number(writer, "available", account->available);
    Number(writer, "risk_ratio", account->risk_ratio);
    // The text key is option_market_value, but the value comes from the account's market_value
    // field.
    Number(writer, "option_market_value", account->market_value);
    writer.EndObject();
    writer.EndObject();
  }
  writer.EndObject();
  writer.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace core
}  // namespace marlo
