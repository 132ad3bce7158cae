#pragma once
// The process entry of the desktop application.
#include <string>
#include <vector>

namespace tessaly::app {

class Program {
public:
    static int Main(int argc, char** argv);

    // The steps every start runs before the single-instance decision: the product's seams, the
    // texts, the viewer host, the language and the callbacks of the shared pieces.
    static void Prepare();
    // The offered display languages, in menu order.
    static const std::vector<std::string>& Languages();
};

}  // namespace tessaly::app
