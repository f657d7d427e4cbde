// The base of every account kind: attaches the core and the authentication, opens and caches the
// per-unit live views of the account's records, inserts and cancels orders, forwards notices and
// order-state changes as texts, and resolves trading-unit arguments.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "accounts/bexa_auth.h"
#include "accounts/trading_unit.h"
#include "marlo/bexa_api.h"
#include "marlo/commands.h"
#include "marlo/node_db.h"
#include "marlo/records.h"

namespace BexaSdk2 {

// Receives one notice text ("通知: ..."); the API object prints it.
using NoticeCallback = std::function<void(const std::string&)>;

// Account kind codes (m_kind).
inline constexpr int kKindSim = 0;
inline constexpr int kKindBrook = 1;
inline constexpr int kKindAccount = 2;
inline constexpr int kKindCtp = 3;
inline constexpr int kKindRohon = 4;
inline constexpr int kKindBrookStock = 5;

// Login back ends (ReqLogin::backend).
inline constexpr int kBackendCtp = 0;
inline constexpr int kBackendStockPaper = 1;
inline constexpr int kBackendGateway = 3;
inline constexpr int kBackendLocalSim = 4;
inline constexpr int kBackendRohon = 5;

// Texts shared by the logins.
inline constexpr char kLoginFailedText[] = "用户登录失败, ";

// Everything runs on the Python thread; the views and callbacks change only inside core steps
// (or when the account writes a placeholder or failed-order record itself). Every account object
// is created by its concrete kind and held by std::shared_ptr from the start.
class BexaBaseAccount {
 public:
  template <typename T>
  using NodePtr = std::shared_ptr<marlo::ContentNode<T>>;
  template <typename T>
  using ViewMap = std::map<std::string, std::shared_ptr<marlo::NodeDbView<T>>>;
  template <typename T>
  using ContentMap = marlo::NodeDbNodeMap<T>;

  BexaBaseAccount();
  // Virtual so that an account released through a base pointer of any holder is destroyed whole.
  // Releasing the view handles switches off the callbacks registered through them.
  virtual ~BexaBaseAccount();

  BexaBaseAccount(const BexaBaseAccount&) = delete;
  BexaBaseAccount& operator=(const BexaBaseAccount&) = delete;

  // ---- Attachment.

  // Keeps the core handle and takes the record store from it. Attached to another core than
  // before, the account drops every view and callback bound to the old one.
  void SetApi(std::shared_ptr<marlo::BexaApi> api);
  void SetAuth(std::shared_ptr<BexaAuth> auth);

  // ---- The virtual operations, in this order.

  // Calls back the connection text, then forwards every notice of the store under this key.
  virtual void SubscribeNotice(NoticeCallback callback);
  // The kind's login: sends its login command and waits until the account's login record is
  // ready. Raises std::runtime_error on refusal or time-out.
  virtual void Login() = 0;
  virtual void EnableBacktestMode() {}
  // Live mode again, for an account that an earlier API object ran in a backtest.
  virtual void DisableBacktestMode() {}
  // Sends a futures insert and returns the order's node: empty when the insert succeeded but the
  // core has not stored the order yet; a finished order carrying the error when it was refused
  // and the core stored nothing.
  virtual NodePtr<marlo::future::Order> InsertOrder(
      std::shared_ptr<marlo::future::InsertOrder> command, NoticeCallback callback);
  // Sends a futures cancel; a refusal is called back as a notice.
  virtual void CancelOrder(const std::string& order_id, NoticeCallback callback);

  // ---- Stock orders.

  NodePtr<marlo::security::Order> InsertStockOrder(
      std::shared_ptr<marlo::security::InsertOrder> command, NoticeCallback callback);
  void CancelStockOrder(const std::string& order_id, NoticeCallback callback);

  // Reports every change of this account's futures orders through the shared order view.
  void TrackOrderStatus(NoticeCallback callback);

  // ---- Per-unit live views (the unit is resolved with GetCurrentUnitID first).

