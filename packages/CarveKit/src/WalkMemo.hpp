#pragma once

#include "CarveKit/CarveMemo.hpp"

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <vector>

namespace tarnwick {

/// A scan's memory of a carver's earlier structure walks. Each walk is a chain of step positions (box, chunk or
/// marker headers) that leads deterministically to the walk's last step, so a later walk that reaches a
/// remembered position resumes at that last step instead of walking the same chain again: overlapping probes
/// into one long structure then cost one walk, not one each. A flag per step (a content box, a header chunk)
/// tells the resuming walk whether the skipped steps held one.
class WalkMemo : public CarveMemo {
public:
    /// Chains remembered; the oldest is dropped for a new one.
    static constexpr std::size_t kChains = 8;
    /// Steps remembered per chain; those nearest its start are kept, as later probes reach them first.
    static constexpr std::size_t kMaxChainSteps = 65'536;

    struct Resume {
        std::int64_t at;
        bool flagAhead;
        /// Where the structure that the earlier walk took was first walked from.
        std::int64_t origin;
    };

    using CarveMemo::CarveMemo;

    void beginWalk(std::int64_t origin);
    /// Where an earlier walk through `position` took its last step, unless `position` was that last step.
    /// The current walk is then noted as a repeat of that walk's structure.
    std::optional<Resume> resumeFrom(std::int64_t position);
    /// Records a step of the current walk; positions come in ascending order.
    void visit(std::int64_t position, bool flag = false);
    /// Drops the current walk's steps so far: a later walk resuming there would skip something it must see.
    void forgetVisits();
    void endWalk(std::int64_t lastStep);

private:
    struct Chain {
        std::vector<std::int64_t> steps;
        std::vector<std::uint8_t> flagAhead;
        std::int64_t lastStep = 0;
        std::int64_t origin = 0;
    };

    std::array<Chain, kChains> m_chains;
    std::size_t m_nextChain = 0;
    std::vector<std::int64_t> m_steps;
    std::vector<std::uint8_t> m_flags;
    bool m_flagBeyondCap = false;
    std::int64_t m_origin = 0;
};

/// One walk's bracket: begins it, and whatever ends the walk but an exception, remembers its steps up to
/// `lastStep`, read when the walk is over. Does nothing without a memo.
class WalkScope {
public:
    WalkScope(WalkMemo* memo, std::int64_t origin, const std::int64_t& lastStep)
        : m_memo(memo)
        , m_lastStep(lastStep)
    {
        if (m_memo)
            m_memo->beginWalk(origin);
    }
    ~WalkScope()
    {
        if (m_memo && std::uncaught_exceptions() == 0)
            m_memo->endWalk(m_lastStep);
    }
    WalkScope(const WalkScope&) = delete;
    WalkScope& operator=(const WalkScope&) = delete;

private:
    WalkMemo* m_memo;
    const std::int64_t& m_lastStep;
};

}
