// The backtest window: creates the core's backtest clock for the span it is given.
#include "backtest/backtest.h"

#include "marlo/backtest_service.h"

namespace BexaSdk2 {

BackTest::BackTest(BacktestTimePoint start, BacktestTimePoint end)
    : m_service(marlo::md::BackTestService::Create(start.time_since_epoch().count(),
                                                   end.time_since_epoch().count())) {}

std::shared_ptr<marlo::md::BackTestService> BackTest::GetService() const { return m_service; }

}  // namespace BexaSdk2