  // Orders and trades of the unit; a resolved unit 0 means every unit.
  const ContentMap<marlo::future::Order>& GetOrders(int unit_id);
  const ContentMap<marlo::future::Trade>& GetTrades(int unit_id);
  // Positions of exactly the resolved unit, keyed by symbol.
  const ContentMap<marlo::future::Position>& GetPositions(int unit_id);
  // The position of the symbol in the unit; an empty position is stored when there is none.
  NodePtr<marlo::future::Position> GetPosition(const std::string& symbol, int unit_id);
  // The CNY account record of the unit; a zero-filled placeholder is stored when there is none.
  NodePtr<marlo::future::Account> GetAccount(int unit_id);

  // ---- Single records (empty when absent).

  NodePtr<marlo::future::Order> GetOrder(const std::string& order_id);
  NodePtr<marlo::future::Trade> GetTrade(const std::string& trade_id);
  NodePtr<marlo::security::Order> GetStockOrder(const std::string& order_id);
  // Looks the store key up unchanged.
  NodePtr<marlo::security::Trade> GetStockTrade(const std::string& key);
  NodePtr<marlo::security::Position> GetStockPosition(const std::string& symbol);
  NodePtr<marlo::security::Account> GetStockAccount();
  // The store's whole maps, every account's records.
  const ContentMap<marlo::security::Order>& GetStockOrders();
  const ContentMap<marlo::security::Trade>& GetStockTrades();
  const ContentMap<marlo::security::Position>& GetStockPositions();

  // ---- Trading units.

  // A non-zero unit enables units with that default; 0 does nothing.
  void EnableTradingUnit(int unit);
  bool IsEnableTradeUnit() const;
  // 0 becomes the default unit (0 when none); 1 to 99 are accepted only when units are enabled
  // and the account is not the local simulator. Raises std::invalid_argument otherwise.
  int GetCurrentUnitID(int unit) const;

  // ---- Members (read by the API object, change tracking and the web GUI).

  int m_kind = -1;
  std::string m_account_key;
  double m_init_balance = 0.0;
  std::shared_ptr<marlo::BexaApi> m_api;
  std::shared_ptr<marlo::BexaNodeDb> m_node_db;
  std::shared_ptr<BexaAuth> m_auth;
  std::shared_ptr<marlo::NodeDbView<marlo::future::Notice>> m_notice_view;
  std::shared_ptr<marlo::NodeDbView<marlo::future::Order>> m_order_status_view;
  ViewMap<marlo::future::Account> m_account_views;
  ViewMap<marlo::future::Order> m_order_views;
  ViewMap<marlo::future::Trade> m_trade_views;
  ViewMap<marlo::future::Position> m_position_views;
  ViewMap<marlo::security::Order> m_stock_order_views;
  ViewMap<marlo::security::Trade> m_stock_trade_views;
  ViewMap<marlo::security::Position> m_stock_position_views;
  std::shared_ptr<marlo::future::ReqLogin> m_req_login;
  std::shared_ptr<marlo::security::ReqLogin> m_stock_req_login;
  std::shared_ptr<TradingUnit> m_trading_unit;
  // The views of cores the account was attached to before, kept only for the maps that Python
  // still holds.
  std::vector<std::shared_ptr<void>> m_retired_views;

 protected:
  // The decimal number that names this account object's callbacks.
  std::string ObjectNumber() const;
  // A fresh order id for a refused insert: "bexasdk2|", the object number, "|" and a number
  // that no other refusal of the process has.
  std::string NextFailedOrderId() const;
  // The store's first reader; raises std::runtime_error before SetApi.
  marlo::BexaNodeDb::Reader& FirstReader() const;
  // True when the account's login record (stock or futures) exists and its latest published
  // snapshot has both readiness flags set.
  bool LoginReady(bool stock, marlo::BexaNodeDb& db) const;
  // Sends a login command and waits for it; a refusal raises "用户登录失败, " and its error.
  void SendLoginCommand(const std::shared_ptr<marlo::UserCommand>& command);
  // Steps the core until LoginReady over m_node_db holds; raises the time-out error after 60 s.
  void WaitLoginReady(bool stock);
  // Sends the settlement confirmation and waits for it; its outcome is not examined.
  void ConfirmSettlement();
};

// Splits a symbol at its first "."; without one the whole symbol is both parts.
std::pair<std::string, std::string> SplitSymbolParts(const std::string& symbol);

}  // namespace BexaSdk2
