#pragma once
// A small STEP assembly written record by record: an assembly ASM that places the 10 mm cube
// PART_A twice and the cube PART_B once, so that tests can break one reference or one flag of it.
// A tessellated cube PART_C beside the assembly, and a further placement of PART_B by a mapped
// item, are added on request.
#include <array>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tessaly::testing {

class StepCubeAssembly {
public:
    // The instance numbers of one cube's records.
    struct Cube {
        std::int32_t Representation = 0, Item = 0, Solid = 0, Shell = 0, Axis = 0;
        std::int32_t ShapeDefinition = 0, ProductShape = 0;  // linking the product to its shape
        std::array<std::int32_t, 6> Faces{}, Bounds{}, Loops{}, Planes{};
        std::array<std::int32_t, 12> Edges{}, Lines{};
        std::array<std::int32_t, 8> Vertices{}, Points{};
        std::array<std::array<std::int32_t, 4>, 6> OrientedEdges{};  // of each face's loop
    };
    // The instance numbers of one placement of a part in the assembly.
    struct Component {
        std::int32_t Relationship = 0, Transformation = 0, Axis = 0;
        std::int32_t Usage = 0, Shape = 0, Context = 0;  // the usage and the shape of it that name the relationship
    };
    // A triangulated cube as a tessellated shell of six faces over one coordinates list.
    struct TessellatedCube {
        std::int32_t Representation = 0, Shell = 0, Coordinates = 0, ShapeDefinition = 0, ProductShape = 0;
        std::int32_t Shape = 0, Link = 0;  // the product's shape linked to Representation, when asked for
        std::array<std::int32_t, 6> Faces{};
    };
    // A placement by a mapped item: the item, its map, the map's origin and the item's target.
    struct Mapping {
        std::int32_t Item = 0, Map = 0, Origin = 0, Target = 0;
    };

    StepCubeAssembly() {
        Add("APPLICATION_CONTEXT('automotive design')");
        context_ = Add("PRODUCT_CONTEXT('',#1,'mechanical')");
        definitionContext_ = Add("PRODUCT_DEFINITION_CONTEXT('part definition',#1,'design')");
        const auto unit = Add("(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.MILLI.,.METRE.))");
        units_ = Add("(GEOMETRIC_REPRESENTATION_CONTEXT(3)GLOBAL_UNIT_ASSIGNED_CONTEXT((" + Ref(unit) +
                     "))REPRESENTATION_CONTEXT('',''))");
        Units = units_;
        A = WriteCube("PART_A");
        B = WriteCube("PART_B");
        const auto assemblyDefinition = Product("ASM");
        std::array<std::int32_t, 3> axes{};
        for (int i = 0; i < 3; ++i)
            axes[static_cast<std::size_t>(i)] = Axis(20.0 * (i + 1), 0, 0, {0, 0, 1}, {1, 0, 0});
        Assembly = Add("SHAPE_REPRESENTATION('ASM',(" + Ref(axes[0]) + "," + Ref(axes[1]) + "," + Ref(axes[2]) + ")," +
                       Ref(units_) + ")");
        Add("SHAPE_DEFINITION_REPRESENTATION(" + Ref(assemblyDefinition + 1) + "," + Ref(Assembly) + ")");
        const std::pair<const Cube*, std::int32_t> placed[3] = {
            {&A, definitionA_}, {&A, definitionA_}, {&B, definitionB_}};
        for (std::size_t i = 0; i < 3; ++i) {
            const Cube& cube = *placed[i].first;
            Component c;
            c.Axis = axes[i];
            const auto usage = Add("NEXT_ASSEMBLY_USAGE_OCCURRENCE('" + std::to_string(i + 1) + "','','',#" +
                                   std::to_string(assemblyDefinition) + "," + Ref(placed[i].second) + ",$)");
            const auto shape = Add("PRODUCT_DEFINITION_SHAPE('','',#" + std::to_string(usage) + ")");
            c.Usage = usage;
            c.Shape = shape;
            c.Transformation = Add("ITEM_DEFINED_TRANSFORMATION('','',#" + std::to_string(cube.Axis) + ",#" +
                                   std::to_string(axes[i]) + ")");
            c.Relationship = Add("(REPRESENTATION_RELATIONSHIP('',''," + Ref(cube.Representation) + "," +
                                 Ref(Assembly) + ")REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(" +
                                 Ref(c.Transformation) + ")SHAPE_REPRESENTATION_RELATIONSHIP())");
            c.Context = Add("CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(" + Ref(c.Relationship) + "," + Ref(shape) + ")");
            Components[i] = c;
        }
    }

