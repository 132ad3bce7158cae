/*
 * Builds the text of a synthetic STEP assembly in memory and returns it as one string. The writer
 * numbers each record as it appends it and hands the number back, so later records refer to
 * earlier ones by that number. The shared units and contexts come first, then each part's solids,
 * colour and product, and last the placements that hang the parts under one root product. How much
 * text a part has produced so far decides how many solids it gets. No clock or random source is
 * involved, so the content follows from the options alone.
 */
#include "testsupport/step/StepAssemblyWriter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

namespace tessaly::bench {

namespace {

struct P {
    double X, Y, Z;
};

class Writer {
public:
    // The extra 64 KiB leaves room for what comes on top of the solids, such as styles, products
    // and placements. It only saves reallocations; the text may still grow past it.
    explicit Writer(std::size_t reserve) { text_.reserve(reserve + (1u << 16)); }

    // Appends one record and returns its number. In nested calls the inner records are complete
    // before the outer one starts, because arguments are evaluated before the body runs; that
    // keeps records from being mixed. The format is argument 2 for the attribute because the
    // hidden object pointer is argument 1.
    __attribute__((format(printf, 2, 3))) int Add(const char* format, ...) {
        char line[1024];
        va_list args, again;
        va_start(args, format);
        // The first formatting pass uses up its argument list, so the copy for a possible second
        // pass has to be taken before it.
        va_copy(again, args);
        const int length = std::vsnprintf(line, sizeof line, format, args);
        va_end(args);
        text_ += '#';
        text_ += std::to_string(++n_);
        text_ += '=';
        // vsnprintf returns the full length without the terminator, even when it cut the text
        // short. A record of 1023 characters still fits the buffer; one of 1024 does not.
        if (length >= static_cast<int>(sizeof line)) {
            // A long record (the item list of a part with many solids) is formatted again whole.
            std::string whole(static_cast<std::size_t>(length) + 1, '\0');
            std::vsnprintf(whole.data(), whole.size(), format, again);
            // Drops the terminating zero, which needed a place in the string while formatting but
            // must not reach the file.
            whole.pop_back();
            text_ += whole;
        } else if (length > 0) {
            text_.append(line, static_cast<std::size_t>(length));
        }
        va_end(again);
        text_ += ";\n";
        return n_;
    }
    void Raw(const std::string& text) { text_ += text; }
    std::size_t Size() const { return text_.size(); }
    // Moves the text out, so this has to be the last call on a writer.
    std::string Take() { return std::move(text_); }

    int Point(P p) { return Add("CARTESIAN_POINT('',(%.6g,%.6g,%.6g))", p.X, p.Y, p.Z); }
    int Direction(P d) { return Add("DIRECTION('',(%.6g,%.6g,%.6g))", d.X, d.Y, d.Z); }
    // The order in which the three arguments are evaluated is up to the compiler, so their numbers
    // may differ between builds; the references are right either way.
    int Axis(P at, P z, P x) {
        return Add("AXIS2_PLACEMENT_3D('',#%d,#%d,#%d)", Point(at), Direction(z), Direction(x));
    }
    int Vertex(P p) { return Add("VERTEX_POINT('',#%d)", Point(p)); }
    // The vertices v0 and v1 must lie at a and b, as the line is computed from the points alone.
    // The points must differ, since the direction is divided by their distance.
    int LineEdge(int v0, int v1, P a, P b) {
        const P d{b.X - a.X, b.Y - a.Y, b.Z - a.Z};
        const double length = std::sqrt(d.X * d.X + d.Y * d.Y + d.Z * d.Z);
        const int vector = Add("VECTOR('',#%d,%.6g)", Direction({d.X / length, d.Y / length, d.Z / length}), length);
        const int line = Add("LINE('',#%d,#%d)", Point(a), vector);
        return Add("EDGE_CURVE('',#%d,#%d,#%d,.T.)", v0, v1, line);
    }
    // The edges must follow each other end to end around the face. The flag is true when the loop
    // walks an edge from its first vertex to its second, false when it walks it backwards.
    int Face(const std::vector<std::pair<int, bool>>& edges, int surface, bool sense = true) {
        std::string list;
        for (const auto& [edge, forward] : edges) {
            const int oriented = Add("ORIENTED_EDGE('',*,*,#%d,%s)", edge, forward ? ".T." : ".F.");
            list += (list.empty() ? "#" : ",#") + std::to_string(oriented);
        }
        const int loop = Add("EDGE_LOOP('',(%s))", list.c_str());
        const int bound = Add("FACE_OUTER_BOUND('',#%d,.T.)", loop);
        return Add("ADVANCED_FACE('',(#%d),#%d,%s)", bound, surface, sense ? ".T." : ".F.");
    }
    int Solid(const std::vector<int>& faces) {
        std::string list;
        for (int face : faces) list += (list.empty() ? "#" : ",#") + std::to_string(face);
        const int shell = Add("CLOSED_SHELL('',(%s))", list.c_str());
        return Add("MANIFOLD_SOLID_BREP('',#%d)", shell);
    }

