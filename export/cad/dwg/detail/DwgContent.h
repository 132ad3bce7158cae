#pragma once
// The drawing turned into DWG byte blocks that both file layouts place: header variables,
// classes, object records, auxiliary header, template and the pieces of summary and preview.
#include <cstdint>
#include <string>
#include <vector>

#include "export/cad/CadDocument.h"

namespace tessaly::exporting::cad::detail {

struct DwgObjectRecord {
    std::uint64_t Handle = 0;
    std::size_t Offset = 0;  // into DwgContent::Records
};

struct DwgContent {
    std::string HeaderSection;   // sentinel to sentinel
    std::string ClassesSection;  // sentinel to sentinel
    // The objects section of the paged container: RL 0x0DCA, then every object record (size
    // prefix, data, CRC) one after another, in no particular order.
    std::string Records;
    std::vector<DwgObjectRecord> Objects;  // ascending handles
    std::uint64_t HandSeed = 0;
    std::string AuxHeader;
    std::string Template;
};

DwgContent BuildDwgContent(const CadDocument& document);

// A point in time as a Julian date (days, the time of day as the fraction).
double DwgJulianDate(const common::DateTime& time);

// Section sentinels (16 bytes; the end sentinel is the bytewise complement).
std::string DwgSentinel(const std::uint8_t (&start)[16], bool end);
extern const std::uint8_t DwgHeaderSentinel[16];
extern const std::uint8_t DwgClassesSentinel[16];
extern const std::uint8_t DwgPreviewSentinel[16];

// A Julian date as whole days and milliseconds of the day.
std::pair<std::int32_t, std::int32_t> DwgJulianParts(double julian);

}  // namespace tessaly::exporting::cad::detail
