/*
 * Builds the default list of carvers, one per supported family, each constructed with the fixed
 * arguments shown.
 */
#include "CarveKit/DefaultCarvers.hpp"

#include "CarveKit/BMFFCarver.hpp"
#include "CarveKit/JPEGCarver.hpp"
#include "CarveKit/PNGCarver.hpp"
#include "CarveKit/RAFCarver.hpp"
#include "CarveKit/TIFFRawCarver.hpp"

namespace tarnwick::DefaultCarvers {

CarverList make()
{
    CarverList carvers;
    // Priority order: 1 JPEG, 2 ISO base media, 3 PNG, 4 TIFF-based raw, 5 RAF.
    carvers.push_back(std::make_unique<JPEGCarver>(268'435'456, 131'072));
    carvers.push_back(std::make_unique<BMFFCarver>(68'719'476'736));
    carvers.push_back(std::make_unique<PNGCarver>(536'870'912));
    carvers.push_back(std::make_unique<TIFFRawCarver>(2'147'483'648));
    carvers.push_back(std::make_unique<RAFCarver>(536'870'912));
    // The list's order is its priority, so a new carver belongs at its rank rather than simply at
    // the end.
    return carvers;
}

}
