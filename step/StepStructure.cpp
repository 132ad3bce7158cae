/*
 * Turns the product structure of a STEP file into a model of placed B-rep and mesh parts. Build
 * first reads which product definitions own which shape representations, then sorts the
 * relationships into plain links and placed children, and then walks down from the roots,
 * multiplying transforms as it goes. Traverse gathers the items of one group of linked
 * representations, goes through Mapped for mapped items, and has Part build or reuse the geometry.
 * The length scale held by geometry_ is shared state, so SetScaleOf has to run before coordinates
 * of another representation are read. References that lead to no record are collected by part name
 * along the way, and TellUndrawn adds those that only a finished walk can judge.
 */
#include "step/StepStructure.h"

#include <algorithm>

#include "brep/Frame3D.h"
#include "scene/loading/Mesh3DLimits.h"
#include "step/StepGeometry.h"
#include "step/StepTopology.h"
#include "step/StepUnits.h"

namespace tessaly::step {

namespace {

using brep::Transform3D;

// An empty text counts as blank too, since all_of holds for an empty range. The range from tab to
// carriage return also covers line feed, vertical tab and form feed.
bool IsBlank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// The text of a String value, or none.
std::optional<std::string_view> TextOf(const StepValue& value) {
    if (value.Kind() != StepValueKind::String) return std::nullopt;
    return value.String();
}

// Packs two record numbers into one key with a in the high half, so the order matters: (1, 2)
// gives 4294967298 and (2, 1) gives 8589934593. The casts to 32 unsigned bits come first because a
// negative b would otherwise be sign-extended over the half that holds a.
std::uint64_t PairKey(std::int32_t a, std::int32_t b) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(a)) << 32) | static_cast<std::uint32_t>(b);
}

}  // namespace

StepStructure::StepStructure(StepFile& file, StepUnits& units, StepGeometry& geometry, StepTopology& topology)
    : file_(file), units_(units), geometry_(geometry), topology_(topology) {}

// The list decides what IsShapeRepresentation accepts and which records Build falls back on as
// roots. Its order matters there, because roots are taken type by type and the first root sets the
// model's unit.
const std::vector<std::string_view>& StepStructure::ShapeRepresentationTypes() {
    static const std::vector<std::string_view> types = {
        "SHAPE_REPRESENTATION",
        "ADVANCED_BREP_SHAPE_REPRESENTATION",
        "MANIFOLD_SURFACE_SHAPE_REPRESENTATION",
        "FACETED_BREP_SHAPE_REPRESENTATION",
        "GEOMETRICALLY_BOUNDED_SURFACE_SHAPE_REPRESENTATION",
        "TESSELLATED_SHAPE_REPRESENTATION",
        "SHAPE_REPRESENTATION_WITH_PARAMETERS",
        "CSG_SHAPE_REPRESENTATION",
    };
    return types;
}

namespace {
// Null means either that the value is no reference or that its record was not found. Callers that
// report losses ask file_.Lacks afterwards to tell the two apart.
std::shared_ptr<const StepEntity> Follow(StepFile& file, const StepValue& value) {
    return value.Kind() == StepValueKind::Reference ? file.Find(value.Reference()) : nullptr;
}
}  // namespace

// Finds or creates the entry for a part name. Parts that share a name share an entry, and blank or
// absent names all fall into the one for unnamed parts.
StepMissing& StepStructure::MissingOf(const std::optional<std::string>& name) {
    const std::string text = name && !IsBlank(*name) ? *name : std::string("an unnamed part");
    // The index is taken before the entry is appended, so it is the position the new entry is
    // about to get.
    auto [it, added] = missingIndex_.try_emplace(text, missing_.size());
    if (added) missing_.emplace_back().Lost.Name = text;
    return missing_[it->second];
}

// Records the missing numbers under a part, once for each pair of holder and number, however often
// the walk passes the holder. The counter picked by what goes up by one per call with news, not
// per number: with 7 already seen, a call with {7, 8} adds record 8 and counts one. A null what
// lists the records without counting anything.
void StepStructure::Lost(const std::optional<std::string>& name, std::int32_t holder,
                         std::span<const std::int32_t> numbers, std::int64_t brep::MissingRecordsPart::*what) {
    StepMissing* part = nullptr;
    for (std::int32_t number : numbers) {
        if (!missingSeen_.insert(PairKey(holder, number)).second) continue;
        // The entry is looked up only at the first new number, so a call that brings nothing new
        // leaves no empty entry behind.
        if (!part) part = &MissingOf(name);
        part->Records.push_back(number);
    }
    if (part && what) ++(part->Lost.*what);
}

// A record may consist of several typed parts, and one matching part is enough. The answer is
// cached, including false for a number that has no record.
bool StepStructure::IsShapeRepresentation(std::int32_t number) {
    if (auto it = shapeRepresentation_.find(number); it != shapeRepresentation_.end()) return it->second;
    bool result = false;
    if (auto record = file_.Find(number)) {
        const auto& types = ShapeRepresentationTypes();
        for (const auto& part : record->Parts)
            if (std::find(types.begin(), types.end(), part.Name) != types.end()) result = true;
    }
    shapeRepresentation_.emplace(number, result);
    return result;
}

