// The four Python classes over the stock records (SecurityAccount, SecurityPosition,
// SecuritiesOrder, SecuritiesTrade): member tables, enum texts, the trade's balance and __repr__.
#include "objects/api_stock_objects.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "objects/api_entity.h"

namespace BexaSdk2 {
namespace py = pybind11;

namespace {

// The member table of one stock class, in registration order, over the shared entity binder.
template <typename T>
class StockClass {
 public:
  // Every Field and LiveGetter call registers through this one binder, so the Python members
  // appear in the order the chain below calls them.
  StockClass(py::module_& m, const char* name) : m_binder(m, name) {}

  // The property `name` over the live record (docstring `doc`, none when null) and, with
  // `getter`, right behind it its snapshot getter `_get_<name>(pre)`; `fallback` stands for a
  // missing record in both.
  template <typename Value, typename Read>
  StockClass& Field(const char* name, Value fallback, Read read, const char* doc,
                    bool getter = true) {
    // The property reads the live record; `fallback` is what Python sees when the node has no
    // record, for example 0 for a count or NaN for a price.
    m_binder.Property(name, read, fallback, doc);
    // Passing `getter` as false registers only the property. Order direction and price type, trade
    // direction and trade time use this, so they have no `_get_` method.
    if (getter) m_binder.Snapshot(name, read, fallback);
    return *this;
  }

  // A snapshot getter whose False branch reads the live record instead of the latest snapshot.
  template <typename Read>
  StockClass& LiveGetter(const char* name, std::string fallback, Read read) {
    // `fallback` and `read` are copied into the lambda, so they stay valid after this call
    // returns, for as long as the class lives.
    m_binder.cls().def(name, [fallback, read](const marlo::ContentNode<T>& node, bool pre) {
      // True reads the previous snapshot, as the ordinary getters do. False reads the live record,
      // not the latest snapshot, so `_get_status(False)` and the `status` property always agree.
      auto record = EntityRecord(&node, pre ? EntitySlot::kPrevSnapshot : EntitySlot::kRecord);
      // A node whose slot is empty gives the fallback text; for an order that is "ALIVE".
      return record ? read(*record) : fallback;
    });
    return *this;
  }

  // __len__ and __repr__ (the live record's entity text, "{}" once the record is erased).
  void Finish() { m_binder.Len().Repr(EntitySlot::kRecord); }

