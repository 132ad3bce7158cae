#include "brep/ShellOrientation.h"

#include <algorithm>
#include <cstdint>
#include <functional>

namespace tessaly::brep {

std::vector<char> ShellOrientation::AgainstShell(const BrepBody& body) {
    if (!body.IsSolid || body.Faces.size() < 2) return {};
    struct Use {
        const BrepEdge* Edge;
        std::uint32_t Face;
        bool Forward;
    };
    std::vector<Use> uses;
    for (std::size_t f = 0; f < body.Faces.size(); ++f) {
        const auto& face = body.Faces[f];
        if (!face) continue;
        for (const auto& loop : face->Loops) {
            if (!loop) continue;
            for (const auto& coedge : loop->Coedges)
                if (coedge.Edge) uses.push_back({coedge.Edge.get(), static_cast<std::uint32_t>(f), coedge.Sense});
        }
    }
    std::sort(uses.begin(), uses.end(),
              [](const Use& a, const Use& b) { return std::less<const BrepEdge*>()(a.Edge, b.Edge); });
    // Edges between exactly two faces; seams (twice in one face) and edges of three or more faces
    // say nothing about the sides.
    struct Pair {
        std::uint32_t A, B;
        bool Agree;  // the two faces run the edge opposite ways
    };
    std::vector<Pair> pairs;
    bool anyAgainst = false;
    for (std::size_t i = 0; i < uses.size();) {
        std::size_t j = i + 1;
        while (j < uses.size() && uses[j].Edge == uses[i].Edge) ++j;
        if (j - i == 2 && uses[i].Face != uses[i + 1].Face) {
            const bool agree = uses[i].Forward != uses[i + 1].Forward;
            pairs.push_back({uses[i].Face, uses[i + 1].Face, agree});
            anyAgainst = anyAgainst || !agree;
        }
        i = j;
    }
    if (!anyAgainst) return {};
    // A face turns when more of its shared edges run against its neighbours than with them; the
    // rounds repeat while faces turn, so that two wrong neighbours settle as well.
    const std::size_t n = body.Faces.size();
    std::vector<char> turned(n, 0);
    std::vector<std::int64_t> with(n), against(n);
    bool any = false;
    for (int round = 0; round < MaximumRounds; ++round) {
        std::fill(with.begin(), with.end(), 0);
        std::fill(against.begin(), against.end(), 0);
        for (const Pair& pair : pairs) {
            const bool agree = pair.Agree != (turned[pair.A] != turned[pair.B]);
            auto& count = agree ? with : against;
            ++count[pair.A];
            ++count[pair.B];
        }
        bool changed = false;
        for (std::size_t f = 0; f < n; ++f)
            if (against[f] > with[f]) {
                turned[f] = !turned[f];
                changed = true;
            }
        if (!changed) break;
    }
    for (char t : turned) any = any || t;
    if (!any) return {};
    return turned;
}

BrepFace ShellOrientation::Turned(const BrepFace& face) {
    BrepFace turned = face;
    turned.SameSense = !face.SameSense;
    for (auto& loop : turned.Loops) {
        if (!loop) continue;
        auto backwards = std::make_shared<BrepLoop>(*loop);
        std::reverse(backwards->Coedges.begin(), backwards->Coedges.end());
        for (auto& coedge : backwards->Coedges) coedge.Sense = !coedge.Sense;
        loop = std::move(backwards);
    }
    return turned;
}

}  // namespace tessaly::brep
