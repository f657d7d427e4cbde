// The Python classes Order, Trade, Account and Position: live entity objects over futures store
// nodes, with their properties, snapshot methods, derived order status, keys and text forms.
#include "objects/api_futures_objects.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "marlo/records.h"
#include "objects/api_entity.h"
#include "objects/api_map.h"
#include "text/field_mapping.h"
#include "text/futures_field_walk.h"

namespace BexaSdk2 {
namespace py = pybind11;

using marlo::future::Account;
using marlo::future::Order;
using marlo::future::Position;
using marlo::future::SubPosition;
using marlo::future::Trade;

namespace {

// Shared empty text passed as the third argument of every text property below, so no property
// builds its own empty string.
const std::string kEmpty;

// "%d" of a trading unit: a minus sign for negative values, nothing else.
std::string UnitText(int32_t unit) {
  // A 16-byte buffer fits any int32_t in decimal: the widest, -2147483648, takes 11 characters
  // plus the terminator.
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%d", unit);
  return buffer;
}

// ---- Order.

constexpr const char* kOrderIdDoc = R"pbdoc(委托单ID, 对于一个用户的所有委托单，这个ID都是不重复的, 不同柜台的委托单号规则:

        * :py:class:`~bexasdk2.BexaSim` 本地模拟账户: 委托单号为递增的序号, 例如 "0", "1".
        * :py:class:`~bexasdk2.BexaBrook` 期货模拟交易账户: **当前连接的 session_id、递增序号和交易单元号, 以 "." 连接**.
        * :py:class:`~bexasdk2.BexaAccount` 中继的实盘账户: 与 BexaBrook 规则相同.
        * :py:class:`~bexasdk2.BexaCtp` 直连 CTP 柜台: **报单引用类型、连接的 session_id 和 CTP 前置编号, 以 "|" 连接**.
        * :py:class:`~bexasdk2.BexaRohon` 融航资管系统: 与 BexaCtp 规则相同.
)pbdoc";

// The raw status text of the snapshot method: its own three texts, no table.
std::string RawStatusText(const std::shared_ptr<const Order>& record) {
  // A node without the requested record reads as "ALIVE" rather than raising, so _get_status
  // always returns a text.
  if (!record) return "ALIVE";
  switch (record->status) {
    case marlo::future::kAlive:
      return "ALIVE";
    case marlo::future::kFinished:
      return "FINISHED";
    // Any value other than the two known statuses gets this fixed text; no mapping table is
    // consulted.
    default:
      return "Unknown ORDER_STATUS_TYPE";
  }
}

}  // namespace

// Example: volume_orign 5 and volume_left 2 give a traded count of 3. If the trade set holds
// volumes 1 and 1, the sum is 2, so the order reads "ALIVE" even when its raw status is finished.
// It keeps reading "ALIVE" until a third lot's trade record is linked.
std::string DerivedOrderStatus(const Order& order) {
  // The traded count as the order record itself states it, taken through Sub32 rather than plain
  // subtraction.
  const int32_t traded = Sub32(order.volume_orign, order.volume_left);
  int32_t sum = 0;
  for (const auto& link : order.trades) {
    const auto node = link.node;
    // A link whose node is gone adds nothing to the sum, which keeps the order "ALIVE" until the
    // counts match.
    if (!node) continue;
    const std::shared_ptr<const Trade> trade = EntityRecord(node.get(), EntitySlot::kRecord);
    // A trade node without a live record is skipped the same way, so its volume only counts once
    // that record appears.
    if (!trade) continue;
    sum = Add32(sum, trade->volume);
  }
  // Only an exact match lets the raw status through. A mismatch in either direction, too few or
  // too many traded lots in the trade set, gives "ALIVE".
  if (traded != sum) return "ALIVE";
  return TextOf(g_order_status, order.status);
}

