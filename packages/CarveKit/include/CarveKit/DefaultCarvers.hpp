#pragma once

#include "CarveKit/Carver.hpp"

namespace tarnwick::DefaultCarvers {

/// A new list of the format carvers in priority order, with the settings the application scans with.
CarverList make();

}
