#pragma once
// A model read from a stream that a factory makes (a caller's stream, a handler's stream).
#include <functional>
#include <string>

#include "scene/sources/IModelSource.h"

namespace tessaly::scene {

class StreamModelSource final : public IModelSource {
public:
    using OpenFunction = std::function<std::unique_ptr<platform::Stream>()>;

    // A blank name is an argument error naming "name"; a null factory one naming "open".
    StreamModelSource(std::string name, OpenFunction open);

    std::string Name() const override { return name_; }
    std::string Path() const override { return {}; }
    std::unique_ptr<platform::Stream> Open() const override { return open_(); }
    std::vector<std::shared_ptr<IModelSource>> Siblings() const override { return {}; }

private:
    std::string name_;
    OpenFunction open_;
};

}  // namespace tessaly::scene