// The Order class reads its fields from the live record. Its "status" property runs
// DerivedOrderStatus over the trade links, while _get_status, is_dead, is_online and is_error look
// only at the raw status field.
void BindOrder(py::module_& m) {
  EntityBinder<Order> order(m, "Order");
  // The third argument follows one pattern by kind: kEmpty for texts, 0 for counts, kEntityNaN for
  // prices and int64_t{0} for the insert time. The _key property joins user_key, UnitText(unit_id)
  // and order_id with "|". For example, "u1", 3 and "7" give "u1|3|7", and a unit of -1 gives
  // "u1|-1|7".
  order.PropertyWithSnapshot("order_id", &Order::order_id, kEmpty, kOrderIdDoc)
      .PropertyWithSnapshot("exchange_order_id", &Order::exchange_order_id, kEmpty, "交易所单号.")
      .PropertyWithSnapshot("exchange_id", &Order::exchange_id, kEmpty, "交易所.")
      .PropertyWithSnapshot("instrument_id", &Order::instrument_id, kEmpty, "委托合约代码.")
      .PropertyWithSnapshot("volume_orign", &Order::volume_orign, 0, "总报单手数.")
      .PropertyWithSnapshot("volume_left", &Order::volume_left, 0, "未成交手数.")
      .PropertyWithSnapshot("limit_price", &Order::limit_price, kEntityNaN, "委托价格.")
      .PropertyWithSnapshot("insert_date_time", &Order::insert_date_time, int64_t{0}, "下单时间.")
      .PropertyWithSnapshot("last_msg", &Order::last_msg, kEmpty, "委托单状态信息.")
      .PropertyWithSnapshot("investor_id", &Order::investor_id, kEmpty, "投资者帐号.")
      .PropertyWithSnapshot("unit_id", &Order::unit_id, 0, "交易单元.")
      .PropertyWithSnapshot("_user_key", &Order::user_key, kEmpty, "多账户中用于区分用户.")
      .Property(
          "_key",
          [](const Order& o) { return o.user_key + "|" + UnitText(o.unit_id) + "|" + o.order_id; },
          kEmpty, "委托单在 BexaSdk2 内部的唯一索引")
      .Property(
          "direction",
          [](const Order& o) { return std::string(TextOf(g_direction_mapping, o.direction)); },
          kEmpty, "下单方向, BUY=买, SELL=卖.")
      .Property(
          "offset", [](const Order& o) { return std::string(TextOf(g_offset_mapping, o.offset)); },
          kEmpty, "开平标志, OPEN=开仓, CLOSE=平仓, CLOSETODAY=平今.")
      .Property(
          "price_type",
          [](const Order& o) { return std::string(TextOf(g_price_type, o.price_type)); }, kEmpty,
          "价格类型, ANY=市价, LIMIT=限价.")
      .Property(
          "volume_condition",
          [](const Order& o) {
            // The enum is turned into its text through the named table and wrapped in std::string,
            // so the property returns an owned value. direction, offset and price_type are built
            // the same way.
            return std::string(TextOf(g_order_volume_condition, o.volume_condition));
          },
          kEmpty, "手数条件, ANY=任何数量, MIN=最小数量, ALL=全部数量.")
      .Property(
          "time_condition",
          [](const Order& o) {
            // Same table lookup as volume_condition, over the time-condition table.
            return std::string(TextOf(g_order_time_condition, o.time_condition));
          },
          kEmpty,
          "时间条件, IOC=立即完成，否则撤销, GFS=本节有效, GFD=当日有效, GTC=撤销前有效, "
          "GFA=集合竞价有效.")
      .Property("status", &DerivedOrderStatus, kEmpty);
  // The raw status: the previous snapshot for pre, else the live record (not the snapshot).
  order.cls().def("_get_status", [](const marlo::ContentNode<Order>& node, bool pre) {
    // With pre true this reads the previous snapshot slot, otherwise the live record. Unlike
    // "status", it never checks the traded count against the trades.
    return RawStatusText(EntityRecord(&node, pre ? EntitySlot::kPrevSnapshot : EntitySlot::kRecord));
  });
  // These three flags test the raw status field, not DerivedOrderStatus. So is_dead can be True
  // while "status" still reads "ALIVE" because trade records are missing.
  order
      .Property(
          "is_dead", [](const Order& o) { return o.status == marlo::future::kFinished; }, false,
          "委托单是否确定已死亡（以后一定不会再产生成交）(注意，False "
          "不代表委托单还存活，有可能交易所回来的信息还在路上或者丢掉了)")
      .Property(
          "is_online",
          [](const Order& o) {
            // Both conditions are needed. An alive order whose exchange_order_id is still empty
            // gives False.
            return o.status == marlo::future::kAlive && !o.exchange_order_id.empty();
          },
          false,
          "委托单是否确定已报入交易所并等待成交 (注意，返回 False "
          "不代表确定未报入交易所，有可能交易所回来的信息还在路上或者丢掉了)")
      .Property(
          "is_error",
          [](const Order& o) {
            // A finished order with an empty exchange_order_id counts as an error. A finished
            // order that has an id is dead but not an error.
            return o.status == marlo::future::kFinished && o.exchange_order_id.empty();
          },
          false,
          "委托单是否确定是错单（即下单失败，一定不会有成交）(注意，返回 False "
          "不代表确定不是错单，有可能交易所回来的信息还在路上或者丢掉了)")
      .Property("trade_price", &Order::trade_price, kEntityNaN, "平均成交价")
      .Len()
      .Repr(EntitySlot::kSnapshot);
}

