#include "vek/configuration.hpp"

namespace vek {

std::int32_t Configuration::get(Parameter parameter) const {
    // Set only by tests, through vek/test_hooks.hpp.
    if (readObserver_)
        readObserver_(parameter);
    const auto it = values_.find(parameter);
    return it == values_.end() ? 0 : it->second;
}

} // namespace vek
