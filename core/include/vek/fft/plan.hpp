#pragma once

#include <cstdint>
#include <string>

#include "vek/export.hpp"

namespace vek::fft {

/// A transform whose result replaces its input. Execute operations are const:
/// a plan does not change after it is built, so one plan may run on several
/// threads at once, each call with its own data and workspace.
template <class T>
class VEK_CORE_API InplacePlan {
public:
    virtual void executeForward(T* data, T* work) const = 0;
    virtual void executeBackward(T* data, T* work) const = 0;
    virtual void executeForwardAux(const void* aux, T* data, T* work) const = 0;
    virtual void executeBackwardAux(const void* aux, T* data, T* work) const = 0;
    virtual ~InplacePlan() = default;
    /// Scalars of T that `work` must hold.
    virtual std::uint64_t workspaceSize() const = 0;
    virtual std::int32_t threadCount() const = 0;
    virtual std::string describe() const = 0;
    /// Scalars of one thread's slice of `work`.
    virtual std::uint64_t workPerThread() const = 0;
    /// Raises the per-thread slice to m scalars when m is larger; called only
    /// while a parent plan is being built.
    virtual void reserveWorkPerThread(std::uint64_t m) = 0;
};

/// A transform from one array into another. Forward reads the in layout and
/// writes the out layout; backward reads the out layout from its first array
/// and writes the in layout into its second. The source is never written.
template <class T>
class VEK_CORE_API OutOfPlacePlan {
public:
    virtual void executeForward(const T* in, T* out, T* work) const = 0;
    virtual void executeBackward(const T* in, T* out, T* work) const = 0;
    virtual void executeForwardAux(const void* aux, const T* in, T* out, T* work) const = 0;
    virtual void executeBackwardAux(const void* aux, const T* in, T* out, T* work) const = 0;
    virtual ~OutOfPlacePlan() = default;
    virtual std::uint64_t workspaceSize() const = 0;
    virtual std::int32_t threadCount() const = 0;
    virtual std::string describe() const = 0;
    virtual std::uint64_t workPerThread() const = 0;
    virtual void reserveWorkPerThread(std::uint64_t m) = 0;
};

/// Finishes, in place, the backward real transform of lines, planes or slabs
/// whose last half-spectrum value of each line lies in a separate array.
template <class T>
class VEK_CORE_API SplitKernel {
public:
    /// `kind` is 0 for kernels made with rank 1, 2 for rank 2 and more.
    virtual void execute(std::int32_t kind, T* data, T* lastColumn, T* work) const = 0;
    virtual ~SplitKernel() = default;
    virtual std::uint64_t workspaceSize() const = 0;
};

} // namespace vek::fft