    // A box from a corner with the given sides; with a bump the top face is a bicubic B-spline
    // whose boundary lies on the box's top edges and whose middle rises by the bump.
    int Box(P o, P s, double bump) {
        auto corner = [&](int i, int j, int k) { return P{o.X + i * s.X, o.Y + j * s.Y, o.Z + k * s.Z}; };
        std::array<int, 8> vertices{};
        // The bits of a corner number choose the low or high side: bit 0 for x, bit 1 for y, bit 2
        // for z. Corner 5 (binary 101) is high in x, low in y and high in z.
        for (int c = 0; c < 8; ++c) vertices[c] = Vertex(corner(c & 1, (c >> 1) & 1, (c >> 2) & 1));
        std::map<std::pair<int, int>, int> edges;
        // Gives neighbouring faces the same edge record, which is what joins them into a closed
        // shell: 24 requests make 12 edges. The key holds the smaller corner first and the edge
        // runs that way. The bottom face asks for 0 to 2 and gets it forward; the low-x face asks
        // for 2 to 0 and gets the same edge reversed.
        auto edge = [&](int a, int b) -> std::pair<int, bool> {
            const auto key = std::minmax(a, b);
            auto it = edges.find(key);
            if (it == edges.end()) {
                auto ca = corner(key.first & 1, (key.first >> 1) & 1, (key.first >> 2) & 1);
                auto cb = corner(key.second & 1, (key.second >> 1) & 1, (key.second >> 2) & 1);
                it = edges.emplace(key, LineEdge(vertices[key.first], vertices[key.second], ca, cb)).first;
            }
            return {it->second, a == key.first};
        };
        auto id = [](int i, int j, int k) { return i | (j << 1) | (k << 2); };
        // Outward quads, counter-clockwise seen from outside.
        const std::array<std::array<int, 4>, 6> quads{{
            {id(0, 0, 0), id(0, 1, 0), id(1, 1, 0), id(1, 0, 0)},
            {id(0, 0, 1), id(1, 0, 1), id(1, 1, 1), id(0, 1, 1)},
            {id(0, 0, 0), id(1, 0, 0), id(1, 0, 1), id(0, 0, 1)},
            {id(0, 1, 0), id(0, 1, 1), id(1, 1, 1), id(1, 1, 0)},
            {id(0, 0, 0), id(0, 0, 1), id(0, 1, 1), id(0, 1, 0)},
            {id(1, 0, 0), id(1, 1, 0), id(1, 1, 1), id(1, 0, 1)},
        }};
        // In the same order as the quads. Index 1 is the top in both, and the bump test below
        // relies on that.
        const std::array<P, 6> normals{{{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}}};
        std::vector<int> faces;
        for (std::size_t f = 0; f < 6; ++f) {
            const auto& q = quads[f];
            std::vector<std::pair<int, bool>> loop;
            for (int i = 0; i < 4; ++i) loop.push_back(edge(q[i], q[(i + 1) % 4]));
            int surface = 0;
            // The first edge of the loop lies in the face, so its direction is at right angles to
            // the normal and can serve as the plane's x axis.
            const P first = corner(q[0] & 1, (q[0] >> 1) & 1, (q[0] >> 2) & 1);
            const P second = corner(q[1] & 1, (q[1] >> 1) & 1, (q[1] >> 2) & 1);
            if (f == 1 && bump != 0) {
                std::string rows;
                // Degree 3 with 4 x 4 control points makes a single Bezier patch. The 12 border
                // points stay at the box's top, so the patch still ends on the straight edges;
                // only the 4 inner points are raised. At the centre those carry 0.75 x 0.75 of the
                // weight, so a bump of 4.2 lifts the surface there by 2.3625.
                for (int i = 0; i < 4; ++i) {
                    std::string row;
                    for (int j = 0; j < 4; ++j) {
                        const bool inside = i > 0 && i < 3 && j > 0 && j < 3;
                        const int point =
                            Point({o.X + s.X * i / 3, o.Y + s.Y * j / 3, o.Z + s.Z + (inside ? bump : 0)});
                        row += (row.empty() ? "#" : ",#") + std::to_string(point);
                    }
                    rows += (rows.empty() ? "(" : ",(") + row + ")";
                }
                surface =
                    Add("B_SPLINE_SURFACE_WITH_KNOTS('',3,3,(%s),.UNSPECIFIED.,.F.,.F.,.F.,(4,4),(4,4),"
                        "(0.,1.),(0.,1.),.UNSPECIFIED.)",
                        rows.c_str());
            } else {
                const P x{second.X - first.X, second.Y - first.Y, second.Z - first.Z};
                const double length = std::sqrt(x.X * x.X + x.Y * x.Y + x.Z * x.Z);
                surface = Add("PLANE('',#%d)", Axis(first, normals[f], {x.X / length, x.Y / length, x.Z / length}));
            }
            faces.push_back(Face(loop, surface));
        }
        return Solid(faces);
    }

