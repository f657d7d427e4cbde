// Plain records of the web GUI's state document: the page header, the account descriptors, the
// trading state of an account as store nodes, the backtest clock, and the root that holds them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "marlo/future_records.h"
#include "marlo/node_db_node.h"
#include "web_gui/subscribed_content.h"

namespace BexaSdk2 {

// One account as the page's header lists it.
struct ActionAccounts {
  bool md_url_status = false;
  std::string account_key;
  std::string account_name;
  std::string account_id;
  // "FUTURE" for a futures account.
  std::string account_type;
};

// Header of the page: how the script runs and who is logged in.
struct Action {
  // "backtest" during a backtest, else "run".
  std::string mode;
  bool md_url_status = false;
  std::string user_name;
  std::string file_path;
  std::string file_name;
  std::map<std::string, ActionAccounts> accounts;
};

template <typename T>
using WebNodeMap = std::map<std::string, std::shared_ptr<marlo::ContentNode<T>>>;

// Trading state of one account: store nodes, written as their live records.
struct WebTrade {
  // By currency.
  WebNodeMap<marlo::future::Account> accounts;
  // By symbol.
  WebNodeMap<marlo::future::Position> positions;
  // By order id.
  WebNodeMap<marlo::future::Order> orders;
  // By the trade view's key.
  WebNodeMap<marlo::future::Trade> trades;
};

// The backtest clock in epoch nanoseconds; all zero outside a backtest.
struct WebBacktest {
  int64_t start_dt = 0;
  int64_t end_dt = 0;
  int64_t current_dt = 0;
};

// Root of the state document.
struct WebData {
  Action action;
  std::vector<SubscribedContent> subscribed;
  // By account key.
  std::map<std::string, WebTrade> trade;
  // By the decimal text of the snapshot time in epoch nanoseconds.
  std::map<std::string, WebTrade> snapshots;
  WebBacktest backtest;
};

}  // namespace BexaSdk2
