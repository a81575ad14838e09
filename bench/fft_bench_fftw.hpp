#pragma once

// FFTW's plans of a benchmark problem, in double and single precision.

#include <cstdint>
#include <string>
#include <vector>

#include "fft_bench_problem.hpp"
#include "fftw_api.hpp"

namespace vek::bench {

/// FFTW's plan of a problem over the arrays it is made with. `threads` is the
/// thread count of the plan; FFTW's global thread setting is put back to 1
/// afterwards, since the core library plans through the same FFTW in this
/// process and must keep getting serial plans.
template <class R>
class FftwPlan {
public:
    using Api = FftwApi<R>;

    FftwPlan(const Problem& problem, const RequestLayout& layout, R* source, R* destination,
             int threads, unsigned flags) {
        const Direction direction = problem.direction;
        const SideLayout& from = layout.source(direction);
        const SideLayout& to = layout.destination(direction);
        const std::size_t rank = problem.lengths.size();
        // FFTW counts strides in elements of each array: complex values on
        // the complex side, real values on the real side.
        std::vector<typename Api::IoDim> dims(rank);
        for (std::size_t k = 0; k < rank; ++k)
            dims[k] = {problem.lengths[k], from.strides[k] / from.elementScalars,
                       to.strides[k] / to.elementScalars};
        const typename Api::IoDim batch = {problem.howmany, from.distance / from.elementScalars,
                                           to.distance / to.elementScalars};
        const int r = static_cast<int>(rank);
        Api::setTimeLimit(FFTW_NO_TIMELIMIT);
        Api::planWithThreads(threads);
        if (problem.kind == Kind::cc)
            plan_ = Api::dft(r, dims.data(), 1, &batch, source, destination,
                             direction == Direction::forward ? FFTW_FORWARD : FFTW_BACKWARD, flags);
        else if (direction == Direction::forward)
            plan_ = Api::r2c(r, dims.data(), 1, &batch, source, destination, flags);
        else
            plan_ = Api::c2r(r, dims.data(), 1, &batch, source, destination, flags);
        Api::planWithThreads(1);
    }
    FftwPlan(const FftwPlan&) = delete;
    FftwPlan& operator=(const FftwPlan&) = delete;
    ~FftwPlan() {
        if (plan_)
            Api::destroy(plan_);
    }

    bool valid() const { return plan_ != nullptr; }
    void execute() const { Api::execute(plan_); }

private:
    typename Api::Plan plan_ = nullptr;
};

} // namespace vek::bench