// ---- Trade.

void BindTrade(py::module_& m) {
  // trade_date_time, direction and offset are bound with Property rather than
  // PropertyWithSnapshot. direction and offset use the same tables as Order.
  EntityBinder<Trade> trade(m, "Trade");
  // trade_id and exchange_trade_id are bound to the same member, Trade::exchange_trade_id, so the
  // two always agree.
  trade
      .PropertyWithSnapshot("order_id", &Trade::order_id, kEmpty,
                            "委托单ID, 对于一个用户的所有委托单，这个ID都是不重复的.")
      .PropertyWithSnapshot("trade_id", &Trade::exchange_trade_id, kEmpty, "成交ID.")
      .PropertyWithSnapshot("exchange_trade_id", &Trade::exchange_trade_id, kEmpty,
                            "交易所成交编号.")
      .PropertyWithSnapshot("exchange_id", &Trade::exchange_id, kEmpty, "交易所.")
      .PropertyWithSnapshot("instrument_id", &Trade::instrument_id, kEmpty, "交易所内的合约代码.")
      .PropertyWithSnapshot("price", &Trade::price, kEntityNaN, "成交价格.")
      .PropertyWithSnapshot("volume", &Trade::volume, 0, "成交手数.")
      .PropertyWithSnapshot("_user_key", &Trade::user_key, kEmpty, "多账户中用于区分用户.")
      .Property("trade_date_time", &Trade::trade_date_time, int64_t{0},
                "成交时间，自unix epoch(1970-01-01 00:00:00 GMT)以来的纳秒数.")
      .Property(
          "direction",
          [](const Trade& t) { return std::string(TextOf(g_direction_mapping, t.direction)); },
          kEmpty, "下单方向, BUY=买, SELL=卖.")
      .Property(
          "offset", [](const Trade& t) { return std::string(TextOf(g_offset_mapping, t.offset)); },
          kEmpty, "开平标志, OPEN=开仓, CLOSE=平仓, CLOSETODAY=平今.")
      .Len();
  // Four identity fields by name; the key is checked before the record.
  trade.cls().def("__getitem__", [](const marlo::ContentNode<Trade>& node, const std::string& key) {
    // A pointer to the chosen member, so one Compute call below serves all four keys.
    const std::string Trade::*field = nullptr;
    if (key == "order_id") {
      field = &Trade::order_id;
    } else if (key == "trade_id" || key == "exchange_trade_id") {
      field = &Trade::exchange_trade_id;
    } else if (key == "exchange_id") {
      field = &Trade::exchange_id;
    } else if (key == "instrument_id") {
      field = &Trade::instrument_id;
    } else {
      // Any other key, including property names such as "price" or "volume", raises here before
      // any record is looked up. pybind11 turns std::invalid_argument into a Python ValueError.
      throw std::invalid_argument("field not existed.");
    }
    // Only the live record slot is read, never a snapshot, and kEmpty is the text given as the
    // third argument.
    return entity_detail::Compute<Trade>(EntityRecord(&node, EntitySlot::kRecord), field, kEmpty);
  });
  // Trade passes the snapshot slot to Repr, as Order does. Account and Position pass the record
  // slot.
  trade.Repr(EntitySlot::kSnapshot);
}

