#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "vek/export.hpp"

namespace vek {

/// Settings a caller can give the libraries.
enum class Parameter : std::int32_t {
    threads = 0x100,  ///< threads a plan may use; below 1 adds the detected cores
    packages = 0x101, ///< processor packages; 0 or below adds the detected packages
    l1Cache = 0x111,  ///< level 1 data cache in KiB; 0 or below detects it
    l2Cache = 0x112,  ///< level 2 data cache in KiB; 0 or below detects it
    l3Cache = 0x113,  ///< level 3 data cache in KiB; 0 or below detects it
};

/// A set of settings; every setting not given answers 0.
class VEK_CORE_API Configuration {
public:
    void set(Parameter parameter, std::int32_t value) { values_[parameter] = value; }
    void unset(Parameter parameter) { values_.erase(parameter); }

    /// The value of a setting, 0 when it was never set.
    std::int32_t get(Parameter parameter) const;

private:
    friend struct ConfigurationTestAccess; // sets the read observer in tests
    std::map<Parameter, std::int32_t> values_;
    std::function<void(Parameter)> readObserver_;
};

} // namespace vek