// Gives one entry for each named definition, so two definitions with the same name yield it twice.
// It reads tables that ReadProducts fills and is empty before that.
std::vector<std::string> StepStructure::ProductNames() const {
    std::vector<std::string> names;
    names.reserve(productNames_.size());
    // The products no assembly uses (the top assemblies) first, so the first name is the model's.
    for (const bool top : {true, false})
        for (const auto& [definition, name] : productNames_)
            if (components_.contains(definition) != top) names.push_back(name);
    return names;
}

// Follows each shape definition representation through its product definition shape to the product
// definition, and files the representation under that definition. Where the chain breaks on a
// record the file lacks, the shape is kept in unlinkedShapes_ for TellUndrawn.
void StepStructure::ReadProducts() {
    for (const auto& record : file_.OfType("SHAPE_DEFINITION_REPRESENTATION")) {
        // A shape whose product the file does not hold may still be placed by a relationship.
        auto unlinked = [&](const StepValue& link) {
            const StepValue& representation = record->Item(1);
            if (file_.Lacks(link) && representation.Kind() == StepValueKind::Reference)
                unlinkedShapes_.push_back({record->Id, link.Reference(), representation.Reference()});
        };
        auto shape = Follow(file_, record->Item(0));
        if (!shape) unlinked(record->Item(0));
        if (!shape || shape->Type() != "PRODUCT_DEFINITION_SHAPE") continue;
        auto definition = Follow(file_, shape->Item(2));
        if (!definition) unlinked(shape->Item(2));
        // The prefix test lets in subtypes whose names extend PRODUCT_DEFINITION.
        // PRODUCT_DEFINITION_SHAPE shares the prefix but is not a definition, so it is ruled out
        // by name.
        if (!definition || !definition->Type().starts_with("PRODUCT_DEFINITION") ||
            definition->Type() == "PRODUCT_DEFINITION_SHAPE")
            continue;
        const StepValue& representation = record->Item(1);
        if (representation.Kind() != StepValueKind::Reference) continue;
        const std::int32_t id = definition->Id;
        // A missing representation is noted here and still filed below. TellUndrawn relies on that
        // when it looks the definition up in shapeIndex_ with at().
        if (file_.Lacks(representation)) missingShapes_.push_back({record->Id, representation.Reference(), id});
        // shapes_ keeps the definitions in the order they were met, and the index only speeds up
        // finding them. That order later becomes the order of the roots.
        auto [it, added] = shapeIndex_.try_emplace(id, shapes_.size());
        if (added) shapes_.emplace_back(id, std::vector<std::int32_t>());
        shapes_[it->second].second.push_back(representation.Reference());
        // The pair set answers whether a definition owns a representation, which is what IsSwapped
        // asks for every relationship with a usage.
        shapePairs_.insert(PairKey(id, representation.Reference()));
        if (auto name = ProductName(*definition)) {
            auto [at, fresh] = productNameIndex_.try_emplace(id, productNames_.size());
            if (fresh) {
                productNames_.emplace_back(id, std::move(*name));
            } else {
                // A definition met again replaces its name in place, so its position in the list
                // stays that of the first meeting.
                productNames_[at->second].second = std::move(*name);
            }
        }
    }
    for (const auto& record : file_.OfType("NEXT_ASSEMBLY_USAGE_OCCURRENCE")) {
        // Item 4 is the definition used as a component. Being in components_ keeps a definition's
        // shapes from being taken as roots by way of their product, and moves its name behind the
        // top ones.
        const StepValue& related = record->Item(4);
        if (related.Kind() == StepValueKind::Reference) components_.insert(related.Reference());
    }
}

// Goes from the definition over its formation to the product. Any broken step gives no name, which
// leaves the representation's own name as a fallback in RepresentationName.
std::optional<std::string> StepStructure::ProductName(const StepEntity& definition) {
    auto formation = Follow(file_, definition.Item(2));
    if (!formation) return std::nullopt;
    auto product = Follow(file_, formation->Item(2));
    if (!product || product->Type() != "PRODUCT") return std::nullopt;
    if (auto name = TextOf(product->Item(1)); name && !IsBlank(*name)) return std::string(*name);
    // The id stands in for a blank name, whatever it holds.
    if (auto id = product->Item(0).String()) return std::string(*id);
    return std::nullopt;
}

