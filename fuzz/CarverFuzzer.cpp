// One carver on arbitrary bytes: a carve at the start, then a scan of every 16-byte probe with the scan's
// memo, whose finds must each lie inside the source.
#include "CarveKit/BMFFCarver.hpp"
#include "CarveKit/JPEGCarver.hpp"
#include "CarveKit/PNGCarver.hpp"
#include "CarveKit/RAFCarver.hpp"
#include "CarveKit/Scanner.hpp"
#include "CarveKit/TIFFRawCarver.hpp"

#include <cstdlib>

using namespace tarnwick;

namespace {

// FUZZ_CARVER, defined at build time as one of the values below, chooses the single carver this
// fuzzer drives.
std::unique_ptr<Carver> makeCarver()
{
#define JPEG 1
#define BMFF 2
#define PNG 3
#define TIFF 4
#define RAF 5
#if FUZZ_CARVER == JPEG
    return std::make_unique<JPEGCarver>(268'435'456, 4'096);
#elif FUZZ_CARVER == BMFF
    return std::make_unique<BMFFCarver>();
#elif FUZZ_CARVER == PNG
    return std::make_unique<PNGCarver>();
#elif FUZZ_CARVER == TIFF
    return std::make_unique<TIFFRawCarver>();
#elif FUZZ_CARVER == RAF
    return std::make_unique<RAFCarver>(536'870'912);
#endif
}

// Aborts, which libFuzzer reports as a crash, when a find starts somewhere other than offset, is
// empty, or ends past the source's size.
void expectInside(const CarvedCandidate& find, std::int64_t offset, std::int64_t size)
{
    if (find.offset != offset || find.length < 1 || find.endOffset() > size)
        std::abort();
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    DataByteReader reader(Bytes(data, data + size));
    std::unique_ptr<Carver> carver = makeCarver();
    // carve is tried only on input that matches accepts, and a find carved at 0 must start at 0.
    if (carver->matches(ByteSpan(data, size))) {
        if (auto find = carver->carve(reader, 0))
            expectInside(*find, 0, reader.size());
    }
    // The same carver then moves into a one-entry list for the scan, so the direct carve and the
    // scan exercise one instance.
    CarverList list;
    list.push_back(std::move(carver));
    Scanner scanner(std::move(list), ScanConfig(65'536, 16));
    // Each scan find is checked against its own offset, so only its length and its end are tested;
    // the last callback always returns false.
    scanner.scan(reader, [&](const CarvedCandidate& find) { expectInside(find, find.offset, reader.size()); },
                 nullptr, nullptr, [] { return false; });
    return 0;
}
