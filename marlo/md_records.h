// Market-data records of the record store: exchanges, instruments with their live quote,
// products, the market-data session and chart contents, each with its record key.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "marlo/enums.h"
#include "marlo/node_pointer.h"
#include "marlo/records_fwd.h"
#include "marlo/shared_list.h"

namespace marlo {

// A double that holds no value.
inline constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();

namespace md {

struct Exchange {
  std::string exchange_id;
  std::string exchange_name;

  // Keyed by the exchange code.
  std::string GetKey() const { return exchange_id; }
};

// One instrument: its static data and its live quote. Prices and other doubles hold NaN until
// the core has a value for them.
struct Instrument {
  std::string exchange_id;
  ProductClass ins_class = static_cast<ProductClass>(0);
  // Trading sessions of the day and of the night; each session is a list of texts. The lists are
  // shared: every record of an instrument (each quote) refers to the catalogue's lists.
  SharedList<std::vector<std::string>> trading_time_day;
  SharedList<std::vector<std::string>> trading_time_night;
  // Exchange code, ".", instrument code: the instrument's record key.
  std::string symbol;
  // The exchange's own instrument code.
  std::string instrument_id;
  std::string instrument_name;
  // The exchange's trading code of the contract; adjusted option contracts carry an "A" in it.
  std::string trading_code;
  double price_tick = kNoValue;
  int32_t price_decs = 0;
  bool expired = false;
  // The underlying instrument: key = its symbol, node = its store node when known.
  NodePointer<Instrument> underlying;
  double volume_multiple = kNoValue;
  int32_t max_market_order_volume = 0;
  int32_t max_limit_order_volume = 0;
  int64_t expire_datetime = 0;
  int64_t last_exercise_datetime = 0;
  // Last exercise date as digits: year in the first four characters, month in the next two.
  std::string last_exercise_date;
  OptionClass option_class = static_cast<OptionClass>(0);
  double strike_price = kNoValue;
  OptionExerciseType exercise_type = static_cast<OptionExerciseType>(0);
  int32_t delivery_year = 0;
  int32_t delivery_month = 0;
  std::string product_id;
  double margin = kNoValue;
  double commission = kNoValue;

  // The live quote.
  int64_t datetime = 0;
  // Trading day of the quote; stays empty until market data for the instrument has arrived.
  std::string trading_day;
  double ask_price1 = kNoValue;
  double ask_price2 = kNoValue;
  double ask_price3 = kNoValue;
  double ask_price4 = kNoValue;
  double ask_price5 = kNoValue;
  int32_t ask_volume1 = 0;
  int32_t ask_volume2 = 0;
  int32_t ask_volume3 = 0;
  int32_t ask_volume4 = 0;
  int32_t ask_volume5 = 0;
  double bid_price1 = kNoValue;
  double bid_price2 = kNoValue;
  double bid_price3 = kNoValue;
  double bid_price4 = kNoValue;
  double bid_price5 = kNoValue;
  int32_t bid_volume1 = 0;
  int32_t bid_volume2 = 0;
  int32_t bid_volume3 = 0;
  int32_t bid_volume4 = 0;
  int32_t bid_volume5 = 0;
  double last_price = kNoValue;
  double highest = kNoValue;
  double lowest = kNoValue;
  double amount = kNoValue;
  int32_t volume = 0;
  int32_t open_interest = 0;
  int32_t pre_open_interest = 0;
  double pre_close = kNoValue;
  double open = kNoValue;
  double close = kNoValue;
  double upper_limit = kNoValue;
  double lower_limit = kNoValue;
  double average = kNoValue;
  double pre_settlement = kNoValue;
  double settlement = kNoValue;

  // Keyed by the symbol ("SHFE.cu2201").
  std::string GetKey() const { return symbol; }
};

struct Product {
  std::string exchange_id;
  std::string product_id;
  ProductClass ins_class = static_cast<ProductClass>(0);

  // Keyed like a symbol: exchange code, ".", product code.
  std::string GetKey() const { return exchange_id + "." + product_id; }
};

// State of a session of the core; the record keyed "md_session" is the market-data connection.
struct Session {
  // 1 while the session is up. Must stay the first member.
  int32_t status = 0;
  std::string session_id;

  std::string GetKey() const { return session_id; }
};

// One chart subscription of the core: which symbols, at which bar duration (0: ticks).
struct ChartContent {
  std::string chart_id;
  std::vector<std::string> symbols;
  int64_t duration = 0;
  int32_t view_width = 0;

  std::string GetKey() const { return chart_id; }
};

}  // namespace md
}  // namespace marlo