// Needs the pairs from ReadProducts, because the direction of each placement is decided while its
// relationship is read. The usages come first for the same reason: IsSwapped looks them up by
// relationship.
void StepStructure::ReadRelationships() {
    // Relationship -> first context-dependent shape representation, so that the swap test is a
    // look-up rather than a scan per relationship.
    for (auto ordinal : file_.OrdinalsOfType("CONTEXT_DEPENDENT_SHAPE_REPRESENTATION")) {
        auto record = file_.Entity(ordinal);
        if (!record) continue;
        const StepValue& relationship = record->Item(0);
        if (relationship.Kind() != StepValueKind::Reference) continue;
        // try_emplace keeps the first usage when several name the same relationship.
        contextByRelationship_.try_emplace(relationship.Reference(), record->Id);
        if (file_.Lacks(relationship) && record->Item(1).Kind() == StepValueKind::Reference)
            unplacedUsages_.push_back({record->Id, relationship.Reference(), record->Item(1).Reference()});
    }
    std::unordered_set<std::int32_t> seen;
    for (std::string_view type : {"SHAPE_REPRESENTATION_RELATIONSHIP", "REPRESENTATION_RELATIONSHIP"}) {
        for (auto ordinal : file_.OrdinalsOfType(type)) {
            // A record made of several parts can be listed under both type names. Without this
            // check its child would be added twice.
            if (!seen.insert(ordinal).second) continue;
            if (auto record = file_.Entity(ordinal)) ReadRelationship(*record);
        }
    }
}

// Sorts one relationship into a link, when it has no transformation, or into a placed child. In a
// record of several parts the two representations sit in the REPRESENTATION_RELATIONSHIP part, so
// that one is tried first. Items 2 and 3 name them, and both must be references.
void StepStructure::ReadRelationship(const StepEntity& record) {
    const StepEntityPart* part = record.Part("REPRESENTATION_RELATIONSHIP");
    if (!part) part = record.Part("SHAPE_REPRESENTATION_RELATIONSHIP");
    if (!part && !record.Parts.empty()) part = &record.Parts.front();
    if (!part) return;
    const StepValue& first = part->Item(2);
    const StepValue& second = part->Item(3);
    if (first.Kind() != StepValueKind::Reference || second.Kind() != StepValueKind::Reference) return;
    const std::int32_t one = first.Reference(), two = second.Reference();
    // A component placed by a relationship that leads nowhere is named by the side that is there.
    auto lost = [&](std::int32_t there, std::span<const std::int32_t> numbers,
                    std::int64_t brep::MissingRecordsPart::*what) {
        Lost(RepresentationName(there, file_.Find(there).get()), record.Id, numbers, what);
    };
    const StepEntityPart* with = record.Part("REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION");
    if (file_.Lacks(first) || file_.Lacks(second)) {
        // When both sides are missing, the first one is reported as missing and the second serves
        // as the side to name it by.
        const std::int32_t missing = file_.Lacks(first) ? one : two;
        const std::int32_t there = missing == one ? two : one;
        // A link's lost side is told after the walk, by what the part still drew.
        if (with)
            lost(there, {&missing, 1}, &brep::MissingRecordsPart::Components);
        else
            brokenLinks_.push_back({record.Id, missing, there});
        return;
    }
    // Relationships between other kinds of representation carry no shape to draw and are passed
    // over.
    if (!IsShapeRepresentation(one) || !IsShapeRepresentation(two)) return;
    if (!with) {
        Link(one, two);
        return;
    }
    // The count is taken before IsSwapped, so a record missing from the usage chain also marks the
    // component as doubtfully placed further down.
    const std::size_t before = geometry_.MissedCount();
    std::int32_t missed = -1;
    const bool swapped = IsSwapped(record.Id, one, two, missed);
    if (missed >= 0) geometry_.NoteMissed(missed);
    // In the usual order the first representation is the component and the second the assembly.
    const std::int32_t parent = swapped ? one : two;
    const std::int32_t child = swapped ? two : one;
    auto transform = Transform(with->Item(0), one, two);
    if (!transform) {
        // Two causes are told apart: the operator record itself is absent, or it is there but
        // something it refers to is not. An operator that fails for another reason drops the child
        // without a report.
        if (file_.Lacks(with->Item(0))) {
            const std::int32_t missing = with->Item(0).Reference();
            lost(child, {&missing, 1}, &brep::MissingRecordsPart::Components);
        } else if (geometry_.MissedCount() > before) {
            lost(child, geometry_.MissedSince(before), &brep::MissingRecordsPart::Components);
        }
        return;
    }
    // Placed by an axis, a point, a unit or an order the file does not hold, it may be off.
    if (geometry_.MissedCount() > before)
        lost(child, geometry_.MissedSince(before), &brep::MissingRecordsPart::PlacedComponents);
    // Transform maps the first representation into the second. When swapped, the second is the
    // child, so the inverse is needed: a shift by (5, 0, 0) becomes one by (-5, 0, 0).
    children_[parent].push_back(Child{child, swapped ? transform->Inverse() : *transform, std::nullopt});
    // Being a child bars a representation from the roots and from link groups, so it is drawn
    // where its relationships or mappings put it and not also at the origin.
    childRepresentations_.insert(child);
    // Usages are read before relationships: the children are kept only when one lacks its own.
    if (!unplacedUsages_.empty() && !contextByRelationship_.contains(record.Id)) unnamedChildren_.insert(child);
}

