// The core's strategy engines: the target-position agent and the market-making strategy. Both act
// only inside their own RunOnce, which the Python thread calls between core steps.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "marlo/enums.h"
#include "marlo/records_fwd.h"

namespace marlo {

class BexaApi;

namespace extension {

// Turns a target net volume of one symbol into inserts and cancels.
class TargetPosAgent {
 public:
  // Price of an order in the given direction; called only inside RunOnce.
  using PriceFunction = std::function<double(const future::Direction&)>;

  static std::shared_ptr<TargetPosAgent> Create(std::shared_ptr<BexaApi> api,
                                                const std::string& account_key,
                                                const std::string& symbol, int trading_unit,
                                                const std::string& price,
                                                const std::string& offset_priority,
                                                PriceFunction price_function);
  virtual ~TargetPosAgent() = default;

  // Positive is long, negative short, 0 flat.
  virtual void SetTargetVolume(int volume) = 0;
  // One step of the agent; negative when it failed, with the reason in ErrorMessage().
  virtual int RunOnce() = 0;
  virtual const std::string& ErrorMessage() const = 0;
};

// Quotes both sides of one instrument around the market within its limits.
class MarketMakerStrategy {
 public:
  static std::shared_ptr<MarketMakerStrategy> Create(std::shared_ptr<BexaApi> api);
  virtual ~MarketMakerStrategy() = default;

  virtual void RunOnce() = 0;
  virtual void Start(const std::string& account_key) = 0;
  // Stops quoting and cancels the resting orders; the cancels complete in later core steps.
  virtual void Stop(const std::string& reason) = 0;

  bool running = false;
  std::string status_msg;
  int quote_spread = 0;
  int quote_volume = 0;
  int quote_spread_2 = 0;
  int quote_volume_2 = 0;
  int min_position_volume = 0;
  int bid_min_volume = 0;
  int ask_min_volume = 0;
  bool use_quote_command = false;
  int spread_limit = 100;
  int price_limit = 1;
  std::map<int, bool> time_range;
  int net_position_limit = 0;
  double close_profit_limit = 0.0;
  double move_speed_limit = 0.0;
  double pause_seconds_when_trade = 0.0;
  bool run_hedge = false;
  std::string hedge_instrument_id;
  int hedge_order_max_price_adjust = 0;
  std::shared_ptr<ContentNode<md::Instrument>> quote;  // set before Start
};

}  // namespace extension
}  // namespace marlo
