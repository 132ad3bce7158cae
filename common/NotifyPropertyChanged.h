#pragma once
// Change notification: handlers are added and removed from any thread without a lock and are
// called on the thread that raises the event.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessaly::common {

class NotifyPropertyChanged {
public:
    using Handler = std::function<void(NotifyPropertyChanged& sender, const std::string& propertyName)>;
    using Token = std::uint64_t;

    NotifyPropertyChanged() = default;
    virtual ~NotifyPropertyChanged() = default;
    NotifyPropertyChanged(const NotifyPropertyChanged&) = delete;
    NotifyPropertyChanged& operator=(const NotifyPropertyChanged&) = delete;

    // Adds a handler; the token removes it again.
    Token AddPropertyChanged(Handler handler);
    void RemovePropertyChanged(Token token);

protected:
    // Raises the event with the name when at least one handler is attached.
    void OnPropertyChanged(const std::string& propertyName);

private:
    struct Entry {
        Token Id;
        Handler Call;
    };
    using List = std::vector<Entry>;
    std::atomic<std::shared_ptr<const List>> handlers_{std::make_shared<const List>()};
    std::atomic<Token> nextToken_{1};
};

}  // namespace tessaly::common
