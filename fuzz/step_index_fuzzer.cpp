// Indexes any bytes as a Part 21 file and parses every record, following references and types.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "step/StepFile.h"
#include "step/StepFormatException.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tessaly::step;
    std::vector<std::uint8_t> bytes(data, data + size);
    if (!StepFile::IsStep(bytes)) {
        // Reach the data section with inputs that lack the frame.
        static const std::string frame = "ISO-10303-21;HEADER;ENDSEC;DATA;";
        bytes.insert(bytes.begin(), frame.begin(), frame.end());
    }
    try {
        auto file = StepFile::Load(std::move(bytes));
        for (std::size_t i = 0; i < file->RecordCount(); ++i) {
            auto entity = file->Entity(static_cast<std::int32_t>(i));
            if (!entity) continue;
            (void)entity->ToString();
            for (const auto& part : entity->Parts) {
                for (const auto& argument : part.Arguments) {
                    if (argument.Kind() == StepValueKind::Reference) (void)file->Find(argument.Reference());
                    (void)argument.Integer();
                    (void)argument.Number();
                }
                if (i < 16) {
                    for (const auto& record : file->OfType(part.Name)) (void)record->Id;
                }
            }
        }
        if (file->ErrorCount() > 0 && file->Errors().empty()) __builtin_trap();
    } catch (const StepFormatException&) {
        // Only the missing magic may escape.
    }
    return 0;
}