    // An upright cylinder on a base centre: side, bottom and top faces, one seam.
    int Cylinder(P c, double radius, double height) {
        const P top{c.X, c.Y, c.Z + height};
        const int v0 = Vertex({c.X + radius, c.Y, c.Z});
        const int v1 = Vertex({c.X + radius, c.Y, top.Z});
        // A full circle starts and ends at the same vertex, which lies on the x axis of the
        // circle's placement.
        const int bottom = Add("EDGE_CURVE('',#%d,#%d,#%d,.T.)", v0, v0,
                               Add("CIRCLE('',#%d,%.6g)", Axis(c, {0, 0, 1}, {1, 0, 0}), radius));
        const int upper = Add("EDGE_CURVE('',#%d,#%d,#%d,.T.)", v1, v1,
                              Add("CIRCLE('',#%d,%.6g)", Axis(top, {0, 0, 1}, {1, 0, 0}), radius));
        const int seam = LineEdge(v0, v1, {c.X + radius, c.Y, c.Z}, {c.X + radius, c.Y, top.Z});
        // The loop goes round the bottom, up the seam, back round the top and down the seam, so
        // the seam is used once in each direction. The base and the cap take their circles the
        // opposite way from the side.
        const int side = Face({{bottom, true}, {seam, true}, {upper, false}, {seam, false}},
                              Add("CYLINDRICAL_SURFACE('',#%d,%.6g)", Axis(c, {0, 0, 1}, {1, 0, 0}), radius));
        const int base = Face({{bottom, false}}, Add("PLANE('',#%d)", Axis(c, {0, 0, -1}, {1, 0, 0})));
        const int cap = Face({{upper, true}}, Add("PLANE('',#%d)", Axis(top, {0, 0, 1}, {1, 0, 0})));
        return Solid({side, base, cap});
    }

private:
    std::string text_;
    // Number of the last record written; the first record is #1.
    int n_ = 0;
};

}  // namespace

std::string WriteStepAssembly(const StepAssemblyOptions& options) {
    // At least one part, so that the division of the target size below is defined.
    const int parts = options.Parts < 1 ? 1 : options.Parts;
    Writer w(options.TargetBytes);
    w.Raw(
        "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('synthetic assembly'),'2;1');\n"
        "FILE_NAME('assembly.stp','2026-01-01T00:00:00',('tessaly'),(''),'tessaly bench','tessaly "
        "bench','');\n"
        "FILE_SCHEMA(('AUTOMOTIVE_DESIGN { 1 0 10303 214 1 1 1 1 }'));\nENDSEC;\nDATA;\n");
    const int application = w.Add("APPLICATION_CONTEXT('automotive design')");
    const int productContext = w.Add("PRODUCT_CONTEXT('',#%d,'mechanical')", application);
    const int definitionContext = w.Add("PRODUCT_DEFINITION_CONTEXT('part definition',#%d,'design')", application);
    const int length = w.Add("(LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT(.MILLI.,.METRE.))");
    const int angle = w.Add("(NAMED_UNIT(*) PLANE_ANGLE_UNIT() SI_UNIT($,.RADIAN.))");
    const int solidAngle = w.Add("(NAMED_UNIT(*) SI_UNIT($,.STERADIAN.) SOLID_ANGLE_UNIT())");
    const int uncertainty =
        w.Add("UNCERTAINTY_MEASURE_WITH_UNIT(LENGTH_MEASURE(1.E-05),#%d,'distance_accuracy_value','')", length);
    const int context = w.Add(
        "(GEOMETRIC_REPRESENTATION_CONTEXT(3) GLOBAL_UNCERTAINTY_ASSIGNED_CONTEXT((#%d)) "
        "GLOBAL_UNIT_ASSIGNED_CONTEXT((#%d,#%d,#%d)) REPRESENTATION_CONTEXT('',''))",
        uncertainty, length, angle, solidAngle);
    // Shared by the shape representations and used as the starting placement of each part's
    // transformation.
    const int origin = w.Axis({0, 0, 0}, {0, 0, 1}, {1, 0, 0});

    // Definition is what assembly usages refer to, Shape is what geometric relationships refer to;
    // a placement needs both.
    struct Product {
        int Definition, Shape;
    };
    // The items are appended straight after the origin's number, so they must be empty or begin
    // with a comma.
    auto product = [&](const std::string& name, const std::string& items) {
        const int p = w.Add("PRODUCT('%s','%s','',(#%d))", name.c_str(), name.c_str(), productContext);
        const int formation = w.Add("PRODUCT_DEFINITION_FORMATION('','',#%d)", p);
        const int definition = w.Add("PRODUCT_DEFINITION('design','',#%d,#%d)", formation, definitionContext);
        const int shape = w.Add("PRODUCT_DEFINITION_SHAPE('','',#%d)", definition);
        const int representation =
            w.Add("SHAPE_REPRESENTATION('%s',(#%d%s),#%d)", name.c_str(), origin, items.c_str(), context);
        w.Add("SHAPE_DEFINITION_REPRESENTATION(#%d,#%d)", shape, representation);
        return Product{definition, representation};
    };

    const Product root = product("assembly", "");
    // With the defaults this is 10485760 / 150 = 69905 bytes of solids per part.
    const std::size_t perPart = options.TargetBytes / static_cast<std::size_t>(parts);
    std::vector<Product> made;
    for (int p = 0; p < parts; ++p) {
        const std::size_t start = w.Size();
        std::vector<int> solids;
        // The k == 0 test gives a part one solid even when its share is zero. The size is checked
        // before a solid is added, so the last one may run past the share.
        for (int k = 0; w.Size() - start < perPart || k == 0; ++k) {
            // Fills rows of 8, then layers of 64, at a step of 30. Solid 70 lands at (180, 0, 30).
            // Solids are at most 20 wide, so neighbours stay apart.
            const P at{(k % 8) * 30.0, (k / 8 % 8) * 30.0, (k / 64) * 30.0};
            // Sizes run from 8 to 20. Part index 1 with k = 2 gives 13 % 13 = 0, hence size 8, and
            // (1 + 2) % 3 = 0 makes it a plain box.
            const double size = 8 + (p * 7 + k * 3) % 13;
            switch ((p + k) % 3) {
                case 0:
                    solids.push_back(w.Box(at, {size, size * 0.8, size * 0.6}, 0));
                    break;
                case 1:
                    solids.push_back(w.Cylinder({at.X + 10, at.Y + 10, at.Z}, 2 + size / 3, size));
                    break;
                default:
                    solids.push_back(w.Box(at, {size, size, size * 0.5}, size * 0.3));
                    break;
            }
        }
        std::string items;
        for (int solid : solids) items += ",#" + std::to_string(solid);
        const int brep = w.Add("ADVANCED_BREP_SHAPE_REPRESENTATION('',(#%d%s),#%d)", origin, items.c_str(), context);
        // One colour per part, on every solid.
        const int colour =
            w.Add("COLOUR_RGB('',%.3f,%.3f,%.3f)", 0.2 + (p % 5) * 0.15, 0.3 + (p % 7) * 0.1, 0.8 - (p % 3) * 0.2);
        // Each record from here to the style assignment wraps the one before. The colour
        // components repeat after 5, 7 and 3 parts, so a whole colour comes back after 105.
        const int fill = w.Add("FILL_AREA_STYLE_COLOUR('',#%d)", colour);
        const int area = w.Add("FILL_AREA_STYLE('',(#%d))", fill);
        const int surfaceFill = w.Add("SURFACE_STYLE_FILL_AREA(#%d)", area);
        const int side = w.Add("SURFACE_SIDE_STYLE('',(#%d))", surfaceFill);
        const int usage = w.Add("SURFACE_STYLE_USAGE(.BOTH.,#%d)", side);
        const int style = w.Add("PRESENTATION_STYLE_ASSIGNMENT((#%d))", usage);
        for (int solid : solids) w.Add("STYLED_ITEM('color',(#%d),#%d)", style, solid);
        const Product part = product("part" + std::to_string(p + 1), "");
        // The product's own representation holds only the origin; this record links it to the one
        // with the solids.
        w.Add("SHAPE_REPRESENTATION_RELATIONSHIP('','',#%d,#%d)", part.Shape, brep);
        made.push_back(part);
    }

    // Counts on across the parts, so that usage identifiers stay unique and no two placements
    // share a grid position.
    int instance = 0;
    for (int p = 0; p < parts; ++p) {
        for (int k = 0; k < options.PlacementsPerPart; ++k, ++instance) {
            // Rows of 20 and layers of 400 at a step of 300: instance 421 goes to (300, 300, 300).
            const P at{(instance % 20) * 300.0, (instance / 20 % 20) * 300.0, (instance / 400) * 300.0};
            const int use = w.Add("NEXT_ASSEMBLY_USAGE_OCCURRENCE('%d','instance %d','',#%d,#%d,$)", instance, instance,
                                  root.Definition, made[static_cast<std::size_t>(p)].Definition);
            const int shape = w.Add("PRODUCT_DEFINITION_SHAPE('','',#%d)", use);
            // Odd placements of a part are turned a quarter about z, because their x axis points
            // along y.
            const int placement = w.Axis(at, {0, 0, 1}, k % 2 ? P{0, 1, 0} : P{1, 0, 0});
            const int transformation = w.Add("ITEM_DEFINED_TRANSFORMATION('','',#%d,#%d)", origin, placement);
            // Here the part comes first and the root second, the reverse of the usage record
            // above. The transformation leads from the origin to the placement.
            const int relationship = w.Add(
                "(REPRESENTATION_RELATIONSHIP('','',#%d,#%d) "
                "REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(#%d) "
                "SHAPE_REPRESENTATION_RELATIONSHIP())",
                made[static_cast<std::size_t>(p)].Shape, root.Shape, transformation);
            // Ties the geometric relationship to the usage, so that this position belongs to this
            // one occurrence of the part.
            w.Add("CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(#%d,#%d)", relationship, shape);
        }
    }
    w.Raw("ENDSEC;\nEND-ISO-10303-21;\n");
    return w.Take();
}

}  // namespace tessaly::bench
