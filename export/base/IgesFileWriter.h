#pragma once
// Writes an IGES 5.3 file in the fixed 80-column ASCII form. Entities are collected first and
// the file is written at the end, since the directory must know each entity's parameter lines.
// Parameter lines are packed as each entity is added and kept, like the directory entries, in
// buffers that move to temporary files once large, so memory does not grow with the file.
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "export/base/ColorKey.h"
#include "export/base/ExchangeMesh.h"
#include "export/base/ExchangePoint.h"
#include "export/base/ExchangeWriter.h"

namespace tessaly::exporting {

namespace detail {
class SpillBuffer;
}

class IgesFileWriter : public ExchangeWriter {
public:
    // The largest sequence number that the 7 columns of a line can hold; a file that would need
    // more lines in a section cannot be written (OverflowError when adding).
    static constexpr std::int32_t MaximumSequenceNumber = 9'999'999;

    IgesFileWriter(std::string name, const std::optional<MeshExportMetadata>& metadata = std::nullopt,
                   const std::optional<std::string>& originatingSystem = std::nullopt);
    ~IgesFileWriter();

    // Appends an entity and returns its directory-entry pointer (2k + 1 for entity k). Every
    // reference to an earlier entity marks that entity physically dependent.
    std::int32_t Add(std::int32_t type, std::int32_t form, std::span<const std::string> parameters,
                     std::span<const std::int32_t> references = {}, std::int32_t transformation = 0,
                     const std::optional<ExchangeColor>& color = std::nullopt);

    static std::string Integer(std::int32_t value);
    // Hollerith form ("5HHello"); characters outside printable ASCII become "_"; empty for an
    // empty text, which leaves the parameter empty.
    static std::string Text(std::string_view value);

    // Appends the real texts of X, Y and Z and raises the largest absolute coordinate.
    void Coordinates(std::vector<std::string>& parameters, const ExchangePoint& point);
    // Pointer of the colour definition (type 314) for the colour, added once per colour.
    std::int32_t Color(const ExchangeColor& color);
    // Transformation matrix (type 124) whose columns are the axes; form 1 when mirrored.
    std::int32_t Transform(const ExchangePoint& xAxis, const ExchangePoint& yAxis, const ExchangePoint& zAxis,
                           const ExchangePoint& translation);
    // Bilinear rational B-spline surface (type 128) through four corners, u varying fastest.
    std::int32_t Patch(const ExchangePoint& p00, const ExchangePoint& p10, const ExchangePoint& p01,
                       const ExchangePoint& p11, std::int32_t transformation = 0,
                       const std::optional<ExchangeColor>& color = std::nullopt);

    // Writes the whole file; changes no state. Throws IoError when the stream fails.
    void Write(std::ostream& stream) const;

    std::int32_t EntityCount() const noexcept { return count_; }
    double MaximumCoordinate() const noexcept { return maximumCoordinate_; }

private:
    struct DirectoryRecord {
        std::int32_t Type, FirstLine, LineCount, Form, Transformation, Color, Definition;
    };
    std::int32_t AddEntity(std::int32_t type, std::int32_t form, std::span<const std::string_view> parameters,
                           std::span<const std::int32_t> references, std::int32_t transformation, std::int32_t color,
                           bool definition);
    void RaiseMaximum(const ExchangePoint& point) noexcept;

    std::unique_ptr<detail::SpillBuffer> parameterLines_;
    std::unique_ptr<detail::SpillBuffer> directory_;
    std::vector<bool> dependent_;
    std::unordered_map<detail::ColorKey, std::int32_t, detail::ColorKeyHash> colors_;
    std::int32_t count_ = 0;
    std::int32_t parameterLineCount_ = 0;
    double maximumCoordinate_ = 0;
    std::string scratch_;
};

}  // namespace tessaly::exporting
