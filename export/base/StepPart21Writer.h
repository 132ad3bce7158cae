#pragma once
// Writes an ISO 10303-21 exchange structure under the AP214 schema, one instance a line, straight
// to a stream. Instance numbers are dense and given in writing order, so a reference always
// names an instance written earlier.
#include <cstdint>
#include <iosfwd>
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

enum class StepItemKind : std::int32_t { Solid = 0, Sheet = 1, FacetedSolid = 2, FacetedSheet = 3 };

// A written body. Id 0 means that nothing was written (a faceted body without a usable triangle).
struct StepItem {
    std::int32_t Id = 0;
    StepItemKind Kind = StepItemKind::Solid;
    friend bool operator==(const StepItem&, const StepItem&) = default;
    std::string ToString() const;
};

struct StepProduct {
    std::int32_t Definition = 0;  // PRODUCT_DEFINITION
    std::int32_t Shape = 0;       // its PRODUCT_DEFINITION_SHAPE
    friend bool operator==(const StepProduct&, const StepProduct&) = default;
    std::string ToString() const;
};

class StepPart21Writer : public ExchangeWriter {
public:
    // Writes the header and the fixed instances #1 to #9 at once. The stream stays the caller's.
    StepPart21Writer(std::ostream& stream, std::string name,
                     const std::optional<MeshExportMetadata>& metadata = std::nullopt,
                     const std::optional<std::string>& originatingSystem = std::nullopt);
    // Finishes the file unless an exception is unwinding or a write failed: a file cut short
    // must not end like a complete one. Call Finish to see its errors.
    ~StepPart21Writer();

    // The presentation of the styled items, "ENDSEC;", "END-ISO-10303-21;" and a flush. Once.
    void Finish();
    bool IsFinished() const noexcept { return finished_; }

    // "#n=TYPE(arguments);"; returns n. Object-disposed error after Finish.
    std::int32_t Add(std::string_view type, std::string_view arguments);
    // "#n=(parts);" for a complex instance.
    std::int32_t AddComplex(std::string_view parts);

    static std::string Ref(std::int32_t number);
    static std::string Refs(std::span<const std::int32_t> numbers);
    static std::string Reals(std::span<const double> values);
    static std::string Integers(std::span<const std::int32_t> values);
    // A quoted string literal: apostrophes and backslashes doubled, control characters dropped,
    // other characters outside printable ASCII as \X2\hhhh\X0\ (\X4\hhhhhhhh\X0\ beyond U+FFFF).
    static std::string Text(std::string_view value);

    // The number of the 3-D geometric representation context.
    static constexpr std::int32_t GeometricContext = 9;

    std::int32_t Point(const ExchangePoint& p);
    std::int32_t Direction(const ExchangePoint& d);
    std::int32_t Vector(const ExchangePoint& v);
    std::int32_t Point2D(double u, double v);
    // The 2-D parameter-space context, written on first use.
    std::int32_t ParameterContext();
    std::int32_t Axis(const ExchangePoint& location, const ExchangePoint& axis, const ExchangePoint& reference);
    std::int32_t Origin();
    StepProduct Product(std::string_view name);
    // The shape representation; its entity follows the kinds of the items. Items with Id 0 are
    // left out.
    std::int32_t Representation(std::string_view name, std::span<const StepItem> items, std::int32_t placement);
    std::int32_t Representation(std::string_view name, std::span<const std::int32_t> references);
    std::int32_t Define(const StepProduct& product, std::int32_t representation);
    std::int32_t Assemble(const StepProduct& assembly, std::int32_t assemblyRepresentation,
                          const StepProduct& component, std::int32_t componentRepresentation,
                          std::int32_t componentOrigin, std::int32_t placement, std::string_view instanceName);
    std::int32_t Mapped(std::int32_t representation, std::int32_t origin, const ExchangePoint& location,
                        const ExchangePoint& axis1, const ExchangePoint& axis2, const ExchangePoint& axis3,
                        double scale);
    // One presentation style per distinct colour, one STYLED_ITEM per call.
    void Style(std::int32_t item, const ExchangeColor& color);
    // A faceted body: welded points, a poly loop face per triangle, a closed shell when every
    // edge meets its reverse exactly once. A body left without a triangle writes nothing and
    // gives Id 0.
    StepItem Faceted(std::string_view name, std::span<const ExchangePoint> positions,
                     std::span<const std::int32_t> indices);

private:
    void WriteHeader(const std::optional<MeshExportMetadata>& metadata);
    void CheckOpen() const;
    std::int32_t Begin();  // "#n=" for the next instance
    void EndLine();
    void Put(std::string_view text) { buffer_.append(text); }
    // "#n=ENTITY('',(x,y,z));"
    std::int32_t Triple(std::string_view entity, const ExchangePoint& p);
    void PutRef(std::int32_t number);
    void PutReal(double value);
    void PutRefList(std::int32_t first, std::int32_t step, std::int64_t count);
    void FlushIfFull() {
        if (buffer_.size() >= FlushThreshold) Flush();
    }
    void Flush();

    static constexpr std::size_t FlushThreshold = 1 << 16;

    std::ostream& stream_;
    std::string buffer_;
    std::int32_t next_ = 1;
    std::int32_t parameterContext_ = 0;
    std::unordered_map<detail::ColorKey, std::int32_t, detail::ColorKeyHash> styles_;
    std::vector<std::int32_t> styledItems_;
    std::int32_t productCount_ = 0;
    std::int32_t assemblyCount_ = 0;
    bool finished_ = false;
    bool failed_ = false;
    int uncaught_ = 0;
};

}  // namespace tessaly::exporting
