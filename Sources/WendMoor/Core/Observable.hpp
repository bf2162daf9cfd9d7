// Observable objects: an owner's will-change signal and published properties.
//
// Rules every model object keeps (the autosave and the change stream rely on
// them):
//  - assigning a published property, or changing it in place, first fires the
//    owner's `objectWillChange`, then the property's own signal with the new
//    value, and only then stores the value;
//  - subscribing to a property hands its current value to the new subscriber
//    at once;
//  - a change inside a contained object fires only that object's signals,
//    never its container's.
// Main thread only.
#pragma once

#include <sigc++/sigc++.h>

#include <functional>
#include <utility>

namespace wm {

class ObservableObject {
  public:
    ObservableObject() = default;
    ObservableObject(const ObservableObject&) = delete;
    ObservableObject& operator=(const ObservableObject&) = delete;

    // Fires before any published property of the object changes.
    sigc::signal<void()> objectWillChange;
};

template <typename T> class Published {
  public:
    Published(ObservableObject& owner, T initial) : owner_(owner), value_(std::move(initial)) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& get() const { return value_; }
    const T& operator()() const { return value_; }

    // Fires the owner's signal, then this property's, then stores.
    void set(T value) {
        owner_.objectWillChange.emit();
        changed_.emit(value);
        value_ = std::move(value);
    }

    // As set(), and hands back the value replaced (whose storage the caller
    // may use again).
    T exchange(T value) {
        owner_.objectWillChange.emit();
        changed_.emit(value);
        std::swap(value_, value);
        return value;
    }

    // In-place change (insert into or remove from a list): a copy is edited and
    // assigned, so subscribers see the new value before it is stored.
    template <typename F> void modify(F&& edit) {
        T copy = value_;
        edit(copy);
        set(std::move(copy));
    }

    // Delivers the current value at once, then every new value before it is
    // stored. Disconnect the returned connection to stop.
    sigc::connection subscribe(std::function<void(const T&)> slot) {
        slot(value_);
        return changed_.connect(std::move(slot));
    }

  private:
    ObservableObject& owner_;
    T value_;
    sigc::signal<void(const T&)> changed_;
};

} // namespace wm
