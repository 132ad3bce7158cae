#pragma once
// Faces of a closed shell that run against the faces around them. In a shell that encloses a
// solid every edge between two faces is run one way by one face and the other way by the other;
// a face whose shared edges mostly run the same way as its neighbours' faces inward.
#include <vector>

#include "brep/BrepModel.h"

namespace tessaly::brep {

class ShellOrientation {
public:
    // Most rounds of turning faces over; a few settle any shell with a minority of faces wrong.
    static constexpr int MaximumRounds = 8;

    // Per face of a solid body (in the body's order), whether it faces against the shell and is
    // to be turned round; empty when none is (and for bodies that are not solid).
    static std::vector<char> AgainstShell(const BrepBody& body);
    // The face as its shell says it faces: surface sense flipped and every loop run backwards.
    static BrepFace Turned(const BrepFace& face);
};

}  // namespace tessaly::brep
