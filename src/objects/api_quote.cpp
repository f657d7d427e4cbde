// The Python class Quote over an instrument's store node: the instrument's static data and live
// quote as read-only properties, their snapshot methods for change tracking, and the JSON text.
#include "objects/api_quote.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/common.h"
#include "objects/api_entity.h"
#include "text/field_mapping.h"

namespace BexaSdk2 {

namespace py = pybind11;

using marlo::md::Instrument;

const char* const kGetQuoteDoc = R"pbdoc(
        获取指定合约的盘口行情

        Args:
            symbol (str): [必填]合约代码, 格式为 交易所代码.合约代码, 交易所代码为:
                * CFFEX: 中国金融期货交易所

                * SHFE: 上海期货交易所

                * DCE: 大连商品交易所

                * CZCE: 郑州商品交易所

                * INE: 上海国际能源交易中心

                * SSE: 上海证券交易所

                * SZSE: 深圳证券交易所

        Returns:
            Quote: 返回一个盘口行情引用. 其内容将在 wait_update 时更新; 在收到行情之前, 其中的数值
            字段为 NaN 或 0.

        Example::

            api = BexaApi(auth=BexaAuth("Velmor账户", "账户密码"))
            quote = api.get_quote("SHFE.cu2601")
            while True:
                api.wait_update()
                print(quote.datetime, quote.last_price)
    )pbdoc";

const char* const kGetQuoteListDoc = R"pbdoc(
        获取指定合约列表的盘口行情.

        Args:
            symbols (list of str): [必填]合约代码列表, 每个合约代码的格式与 get_quote 相同.

        Returns:
            list of Quote: 返回盘口行情引用的列表, 与 symbols 一一对应, 其内容将在 wait_update 时更新.

        Example::

            api = BexaApi(auth=BexaAuth("Velmor账户", "账户密码"))
            quotes = api.get_quote_list(["SHFE.cu2601", "SHFE.au2602"])
            while True:
                api.wait_update()
                print(quotes[0].last_price, quotes[1].last_price)
    )pbdoc";

