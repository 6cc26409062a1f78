/*
 * Records the ascending positions a walk visits, each with a flag, and keeps recent walks as
 * chains in a ring. A later walk that lands on a recorded step can resume at that chain's last
 * step and learn whether a flag lies ahead.
 */
#include "WalkMemo.hpp"

#include <algorithm>

namespace tarnwick {

void WalkMemo::beginWalk(std::int64_t origin)
{
    m_origin = origin;
    m_steps.clear();
    m_flags.clear();
    m_flagBeyondCap = false;
}

std::optional<WalkMemo::Resume> WalkMemo::resumeFrom(std::int64_t position)
{
    for (const Chain& chain : m_chains) {
        if (chain.steps.empty() || position < chain.steps.front() || position > chain.steps.back())
            continue;
        auto it = std::lower_bound(chain.steps.begin(), chain.steps.end(), position);
        if (it == chain.steps.end() || *it != position)
            continue;
        auto index = static_cast<std::size_t>(it - chain.steps.begin());
        noteRepeatOf(chain.origin);
        return Resume{chain.lastStep, chain.flagAhead[index] != 0, chain.origin};
    }
    return std::nullopt;
}

void WalkMemo::visit(std::int64_t position, bool flag)
{
    // Steps must rise strictly, so each chain stays sorted for the binary search in resumeFrom.
    if (!m_steps.empty() && position <= m_steps.back())
        return;
    if (m_steps.size() >= kMaxChainSteps) {
        m_flagBeyondCap = m_flagBeyondCap || flag;
        return;
    }
    m_steps.push_back(position);
    m_flags.push_back(flag ? 1 : 0);
}

void WalkMemo::forgetVisits()
{
    m_steps.clear();
    m_flags.clear();
    m_flagBeyondCap = false;
}

void WalkMemo::endWalk(std::int64_t lastStep)
{
    // The last step itself is evaluated again by whoever resumes there.
    auto kept = static_cast<std::size_t>(std::lower_bound(m_steps.begin(), m_steps.end(), lastStep) - m_steps.begin());
    m_steps.resize(kept);
    m_flags.resize(kept);
    if (m_steps.empty())
        return;

    Chain& chain = m_chains[m_nextChain];
    m_nextChain = (m_nextChain + 1) % kChains;
    chain.lastStep = lastStep;
    // A repeat's chain is credited to the walk it repeats, so later resumes name the first origin.
    chain.origin = repeatOf().value_or(m_origin);
    chain.steps.swap(m_steps);
    chain.flagAhead.swap(m_flags);
    bool ahead = m_flagBeyondCap;
    // Running from the end, each step ends up flagged if it or any later step was, including those
    // past the cap.
    for (std::size_t i = chain.flagAhead.size(); i > 0; --i) {
        ahead = ahead || chain.flagAhead[i - 1] != 0;
        chain.flagAhead[i - 1] = ahead ? 1 : 0;
    }
    forgetVisits();
}

}
