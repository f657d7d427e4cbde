// The `api` argument of the strategy tools: the binding's conversion, with None refused.
#include "strategy/api_argument.h"

#include "api/api_impl.h"
#include "common/python_cast.h"

namespace BexaSdk2 {

std::shared_ptr<BexaPythonApi> ApiArgument(const pybind11::object& api) {
  if (api.is_none()) throw pybind11::type_error(kApiArgumentNoneText);
  return CastPython<std::shared_ptr<BexaPythonApi>>(api);
}

}  // namespace BexaSdk2