    // The file, with every change made so far.
    std::string Text() const {
        std::string text =
            "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
            "FILE_NAME('cubes.stp','2024-01-01T00:00:00',(''),(''),'','','');\n"
            "FILE_SCHEMA(('AUTOMOTIVE_DESIGN { 1 0 10303 214 1 1 1 1 }'));\nENDSEC;\nDATA;\n";
        for (const auto& [number, body] : records_) text += "#" + std::to_string(number) + "=" + body + ";\n";
        return text + "ENDSEC;\nEND-ISO-10303-21;\n";
    }

    // Adds the product PART_C, used by no assembly, whose shape is a triangulated cube at (0, 20, 0),
    // or a shape representation linked to that cube.
    TessellatedCube AddTessellatedCube(bool linked = false) {
        TessellatedCube cube;
        const auto definition = Product("PART_C");
        cube.ProductShape = definition + 1;
        std::string points;
        for (int i = 0; i < 8; ++i)
            points += (i ? "," : "") + Triple((i & 1) * 10.0, 20 + ((i >> 1) & 1) * 10.0, ((i >> 2) & 1) * 10.0);
        cube.Coordinates = Add("COORDINATES_LIST('',8,(" + points + "))");
        std::string faces;
        for (std::size_t i = 0; i < 6; ++i) {
            const auto& f = CubeFaces[i];
            auto corner = [&](int k) { return std::to_string(f[k] + 1); };
            cube.Faces[i] =
                Add("TRIANGULATED_FACE(''," + Ref(cube.Coordinates) + ",8,(),$,(),((" + corner(0) + "," + corner(1) +
                    "," + corner(2) + "),(" + corner(0) + "," + corner(2) + "," + corner(3) + ")))");
            faces += (i ? "," : "") + Ref(cube.Faces[i]);
        }
        cube.Shell = Add("TESSELLATED_SHELL('',(" + faces + "),$)");
        cube.Representation =
            Add("TESSELLATED_SHAPE_REPRESENTATION('PART_C',(" + Ref(cube.Shell) + ")," + Ref(units_) + ")");
        std::int32_t shape = cube.Representation;
        if (linked) {
            shape = cube.Shape = Add("SHAPE_REPRESENTATION('PART_C',(" + Ref(Axis(0, 0, 0, {0, 0, 1}, {1, 0, 0})) +
                                     ")," + Ref(units_) + ")");
            cube.Link = Add("SHAPE_REPRESENTATION_RELATIONSHIP('',''," + Ref(cube.Shape) + "," +
                            Ref(cube.Representation) + ")");
        }
        cube.ShapeDefinition =
            Add("SHAPE_DEFINITION_REPRESENTATION(" + Ref(cube.ProductShape) + "," + Ref(shape) + ")");
        return cube;
    }

    // Places PART_B once more in the assembly, at (80, 0, 0), by a mapped item.
    Mapping MapPartB() {
        Mapping m;
        m.Origin = Axis(0, 0, 0, {0, 0, 1}, {1, 0, 0});
        m.Map = Add("REPRESENTATION_MAP(" + Ref(m.Origin) + "," + Ref(B.Representation) + ")");
        m.Target = Axis(80, 0, 0, {0, 0, 1}, {1, 0, 0});
        m.Item = Add("MAPPED_ITEM(''," + Ref(m.Map) + "," + Ref(m.Target) + ")");
        std::string& assembly = records_.at(Assembly);
        assembly.insert(assembly.find("),"), "," + Ref(m.Item));
        return m;
    }

    // The records that record `number` refers to, in the order written.
    std::vector<std::int32_t> References(std::int32_t number) const {
        std::vector<std::int32_t> numbers;
        const std::string& body = records_.at(number);
        for (auto at = body.find('#'); at != std::string::npos; at = body.find('#', at + 1))
            numbers.push_back(std::stoi(body.substr(at + 1)));
        return numbers;
    }
    // Takes record `number` out of the file.
    void Remove(std::int32_t number) { records_.erase(number); }

