// tessaly-step-assembly FILE [MEGABYTES] [PARTS]
#include <charconv>
#include <cstring>
#include <fstream>
#include <iostream>

#include "testsupport/step/StepAssemblyWriter.h"

namespace {
// Accepts only a whole positive number: "10x", an empty text, "0", "-5" and values too large for
// an int all fail.
bool Number(const char* text, int& value) {
    auto end = text + std::strlen(text);
    auto [ptr, ec] = std::from_chars(text, end, value);
    return ec == std::errc() && ptr == end && value > 0;
}
}  // namespace

int main(int argc, char** argv) {
    int megabytes = 10, parts = 150;
    // An argument is parsed only when it was given, so omitted ones keep their defaults.
    if (argc < 2 || argc > 4 || (argc > 2 && !Number(argv[2], megabytes)) || (argc > 3 && !Number(argv[3], parts))) {
        std::cerr << "usage: tessaly-step-assembly FILE [MEGABYTES] [PARTS]\n";
        return 2;
    }
    tessaly::bench::StepAssemblyOptions options;
    options.TargetBytes = static_cast<std::size_t>(megabytes) << 20;
    options.Parts = parts;
    std::ofstream out(argv[1], std::ios::binary);
    out << tessaly::bench::WriteStepAssembly(options);
    // A file that could not be opened leaves the stream failed, which gives exit code 1; wrong
    // usage gives 2.
    return out ? 0 : 1;
}
