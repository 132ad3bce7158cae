#pragma once
// The product structure of a STEP file: which shape representations belong to which products,
// how assemblies place their components, and which parts occur where. The walk from the roots is
// bounded in depth, in the number of occurrences it visits and places, and by the load deadline.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "brep/BrepModel.h"
#include "brep/MissingRecords.h"
#include "brep/Transform3D.h"
#include "step/StepFile.h"
#include "step/StepParallelBodies.h"
#include "step/StepTopology.h"

namespace tessaly::step {

class StepUnits;
class StepGeometry;

class StepStructure {
public:
    // A representation placed in another by a relationship with a transformation.
    struct Child {
        std::int32_t Representation = 0;
        brep::Transform3D Transform;  // child coordinates to parent coordinates
        std::optional<std::string> Name;
        friend bool operator==(const Child&, const Child&) = default;
    };

    // Recursion is capped here whatever the scene-depth setting says, to keep the stack small.
    static constexpr std::int32_t HardDepthLimit = 256;

    StepStructure(StepFile& file, StepUnits& units, StepGeometry& geometry, StepTopology& topology);
    StepStructure(const StepStructure&) = delete;
    StepStructure& operator=(const StepStructure&) = delete;

    // Reads products and relationships and walks the roots; once per load.
    std::shared_ptr<brep::BrepModel> Build();

    // Representation number -> the first world transform the walk met it with.
    const std::unordered_map<std::int32_t, brep::Transform3D>& Placed() const noexcept { return placed_; }
    // Product names (not distinct): those of the products no assembly uses first, then the
    // others, each in the order their product definitions were first named.
    std::vector<std::string> ProductNames() const;
    // The load deadline stopped a part or the walk.
    bool DeadlineStopped() const noexcept { return deadlineStopped_; }
    // The walk reached its bound of visits or placements (from the triangle limit).
    bool LimitReached() const noexcept { return limitReached_; }
    // Components (occurrences with everything below them) the walk did not enter because the
    // deadline or the bound stopped it.
    std::int64_t LeftOut() const noexcept { return leftOut_; }
    std::int64_t Visits() const noexcept { return visits_; }
    // The parts that refer to records the file does not hold, in the order met, one entry per name
    // (the name in Lost.Name).
    const std::vector<StepMissing>& Missing() const noexcept { return missing_; }

    // Whether the record exists and one of its parts is a shape representation type.
    bool IsShapeRepresentation(std::int32_t number);
    static const std::vector<std::string_view>& ShapeRepresentationTypes();

private:
    using ItemList = std::vector<std::pair<std::int32_t, std::int32_t>>;  // (item, representation)

    struct PlacedItem {
        std::int32_t Item;
        brep::Transform3D Transform;
        friend bool operator==(const PlacedItem&, const PlacedItem&) = default;
    };
    struct PlacedItemHash {
        std::size_t operator()(const PlacedItem& p) const noexcept {
            return p.Transform.Hash() * 31u + static_cast<std::size_t>(p.Item);
        }
    };

    // The representations on the walk's path: single numbers and whole groups.
    struct PathFrame {
        std::int32_t Number = 0;
        const std::unordered_set<std::int32_t>* Group = nullptr;
    };

    void ReadProducts();
    std::optional<std::string> ProductName(const StepEntity& definition);
    void ReadRelationships();
    void ReadRelationship(const StepEntity& record);
    void Link(std::int32_t a, std::int32_t b);
    // Whether representation 1 is the parent; `missed` gets a record the test referred to that the
    // file does not hold (the test then takes the usual order).
    bool IsSwapped(std::int32_t relationship, std::int32_t first, std::int32_t second, std::int32_t& missed);
    std::optional<brep::Transform3D> Transform(const StepValue& op, std::int32_t source, std::int32_t target);
    // Sets the geometry reader's scale to the representation's units; a unit record the file does
    // not hold counts among the records the geometry reader missed.
    void SetScaleOf(std::int32_t representation);
    void Traverse(std::int32_t representation, const brep::Transform3D& world, std::optional<std::string> name,
                  std::int32_t depth);
    void Mapped(const StepEntity& item, std::int32_t containing, const brep::Transform3D& world, std::int32_t depth);
    std::optional<std::string> RepresentationName(std::int32_t number, const StepEntity* record);
    brep::BrepPartPtr Part(const ItemList& items, const std::optional<std::string>& name);
    bool OnPath(std::int32_t number) const;
    // Notes under a part's name the records a holder refers to that the file does not hold, and
    // counts what that cost once when one of them is new for the holder.
    void Lost(const std::optional<std::string>& name, std::int32_t holder, std::span<const std::int32_t> numbers,
              std::int64_t brep::MissingRecordsPart::*what);
    StepMissing& MissingOf(const std::optional<std::string>& name);
    // Products, and occurrences of them, that references leading nowhere left without any shape
    // drawn; told after the walk, when what it drew is known.
    void TellUndrawn();
    bool Stopped();
    void BuildLookups();