    // In record `number`, the reference to `target` leads to a record the file does not hold.
    void Break(std::int32_t number, std::int32_t target) { Replace(number, Ref(target), "#888888"); }
    // Replaces the first `from` in record `number` by `to`.
    void Replace(std::int32_t number, const std::string& from, const std::string& to) {
        std::string& body = records_.at(number);
        const auto at = FindReference(body, from);
        if (at == std::string::npos) throw std::logic_error("no " + from + " in #" + std::to_string(number));
        body.replace(at, from.size(), to);
    }
    const std::string& Record(std::int32_t number) const { return records_.at(number); }
    // Adds a record and returns its number.
    std::int32_t Add(std::string body) {
        records_.emplace(next_, std::move(body));
        return next_++;
    }
    static std::string Ref(std::int32_t number) { return "#" + std::to_string(number); }

    Cube A, B;
    std::int32_t Assembly = 0;
    std::int32_t Units = 0;  // the representation context every shape uses
    std::array<Component, 3> Components{};

private:
    // `from` where it stands as a whole reference (not the start of a longer number).
    static std::size_t FindReference(const std::string& body, const std::string& from) {
        for (auto at = body.find(from); at != std::string::npos; at = body.find(from, at + 1)) {
            const auto end = at + from.size();
            if (from[0] != '#' || end >= body.size() || body[end] < '0' || body[end] > '9') return at;
        }
        return std::string::npos;
    }

    // PRODUCT .. PRODUCT_DEFINITION; returns the product definition.
    std::int32_t Product(const std::string& name) {
        const auto product = Add("PRODUCT('" + name + "','" + name + "',''," + "(" + Ref(context_) + "))");
        const auto formation = Add("PRODUCT_DEFINITION_FORMATION('',''," + Ref(product) + ")");
        const auto definition =
            Add("PRODUCT_DEFINITION('design',''," + Ref(formation) + "," + Ref(definitionContext_) + ")");
        Add("PRODUCT_DEFINITION_SHAPE('',''," + Ref(definition) + ")");
        return definition;
    }

    std::string Real(double value) const {
        std::string text = std::to_string(value);
        return text;
    }
    std::string Triple(double x, double y, double z) const {
        return "(" + Real(x) + "," + Real(y) + "," + Real(z) + ")";
    }
    std::int32_t Axis(double x, double y, double z, std::array<double, 3> normal, std::array<double, 3> reference) {
        const auto origin = Add("CARTESIAN_POINT(''," + Triple(x, y, z) + ")");
        const auto axis = Add("DIRECTION(''," + Triple(normal[0], normal[1], normal[2]) + ")");
        const auto ref = Add("DIRECTION(''," + Triple(reference[0], reference[1], reference[2]) + ")");
        return Add("AXIS2_PLACEMENT_3D(''," + Ref(origin) + "," + Ref(axis) + "," + Ref(ref) + ")");
    }

    // Corners of each face of a cube counterclockwise seen from outside; corner i is at
    // (i & 1, (i >> 1) & 1, (i >> 2) & 1) times the size.
    static constexpr int CubeFaces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                            {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};

