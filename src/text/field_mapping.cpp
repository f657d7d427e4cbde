// Builds the nine enum text tables at load, the stock tables on demand, and the serializer's
// first-use copies of the global tables.
#include "text/field_mapping.h"

namespace BexaSdk2 {

namespace md = marlo::md;
namespace future = marlo::future;
namespace security = marlo::security;

// All nine tables live in this one file so that they are built in this order (and destroyed in
// the reverse order at exit). Each is built from a temporary map, which the table copies.

const FieldMapping<md::ProductClass> g_ins_class(EnumTextMap<md::ProductClass>{
    {md::kCont, "CONT"},
    {md::kFuture, "FUTURE"},
    {md::kOption, "OPTION"},
    {md::kCombine, "COMBINE"},
    {md::kIndex, "INDEX"},
    {md::kSpot, "SPOT"},
    {md::kStock, "STOCK"},
    {md::kBond, "BOND"},
    {md::kFund, "FUND"},
});

const FieldMapping<future::PriceType> g_price_type(EnumTextMap<future::PriceType>{
    {future::kLimit, "LIMIT"},
    {future::kAny, "ANY"},
    {future::kBest, "BEST"},
    {future::kFiveLevel, "FIVELEVEL"},
    {future::kPriceTypeInvalid, "INVALID"},
});

const FieldMapping<future::OrderVolumeCondition> g_order_volume_condition(
    EnumTextMap<future::OrderVolumeCondition>{
        {future::kVolumeAny, "ANY"},
        {future::kVolumeMin, "MIN"},
        {future::kVolumeAll, "ALL"},
        {future::kVolumeInvalid, "INVALID"},
    });

// Starts at 1: code 0 has no text.
const FieldMapping<future::OrderTimeCondition> g_order_time_condition(
    EnumTextMap<future::OrderTimeCondition>{
        {future::kIOC, "IOC"},
        {future::kGFS, "GFS"},
        {future::kGFD, "GFD"},
        {future::kGTD, "GTD"},
        {future::kGTC, "GTC"},
        {future::kGFA, "GFA"},
        {future::kTimeInvalid, "INVALID"},
    });

// No entry for 0, the status of an order whose status is not yet set.
const FieldMapping<future::OrderStatus> g_order_status(EnumTextMap<future::OrderStatus>{
    {future::kAlive, "ALIVE"},
    {future::kFinished, "FINISHED"},
});

const FieldMapping<future::Direction> g_direction_mapping(EnumTextMap<future::Direction>{
    {future::kBuy, "BUY"},
    {future::kSell, "SELL"},
    {future::kDirectionInvalid, "INVALID"},
});

const FieldMapping<future::Offset> g_offset_mapping(EnumTextMap<future::Offset>{
    {future::kOpen, "OPEN"},
    {future::kClose, "CLOSE"},
    {future::kCloseToday, "CLOSETODAY"},
    {future::kCloseYesterday, "CLOSEYESTERDAY"},
    {future::kOpenAndClose, "OPENANDCLOSE"},
    {future::kCloseAndOpen, "CLOSEANDOPEN"},
    {future::kOffsetInvalid, "INVALID"},
});

const FieldMapping<md::OptionClass> g_option_class_mapping(EnumTextMap<md::OptionClass>{
    {md::kCall, "CALL"},
    {md::kPut, "PUT"},
});

const FieldMapping<md::OptionExerciseType> g_option_exe_class_mapping(
    EnumTextMap<md::OptionExerciseType>{
        {md::kAmerican, "A"},
        {md::kEuropean, "E"},
    });

EnumTextMap<security::Direction> StockDirectionMapping() {
  return {{security::kBuy, "BUY"}, {security::kSell, "SELL"}};
}

EnumTextMap<security::PriceType> StockPriceTypeMapping() {
  return {{security::kLimit, "LIMIT"}, {security::kAny, "ANY"}};
}

EnumTextMap<security::OrderStatus> StockOrderStatusMapping() {
  return {{security::kAlive, "ALIVE"}, {security::kFinished, "FINISHED"}};
}

// Each copy is a function-local static: made once, on the first call, with the language's
// thread-safe initialisation, and only read afterwards.

const FieldMapping<future::Direction>& DefineEnum(FieldSerializer*, const future::Direction&) {
  static const FieldMapping<future::Direction> table(g_direction_mapping);
  return table;
}

const FieldMapping<future::Offset>& DefineEnum(FieldSerializer*, const future::Offset&) {
  static const FieldMapping<future::Offset> table(g_offset_mapping);
  return table;
}

const FieldMapping<md::ProductClass>& DefineEnum(FieldSerializer*, const md::ProductClass&) {
  static const FieldMapping<md::ProductClass> table(g_ins_class);
  return table;
}

const FieldMapping<md::OptionClass>& DefineEnum(FieldSerializer*, const md::OptionClass&) {
  static const FieldMapping<md::OptionClass> table(g_option_class_mapping);
  return table;
}

const FieldMapping<md::OptionExerciseType>& DefineEnum(FieldSerializer*,
                                                       const md::OptionExerciseType&) {
  static const FieldMapping<md::OptionExerciseType> table(g_option_exe_class_mapping);
  return table;
}

const FieldMapping<future::PriceType>& DefineEnum(FieldSerializer*, const future::PriceType&) {
  static const FieldMapping<future::PriceType> table(g_price_type);
  return table;
}

const FieldMapping<future::OrderVolumeCondition>& DefineEnum(
    FieldSerializer*, const future::OrderVolumeCondition&) {
  static const FieldMapping<future::OrderVolumeCondition> table(g_order_volume_condition);
  return table;
}

const FieldMapping<future::OrderTimeCondition>& DefineEnum(FieldSerializer*,
                                                           const future::OrderTimeCondition&) {
  static const FieldMapping<future::OrderTimeCondition> table(g_order_time_condition);
  return table;
}

const FieldMapping<future::OrderStatus>& DefineEnum(FieldSerializer*,
                                                    const future::OrderStatus&) {
  static const FieldMapping<future::OrderStatus> table(g_order_status);
  return table;
}

}  // namespace BexaSdk2