// Links are kept in both directions, so the walk finds the whole group from whichever member it
// reaches first.
void StepStructure::Link(std::int32_t a, std::int32_t b) {
    links_[a].push_back(b);
    links_[b].push_back(a);
}

// Tells whether the relationship names the assembly first. It follows the usage to the assembly's
// definition and asks which side that definition owns: if definition 5 owns 10 but not 20, a
// relationship from 10 to 20 is swapped and 10 is the parent. When it owns both or neither, the
// usual order stands. missed is written only when a record of the chain is absent.
bool StepStructure::IsSwapped(std::int32_t relationship, std::int32_t first, std::int32_t second,
                              std::int32_t& missed) {
    auto it = contextByRelationship_.find(relationship);
    if (it == contextByRelationship_.end()) return false;
    auto context = file_.Find(it->second);
    if (!context) return false;
    // A link of the chain the file does not hold leaves the usual order.
    auto usual = [&](const StepValue& value) {
        if (file_.Lacks(value)) missed = value.Reference();
        return false;
    };
    auto shape = Follow(file_, context->Item(1));
    if (!shape) return usual(context->Item(1));
    auto usage = Follow(file_, shape->Item(2));
    if (!usage) return usual(shape->Item(2));
    const StepValue& relating = usage->Item(3);
    if (relating.Kind() != StepValueKind::Reference) return false;
    if (file_.Lacks(relating)) return usual(relating);
    const std::int32_t assembly = relating.Reference();
    return shapePairs_.contains(PairKey(assembly, first)) && !shapePairs_.contains(PairKey(assembly, second));
}

// Sets the scale for what geometry_ reads next, from the context in item 2 of the representation.
// A unit record the file lacks is noted as missed, so callers comparing MissedCount before and
// after see it.
void StepStructure::SetScaleOf(std::int32_t representation) {
    auto record = file_.Find(representation);
    const StepValue& context = record ? record->Item(2) : StepValue::Null;
    geometry_.SetScale(units_.Resolve(context));
    if (const std::int32_t missed = units_.Missed(context); missed >= 0) geometry_.NoteMissed(missed);
}

// Gives the transform from source to target coordinates, or none when the operator is of another
// kind or a frame cannot be read. It changes the scale in geometry_ and leaves it changed.
std::optional<Transform3D> StepStructure::Transform(const StepValue& op, std::int32_t source, std::int32_t target) {
    auto record = Follow(file_, op);
    if (!record) return std::nullopt;
    if (record->Type() == "ITEM_DEFINED_TRANSFORMATION") {
        SetScaleOf(source);
        auto from = geometry_.Frame(record->Item(2));
        SetScaleOf(target);
        auto to = geometry_.Frame(record->Item(3));
        if (!from || !to) return std::nullopt;
        // A point is first expressed in the source frame and then carried out through the target
        // frame. With unrotated frames at (1, 0, 0) and (5, 0, 0), the point (1, 0, 0) goes to the
        // origin and on to (5, 0, 0). Each frame was read in the units of its own representation.
        return to->ToTransform() * from->ToTransform().Inverse();
    }
    const StepEntityPart* part = record->Part("CARTESIAN_TRANSFORMATION_OPERATOR");
    if (!part && record->Type() != "CARTESIAN_TRANSFORMATION_OPERATOR_3D") return std::nullopt;
    if (!part) part = &record->Parts.front();
    SetScaleOf(source);
    StepValue axis1, axis2, origin, scale, axis3;
    // In a record of one part, two inherited values stand ahead of the first axis, so the items
    // start at 2 and the third axis follows the scale. In a record of several parts each part
    // holds only its own values, so they start at 0 and the third axis sits in the 3D part.
    if (record->Parts.size() == 1) {
        axis1 = part->Item(2), axis2 = part->Item(3), origin = part->Item(4), scale = part->Item(5);
        axis3 = part->Item(6);
    } else {
        axis1 = part->Item(0), axis2 = part->Item(1), origin = part->Item(2), scale = part->Item(3);
        const StepEntityPart* third = record->Part("CARTESIAN_TRANSFORMATION_OPERATOR_3D");
        axis3 = third ? third->Item(0) : StepValue::Null;
    }
    const brep::Vector3D x = geometry_.Direction(axis1).value_or(brep::Vector3D{1, 0, 0});
    const std::optional<brep::Vector3D> givenY = geometry_.Direction(axis2);
    const brep::Vector3D y = givenY.value_or(brep::Vector3D{0, 1, 0});
    const brep::Vector3D at = geometry_.Point(origin).value_or(brep::Vector3D{});
    // The factor may be written as an integer or a real. Anything else, such as an omitted value,
    // means no scaling.
    const double factor =
        scale.Kind() == StepValueKind::Integer || scale.Kind() == StepValueKind::Real ? scale.Number() : 1.0;
    // Without a third axis, the cross product follows the first two, so a reversed second axis
    // turns Z around.
    const brep::Vector3D z = geometry_.Direction(axis3).value_or(brep::Vector3D::Cross(x, y));
    brep::Frame3D frame(at, z, x);
    // The second axis keeps its own side of the plane, so a mirroring operator stays a mirror.
    if (givenY) {
        // Removes from the given axis its shares along Z and X, leaving the direction it takes
        // along the frame's Y. If that is (0, -1, 0) while the frame has Y at (0, 1, 0), the dot
        // product is -1 and Y is flipped, which makes the frame a mirror.
        const brep::Vector3D second = (*givenY - frame.Z * brep::Vector3D::Dot(*givenY, frame.Z) -
                                       frame.X * brep::Vector3D::Dot(*givenY, frame.X))
                                          .Normalized();
        if (brep::Vector3D::Dot(second, frame.Y) < 0) frame.Y = -frame.Y;
    }
    // The scale acts first, about the operator's own origin, so the placement point itself is not
    // scaled. With factor 2, unrotated axes and origin (10, 0, 0), the point (1, 0, 0) lands on
    // (12, 0, 0).
    return frame.ToTransform() * Transform3D::Scale(factor);
}

