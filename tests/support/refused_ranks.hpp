#pragma once

// Ranks that no create call of either library plans, records that cannot be
// read, and what a create call answered: a request of such a rank whose
// `dims` point at the unreadable page gets null only when the call refuses
// the rank before it reads a record.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <string>

#include "vek/fft/types.hpp"

namespace vek::test {

/// Ranks above the highest one, and negative ones other than the line rank.
inline constexpr std::int64_t refusedRanks[] = {65,
                                                100,
                                                std::int64_t{1} << 40,
                                                std::numeric_limits<std::int64_t>::max(),
                                                -2,
                                                -100,
                                                std::numeric_limits<std::int64_t>::min()};

/// One page mapped without access: a read of a record there ends the test.
class UnreadablePage {
public:
    UnreadablePage()
        : bytes_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))),
          base_(mmap(nullptr, bytes_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {}
    ~UnreadablePage() {
        if (base_ != MAP_FAILED)
            munmap(base_, bytes_);
    }
    UnreadablePage(const UnreadablePage&) = delete;
    UnreadablePage& operator=(const UnreadablePage&) = delete;

    bool mapped() const { return base_ != MAP_FAILED; }
    const fft::Dim* dims() const { return static_cast<const fft::Dim*>(base_); }

private:
    std::size_t bytes_;
    void* base_;
};

/// "plan", "null", or "threw " and the exception's text: what `create`
/// answered.
template <class Create>
std::string outcomeOf(const Create& create) {
    try {
        return create() != nullptr ? "plan" : "null";
    } catch (const std::exception& e) {
        return std::string("threw ") + e.what();
    }
}

} // namespace vek::test
