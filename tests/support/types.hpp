#pragma once

// Typed tests over the three scalar types. The standard library has no type
// information object for _Float16, so typed tests name a wrapper of each
// type: TYPED_TEST_SUITE(Suite, vek::test::ScalarTypes, vek::test::ScalarNames)
// and `using T = typename TypeParam::type;` in the body.

#include <gtest/gtest.h>

#include <string>

namespace vek::test {

template <class T>
struct Scalar {
    using type = T;
};

using ScalarTypes = ::testing::Types<Scalar<float>, Scalar<double>, Scalar<_Float16>>;

/// Names the typed cases "float", "double" and "half".
struct ScalarNames {
    template <class S>
    static std::string GetName(int) {
        using T = typename S::type;
        if constexpr (sizeof(T) == 2)
            return "half";
        else if constexpr (sizeof(T) == 4)
            return "float";
        else
            return "double";
    }
};

} // namespace vek::test
