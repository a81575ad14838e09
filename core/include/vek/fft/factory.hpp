#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <string>

#include "vek/export.hpp"
#include "vek/fft/plan.hpp"
#include "vek/fft/types.hpp"

namespace vek::fft {

/// Makes transform plans for element type T: complex-to-complex when In is
/// std::complex<T>, real-to-complex when In is T.
///
/// Create arguments: `rank` dimensions, outermost first, in `dims`; the
/// transforms of `batch`; `flags` (bit 0: the call may take the planner lock);
/// `descr`, 32-bit words in one segment per dimension (a segment is a word
/// whose low byte c counts the words that follow it); `params`, values of T
/// for the planner (the innermost dimension's first; a negative first value
/// asks for measured planning). A null result means no plan exists: none
/// exists above `maxRank` (no record of such a request is read), nor for a
/// negative rank but `lineRank`, which only the core's factories serve.
/// Create calls throw nothing: a plan that memory cannot be had for is null
/// too.
///
/// In place, a real-to-complex request's half spectrum overlays its real
/// rows: the outer strides and the distance are the real rows' (in real
/// scalars), the last dimension's n/2 + 1 complex values lie twice its real
/// stride apart, and no two of them, within one transform or between two,
/// may share a scalar (a row of n real points needs (n | 1) + 1 scalars);
/// other layouts get no plan.
template <class T, class In, class Out>
class VEK_CORE_API Factory {
public:
    using Scalar = T;
    using InType = In;
    using OutType = Out;

    virtual ~Factory() = default;

    /// Query of the factory's properties; `query` selects the property and
    /// the other arguments are reserved (pass 0):
    /// 0 bits of one scalar, 1 whether the factory is real-to-complex,
    /// 2 the byte alignment on which plans run their vector code.
    /// Unknown queries answer 0.
    virtual std::int64_t factoryOp2(std::int64_t query, std::int64_t arg1, std::int64_t arg2,
                                    std::int64_t arg3, std::int64_t arg4) const = 0;

    virtual std::unique_ptr<InplacePlan<T>> createInplace(std::int64_t rank, const Dim* dims,
                                                          const Batch& batch, std::uint32_t flags,
                                                          const std::uint32_t* descr,
                                                          const std::shared_ptr<T[]>& params) = 0;

    /// Count of plans of the given storage (0 in place, 1 out of place, any
    /// other value both) this factory has made so far; the other arguments are
    /// reserved (pass 0).
    virtual std::int64_t factoryOp4(std::int64_t storage, std::int64_t arg1, std::int64_t arg2,
                                    std::int64_t arg3, std::int64_t arg4) const = 0;

    virtual std::unique_ptr<OutOfPlacePlan<T>>
    createOutOfPlace(std::int64_t rank, const Dim* dims, const Batch& batch, std::uint32_t flags,
                     const std::uint32_t* descr, const std::shared_ptr<T[]>& params) = 0;

    /// Planning effort for requests without params: 0 estimate, 1 measure;
    /// returns the previous value. `arg1` is reserved (pass 0).
    virtual std::int64_t factoryOp6(std::int64_t effort, std::int64_t arg1) = 0;

    /// Drops what the planner has learnt about this machine (its accumulated
    /// measurements) when `what` is 1; returns 1 when it did, 0 otherwise.
    /// `arg1` is reserved (pass 0). The core's factories keep these
    /// measurements in FFTW's wisdom, which the whole process shares: this
    /// forgets all of it in both precisions, also what the application
    /// measured or imported itself, and must not run while another thread of
    /// the process calls FFTW's planner outside this library (FFTW does not
    /// lock its wisdom against that); beside the library's own plans it is
    /// safe.
    virtual std::int64_t factoryOp7(std::int64_t what, std::int64_t arg1) = 0;

    virtual std::int32_t threadCount() const = 0;
    virtual std::string name() const = 0;
};

/// Operations of the core library's serial factories beyond the common ten.
template <class T, class In, class Out>
class VEK_CORE_API SerialFactoryBase : public Factory<T, In, Out> {
public:
    /// Count of params values a sub-problem of `rank` dimensions starting with
    /// `dims` uses (its rank; 1 for a line request).
    virtual std::int64_t paramCountInplace(std::int64_t rank, const Dim* dims,
                                           const std::uint32_t* segment) const = 0;
    virtual std::int64_t paramCountOutOfPlace(std::int64_t rank, const Dim* dims,
                                              const std::uint32_t* segment) const = 0;

    /// The planner lock, taken exclusively, when `params` asks for measured
    /// planning; an empty record otherwise.
    virtual PlannerLock lockPlanner(std::int64_t rank, const Dim* dims, bool unitStride,
                                    const std::shared_ptr<T[]>& params) = 0;
};

/// Serial complex-to-complex factory.
template <class T, class In, class Out>
class VEK_CORE_API SerialFactory : public SerialFactoryBase<T, In, Out> {};

/// Serial real-to-complex factory: adds split kernels and its companion
/// complex factory.
template <class T>
class VEK_CORE_API SerialFactory<T, T, std::complex<T>>
    : public SerialFactoryBase<T, T, std::complex<T>> {
public:
    /// A kernel that finishes the backward transform of the lines (rank 1) or
    /// planes and slabs (rank 2 up to `maxRank`) that the records describe,
    /// reading each line's last half-spectrum value from a separate array;
    /// null, never an exception, when none can be made.
    virtual std::unique_ptr<SplitKernel<T>>
    createSplitKernel(std::int64_t rank, const Dim* dims, const Batch& batch,
                      const std::uint32_t* segment, const std::shared_ptr<T[]>& params) = 0;

    /// The complex factory of the same element type, owned by this factory.
    virtual SerialFactory<T, std::complex<T>, std::complex<T>>* complexFactory() = 0;
};

template <class T>
using ComplexFactory = Factory<T, std::complex<T>, std::complex<T>>;
template <class T>
using RealFactory = Factory<T, T, std::complex<T>>;
template <class T>
using SerialComplexFactory = SerialFactory<T, std::complex<T>, std::complex<T>>;
template <class T>
using SerialRealFactory = SerialFactory<T, T, std::complex<T>>;

/// The core library's serial factories, over float, double and _Float16;
/// null when memory for one cannot be had.
template <class T>
VEK_CORE_API std::unique_ptr<SerialComplexFactory<T>> makeSerialComplexFactory();
template <class T>
VEK_CORE_API std::unique_ptr<SerialRealFactory<T>> makeSerialRealFactory();

extern template VEK_CORE_API std::unique_ptr<SerialComplexFactory<float>>
makeSerialComplexFactory<float>();
extern template VEK_CORE_API std::unique_ptr<SerialComplexFactory<double>>
makeSerialComplexFactory<double>();
extern template VEK_CORE_API std::unique_ptr<SerialComplexFactory<_Float16>>
makeSerialComplexFactory<_Float16>();
extern template VEK_CORE_API std::unique_ptr<SerialRealFactory<float>>
makeSerialRealFactory<float>();
extern template VEK_CORE_API std::unique_ptr<SerialRealFactory<double>>
makeSerialRealFactory<double>();
extern template VEK_CORE_API std::unique_ptr<SerialRealFactory<_Float16>>
makeSerialRealFactory<_Float16>();

} // namespace vek::fft