// Gives representations the name of their product. The first named definition in shapes_ wins when
// several share a representation.
void StepStructure::BuildLookups() {
    for (const auto& [definition, representations] : shapes_) {
        auto named = productNameIndex_.find(definition);
        if (named == productNameIndex_.end()) continue;
        for (std::int32_t representation : representations)
            representationNames_.try_emplace(representation, productNames_[named->second].second);
    }
}

// The product's name goes before the representation's own, which counts only when it is not blank.
// record may be null.
std::optional<std::string> StepStructure::RepresentationName(std::int32_t number, const StepEntity* record) {
    if (auto it = representationNames_.find(number); it != representationNames_.end()) return it->second;
    if (record)
        if (auto text = TextOf(record->Item(0)); text && !IsBlank(*text)) return std::string(*text);
    return std::nullopt;
}

// Guards the recursion against cycles. Only the current branch is checked, so a representation may
// still be visited again on another branch, as a repeated component must be.
bool StepStructure::OnPath(std::int32_t number) const {
    for (const auto& frame : path_) {
        if (frame.Group ? frame.Group->contains(number) : frame.Number == number) return true;
    }
    return false;
}

// Both flags stay set once raised, so after a stop every further visit ends here without asking
// the clock again.
bool StepStructure::Stopped() {
    if (deadlineStopped_ || limitReached_) return true;
    if (scene::Mesh3DLimits::IsPastDeadline()) {
        deadlineStopped_ = true;
        return true;
    }
    if (visits_ >= maximumVisits_) {
        limitReached_ = true;
        return true;
    }
    return false;
}

// Runs the whole reading in a fixed order: products before relationships, which look up the
// definition pairs, and both tables and names before the walk, which uses them.
std::shared_ptr<brep::BrepModel> StepStructure::Build() {
    model_ = std::make_shared<brep::BrepModel>();
    const auto limits = scene::Mesh3DLimits::Current();
    depthLimit_ = std::min(limits.MaximumSceneDepth, HardDepthLimit);
    // Every placement draws at least one triangle per face, so the triangle limit bounds both the
    // occurrences worth visiting and the placements worth making.
    maximumVisits_ = std::max<std::int64_t>(1, limits.MaximumTriangles);
    // The lower bound of 1 above applies to the cost as well, so a limit of zero still allows one
    // visit and a part of cost 1.
    maximumCost_ = maximumVisits_;

    ReadProducts();
    ReadRelationships();
    BuildLookups();
    // The faces read, ahead on the pool and then by the walk, are the building's progress.
    StepFaceProgress faces(file_);
    topology_.UseProgress(&faces);
    // Takes the pointer to faces out of topology_ on every way out, exceptions included. It is
    // declared after faces and therefore destroyed before it, so topology_ is never left pointing
    // at a dead object.
    struct Detach {
        StepTopology& Topology;
        ~Detach() { Topology.UseProgress(nullptr); }
    } detach{topology_};
    // The walk places no more faces than the triangle limit allows, so reading ahead stops there
    // too: a thumbnail of a huge assembly reads no more than it draws.
    bodies_.Read(file_, topology_.Styles(), ShapeRepresentationTypes(), std::min(topology_.FaceBudget(), maximumCost_),
                 geometry_.PiecesBudget(), &faces);
    if (bodies_.Count() > 0) {
        geometry_.UseBodies(&bodies_);
        topology_.UseBodies(&bodies_);
    }

    std::vector<std::int32_t> roots;
    std::unordered_set<std::int32_t> taken;
    // Children are drawn through their parents, and a representation shared by several definitions
    // becomes a root only once.
    auto take = [&](std::int32_t number) {
        if (!childRepresentations_.contains(number) && taken.insert(number).second) roots.push_back(number);
    };
    for (const auto& [definition, representations] : shapes_) {
        if (components_.contains(definition)) continue;
        for (std::int32_t representation : representations) take(representation);
    }
    // Without a usable product structure, every shape representation that is not a child becomes a
    // root.
    if (roots.empty()) {
        const auto numbers = file_.Numbers();
        for (std::string_view type : ShapeRepresentationTypes())
            for (auto ordinal : file_.OrdinalsOfType(type)) take(numbers[static_cast<std::size_t>(ordinal)]);
    }
    for (std::int32_t root : roots) Traverse(root, Transform3D::Identity(), std::nullopt, 0);
    // After an early stop, shapes not yet reached would look like shapes drawn nowhere, so nothing
    // is told then.
    if (!deadlineStopped_ && !limitReached_) TellUndrawn();
    if (!roots.empty()) {
        auto record = file_.Find(roots.front());
        model_->Unit = units_.Resolve(record ? record->Item(2) : StepValue::Null).Unit;
    }
    return model_;
}

