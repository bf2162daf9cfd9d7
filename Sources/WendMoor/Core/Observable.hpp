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
#include <memory>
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

// A published value in storage that is never changed once made, so that a
// snapshot of it (`share()`) costs a pointer however large the value is (a
// notes text may be megabytes). Otherwise as Published.
template <typename T> class SharedPublished {
  public:
    SharedPublished(ObservableObject& owner, T initial)
        : owner_(owner), value_(std::make_shared<T>(std::move(initial))) {}
    SharedPublished(const SharedPublished&) = delete;
    SharedPublished& operator=(const SharedPublished&) = delete;

    const T& get() const { return *value_; }
    const T& operator()() const { return *value_; }

    // The value as it is now, kept alive for as long as the caller holds it.
    std::shared_ptr<const T> share() const {
        shared_ = true;
        return value_;
    }

    void set(T value) { replace(std::make_shared<T>(std::move(value))); }
    void set(std::shared_ptr<const T> value) { replace(std::move(value), true); }

    // As set(), and hands back the value replaced, whose storage the caller
    // may use again; an empty value when someone may still hold it.
    T exchange(T value) {
        auto old = replace(std::make_shared<T>(std::move(value)));
        if (old.wasShared)
            return T{};
        // Made here and never handed out: this is its only holder.
        return std::move(const_cast<T&>(*old.value));
    }

    sigc::connection subscribe(std::function<void(const T&)> slot) {
        slot(*value_);
        return changed_.connect(std::move(slot));
    }

  private:
    struct Replaced {
        std::shared_ptr<const T> value;
        bool wasShared;
    };

    Replaced replace(std::shared_ptr<const T> value, bool shared = false) {
        owner_.objectWillChange.emit();
        changed_.emit(*value);
        Replaced old{std::exchange(value_, std::move(value)), shared_};
        shared_ = shared;
        return old;
    }

    ObservableObject& owner_;
    std::shared_ptr<const T> value_;
    // Whether a holder other than this one may exist.
    mutable bool shared_ = false;
    sigc::signal<void(const T&)> changed_;
};

} // namespace wm