 private:
  // Owned by value, so the binder lives exactly as long as this table and is used only while the
  // chain of calls is running.
  EntityBinder<T> m_binder;
};

}  // namespace

// Only kBuy maps to "BUY"; every other value, including direction 2, prints as "SELL".
const char* StockDirectionText(marlo::security::Direction direction) {
  return direction == marlo::security::kBuy ? "BUY" : "SELL";
}

// Only kAny maps to "ANY"; every other price type prints as "LIMIT".
const char* StockPriceTypeText(marlo::security::PriceType price_type) {
  return price_type == marlo::security::kAny ? "ANY" : "LIMIT";
}

// The two known states are checked in turn, and any other value falls through to the fixed
// "Unknown ORDER_STATUS_TYPE" text instead of raising.
const char* StockStatusText(marlo::security::OrderStatus status) {
  if (status == marlo::security::kAlive) return "ALIVE";
  if (status == marlo::security::kFinished) return "FINISHED";
  return "Unknown ORDER_STATUS_TYPE";
}

// The balance is computed from one record's volume, price, fee and direction; it does not depend
// on other records or on the store.
double StockTradeBalance(const marlo::security::Trade& trade) {
  // Direction 2 is checked first, through an int cast, so that a record which is neither buy nor
  // sell gets NaN instead of the sell formula.
  if (static_cast<int32_t>(trade.direction) == 2) return kEntityNaN;
  // The product is taken in double. For example, 100 shares at 10.5 give 1050.
  const double amount = static_cast<double>(trade.volume) * trade.price;
  // With a fee of 5, a buy yields 1055 and any other direction yields 1045.
  return trade.direction == marlo::security::kBuy ? amount + trade.fee : amount - trade.fee;
}

// Registers SecurityAccount. Every money field falls back to 0.0 and currency falls back to "CNY",
// so an account with no record reads as empty, not NaN.
void BindSecurityAccount(py::module_& m) {
  using A = marlo::security::Account;
  StockClass<A> c(m, "SecurityAccount");
  // Each Field here keeps its default getter flag, so every account field also gets a
  // `_get_<name>` snapshot method.
  c.Field<std::string>("user_id", "", &A::user_id, "资金账号.")
      .Field<std::string>("currency", "CNY", &A::currency, "币种")
      .Field<double>("available", 0.0, &A::available, "可用金额")
      .Field<double>("available_his", 0.0, &A::available_his, "期初可用")
      .Field<double>("buy_frozen_balance", 0.0, &A::buy_frozen_balance,
                     "委托买入冻结金额")
      .Field<double>("buy_frozen_fee", 0.0, &A::buy_frozen_fee, "委托买入冻结费用")
      .Field<double>("buy_balance_today", 0.0, &A::buy_balance_today,
                     "当日买入占用资金")
      .Field<double>("buy_fee_today", 0.0, &A::buy_fee_today, "当日买入费用")
      .Field<double>("sell_balance_today", 0.0, &A::sell_balance_today,
                     "当日卖出释放资金")
      .Field<double>("sell_fee_today", 0.0, &A::sell_fee_today,
                     "当日卖出交易费用金额")
      .Field<double>("deposit", 0.0, &A::deposit, "当日入今")
      .Field<double>("withdraw", 0.0, &A::withdraw, "当日出金")
      .Field<double>("drawable", 0.0, &A::drawable, "可取资金")
      .Field<double>("market_value", 0.0, &A::market_value, "持仓市值")
      .Field<double>("asset", 0.0, &A::asset, "总资产")
      .Field<double>("asset_his", 0.0, &A::asset_his, "期初资产")
      .Field<double>("dividend_balance_today", 0.0, &A::dividend_balance_today,
                     "当日分红金额")
      .Field<double>("cost", 0.0, &A::cost, "当前买入成本")
      .Field<double>("hold_profit", 0.0, &A::hold_profit, "持仓盈亏")
      .Field<double>("float_profit_today", 0.0, &A::float_profit_today,
                     "当日浮动盈亏")
      .Field<double>("real_profit_today", 0.0, &A::real_profit_today, "当日实现盈亏")
      .Field<double>("profit_today", 0.0, &A::profit_today, "当日盈亏")
      .Field<double>("profit_rate_today", 0.0, &A::profit_rate_today, "当日收益率")
      .Finish();
}

// Registers SecurityPosition. Counts fall back to 0, but money fields fall back to NaN, unlike the
// account.
void BindSecurityPosition(py::module_& m) {
  using P = marlo::security::Position;
  StockClass<P> c(m, "SecurityPosition");
  // Field order fixes member order. `symbol` is derived, not stored: exchange "SSE" and instrument
  // "600000" give "SSE.600000", and its snapshot getter joins the snapshot's own two fields in the
  // same way.
  c.Field<std::string>("user_id", "", &P::user_id, "资金账号.")
      .Field<std::string>("exchange_id", "", &P::exchange_id, "交易所代码")
      .Field<std::string>("instrument_id", "", &P::instrument_id, "证券代码")
      .Field<std::string>(
          "symbol", "", [](const P& r) { return r.exchange_id + "." + r.instrument_id; },
          "证券代码")
      .Field<std::string>("create_date", "", &P::create_date, "建仓日期")
      .Field<int32_t>("volume_his", 0, &P::volume_his, "期初持仓数量")
      .Field<int32_t>("volume", 0, &P::volume, "当前数量")
      .Field<double>("last_price", kEntityNaN, &P::last_price, "最新价")
      .Field<int32_t>("buy_volume_today", 0, &P::buy_volume_today, "今买数量")
      .Field<double>("buy_balance_today", kEntityNaN, &P::buy_balance_today, "今买金额")
      .Field<double>("buy_fee_today", kEntityNaN, &P::buy_fee_today, "今买费用")
      .Field<int32_t>("sell_volume_today", 0, &P::sell_volume_today, "今卖数量")
      .Field<double>("sell_balance_today", kEntityNaN, &P::sell_balance_today, "今卖金额")
      .Field<double>("sell_fee_today", kEntityNaN, &P::sell_fee_today, "今卖费用")
      .Field<int32_t>("shared_volume_today", 0, &P::shared_volume_today,
                      "今送股数量")
      .Field<double>("devidend_balance_today", kEntityNaN, &P::devidend_balance_today,
                     "今红利金额")
      .Field<int32_t>("buy_volume_his", 0, &P::buy_volume_his, "前买数量")
      .Field<double>("buy_balance_his", kEntityNaN, &P::buy_balance_his, "前买金额")
      .Field<double>("buy_fee_his", kEntityNaN, &P::buy_fee_his, "前买费用")
      .Field<int32_t>("sell_volume_his", 0, &P::sell_volume_his, "前卖数量")
      .Field<double>("sell_balance_his", kEntityNaN, &P::sell_balance_his, "前卖金额")
      .Field<double>("sell_fee_his", kEntityNaN, &P::sell_fee_his, "前卖费用")
      .Field<double>("cost_his", kEntityNaN, &P::cost_his, "前买入成本")
      .Field<double>("cost", kEntityNaN, &P::cost, "当前成本")
      .Field<double>("market_value_his", kEntityNaN, &P::market_value_his, "期初市值")
      .Field<double>("market_value", kEntityNaN, &P::market_value, "持仓市值")
      .Field<double>("float_profit_today", kEntityNaN, &P::float_profit_today,
                     "当日浮动盈亏")
      .Field<double>("real_profit_today", kEntityNaN, &P::real_profit_today,
                     "当日实现盈亏")
      .Field<double>("profit_today", kEntityNaN, &P::profit_today, "当日盈亏")
      .Field<double>("profit_rate_today", kEntityNaN, &P::profit_rate_today, "当日收益率")
      .Field<double>("hold_profit", kEntityNaN, &P::hold_profit, "持仓盈亏")
      .Field<double>("real_profit_total", kEntityNaN, &P::real_profit_total,
                     "累计实现盈亏")
      .Field<double>("real_profit_total_his", kEntityNaN, &P::real_profit_total_his,
                     "期初累计实现盈亏")
      .Field<double>("profit_total", kEntityNaN, &P::profit_total, "总盈亏")
      .Field<double>("profit_rate_total", kEntityNaN, &P::profit_rate_total, "累计收益率")
      .Finish();
}

// Registers SecuritiesOrder. Direction, price type and status are shown as text through the
// Stock…Text helpers, never as raw codes.
void BindSecuritiesOrder(py::module_& m) {
  using O = marlo::security::Order;
  StockClass<O> c(m, "SecuritiesOrder");
  // The first nine fields keep snapshot getters; the two enum texts at the end of this chain are
  // registered with the getter flag false.
  c.Field<std::string>("user_id", "", &O::user_id, "资金账户")
      .Field<std::string>("exchange_id", "", &O::exchange_id, "交易所")
      .Field<std::string>("instrument_id", "", &O::instrument_id, "证券代码")
      .Field<std::string>("order_id", "", &O::order_id, "委托单号")
      .Field<int32_t>("volume_orign", 0, &O::volume_orign, "委托手数.")
      .Field<int32_t>("volume_left", 0, &O::volume_left, "未成交手数.")
      .Field<double>("limit_price", kEntityNaN, &O::limit_price, "委托价格.")
      .Field<int64_t>("insert_date_time", 0, &O::insert_date_time, "下单时间.")
      .Field<std::string>("status_msg", "", &O::status_msg, "委托单状态信息.")
      .Field<std::string>(
          "direction", "BUY", [](const O& r) { return std::string(StockDirectionText(r.direction)); },
          "下单方向, BUY=买, SELL=卖.", false)
      .Field<std::string>(
          "price_type", "LIMIT", [](const O& r) { return std::string(StockPriceTypeText(r.price_type)); },
          "价格类型, ANY=市价, LIMIT=限价.", false);
  // The status: no docstring, and its getter reads the live record for False.
  auto status = [](const O& r) { return std::string(StockStatusText(r.status)); };
  // Status is registered without a docstring or snapshot getter. LiveGetter then adds
  // `_get_status` by its full name, because LiveGetter, unlike Field, does not build the name
  // itself. Finish must come last so that `__len__` and `__repr__` follow the fields.
  c.Field<std::string>("status", "ALIVE", status, nullptr, false)
      .LiveGetter("_get_status", "ALIVE", status)
      .Finish();
}

// Registers SecuritiesTrade. A trade with no record has a balance of 0.0, while a record with
// direction 2 has NaN from StockTradeBalance.
void BindSecuritiesTrade(py::module_& m) {
  using T = marlo::security::Trade;
  StockClass<T> c(m, "SecuritiesTrade");
  // Both `trade_id` and `exchange_trade_id` read the same exchange number. The chain ends with
  // Finish, after `trade_date_time`, which has no snapshot getter.
  c.Field<std::string>("user_id", "", &T::user_id, "资金账户")
      // The trade number shown is the exchange's; the record's own number is in the text form.
      .Field<std::string>("trade_id", "", &T::exchange_trade_id, "成交合同编号")
      .Field<std::string>("exchange_id", "", &T::exchange_id, "交易所")
      .Field<std::string>("instrument_id", "", &T::instrument_id, "证券代码")
      .Field<std::string>("order_id", "", &T::order_id,
                          "委托单号, 对应委托单的 order_id")
      .Field<std::string>("exchange_trade_id", "", &T::exchange_trade_id,
                          "交易所成交编号")
      .Field<double>("price", kEntityNaN, &T::price, "成交价格")
      .Field<int32_t>("volume", 0, &T::volume, "成交手数")
      .Field<double>("balance", 0.0, [](const T& r) { return StockTradeBalance(r); },
                     "成交发生金额")
      .Field<double>("fee", 0.0, &T::fee, "成交手续费")
      .Field<std::string>(
          "direction", "BUY", [](const T& r) { return std::string(StockDirectionText(r.direction)); },
          "下单方向, BUY=买, SELL=卖.", false)
      .Field<int64_t>("trade_date_time", 0, &T::trade_date_time,
                      "成交时间，自unix epoch(1970-01-01 00:00:00 GMT)以来的纳秒数.", false)
      .Finish();
}

}  // namespace BexaSdk2
