/*
 * Builds a find's type label by upper-casing the ASCII letters of its type's raw value.
 */
#include "Model/CarvedItem.hpp"

namespace tarnwick {

std::string CarvedItem::typeLabel() const
{
    std::string label(rawValue(candidate.type));
    for (char& c : label) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return label;
}

}
