#pragma once
// Sets of indices joined by pointing each at a parent: the root of a set stands for it.
#include <vector>

namespace tessaly::exporting::detail {

// The root of k's set, halving the path to it on the way.
template <class Index>
Index Root(std::vector<Index>& parent, Index k) {
    while (parent[k] != k) {
        parent[k] = parent[parent[k]];
        k = parent[k];
    }
    return k;
}

}  // namespace tessaly::exporting::detail
