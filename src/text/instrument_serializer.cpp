// Member list of the symbol information: the 20 keys of an instrument's static data, in their
// fixed order, with the underlying's symbol and the times in seconds computed as in the quote text.
#include "text/instrument_serializer.h"

#include "text/field_serializer.h"

namespace BexaSdk2 {

void InstrumentSerializer::DefineStruct(marlo::md::Instrument& instrument) {
  AddItem(instrument.instrument_id, "instrument_id");
  AddItem(instrument.instrument_name, "instrument_name");
  AddItem(instrument.exchange_id, "exchange_id");
  AddItem(instrument.product_id, "product_id");
  AddItem(instrument.price_tick, "price_tick");
  AddItem(instrument.volume_multiple, "volume_multiple");
  AddItem(instrument.max_limit_order_volume, "max_limit_order_volume");
  AddItem(instrument.max_market_order_volume, "max_market_order_volume");
  AddItem(UnderlyingSymbolOf(instrument), "underlying_symbol");
  AddItem(instrument.strike_price, "strike_price");
  AddItem(instrument.expired, "expired");
  AddItem(EpochNanoToSeconds(instrument.expire_datetime), "expire_datetime");
  AddItem(instrument.delivery_year, "delivery_year");
  AddItem(instrument.delivery_month, "delivery_month");
  AddItem(EpochNanoToSeconds(instrument.last_exercise_datetime), "last_exercise_datetime");
  AddItem(instrument.upper_limit, "upper_limit");
  AddItem(instrument.lower_limit, "lower_limit");
  AddItem(instrument.pre_settlement, "pre_settlement");
  AddItem(instrument.pre_open_interest, "pre_open_interest");
  AddItem(instrument.pre_close, "pre_close");
}

}  // namespace BexaSdk2
