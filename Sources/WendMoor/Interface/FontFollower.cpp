#include "FontFollower.hpp"

#include "PanelStore.hpp"

namespace wm {

// A setting's own signal fires before the new value is stored: the changed
// setting comes from the signal, the other from the store.
FontFollower::FontFollower(PanelStore& store, Apply apply) : apply_(std::move(apply)) {
    nameChanged_ = store.fontName.subscribe([this, &store](const std::string& name) {
        if (armed_)
            apply_(name, store.fontSize.get());
    });
    sizeChanged_ = store.fontSize.subscribe([this, &store](const double& size) {
        if (armed_)
            apply_(store.fontName.get(), size);
    });
    armed_ = true;
}

FontFollower::~FontFollower() {
    nameChanged_.disconnect();
    sizeChanged_.disconnect();
}

} // namespace wm