namespace {

constexpr double kNanosPerSecond = 1e9;
constexpr double kSecondsPerDay = 86400.0;

// The wall clock, whatever the core clock says (a mock time or a backtest's time).
int64_t SystemNowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A period text as Python str; one that is not valid UTF-8 is a runtime error (Python
// RuntimeError) "Could not allocate string object!", not a decoding error.
py::str PeriodText(const std::string& text) {
  PyObject* object = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
  if (object == nullptr) {
    PyErr_Clear();
    throw std::runtime_error("Could not allocate string object!");
  }
  return py::reinterpret_steal<py::str>(object);
}

// Appends [first, second] of each period that has both texts.
py::list PeriodList(const std::vector<std::vector<std::string>>& periods) {
  py::list list;
  for (const auto& period : periods) {
    if (period.size() < 2) continue;  // read nothing beyond the entry
    py::list pair;
    pair.append(PeriodText(period[0]));
    pair.append(PeriodText(period[1]));
    list.append(std::move(pair));
  }
  return list;
}

// The live record of the node the snapshot's underlying link points to, and its symbol.
std::string LinkedSymbol(const Instrument& instrument) {
  const std::shared_ptr<marlo::ContentNode<Instrument>> node = instrument.underlying.node;
  if (!node) return std::string();
  const std::shared_ptr<const Instrument> record = EntityRecord(node.get(), EntitySlot::kRecord);
  return record ? record->symbol : std::string();
}

}  // namespace

int32_t ExpireRestDays(int64_t expire_datetime, int64_t now_ns) {
  int64_t difference = 0;
  double seconds = 0.0;
  if (__builtin_sub_overflow(expire_datetime, now_ns, &difference)) {
    // Beyond 64 bits (only for absurd expiry values): the same quotient computed in doubles.
    seconds = (static_cast<double>(expire_datetime) - static_cast<double>(now_ns)) / kNanosPerSecond;
  } else {
    seconds = static_cast<double>(difference) / kNanosPerSecond;
  }
  // At most about 1.1e5 days either way, so the truncation always fits.
  return static_cast<int32_t>(seconds / kSecondsPerDay + 1.0);
}

py::dict TradingTimeDict(const Instrument& instrument) {
  py::dict table;
  // Copies, so the lists are built from texts that nothing changes meanwhile.
  const std::vector<std::vector<std::string>> day = instrument.trading_time_day;
  const std::vector<std::vector<std::string>> night = instrument.trading_time_night;
  table["day"] = PeriodList(day);
  table["night"] = PeriodList(night);
  return table;
}

void BindingQuote(py::module_& m) {
  using I = Instrument;
  const double nan = kEntityNaN;
  EntityBinder<I> quote(m, "Quote");

  quote.PropertyWithSnapshot("exchange_id", &I::exchange_id, "", "交易所代码.")
      .PropertyWithSnapshot("symbol", &I::symbol, "", "合约代码.")
      .PropertyWithSnapshot("last_price", &I::last_price, nan, "最新价.")
      .PropertyWithSnapshot("ask_price1", &I::ask_price1, nan, "卖一价.")
      .PropertyWithSnapshot("ask_price2", &I::ask_price2, nan, "卖二价.")
      .PropertyWithSnapshot("ask_price3", &I::ask_price3, nan, "卖三价.")
      .PropertyWithSnapshot("ask_price4", &I::ask_price4, nan, "卖四价.")
      .PropertyWithSnapshot("ask_price5", &I::ask_price5, nan, "卖五价.")
      .PropertyWithSnapshot("ask_volume1", &I::ask_volume1, 0, "卖一量.")
      .PropertyWithSnapshot("ask_volume2", &I::ask_volume2, 0, "卖二量.")
      .PropertyWithSnapshot("ask_volume3", &I::ask_volume3, 0, "卖三量.")
      .PropertyWithSnapshot("ask_volume4", &I::ask_volume4, 0, "卖四量.")
      .PropertyWithSnapshot("ask_volume5", &I::ask_volume5, 0, "卖五量.")
      .PropertyWithSnapshot("bid_price1", &I::bid_price1, nan, "买一价.")
      .PropertyWithSnapshot("bid_price2", &I::bid_price2, nan, "买二价.")
      .PropertyWithSnapshot("bid_price3", &I::bid_price3, nan, "买三价.")
      .PropertyWithSnapshot("bid_price4", &I::bid_price4, nan, "买四价.")
      .PropertyWithSnapshot("bid_price5", &I::bid_price5, nan, "买五价.")
      .PropertyWithSnapshot("bid_volume1", &I::bid_volume1, 0, "买一量.")
      .PropertyWithSnapshot("bid_volume2", &I::bid_volume2, 0, "买二量.")
      .PropertyWithSnapshot("bid_volume3", &I::bid_volume3, 0, "买三量.")
      .PropertyWithSnapshot("bid_volume4", &I::bid_volume4, 0, "买四量.")
      .PropertyWithSnapshot("bid_volume5", &I::bid_volume5, 0, "买五量.")
      .PropertyWithSnapshot("highest", &I::highest, nan, "当日最高价.")
      .PropertyWithSnapshot("lowest", &I::lowest, nan, "当日最低价.")
      .PropertyWithSnapshot("open", &I::open, nan, "当日开盘价.")
      .PropertyWithSnapshot("close", &I::close, nan, "当日收盘价.")
      .PropertyWithSnapshot("average", &I::average, nan, "当日均价.")
      .PropertyWithSnapshot("volume", &I::volume, 0, "成交量.")
      .PropertyWithSnapshot("amount", &I::amount, nan, "成交额.")
      .PropertyWithSnapshot("open_interest", &I::open_interest, 0, "持仓量.")
      .PropertyWithSnapshot("settlement", &I::settlement, nan, "结算价.")
      .PropertyWithSnapshot("upper_limit", &I::upper_limit, nan, "涨停价.")
      .PropertyWithSnapshot("lower_limit", &I::lower_limit, nan, "跌停价.")
      .PropertyWithSnapshot("pre_open_interest", &I::pre_open_interest, 0, "昨持仓量.")
      .PropertyWithSnapshot("pre_settlement", &I::pre_settlement, nan, "昨结算价.")
      .PropertyWithSnapshot("pre_close", &I::pre_close, nan, "昨收盘价.")
      .PropertyWithSnapshot("price_tick", &I::price_tick, nan, "合约价格变动单位.")
      .PropertyWithSnapshot("price_decs", &I::price_decs, 0, "合约价格小数位数.")
      .PropertyWithSnapshot("volume_multiple", &I::volume_multiple, 0.0, "合约乘数.")
      .PropertyWithSnapshot("max_limit_order_volume", &I::max_limit_order_volume, 0,
                            "最大限价单手数.")
      .PropertyWithSnapshot("max_market_order_volume", &I::max_market_order_volume, 0,
                            "最大市价单手数.")
      .PropertyWithSnapshot("strike_price", &I::strike_price, nan, "行权价.")
      // The full symbol, not the record's exchange-local instrument_id.
      .PropertyWithSnapshot("instrument_id", &I::symbol, "", "合约代码.")
      .PropertyWithSnapshot("instrument_name", &I::instrument_name, "", "合约中文名.")
      .PropertyWithSnapshot("expired", &I::expired, false, "合约是否已下市.")
      .PropertyWithSnapshot("delivery_year", &I::delivery_year, 0,
                            "期货交割日年份，只对期货品种有效.")
      .PropertyWithSnapshot("delivery_month", &I::delivery_month, 0,
                            "期货交割日月份，只对期货品种有效.")
      .PropertyWithSnapshot("product_id", &I::product_id, "", "品种代码.")
      .PropertyWithSnapshot("margin", &I::margin, nan, "预估单手保证金.")
      .PropertyWithSnapshot("commission", &I::commission, nan, "预估单手手续费.");

  // Properties without snapshot methods; six of them read the latest snapshot.
  const EntitySlot latest = EntitySlot::kSnapshot;
  quote
      .Property(
          "expire_rest_days",
          [](const I& record) { return ExpireRestDays(record.expire_datetime, SystemNowNanos()); },
          0, "获取当前时间到下市时间之间的天数")
      .Property("_key", &I::symbol, "", "行情对象在 BexaSdk2 内部的唯一索引")
      // The link's record key as stored, without following its node.
      .Property(
          "underlying_symbol", [](const I& record) -> const std::string& { return record.underlying.key; },
          "", "主力合约.")
      .Property(
          "expire_datetime",
          [](const I& record) { return EpochNanoToSeconds(record.expire_datetime); }, 0.0,
          "最后交易时间.", latest)
      .Property("trading_time", TradingTimeDict, [] { return py::dict(); }, nullptr, latest)
      .Property(
          "datetime", [](const I& record) { return EpochNanoToHumanTime(record.datetime); },
          [] { return EpochNanoToHumanTime(0); })
      .Property(
          "ins_class", [](const I& record) { return TextOf(g_ins_class, record.ins_class); }, "",
          nullptr, latest)
      .Property(
          "last_exercise_datetime",
          [](const I& record) { return EpochNanoToSeconds(record.last_exercise_datetime); }, nan,
          nullptr, latest)
      // Only code 2 is named by its own text here; every other code, 0 included, gives the first.
      .Property(
          "option_class",
          [](const I& record) { return record.option_class == 2 ? "PUT" : "CALL"; }, "CALL",
          nullptr, latest)
      .Property(
          "exercise_type",
          [](const I& record) { return record.exercise_type == 2 ? "E" : "A"; }, "A", nullptr,
          latest)
      // Follows the chosen snapshot's link to the linked node's live record.
      .Snapshot("underlying_symbol", LinkedSymbol, "")
      .Snapshot(
          "datetime", [](const I& record) { return EpochNanoToHumanTime(record.datetime); },
          [] { return EpochNanoToHumanTime(0); })
      .Repr(EntitySlot::kRecord);
}

}  // namespace BexaSdk2