// Reports what can be judged only once it is known which shapes were placed and drawn. Four lists
// are gone through: missing shapes, shapes without a product, broken links and usages without a
// relationship.
void StepStructure::TellUndrawn() {
    std::unordered_set<std::int32_t> told;
    auto tell = [&](const std::optional<std::string>& name, const Dangling& dangling,
                    std::int64_t brep::MissingRecordsPart::*what) {
        // Each missing record is told at most once here, so the order of the loops decides under
        // which part and count it appears.
        if (!told.insert(dangling.Missing).second) return;
        Lost(name, dangling.Holder, {&dangling.Missing, 1}, what);
    };
    auto nameOf = [&](std::int32_t representation) {
        return RepresentationName(representation, file_.Find(representation).get());
    };
    // A product that no assembly uses, whose shape is missing and none of whose other shapes was
    // placed, is drawn nowhere; a component's shape is placed by the relationships that name it.
    for (const Dangling& shape : missingShapes_) {
        if (components_.contains(shape.Target)) continue;
        // A missing representation can be in placed_ as well, because Traverse enters each group
        // member before looking up its record. Lacks is therefore asked too, and only a shape that
        // exists counts as placed.
        bool placed = false;
        for (std::int32_t representation : shapes_[shapeIndex_.at(shape.Target)].second)
            placed = placed || (representation != shape.Missing && placed_.contains(representation) &&
                                !file_.Lacks(representation));
        if (placed) continue;
        std::optional<std::string> name;
        if (auto named = productNameIndex_.find(shape.Target); named != productNameIndex_.end())
            name = productNames_[named->second].second;
        tell(name, shape, &brep::MissingRecordsPart::Parts);
    }
    // A shape without its product that the walk did not reach is drawn nowhere; a shape linked to
    // a representation that is missing lacks what that held, all of it when it drew nothing itself.
    for (const Dangling& shape : unlinkedShapes_)
        if (!placed_.contains(shape.Target)) tell(nameOf(shape.Target), shape, &brep::MissingRecordsPart::Parts);
    for (const Dangling& link : brokenLinks_) {
        // Children count as drawing too. If the present side drew something, the lost record is
        // only listed; if not, the whole part counts as lost.
        const bool drew = drawn_.contains(link.Target) || children_.contains(link.Target);
        tell(nameOf(link.Target), link, drew ? nullptr : &brep::MissingRecordsPart::Parts);
    }
    // A usage whose relationship is missing is placed nowhere, unless a relationship that no usage
    // names places its product.
    for (const Dangling& usage : unplacedUsages_) {
        std::optional<std::string> name;
        auto shape = file_.Find(usage.Target);
        auto occurrence = shape ? Follow(file_, shape->Item(2)) : nullptr;
        // Item 4 of the usage is the component's definition, which gives both the name to report
        // and the shapes to look for among the unnamed children.
        const StepValue& related = occurrence ? occurrence->Item(4) : StepValue::Null;
        bool placed = false;
        if (related.Kind() == StepValueKind::Reference) {
            if (auto named = productNameIndex_.find(related.Reference()); named != productNameIndex_.end())
                name = productNames_[named->second].second;
            if (auto it = shapeIndex_.find(related.Reference()); it != shapeIndex_.end())
                for (std::int32_t representation : shapes_[it->second].second)
                    placed = placed || unnamedChildren_.contains(representation);
        }
        if (!placed) tell(name, usage, &brep::MissingRecordsPart::Components);
    }
}