    StepFile& file_;
    StepUnits& units_;
    StepGeometry& geometry_;
    StepTopology& topology_;

    // Product definition -> representations, in the order definitions were first met.
    std::vector<std::pair<std::int32_t, std::vector<std::int32_t>>> shapes_;
    std::unordered_map<std::int32_t, std::size_t> shapeIndex_;
    // (definition, representation) pairs of shapes_, for the swap test.
    std::unordered_set<std::uint64_t> shapePairs_;
    // Product definition -> name, in the order first named.
    std::vector<std::pair<std::int32_t, std::string>> productNames_;
    std::unordered_map<std::int32_t, std::size_t> productNameIndex_;
    std::unordered_set<std::int32_t> components_;
    std::unordered_map<std::int32_t, std::vector<std::int32_t>> links_;
    std::unordered_map<std::int32_t, std::vector<Child>> children_;
    std::unordered_set<std::int32_t> childRepresentations_;
    // Relationship -> its first context-dependent shape representation.
    std::unordered_map<std::int32_t, std::int32_t> contextByRelationship_;
    // Representation -> the name of the first product (in shapes_ order) that lists it.
    std::unordered_map<std::int32_t, std::string> representationNames_;
    std::unordered_map<std::int32_t, bool> shapeRepresentation_;

    struct ItemsHash {
        std::size_t operator()(const std::vector<std::int32_t>& items) const noexcept {
            std::size_t hash = items.size();
            for (std::int32_t item : items) hash = hash * 0x9E3779B97F4A7C15ull + static_cast<std::uint32_t>(item);
            return hash;
        }
    };

    std::unordered_set<PlacedItem, PlacedItemHash> placedItems_;
    // Sorted item numbers -> the part every occurrence of that item set shares.
    std::unordered_map<std::vector<std::int32_t>, brep::BrepPartPtr, ItemsHash> partCache_;
    // Smallest number of triangles a part can draw: one per face, the meshes' own triangles.
    std::unordered_map<const brep::BrepPart*, std::int64_t> partCost_;
    std::unordered_map<std::int32_t, brep::Transform3D> placed_;
    // Bodies read ahead on the thread pool, taken over as the walk reaches them.
    StepParallelBodies bodies_;
    std::shared_ptr<brep::BrepModel> model_;
    std::vector<PathFrame> path_;
    std::vector<StepMissing> missing_;
    std::unordered_map<std::string, std::size_t> missingIndex_;
    std::unordered_set<std::uint64_t> missingSeen_;
    // A record that refers to a record the file does not hold, and what it would have led to.
    struct Dangling {
        std::int32_t Holder = 0, Missing = 0, Target = 0;
    };
    // Shape records of a product whose representation is missing (Target: the product definition).
    std::vector<Dangling> missingShapes_;
    // Shape records whose product link leads nowhere (Target: the representation).
    std::vector<Dangling> unlinkedShapes_;
    // Usages whose placing relationship is not in the file (Target: the product definition shape).
    std::vector<Dangling> unplacedUsages_;
    // Links between representations one side of which is missing (Target: the other side), and
    // the representations whose groups drew a placement, kept only when there are such links.
    std::vector<Dangling> brokenLinks_;
    std::unordered_set<std::int32_t> drawn_;
    // The child representations of relationships that no usage names.
    std::unordered_set<std::int32_t> unnamedChildren_;

    std::int32_t depthLimit_ = 32;
    std::int64_t maximumVisits_ = 0;
    std::int64_t maximumCost_ = 0;
    std::int64_t visits_ = 0;
    std::int64_t cost_ = 0;
    std::int64_t leftOut_ = 0;
    bool deadlineStopped_ = false;
    bool limitReached_ = false;
};

}  // namespace tessaly::step
