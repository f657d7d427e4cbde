// The target-position task's native side: chooses the price mode from the type of `price` and
// takes its agent from the API object's registry.
#include "strategy/target_pos_task.h"

#include "api/api_impl.h"
#include "strategy/api_argument.h"

namespace BexaSdk2 {
namespace py = pybind11;

namespace {
constexpr char kDefaultPriceText[] = "ACTIVE";
}  // namespace

BexaTargetPosTask::BexaTargetPosTask(const py::object& api, const std::string& symbol,
                                     const py::object& price, const std::string& offset_priority,
                                     const py::object& account, int trading_unit) {
  auto python_api = ApiArgument(api);
  std::string price_text = kDefaultPriceText;
  py::object callable = py::none();
  if (py::isinstance<py::str>(price)) {
    price_text = price.cast<std::string>();
  } else {
    callable = price;
  }
  m_agent = python_api->AddTargetPosAgent(symbol, price_text, offset_priority, trading_unit,
                                          account, callable);
}

void BexaTargetPosTask::SetTargetVolume(int volume) { m_agent->SetTargetVolume(volume); }

}  // namespace BexaSdk2