// ---- Account.

void BindAccount(py::module_& m) {
  // Account gets no map container in BindFuturesEntities, unlike Order, Trade and Position.
  EntityBinder<Account> account(m, "Account");
  // currency takes std::string("CNY") where the other text properties take kEmpty. The _key tail
  // is the literal "|CNY", not the currency field. For example, user_key "u1" with unit_id 2 gives
  // "u1|2|CNY".
  account.PropertyWithSnapshot("currency", &Account::currency, std::string("CNY"), " 币种.")
      .PropertyWithSnapshot("pre_balance", &Account::pre_balance, kEntityNaN,
                            "昨日账户权益(不包含期权).")
      .PropertyWithSnapshot("balance", &Account::balance, kEntityNaN, "账户权益.")
      .PropertyWithSnapshot("client_equity", &Account::client_equity, kEntityNaN, "客户权益.")
      .PropertyWithSnapshot("available", &Account::available, kEntityNaN,
                            "可用资金（可用资金 = 账户权益 - 冻结保证金 - 保证金 - 冻结权利金 - "
                            "冻结手续费 - 期权市值）.")
      .PropertyWithSnapshot("float_profit", &Account::float_profit, kEntityNaN, "浮动盈亏.")
      .PropertyWithSnapshot("position_profit", &Account::position_profit, kEntityNaN, "持仓盈亏.")
      .PropertyWithSnapshot("close_profit", &Account::close_profit, kEntityNaN,
                            "本交易日内平仓盈亏.")
      .PropertyWithSnapshot("frozen_margin", &Account::frozen_margin, kEntityNaN, "冻结保证金.")
      .PropertyWithSnapshot("margin", &Account::margin, kEntityNaN, "保证金占用.")
      .PropertyWithSnapshot("frozen_commission", &Account::frozen_commission, kEntityNaN,
                            "冻结手续费.")
      .PropertyWithSnapshot("commission", &Account::commission, kEntityNaN,
                            "本交易日内交纳的手续费.")
      .PropertyWithSnapshot("frozen_premium", &Account::frozen_premium, kEntityNaN, "冻结权利金.")
      .PropertyWithSnapshot("premium", &Account::premium, kEntityNaN, "权利金.")
      .PropertyWithSnapshot("deposit", &Account::deposit, kEntityNaN, "入金金额.")
      .PropertyWithSnapshot("withdraw", &Account::withdraw, kEntityNaN, "出金金额.")
      .PropertyWithSnapshot("risk_ratio", &Account::risk_ratio, kEntityNaN, "风险度.")
      .PropertyWithSnapshot("market_value", &Account::market_value, kEntityNaN, "期权市值.")
      .PropertyWithSnapshot("ctp_balance", &Account::balance, kEntityNaN,
                            "期货公司返回的balance.")
      .PropertyWithSnapshot("ctp_available", &Account::available, kEntityNaN,
                            "期货公司返回的available.")
      .PropertyWithSnapshot("investor_id", &Account::investor_id, kEmpty, "投资者帐号.")
      .PropertyWithSnapshot("_user_key", &Account::user_key, kEmpty, "多账户中用于区分用户")
      .Property(
          "_key", [](const Account& a) { return a.user_key + "|" + UnitText(a.unit_id) + "|CNY"; },
          kEmpty, "账户对象在 BexaSdk2 内部的唯一索引")
      .Len()
      .Repr(EntitySlot::kRecord);
}

// ---- Position.

