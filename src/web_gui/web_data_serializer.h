// Writes the web GUI's state document: the root, header, account descriptors, trading state,
// clock and subscriptions, and the per-record keys of futures accounts, positions, orders,
// trades and the backtest report. Records become JSON only, never the reverse.
#pragma once

#include <cmath>
#include <map>
#include <memory>
#include <type_traits>
#include <utility>

#include "marlo/future_records.h"
#include "marlo/node_db_node.h"
#include "marlo/serializer.h"
#include "web_gui/web_data.h"

namespace BexaSdk2 {

// The document's own enum texts (not the shared entity tables): invalid values read "UNKNOWN",
// and values missing from a table are written as the empty text.
const std::map<marlo::future::Direction, const char*>& WebDirectionTable();
const std::map<marlo::future::Offset, const char*>& WebOffsetTable();
const std::map<marlo::future::OrderStatus, const char*>& WebOrderStatusTable();

class WebDataSerializer : public rapid_serialize::Serializer<WebDataSerializer> {
 public:
  using Serializer::Process;

  // Writing direction over a document of its own.
  WebDataSerializer() { saving = true; }

  void DefineStruct(WebData& data);
  void DefineStruct(Action& action);
  void DefineStruct(ActionAccounts& account);
  void DefineStruct(WebTrade& trade);
  void DefineStruct(WebBacktest& backtest);
  void DefineStruct(SubscribedContent& content);
  void DefineStruct(marlo::future::Account& account);
  void DefineStruct(marlo::future::Position& position);
  void DefineStruct(marlo::future::Order& order);
  void DefineStruct(marlo::future::Trade& trade);

  // The backtest report of one account. Any record with the report's fields is accepted, so
  // this writer does not depend on where the report type is declared.
  template <typename Report,
            typename = decltype(std::declval<Report&>().punchline,
                                std::declval<Report&>().sharpe_ratio,
                                std::declval<Report&>().profit_loss_ratio)>
  void DefineStruct(Report& report);

  // key: value, or nothing at all when the value is NaN (infinities are written).
  void AddDoubleItem(double value, const char* key) {
    if (std::isnan(value)) return;
    AddItem(value, key);
  }

  // A store node as its live record, or null when it has none. A counted reference to the
  // record is held while it is written, so the store may replace the node's content meanwhile.
  bool Process(marlo::ContentNode<marlo::future::Account>& node, Value& json) {
    return ProcessNode(node, json);
  }
  bool Process(marlo::ContentNode<marlo::future::Position>& node, Value& json) {
    return ProcessNode(node, json);
  }
  bool Process(marlo::ContentNode<marlo::future::Order>& node, Value& json) {
    return ProcessNode(node, json);
  }
  bool Process(marlo::ContentNode<marlo::future::Trade>& node, Value& json) {
    return ProcessNode(node, json);
  }

 private:
  template <typename T>
  bool ProcessNode(marlo::ContentNode<T>& node, Value& json) {
    const std::shared_ptr<const T> record = node.record;
    if (!record) {
      json.SetNull();
      return false;
    }
    return Process(const_cast<T&>(*record), json);
  }
};

template <typename Report, typename>
void WebDataSerializer::DefineStruct(Report& report) {
  AddItem(report.annual_yield, "annual_yield");
  AddItem(report.start_date, "start_date");
  AddItem(report.end_date, "end_date");
  AddItem(report.start_balance, "start_balance");
  AddItem(report.open_times, "open_times");
  AddItem(report.close_times, "close_times");
  AddItem(report.finished, "finished");
  AddItem(report.balance, "balance");
  AddItem(report.commission, "commission");
  AddItem(report.init_balance, "init_balance");
  AddItem(report.loss_value, "loss_value");
  AddItem(report.loss_volumes, "loss_volumes");
  AddItem(report.max_drawdown, "max_drawdown");
  AddItem(report.profit_loss_ratio, "profit_loss_ratio");
  AddItem(report.profit_value, "profit_value");
  AddItem(report.profit_volumes, "profit_volumes");
  // The three rates are 32-bit floats: each is written as the float's exact double value.
  AddItem(report.ror, "ror");
  AddItem(report.sharpe_ratio, "sharpe_ratio");
  AddItem(report.sharpe_ratio, "sharpe_ratio1");
  AddItem(report.winning_rate, "winning_rate");
  AddItem(report.punchline, "bexasdk_punchline");
}

}  // namespace BexaSdk2
