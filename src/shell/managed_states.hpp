#pragma once
// Process-wide state objects registered once at start-up and handed to the
// commands that declare them. Registering a type twice, or asking for one that
// was never registered, is a programming error and stops the process.

#include <any>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeindex>
#include <unordered_map>

namespace tolvan {

class ManagedStates {
public:
    template <class T>
    void manage(std::shared_ptr<T> state) {
        if (!states_.emplace(std::type_index(typeid(T)), std::move(state)).second) {
            std::fprintf(stderr, "state of type %s registered twice\n", typeid(T).name());
            std::abort();
        }
    }

    template <class T>
    T& get() const {
        auto found = states_.find(std::type_index(typeid(T)));
        if (found == states_.end()) {
            std::fprintf(stderr, "state of type %s was never registered\n", typeid(T).name());
            std::abort();
        }
        return *std::any_cast<const std::shared_ptr<T>&>(found->second);
    }

    template <class T>
    bool has() const {
        return states_.contains(std::type_index(typeid(T)));
    }

private:
    std::unordered_map<std::type_index, std::any> states_;
};

}  // namespace tolvan
