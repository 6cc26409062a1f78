/*
 * Converts each recovery layout to its exact stored text and back; the reverse lookup walks every
 * layout and needs an exact match, so any other text yields no layout.
 */
#include "AppModel/RecoveryTypes.hpp"

namespace tarnwick {

std::string_view rawValue(RecoveryLayout layout)
{
    switch (layout) {
    case RecoveryLayout::byDate:
        return "By date";
    case RecoveryLayout::byType:
        return "By type";
    case RecoveryLayout::flat:
        return "One folder";
    }
    return "By date";
}

template <> std::optional<RecoveryLayout> fromRawValue<RecoveryLayout>(std::string_view raw)
{
    for (RecoveryLayout layout : kAllRecoveryLayouts) {
        if (rawValue(layout) == raw)
            return layout;
    }
    return std::nullopt;
}

}