// Visits one representation at a given placement, together with everything linked to it. Children
// and mapped items are walked before the group's own part is placed, so their placements come
// earlier in the model.
void StepStructure::Traverse(std::int32_t representation, const Transform3D& world, std::optional<std::string> name,
                             std::int32_t depth) {
    if (depth > depthLimit_) return;
    // This comes before the visit is counted, so a cycle neither uses up the limit nor counts as
    // something left out.
    if (OnPath(representation)) return;
    if (Stopped()) {
        ++leftOut_;
        return;
    }
    ++visits_;

    // Linked representations (a shape representation and the B-rep model it links) make one part.
    std::vector<std::int32_t> group{representation};
    std::unordered_set<std::int32_t> members;
    path_.push_back({representation, nullptr});
    for (std::size_t i = 0; i < group.size(); ++i) {
        auto it = links_.find(group[i]);
        if (it == links_.end()) continue;
        // The set is filled only when there are links. The starting representation has to be in
        // it, because groupFrame may stand for the whole group by this set alone.
        if (members.empty()) members.insert(representation);
        for (std::int32_t linked : it->second) {
            // A linked representation that is also a child has a placement of its own and would be
            // drawn a second time, unmoved, if it joined the group.
            if (OnPath(linked) || childRepresentations_.contains(linked) || members.contains(linked)) continue;
            members.insert(linked);
            group.push_back(linked);
        }
    }
    // Children see the whole group on their path; a group of one is a plain number.
    const PathFrame groupFrame = group.size() > 1 ? PathFrame{0, &members} : PathFrame{representation, nullptr};

    ItemList items;
    for (std::int32_t member : group) {
        placed_.try_emplace(member, world);
        auto record = file_.Find(member);
        if (!record) continue;
        // The first usable name stays for the rest of the group, so a name passed in by a mapping
        // wins over those of the representations.
        if (!name || IsBlank(*name)) name = RepresentationName(member, record.get());
        for (const StepValue& element : record->Item(1).List()) {
            auto item = Follow(file_, element);
            if (!item) {
                // An item of the shape that is not in the file: what it was is not known.
                if (file_.Lacks(element)) {
                    const std::int32_t missing = element.Reference();
                    Lost(name, member, {&missing, 1}, &brep::MissingRecordsPart::Solids);
                }
                continue;
            }
            if (topology_.IsBody(*item) || topology_.IsMesh(*item)) {
                // The same item at the same placement is drawn once, even when several routes lead
                // to it; at another placement it counts as new. The member is stored along because
                // its units apply to the item.
                if (placedItems_.insert(PlacedItem{item->Id, world}).second) items.emplace_back(item->Id, member);
            } else if (item->Type() == "MAPPED_ITEM") {
                Mapped(*item, member, world, depth);
            }
        }
        auto children = children_.find(member);
        if (children == children_.end()) continue;
        path_.push_back(groupFrame);
        // The relationship tables are complete before the walk, so this list stays put under it.
        for (const Child& child : children->second)
            Traverse(child.Representation, world * child.Transform, child.Name, depth + 1);
        path_.pop_back();
    }
    path_.pop_back();

    if (items.empty()) return;
    auto part = Part(items, name);
    if (part->IsEmpty()) return;
    // The cost is a lower bound in triangles: one per face of a body plus the triangles of each
    // mesh, with three indices each. Six faces and a mesh of 36 indices cost 6 + 12 = 18. Keying
    // by address works because partCache_ keeps the parts alive.
    auto cost = partCost_.find(part.get());
    if (cost == partCost_.end()) {
        std::int64_t triangles = 0;
        for (const auto& body : part->Bodies) triangles += static_cast<std::int64_t>(body->Faces.size());
        for (const auto& mesh : part->Meshes) triangles += static_cast<std::int64_t>(mesh->Triangles.size() / 3);
        cost = partCost_.emplace(part.get(), std::max<std::int64_t>(1, triangles)).first;
    }
    // A part is placed whole or not at all, and every placement pays again although the geometry
    // is shared. With a limit of 100 and 90 used, a part of 18 is left out and the flag ends
    // further visits.
    if (cost_ + cost->second > maximumCost_) {
        limitReached_ = true;
        ++leftOut_;
        return;
    }
    cost_ += cost->second;
    model_->Placements.push_back(brep::BrepPlacement{part, name, world});
    // Only the check of broken links reads drawn_, so it is filled only when there are some.
    if (!brokenLinks_.empty()) drawn_.insert(group.begin(), group.end());
}