void BindPosition(py::module_& m) {
  // Position exposes per-side figures from the first leg of each side. Totals come from LegSum,
  // LongVolume and ShortVolume.
  EntityBinder<Position> position(m, "Position");
  // The first leg of each side for the per-side figures.
  auto long1 = [](auto field) { return [field](const Position& p) { return p.long_leg_1.*field; }; };
  // long1 and short1 take a pointer to a SubPosition member and return a reader of that member on
  // long_leg_1 or short_leg_1. Because the parameter is auto, one factory serves both int and
  // double members.
  auto short1 = [](auto field) {
    return [field](const Position& p) { return p.short_leg_1.*field; };
  };
  // Several names read the same value: pos_long_his and volume_long_his, pos_long_today and
  // volume_long_today, pos_long and volume_long, plus the short counterparts. The pos property is
  // LongVolume minus ShortVolume through Sub32, so 5 long and 7 short lots give -2.
  position.PropertyWithSnapshot("exchange_id", &Position::exchange_id, kEmpty, "交易所.")
      .PropertyWithSnapshot("instrument_id", &Position::instrument_id, kEmpty, "合约代码.")
      .PropertyWithSnapshot("pos_long_his", long1(&SubPosition::volume_his), 0, "多头老仓手数.")
      .PropertyWithSnapshot("pos_long_today", long1(&SubPosition::volume_today), 0,
                            "多头今仓手数.")
      .PropertyWithSnapshot("pos_short_his", short1(&SubPosition::volume_his), 0, "空头老仓手数.")
      .PropertyWithSnapshot("pos_short_today", short1(&SubPosition::volume_today), 0,
                            "空头今仓手数.")
      .PropertyWithSnapshot("volume_long_today", long1(&SubPosition::volume_today), 0,
                            "多头今仓手数.")
      .PropertyWithSnapshot("volume_long_his", long1(&SubPosition::volume_his), 0,
                            "多头老仓手数.")
      .PropertyWithSnapshot("volume_long", &LongVolume, 0, "多头手数.")
      .PropertyWithSnapshot("volume_long_frozen_today", long1(&SubPosition::volume_frozen_today),
                            0, "多头今仓冻结.")
      .PropertyWithSnapshot("volume_long_frozen_his", long1(&SubPosition::volume_frozen_his), 0,
                            "多头老仓冻结.")
      .PropertyWithSnapshot("volume_short_today", short1(&SubPosition::volume_today), 0,
                            "空头今仓手数.")
      .PropertyWithSnapshot("volume_short_his", short1(&SubPosition::volume_his), 0,
                            "空头老仓手数.")
      .PropertyWithSnapshot("volume_short", &ShortVolume, 0, "空头手数.")
      .PropertyWithSnapshot("volume_short_frozen_today",
                            short1(&SubPosition::volume_frozen_today), 0, "空头今仓冻结.")
      .PropertyWithSnapshot("volume_short_frozen_his", short1(&SubPosition::volume_frozen_his), 0,
                            "空头老仓冻结.")
      .PropertyWithSnapshot("open_price_long", long1(&SubPosition::open_price), kEntityNaN,
                            "多头开仓均价.")
      .PropertyWithSnapshot("open_price_short", short1(&SubPosition::open_price), kEntityNaN,
                            "空头开仓均价.")
      .PropertyWithSnapshot("open_cost_long", long1(&SubPosition::open_cost), kEntityNaN,
                            "多头开仓成本.")
      .PropertyWithSnapshot("open_cost_short", short1(&SubPosition::open_cost), kEntityNaN,
                            "空头开仓成本.")
      .PropertyWithSnapshot("position_price_long", long1(&SubPosition::position_price),
                            kEntityNaN, "多头持仓均价.")
      .PropertyWithSnapshot("position_price_short", short1(&SubPosition::position_price),
                            kEntityNaN, "空头持仓均价.")
      .PropertyWithSnapshot("position_cost_long", long1(&SubPosition::position_cost), kEntityNaN,
                            "多头持仓成本.")
      .PropertyWithSnapshot("position_cost_short", short1(&SubPosition::position_cost),
                            kEntityNaN, "空头持仓成本.")
      .PropertyWithSnapshot("float_profit_long", long1(&SubPosition::float_profit), kEntityNaN,
                            "多头浮动盈亏.")
      .PropertyWithSnapshot("float_profit_short", short1(&SubPosition::float_profit), kEntityNaN,
                            "空头浮动盈亏.")
      .PropertyWithSnapshot(
          "float_profit", [](const Position& p) { return LegSum(p, &SubPosition::float_profit); },
          kEntityNaN, "浮动盈亏.")
      .PropertyWithSnapshot("position_profit_long", long1(&SubPosition::position_profit),
                            kEntityNaN, "多头持仓盈亏.")
      .PropertyWithSnapshot("position_profit_short", short1(&SubPosition::position_profit),
                            kEntityNaN, "空头持仓盈亏.")
      .PropertyWithSnapshot(
          "position_profit",
          [](const Position& p) { return LegSum(p, &SubPosition::position_profit); }, kEntityNaN,
          "持仓盈亏 （持仓盈亏: 相对于上一交易日结算价的盈亏），期权持仓盈亏为 0.")
      .PropertyWithSnapshot("margin_long", long1(&SubPosition::margin), kEntityNaN,
                            "多头占用保证金.")
      .PropertyWithSnapshot("margin_short", short1(&SubPosition::margin), kEntityNaN,
                            "空头占用保证金.")
      .PropertyWithSnapshot(
          "margin", [](const Position& p) { return LegSum(p, &SubPosition::margin); }, kEntityNaN,
          "占用保证金.")
      .PropertyWithSnapshot("market_value_long", long1(&SubPosition::market_value), kEntityNaN,
                            "期权权利方市值.")
      .PropertyWithSnapshot("market_value_short", short1(&SubPosition::market_value), kEntityNaN,
                            "期权义务方市值.")
      .PropertyWithSnapshot(
          "pos", [](const Position& p) { return Sub32(LongVolume(p), ShortVolume(p)); }, 0,
          "净持仓手数.")
      .PropertyWithSnapshot("pos_long", &LongVolume, 0, "多头手数.")
      .PropertyWithSnapshot("pos_short", &ShortVolume, 0, "空头手数.")
      .PropertyWithSnapshot("investor_id", &Position::investor_id, kEmpty, "投资者帐号.")
      .PropertyWithSnapshot(
          "close_profit", [](const Position& p) { return LegSum(p, &SubPosition::close_profit); },
          kEntityNaN, "平仓盈亏.")
      .PropertyWithSnapshot("volume_long_yd", long1(&SubPosition::volume_yd), 0, "昨多仓手数.")
      .PropertyWithSnapshot("volume_short_yd", short1(&SubPosition::volume_yd), 0, "昨空仓手数.")
      .PropertyWithSnapshot("unit_id", &Position::unit_id, 0, "交易单元.")
      .PropertyWithSnapshot(
          "symbol", [](const Position& p) { return p.exchange_id + "." + p.instrument_id; },
          kEmpty, "合约代码.")
      .PropertyWithSnapshot("_user_key", &Position::user_key, kEmpty, "多账户中用于区分用户")
      .Property(
          "_key",
          [](const Position& p) {
            // For example, user_key "u1", unit_id 0, exchange_id "X" and instrument_id "Y" give
            // "u1|0|X.Y". That is the symbol text placed after user key and unit.
            return p.user_key + "|" + UnitText(p.unit_id) + "|" + p.exchange_id + "." +
                   p.instrument_id;
          },
          kEmpty, "持仓对象在 BexaSdk2 内部的唯一索引")
      .Len()
      .Repr(EntitySlot::kRecord);
}

// Each entity class is registered before its container, since a container hands out values through
// the entity class's holder.
void BindFuturesEntities(py::module_& m) {
  BindOrder(m);
  BindMap<Order>(m, "Orders");
  BindTrade(m);
  BindMap<Trade>(m, "Trades");
  BindAccount(m);
  BindPosition(m);
  BindMap<Position>(m, "Positions");
}

}  // namespace BexaSdk2
