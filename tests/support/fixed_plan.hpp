#pragma once

// The attributes of a stand-in serial plan whose workspace and text never
// change, shared by the stand-ins of both storages.

#include <cstdint>
#include <string>
#include <utility>

namespace vek::test {

/// One thread, a workspace of `workspace` scalars that is also its need per
/// thread (a larger reservation changes nothing), and the text `text`.
template <class Interface>
class FixedPlanBase : public Interface {
public:
    std::uint64_t workspaceSize() const override { return workspace_; }
    std::int32_t threadCount() const override { return 1; }
    std::string describe() const override { return text_; }
    std::uint64_t workPerThread() const override { return workspace_; }
    void reserveWorkPerThread(std::uint64_t) override {}

protected:
    FixedPlanBase(std::uint64_t workspace, std::string text)
        : workspace_(workspace), text_(std::move(text)) {}

private:
    std::uint64_t workspace_;
    std::string text_;
};

} // namespace vek::test