    Cube WriteCube(const std::string& name) {
        Cube cube;
        const auto definition = Product(name);
        cube.ProductShape = definition + 1;
        (name == "PART_A" ? definitionA_ : definitionB_) = definition;
        const double size = 10;
        std::array<std::array<double, 3>, 8> at{};
        for (int i = 0; i < 8; ++i) {
            at[static_cast<std::size_t>(i)] = {(i & 1) * size, ((i >> 1) & 1) * size, ((i >> 2) & 1) * size};
            cube.Points[static_cast<std::size_t>(i)] =
                Add("CARTESIAN_POINT(''," + Triple(at[i][0], at[i][1], at[i][2]) + ")");
            cube.Vertices[static_cast<std::size_t>(i)] = Add("VERTEX_POINT(''," + Ref(cube.Points[i]) + ")");
        }
        const auto& faces = CubeFaces;
        std::map<std::pair<int, int>, std::size_t> edgeOf;
        for (const auto& f : faces)
            for (int k = 0; k < 4; ++k) {
                const auto key = std::minmax(f[k], f[(k + 1) % 4]);
                if (edgeOf.count(key)) continue;
                const std::size_t e = edgeOf.size();
                edgeOf[key] = e;
                const auto& p = at[static_cast<std::size_t>(key.first)];
                const auto& q = at[static_cast<std::size_t>(key.second)];
                const auto direction = Add(
                    "DIRECTION(''," + Triple((q[0] - p[0]) / size, (q[1] - p[1]) / size, (q[2] - p[2]) / size) + ")");
                const auto vector = Add("VECTOR(''," + Ref(direction) + "," + Real(size) + ")");
                cube.Lines[e] =
                    Add("LINE(''," + Ref(cube.Points[static_cast<std::size_t>(key.first)]) + "," + Ref(vector) + ")");
                cube.Edges[e] =
                    Add("EDGE_CURVE(''," + Ref(cube.Vertices[static_cast<std::size_t>(key.first)]) + "," +
                        Ref(cube.Vertices[static_cast<std::size_t>(key.second)]) + "," + Ref(cube.Lines[e]) + ",.T.)");
            }
        for (std::size_t i = 0; i < 6; ++i) {
            const auto& f = faces[i];
            const auto& a = at[static_cast<std::size_t>(f[0])];
            const auto& b = at[static_cast<std::size_t>(f[1])];
            const auto& c = at[static_cast<std::size_t>(f[2])];
            const std::array<double, 3> u{b[0] - a[0], b[1] - a[1], b[2] - a[2]},
                v{c[0] - b[0], c[1] - b[1], c[2] - b[2]};
            const std::array<double, 3> n{(u[1] * v[2] - u[2] * v[1]) / (size * size),
                                          (u[2] * v[0] - u[0] * v[2]) / (size * size),
                                          (u[0] * v[1] - u[1] * v[0]) / (size * size)};
            cube.Planes[i] =
                Add("PLANE(''," + Ref(Axis(a[0], a[1], a[2], n, {u[0] / size, u[1] / size, u[2] / size})) + ")");
            std::string edges;
            for (int k = 0; k < 4; ++k) {
                const int from = f[k], to = f[(k + 1) % 4];
                const auto key = std::minmax(from, to);
                const auto oriented = Add("ORIENTED_EDGE('',*,*," + Ref(cube.Edges[edgeOf[key]]) + "," +
                                          (from == key.first ? ".T." : ".F.") + ")");
                cube.OrientedEdges[i][static_cast<std::size_t>(k)] = oriented;
                edges += (k ? "," : "") + Ref(oriented);
            }
            cube.Loops[i] = Add("EDGE_LOOP('',(" + edges + "))");
            cube.Bounds[i] = Add("FACE_OUTER_BOUND(''," + Ref(cube.Loops[i]) + ",.T.)");
            cube.Faces[i] = Add("ADVANCED_FACE('',(" + Ref(cube.Bounds[i]) + ")," + Ref(cube.Planes[i]) + ",.T.)");
        }
        std::string list;
        for (std::size_t i = 0; i < 6; ++i) list += (i ? "," : "") + Ref(cube.Faces[i]);
        cube.Shell = Add("CLOSED_SHELL('',(" + list + "))");
        cube.Solid = Add("MANIFOLD_SOLID_BREP(''," + Ref(cube.Shell) + ")");
        cube.Axis = Axis(0, 0, 0, {0, 0, 1}, {1, 0, 0});
        cube.Representation = Add("ADVANCED_BREP_SHAPE_REPRESENTATION('" + name + "',(" + Ref(cube.Solid) + "," +
                                  Ref(cube.Axis) + ")," + Ref(units_) + ")");
        cube.ShapeDefinition =
            Add("SHAPE_DEFINITION_REPRESENTATION(" + Ref(definition + 1) + "," + Ref(cube.Representation) + ")");
        cube.Item = cube.Solid;
        return cube;
    }

    std::map<std::int32_t, std::string> records_;
    std::int32_t next_ = 1;
    std::int32_t context_ = 0, definitionContext_ = 0, units_ = 0;
    std::int32_t definitionA_ = 0, definitionB_ = 0;
};

}  // namespace tessaly::testing