// Places the representation behind a mapped item so that the mapping's origin falls on the item's
// target, then continues the walk there. containing is the representation that holds the item.
void StepStructure::Mapped(const StepEntity& item, std::int32_t containing, const Transform3D& world,
                           std::int32_t depth) {
    std::optional<std::string> name;
    if (auto text = TextOf(item.Item(0)); text && !IsBlank(*text)) name = std::string(*text);
    // A mapping that leads nowhere leaves its component unplaced, named as far as the file tells.
    const StepValue* mapped = nullptr;
    auto lost = [&](std::span<const std::int32_t> numbers, std::int64_t brep::MissingRecordsPart::*what) {
        std::optional<std::string> component = name;
        // The name falls back from the item to the mapped representation and then to the
        // containing one. mapped is still null when the map itself is missing.
        if (!component && mapped && !file_.Lacks(*mapped))
            component = RepresentationName(mapped->Reference(), file_.Find(mapped->Reference()).get());
        if (!component) component = RepresentationName(containing, file_.Find(containing).get());
        Lost(component, item.Id, numbers, what);
    };
    auto map = Follow(file_, item.Item(1));
    if (!map) {
        if (file_.Lacks(item.Item(1))) {
            const std::int32_t missing = item.Item(1).Reference();
            lost({&missing, 1}, &brep::MissingRecordsPart::Components);
        }
        return;
    }
    mapped = &map->Item(1);
    if (mapped->Kind() != StepValueKind::Reference) return;
    if (file_.Lacks(*mapped)) {
        const std::int32_t missing = mapped->Reference();
        lost({&missing, 1}, &brep::MissingRecordsPart::Components);
        return;
    }
    const std::size_t before = geometry_.MissedCount();
    // The origin belongs to the mapped representation and the target to the containing one, and
    // their units may differ, so the scale is set before each is read.
    SetScaleOf(mapped->Reference());
    auto origin = geometry_.Frame(map->Item(0));
    SetScaleOf(containing);
    std::optional<Transform3D> target;
    if (auto frame = geometry_.Frame(item.Item(2))) {
        target = frame->ToTransform();
    } else if (!file_.Lacks(item.Item(2))) {
        // A transformation operator as target: mirrors and scales placed by mapping.
        target = Transform(item.Item(2), containing, containing);
    }
    if (!origin || !target) {
        if (geometry_.MissedCount() > before)
            lost(geometry_.MissedSince(before), &brep::MissingRecordsPart::Components);
        return;
    }
    // Placed by an axis, a point or a unit the file does not hold, it may be off.
    if (geometry_.MissedCount() > before)
        lost(geometry_.MissedSince(before), &brep::MissingRecordsPart::PlacedComponents);
    // The origin frame is undone before the target frame is applied, as in Transform. With
    // unrotated frames, an origin at (1, 0, 0) and a target at (4, 0, 0) move the shape by (3, 0,
    // 0).
    const Transform3D mapping = *target * origin->ToTransform().Inverse();
    Traverse(mapped->Reference(), world * mapping, std::move(name), depth + 1);
}

// Builds the bodies and meshes of a group, or returns those built before. The key is the sorted
// list of item numbers, so the order in which items were met does not matter and repeated
// components share one part. A shared part keeps the name it was first built with, while each
// placement carries its own.
brep::BrepPartPtr StepStructure::Part(const ItemList& items, const std::optional<std::string>& name) {
    std::vector<std::int32_t> numbers;
    numbers.reserve(items.size());
    for (const auto& entry : items) numbers.push_back(entry.first);
    std::sort(numbers.begin(), numbers.end());
    if (auto it = partCache_.find(numbers); it != partCache_.end()) return it->second;

    auto part = std::make_shared<brep::BrepPart>();
    part->Name = name;
    for (const auto& [number, representation] : items) {
        if (scene::Mesh3DLimits::IsPastDeadline()) {
            deadlineStopped_ = true;
            break;
        }
        const std::size_t before = geometry_.MissedCount();
        // Items of one group can come from representations with different units, so the scale is
        // set anew for each item, before its geometry is read.
        SetScaleOf(representation);
        auto record = file_.Find(number);
        if (!record) continue;
        // Named by the solid when it has a name, else by its part.
        auto owner = [&]() -> std::optional<std::string> {
            auto solid = TextOf(record->Item(0));
            return solid && !IsBlank(*solid) ? std::string(*solid) : name;
        };
        // In units the file does not hold, the item is drawn in the default ones.
        if (geometry_.MissedCount() > before)
            Lost(owner(), number, geometry_.MissedSince(before), &brep::MissingRecordsPart::SizedSolids);
        if (topology_.IsBody(*record)) {
            brep::BrepBodyPtr body;
            // A body read ahead is taken if there is one to be had for this number and scale;
            // otherwise it is built here.
            if (!bodies_.Take(number, geometry_.Scale(), geometry_, topology_, body)) body = topology_.Body(*record);
            if (body) part->Bodies.push_back(std::move(body));
        } else {
            for (auto& mesh : topology_.Meshes(*record))
                if (mesh) part->Meshes.push_back(std::move(mesh));
        }
        // Asked inside the loop, before the next item is built, so that the missing records go to
        // the owner of this item. They are added directly, without the check for repeats in Lost;
        // partCache_ keeps a repeated part from being counted again.
        if (const StepMissing& lost = topology_.LastMissing(); lost.Any()) {
            StepMissing& entry = MissingOf(owner());
            entry.Records.insert(entry.Records.end(), lost.Records.begin(), lost.Records.end());
            entry.Lost += lost.Lost;
        }
    }
    partCache_.emplace(std::move(numbers), part);
    return part;
}

}  // namespace tessaly::step
