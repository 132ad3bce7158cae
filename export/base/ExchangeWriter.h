#pragma once
// Shared base of the ISO 10303-21 and IGES file writers: the identity that both put into their
// headers, and the one real-number text of both formats.
#include <optional>
#include <string>

#include "common/DateTime.h"
#include "export/base/MeshExportMetadata.h"

namespace tessaly::exporting {

class ExchangeWriter {
public:
    // The target file name without folder and extension.
    const std::string& Name() const noexcept { return name_; }
    // Metadata author, else "".
    const std::string& Author() const noexcept { return author_; }
    // Metadata producer, else creator, else "".
    const std::string& Producer() const noexcept { return producer_; }
    // The originating system given, else the metadata creator, else Producer.
    const std::string& OriginatingSystem() const noexcept { return originatingSystem_; }
    // Metadata creation time, else the local time when the writer was made.
    const common::DateTime& TimeStamp() const noexcept { return timeStamp_; }

    // Culture-independent shortest round-trip text with a decimal point always present: 1 gives
    // "1.", 0.00001 gives "1.E-05". NaN, infinities and zeros give "0.".
    static std::string Real(double value);

protected:
    ExchangeWriter(std::string name, const std::optional<MeshExportMetadata>& metadata,
                   const std::optional<std::string>& originatingSystem);
    ~ExchangeWriter() = default;
    ExchangeWriter(const ExchangeWriter&) = delete;
    ExchangeWriter& operator=(const ExchangeWriter&) = delete;

private:
    std::string name_;
    std::string author_;
    std::string producer_;
    std::string originatingSystem_;
    common::DateTime timeStamp_;
};

}  // namespace tessaly::exporting
