// The account base class: attachment, the cached per-unit views, single-record lookups, the two
// placeholder records, order insert and cancel, the notice and order-state feeds, and the
// resolution of trading-unit arguments.
#include "accounts/bexa_base_account.h"

#include <atomic>
#include <charconv>
#include <stdexcept>
#include <utility>

#include "common/common.h"
#include "text/field_mapping.h"

namespace BexaSdk2 {

namespace {

// Raised by FirstReader and SendLoginCommand when no core or store is attached, so every store
// access made before SetApi fails with this text.
constexpr char kNotAttachedText[] = "BexaApi 实例未正确初始化.";
// Raised by GetCurrentUnitID for any non-zero unit once the futures login command names the local
// simulator back end, even when units are enabled.
constexpr char kSimNoUnitsText[] = "本地模拟账户 BexaSim 暂不支持交易单元功能.";
// Raised by GetCurrentUnitID for a unit from 1 to 99 when the trading unit object reports units as
// not enabled.
constexpr char kUnitsOffText[] = "交易单元功能未启用, 请在初始化账户实例时指定默认交易单元.";
// Time the insert and cancel requests give the core between two looks at the command.
constexpr int64_t kRequestWaitMs = 60000;
// Seconds that WaitLoginReady lets RunUntilReady step the core before it gives up.
constexpr int kLoginWaitSeconds = 60;

// Numbers of refused inserts, process-wide, so every refusal has an order id of its own.
std::atomic<uint64_t> g_failed_insert_serial{0};

// Appends the text of an enum code; a code the table lacks is written as its number.
template <typename E>
void AppendEnumText(std::string& line, const FieldMapping<E>& table, E value) {
  // Only the first character decides: an empty text falls back to the code's number, so an
  // unmapped code 7 is written as "7".
  const char* text = TextOf(table, value);
  if (*text) {
    line += text;
  } else {
    line += std::to_string(static_cast<int>(value));
  }
}

// Appends `value` with six decimals, as std::to_string writes a double.
void AppendFixed(std::string& line, double value) {
  char text[400];  // the longest double with six decimals fits
  // std::to_chars writes no terminator, and result.ptr marks the end, so append takes exactly the
  // written characters; 3.5 becomes "3.500000".
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
  line.append(text, result.ptr);
}

// Looks a store key up among every record of type T in the reader, not in a filtered view. An
// absent key gives an empty pointer rather than an exception, and the single-record getters pass
// that on to their callers.
template <typename T>
std::shared_ptr<marlo::ContentNode<T>> FindNode(marlo::BexaNodeDb::Reader& reader,
                                                const std::string& key) {
  const auto& records = reader.GetRecords<T>();
  auto it = records.find(key);
  return it == records.end() ? nullptr : it->second;
}

}  // namespace

// Only the first "." splits: "SHFE.cu2405" gives ("SHFE", "cu2405"), "a.b.c" gives ("a", "b.c"),
// "cu2405" gives ("cu2405", "cu2405"), and an empty symbol gives two empty parts.
std::pair<std::string, std::string> SplitSymbolParts(const std::string& symbol) {
  const auto dot = symbol.find('.');
  if (dot == std::string::npos) return {symbol, symbol};
  return {symbol.substr(0, dot), symbol.substr(dot + 1)};
}

// The trading unit object exists from construction, so EnableTradingUnit and GetCurrentUnitID work
// before any core is attached.
BexaBaseAccount::BexaBaseAccount() : m_trading_unit(std::make_shared<TradingUnit>()) {}

BexaBaseAccount::~BexaBaseAccount() = default;

void BexaBaseAccount::SetApi(std::shared_ptr<marlo::BexaApi> api) {
  // Passing the same core again keeps every view and its callbacks in place. Only a change of
  // core, including to or from none, retires them.
  if (api != m_api) {
    // The views read the old core's store and their callbacks run in its steps: the account
    // opens new ones. The old ones stay alive, unused, since a map handed to Python earlier
    // refers into them.
    const auto retire = [this](auto& views) {
      // Moving the handle into the retired list keeps the view alive while the map is cleared, so
      // the next getter call finds no entry and opens a fresh view on the new store.
      for (auto& entry : views) m_retired_views.push_back(std::move(entry.second));
      views.clear();
    };
    // The notice and order-status views are single handles, so they are retired directly; a handle
    // that was never opened is pushed as an empty pointer.
    m_retired_views.push_back(std::move(m_notice_view));
    m_retired_views.push_back(std::move(m_order_status_view));
    retire(m_account_views);
    retire(m_order_views);
    retire(m_trade_views);
    retire(m_position_views);
    retire(m_stock_order_views);
    retire(m_stock_trade_views);
    retire(m_stock_position_views);
  }
  m_api = std::move(api);
  // Detaching with an empty handle also empties the store pointer, after which FirstReader raises
  // the not-attached error.
  m_node_db = m_api ? m_api->GetNodeDb() : nullptr;
}

void BexaBaseAccount::SetAuth(std::shared_ptr<BexaAuth> auth) { m_auth = std::move(auth); }

std::string BexaBaseAccount::ObjectNumber() const {
  // The object's address in decimal names its step callbacks, so each live account registers under
  // a name of its own in a shared view.
  return std::to_string(reinterpret_cast<uintptr_t>(this));
}

std::string BexaBaseAccount::NextFailedOrderId() const {
  // The counter is incremented before it is read, so the first refusal in the process gets 1, as
  // in "bexasdk2|140234|1", and the next gets 2, whichever account it belongs to.
  return "bexasdk2|" + ObjectNumber() + "|" + std::to_string(++g_failed_insert_serial);
}

marlo::BexaNodeDb::Reader& BexaBaseAccount::FirstReader() const {
  // Every lookup in this class uses only the first reader; a store with no readers counts as not
  // attached.
  if (!m_node_db || m_node_db->readers.empty()) throw std::runtime_error(kNotAttachedText);
  return *m_node_db->readers.front();
}

// ---- Trading units.

void BexaBaseAccount::EnableTradingUnit(int unit) {
  // A zero default leaves the unit state as the TradingUnit was created.
  if (unit != 0) m_trading_unit->EnableTradingUnit(unit);
}

bool BexaBaseAccount::IsEnableTradeUnit() const { return m_trading_unit->IsEnable(); }

int BexaBaseAccount::GetCurrentUnitID(int unit) const {
  // The range check comes first, so -1 or 100 is refused even on the simulator, and 0 never
  // reaches the simulator or enabled checks.
  if (unit < 0 || unit > 99) throw std::invalid_argument(kTradingUnitRangeText);
  if (unit == 0) return m_trading_unit->GetDefaultUnitID();
  // The simulator test needs m_req_login, which only futures logins set; without it, a non-zero
  // unit goes straight on to the enabled check.
  if (m_req_login && m_req_login->backend == kBackendLocalSim) {
    throw std::invalid_argument(kSimNoUnitsText);
  }
  // Units enabled with a CTP login: GetCurrentUnitID(5) returns 5, while GetCurrentUnitID(0)
  // returns the default.
  if (m_trading_unit->IsEnable()) return unit;
  throw std::invalid_argument(kUnitsOffText);
}

// ---- Per-unit views.

const BexaBaseAccount::ContentMap<marlo::future::Order>& BexaBaseAccount::GetOrders(int unit_id) {
  const int unit = GetCurrentUnitID(unit_id);
  // The cache key is the account key and the resolved unit, as in "abc|0". A later call with the
  // same unit returns the map of the same view, which stays live as steps change it.
  const std::string key = m_account_key + "|" + std::to_string(unit);
  auto& view = m_order_views[key];
  if (!view) {
    view = FirstReader().CreateView<marlo::future::Order>(
        [this, unit](const std::shared_ptr<const marlo::future::Order>& order) {
          // The unit is captured by value, but the account key is read through this, so the filter
          // compares against m_account_key as it is when records are evaluated.
          return order->user_key == m_account_key && (unit == 0 || unit == order->unit_id);
        },
        [](const std::shared_ptr<const marlo::future::Order>& order) { return order->order_id; });
  }
  return view->GetContent();
}

const BexaBaseAccount::ContentMap<marlo::future::Trade>& BexaBaseAccount::GetTrades(int unit_id) {
  const int unit = GetCurrentUnitID(unit_id);
  const std::string key = m_account_key + "|" + std::to_string(unit);
  auto& view = m_trade_views[key];
  if (!view) {
    view = FirstReader().CreateView<marlo::future::Trade>(
        [this, unit](const std::shared_ptr<const marlo::future::Trade>& trade) {
          return trade->user_key == m_account_key && (unit == 0 || unit == trade->unit_id);
        },
        [](const std::shared_ptr<const marlo::future::Trade>& trade) {
          // Trades are keyed by the exchange's trade id.
          return trade->exchange_trade_id;
        });
  }
  return view->GetContent();
}

const BexaBaseAccount::ContentMap<marlo::future::Position>& BexaBaseAccount::GetPositions(
    int unit_id) {
  const int unit = GetCurrentUnitID(unit_id);
  // The "ALL" symbol keeps the cache key of this whole-unit view apart from the single-symbol keys
  // that GetPosition stores in the same m_position_views map.
  const std::string key = marlo::future::PositionBase::MakeKey(m_account_key, unit, "ALL");
  auto& view = m_position_views[key];
  if (!view) {
    view = FirstReader().CreateView<marlo::future::Position>(
        [this, unit](const std::shared_ptr<const marlo::future::Position>& position) {
          // Unlike GetOrders, a resolved unit 0 here matches only positions whose unit_id is 0.
          return unit == position->unit_id && position->user_key == m_account_key;
        },
        [](const std::shared_ptr<const marlo::future::Position>& position) {
          // Keyed by exchange and instrument, as in "SHFE.cu2405".
          return position->exchange_id + "." + position->instrument_id;
        });
  }
  return view->GetContent();
}

BexaBaseAccount::NodePtr<marlo::future::Position> BexaBaseAccount::GetPosition(
    const std::string& symbol, int unit_id) {
  const int unit = GetCurrentUnitID(unit_id);
  // The symbol as the position record writes it: a symbol without "." has its whole text as
  // both parts, so the view and the lookup must use that form to find the placeholder again.
  const auto parts = SplitSymbolParts(symbol);
  // "SHFE.cu2405" stays "SHFE.cu2405", while "cu2405" becomes "cu2405.cu2405".
  const std::string record_symbol = parts.first + "." + parts.second;
  const std::string key = marlo::future::PositionBase::MakeKey(m_account_key, unit, record_symbol);
  auto& reader = FirstReader();
  auto& view = m_position_views[key];
  if (!view) {
    view = reader.CreateView<marlo::future::Position>(
        [this, unit, record_symbol](
            const std::shared_ptr<const marlo::future::Position>& position) {
          return unit == position->unit_id && position->user_key == m_account_key &&
                 position->symbol() == record_symbol;
        },
        nullptr);
  }
  // The view's content is searched with the MakeKey key; an empty view skips the search and goes
  // straight to the placeholder.
  const auto& content = view->GetContent();
  if (!content.empty()) {
    auto it = content.find(key);
    if (it != content.end()) return it->second;
  }
  // The placeholder has only its owner, unit and symbol parts set. ReplaceRecord stores it and
  // returns its node, so a later call can find it instead of building another.
  auto position = std::make_shared<marlo::future::Position>();
  position->user_key = m_account_key;
  position->unit_id = unit;
  position->investor_id = m_account_key;
  position->exchange_id = parts.first;
  position->instrument_id = parts.second;
  // The instrument is looked up with the symbol as given, not the rebuilt form; when none is
  // stored, the pointer still carries the symbol with an empty node.
  position->instrument = marlo::NodePointer<marlo::md::Instrument>(
      symbol, FindNode<marlo::md::Instrument>(reader, symbol));
  return m_node_db->ReplaceRecord(std::shared_ptr<const marlo::future::Position>(position));
}

BexaBaseAccount::NodePtr<marlo::future::Account> BexaBaseAccount::GetAccount(int unit_id) {
  const int unit = GetCurrentUnitID(unit_id);
  // The key ends in the currency, as in "abc|0|CNY", so only CNY records are ever returned.
  const std::string key = m_account_key + "|" + std::to_string(unit) + "|CNY";
  auto& view = m_account_views[key];
  if (!view) {
    view = FirstReader().CreateView<marlo::future::Account>(
        [this, unit](const std::shared_ptr<const marlo::future::Account>& account) {
          return account->user_key == m_account_key && unit == account->unit_id;
        },
        nullptr);
  }
  const auto& content = view->GetContent();
  if (!content.empty()) {
    auto it = content.find(key);
    // When the unit has records but none under this key, this raises the same exception type and
    // text as std::map::at instead of storing a placeholder.
    if (it == content.end()) throw std::out_of_range("map::at");
    return it->second;
  }
  // Reached only when the view holds no account record of this account and unit at all.
  auto account = std::make_shared<marlo::future::Account>();
  account->user_key = m_account_key;
  account->investor_id = m_account_key;
  account->currency = "CNY";
  account->unit_id = unit;
  return m_node_db->ReplaceRecord(std::shared_ptr<const marlo::future::Account>(account));
}

// ---- Single records.

BexaBaseAccount::NodePtr<marlo::future::Order> BexaBaseAccount::GetOrder(
    const std::string& order_id) {
  // Futures orders are looked up under the account key and the order id, as in "abc|ord1".
  return FindNode<marlo::future::Order>(FirstReader(), m_account_key + "|" + order_id);
}

BexaBaseAccount::NodePtr<marlo::future::Trade> BexaBaseAccount::GetTrade(
    const std::string& trade_id) {
  return FindNode<marlo::future::Trade>(FirstReader(), m_account_key + "|" + trade_id);
}

BexaBaseAccount::NodePtr<marlo::security::Order> BexaBaseAccount::GetStockOrder(
    const std::string& order_id) {
  return FindNode<marlo::security::Order>(FirstReader(), m_account_key + "|" + order_id);
}

BexaBaseAccount::NodePtr<marlo::security::Trade> BexaBaseAccount::GetStockTrade(
    const std::string& key) {
  // Unlike the other getters, no account key is prefixed here.
  return FindNode<marlo::security::Trade>(FirstReader(), key);
}

BexaBaseAccount::NodePtr<marlo::security::Position> BexaBaseAccount::GetStockPosition(
    const std::string& symbol) {
  return FindNode<marlo::security::Position>(FirstReader(), m_account_key + "|" + symbol);
}

BexaBaseAccount::NodePtr<marlo::security::Account> BexaBaseAccount::GetStockAccount() {
  // The stock account is looked up as "abc|CNY", with no trading unit in the key.
  return FindNode<marlo::security::Account>(FirstReader(), m_account_key + "|CNY");
}

const BexaBaseAccount::ContentMap<marlo::security::Order>& BexaBaseAccount::GetStockOrders() {
  // Not filtered by m_account_key.
  return FirstReader().GetRecords<marlo::security::Order>();
}

const BexaBaseAccount::ContentMap<marlo::security::Trade>& BexaBaseAccount::GetStockTrades() {
  return FirstReader().GetRecords<marlo::security::Trade>();
}

const BexaBaseAccount::ContentMap<marlo::security::Position>&
BexaBaseAccount::GetStockPositions() {
  return FirstReader().GetRecords<marlo::security::Position>();
}

// ---- Orders.

BexaBaseAccount::NodePtr<marlo::future::Order> BexaBaseAccount::InsertOrder(
    std::shared_ptr<marlo::future::InsertOrder> command, NoticeCallback callback) {
  auto& reader = FirstReader();
  // BexaSyncRequest leaves result and error_msg on the command object, which is read after it
  // returns; the order is looked up under the id the command carries.
  BexaSyncRequest(m_api, command, kRequestWaitMs);
  auto node = FindNode<marlo::future::Order>(reader, m_account_key + "|" + command->order_id);
  if (command->result == 0) return node;
  // A refused order that the core did store is reported through the callback and returned as
  // stored, so no second record is written.
  if (node) {
    callback("通知: 账户:" + m_account_key + " 下单失败, 委托单编号:" + command->order_id + ", " +
             command->error_msg);
    return node;
  }
  // The placeholder takes its id from NextFailedOrderId, not from the command. This path sends no
  // notice, unlike the refused-and-stored case above.
  auto order = std::make_shared<marlo::future::Order>();
  order->user_key = m_account_key;
  order->order_id = NextFailedOrderId();
  order->exchange_id = command->exchange_id;
  order->instrument_id = command->instrument_id;
  order->direction = static_cast<marlo::future::Direction>(command->direction);
  order->offset = static_cast<marlo::future::Offset>(command->offset);
  order->price_type = static_cast<marlo::future::PriceType>(command->price_type);
  order->limit_price = command->limit_price;
  // Nothing was traded, so the unfilled volume equals the ordered volume.
  order->volume_orign = command->volume;
  order->volume_left = command->volume;
  order->volume_condition =
      static_cast<marlo::future::OrderVolumeCondition>(command->volume_condition);
  order->time_condition = static_cast<marlo::future::OrderTimeCondition>(command->time_condition);
  order->status = marlo::future::kFinished;
  order->last_msg = command->error_msg;
  return m_node_db->ReplaceRecord(std::shared_ptr<const marlo::future::Order>(order));
}

BexaBaseAccount::NodePtr<marlo::security::Order> BexaBaseAccount::InsertStockOrder(
    std::shared_ptr<marlo::security::InsertOrder> command, NoticeCallback callback) {
  auto& reader = FirstReader();
  BexaSyncRequest(m_api, command, kRequestWaitMs);
  auto node = FindNode<marlo::security::Order>(reader, m_account_key + "|" + command->order_id);
  // Unlike InsertOrder, a refused stock order that the core stored is returned without a notice;
  // the notice goes out only for the placeholder below and names its new id.
  if (command->result == 0 || node) return node;
  auto order = std::make_shared<marlo::security::Order>();
  order->user_key = m_account_key;
  order->order_id = NextFailedOrderId();
  order->exchange_id = command->exchange_id;
  order->instrument_id = command->instrument_id;
  order->direction = static_cast<marlo::security::Direction>(command->direction);
  order->price_type = static_cast<marlo::security::PriceType>(command->price_type);
  order->limit_price = command->limit_price;
  order->volume_orign = command->volume;
  order->volume_left = command->volume;
  order->status = marlo::security::kFinished;
  order->status_msg = command->error_msg;
  callback("通知: 下单失败, 委托单ID:" + order->order_id + ", " + command->error_msg);
  return m_node_db->ReplaceRecord(std::shared_ptr<const marlo::security::Order>(order));
}

void BexaBaseAccount::CancelOrder(const std::string& order_id, NoticeCallback callback) {
  // Called only for its check, which raises the not-attached error before any command is built.
  FirstReader();
  auto command = std::make_shared<marlo::future::CancelOrder>();
  command->user_id = m_account_key;
  command->order_id = order_id;
  BexaSyncRequest(m_api, command, kRequestWaitMs);
  // A successful cancel sends no notice.
  if (command->result != 0) {
    callback("通知: 账户:" + m_account_key + " 撤单失败, 委托单号:" + order_id + ", " +
             command->error_msg);
  }
}

void BexaBaseAccount::CancelStockOrder(const std::string& order_id, NoticeCallback callback) {
  FirstReader();
  auto command = std::make_shared<marlo::security::CancelOrder>();
  command->user_id = m_account_key;
  command->order_id = order_id;
  BexaSyncRequest(m_api, command, kRequestWaitMs);
  if (command->result != 0) {
    callback("通知: 撤单失败, 委托单号:" + order_id + ", " + command->error_msg);
  }
}

// ---- Notices and order states.

void BexaBaseAccount::SubscribeNotice(NoticeCallback callback) {
  // The connection text is sent before the view is opened, so it reaches the callback even when
  // FirstReader then raises.
  callback("通知: 账户 " + m_account_key + " 与交易服务器的网络连接已建立.");
  // With no filter and no key function, the view takes every notice. Assigning the new handle
  // releases any view opened by an earlier call.
  m_notice_view = FirstReader().CreateView<marlo::future::Notice>(nullptr, nullptr);
  // The step callback is registered under the object number and holds its own copy of callback, so
  // the callback stays callable after SubscribeNotice returns.
  m_notice_view->AddStepCallback(
      ObjectNumber(),
      [this, callback](std::shared_ptr<marlo::ContentNode<marlo::future::Notice>> node) {
        auto record = node->record;
        if (!record) return;  // a notice taken away in the step has nothing to say
        callback("通知: 账户 " + m_account_key + " " + record->message);
      });
}

void BexaBaseAccount::TrackOrderStatus(NoticeCallback callback) {
  // The view is opened under the core's shared futures-order key rather than with a per-account
  // filter. Every account's orders therefore arrive, and the callback filters them by user_key.
  m_order_status_view =
      FirstReader().CreateView<marlo::BexaApiViewKey, marlo::future::Order>(
          marlo::BexaApiViewKey::kSharedFutureOrders, nullptr, nullptr);
  m_order_status_view->AddStepCallback(
      ObjectNumber(),
      [this, callback](std::shared_ptr<marlo::ContentNode<marlo::future::Order>> node) {
        // The status comes from the record; the order fields in the line come from the published
        // snapshot.
        auto record = node->record;
        auto snapshot = node->snapshot;
        // Orders taken away, and orders not yet published, have no state to report.
        if (!record || record->user_key != m_account_key || !snapshot) return;
        // One string built in place: the order's state notice.
        std::string text;
        // Reserving room up front keeps the appends below from reallocating for a typical line.
        text.reserve(224);
        text += "通知: 账户 ";
        text += m_account_key;
        text += ", 订单号:";
        text += snapshot->order_id;
        text += ", 合约代码:";
        text += snapshot->exchange_id;
        text += '.';
        text += snapshot->instrument_id;
        text += ", 开平:";
        AppendEnumText(text, g_offset_mapping, snapshot->offset);
        text += ", 方向:";
        AppendEnumText(text, g_direction_mapping, snapshot->direction);
        text += ", 委托数量:";
        text += std::to_string(snapshot->volume_orign);
        text += ", 未成交数量:";
        text += std::to_string(snapshot->volume_left);
        text += ", 价格:";
        // The price is written with six decimals, so 3500 appears as "3500.000000".
        AppendFixed(text, snapshot->limit_price);
        text += ", 状态:";
        AppendEnumText(text, g_order_status, record->status);
        if (!snapshot->last_msg.empty()) {
          text += ", 信息:";
          text += record->last_msg;
        }
        callback(text);
      });
}

// ---- Login helpers of the kinds.

bool BexaBaseAccount::LoginReady(bool stock, marlo::BexaNodeDb& db) const {
  // Reads the db passed in rather than m_node_db, so BexaCtp can check whatever store the core
  // currently gives.
  if (db.readers.empty()) return false;
  auto& reader = *db.readers.front();
  if (stock) {
    auto node = FindNode<marlo::security::LoginContent>(reader, m_account_key);
    if (!node) return false;
    auto snapshot = node->snapshot;
    // Both flags must be set in the published snapshot; a login record that exists but has no
    // snapshot yet counts as not ready.
    return snapshot && snapshot->login_ready && snapshot->data_ready;
  }
  auto node = FindNode<marlo::future::LoginContent>(reader, m_account_key);
  if (!node) return false;
  auto snapshot = node->snapshot;
  return snapshot && snapshot->login_ready && snapshot->data_ready;
}

void BexaBaseAccount::SendLoginCommand(const std::shared_ptr<marlo::UserCommand>& command) {
  // Checks both handles itself rather than through FirstReader, because it also needs the core to
  // send.
  if (!m_api || !m_node_db) throw std::runtime_error(kNotAttachedText);
  BexaSyncRequest(m_api, command, kRequestWaitMs);
  // The error text follows the fixed prefix directly, so "bad password" is raised as the prefix
  // followed by "bad password".
  if (command->result != 0) throw std::runtime_error(kLoginFailedText + command->error_msg);
}

void BexaBaseAccount::WaitLoginReady(bool stock) {
  // RunUntilReady steps m_api and re-evaluates the condition, raising after 60 seconds. m_node_db
  // is dereferenced, so SetApi must have attached a core with a store.
  RunUntilReady(m_api, [this, stock] { return LoginReady(stock, *m_node_db); }, kLoginWaitSeconds);
}

void BexaBaseAccount::ConfirmSettlement() {
  auto command = std::make_shared<marlo::future::ConfirmSettlementInfo>();
  command->user_id = m_account_key;
  // The request waits like the other commands, but result and error_msg are ignored, so a refused
  // confirmation raises nothing.
  BexaSyncRequest(m_api, command, kRequestWaitMs);
}

}  // namespace BexaSdk2
