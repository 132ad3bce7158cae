/*
 * Keeps the handlers in an immutable list behind an atomic pointer. Adding or removing builds a
 * changed copy and swaps it in, trying again when another thread swapped first. Raising walks the
 * list loaded at its start, so a handler may add or remove handlers while it runs, and one removed
 * meanwhile can still be called.
 */
#include "common/NotifyPropertyChanged.h"

namespace tessaly::common {

NotifyPropertyChanged::Token NotifyPropertyChanged::AddPropertyChanged(Handler handler) {
    Token token = nextToken_.fetch_add(1);
    auto current = handlers_.load();
    for (;;) {
        auto next = std::make_shared<List>(*current);
        // Copied, not moved, because a failed exchange builds the entry again.
        next->push_back(Entry{token, handler});
        if (handlers_.compare_exchange_weak(current, std::shared_ptr<const List>(std::move(next)))) return token;
    }
}

void NotifyPropertyChanged::RemovePropertyChanged(Token token) {
    auto current = handlers_.load();
    for (;;) {
        auto next = std::make_shared<List>();
        for (const Entry& entry : *current) {
            if (entry.Id != token) next->push_back(entry);
        }
        if (next->size() == current->size()) return;
        if (handlers_.compare_exchange_weak(current, std::shared_ptr<const List>(std::move(next)))) return;
    }
}

void NotifyPropertyChanged::OnPropertyChanged(const std::string& propertyName) {
    auto current = handlers_.load();
    for (const Entry& entry : *current) entry.Call(*this, propertyName);
}

}  // namespace tessaly::common
