#pragma once
// The leaf readers of one load over a small STEP text, for the interpreter tests.
#include <memory>
#include <string>
#include <vector>

#include "step/StepFile.h"
#include "step/StepGeometry.h"
#include "step/StepStyles.h"
#include "step/StepTopology.h"
#include "step/StepUnits.h"

namespace tessaly::step::testing {

inline std::shared_ptr<StepFile> StepText(const std::string& data) {
    const std::string text = "ISO-10303-21;HEADER;ENDSEC;DATA;\n" + data + "\nENDSEC;END-ISO-10303-21;\n";
    return StepFile::Load(std::vector<std::uint8_t>(text.begin(), text.end()));
}

struct StepReaders {
    explicit StepReaders(std::shared_ptr<StepFile> file)
        : File(std::move(file)), Units(*File), Geometry(*File), Styles(*File), Topology(*File, Geometry, Styles) {}
    explicit StepReaders(const std::string& data) : StepReaders(StepText(data)) {}

    std::shared_ptr<const StepEntity> Find(std::int32_t number) { return File->Find(number); }
    static StepValue Ref(std::int32_t number) { return StepValue::MakeReference(number); }
    // The count of one key of the unsupported-item table (0 when absent).
    std::int64_t Unsupported(const std::string& key) const {
        for (const auto& [name, count] : Geometry.Unsupported())
            if (name == key) return count;
        return 0;
    }

    std::shared_ptr<StepFile> File;
    StepUnits Units;
    StepGeometry Geometry;
    StepStyles Styles;
    StepTopology Topology;
};

}  // namespace tessaly::step::testing
