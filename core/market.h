// Forwarding header: the market's interface lives in core/market/market.h. The engine and the
// counter include it by this older path until they switch to the new one.
#pragma once

#include "core/market/market.h"
