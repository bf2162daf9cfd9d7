// wm-clipboard-text: prints the text on the X11 clipboard (CLIPBOARD as
// UTF8_STRING, read whole, also when its owner hands it over in parts).
// Exit status 0 with the text, 1 when the clipboard holds no text or its
// owner did not answer within 3 seconds.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// Waits for an event of `type` on `window` until `deadline`.
bool waitFor(Display* display, Window window, int type, XEvent& event, Clock::time_point deadline) {
    while (Clock::now() < deadline) {
        if (XCheckTypedWindowEvent(display, window, type, &event))
            return true;
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        poll(&fd, 1, 20);
    }
    return false;
}

// Takes the property's whole value off `window`, deleting it (which asks an
// owner sending in parts for the next one); its type in `type`.
std::string takeProperty(Display* display, Window window, Atom property, Atom& type) {
    std::string value;
    long offset = 0;
    while (true) {
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, property, offset, 1 << 16, False, AnyPropertyType,
                               &type, &format, &items, &after, &data) != Success)
            break;
        if (data) {
            value.append(reinterpret_cast<char*>(data), items * static_cast<unsigned>(format / 8));
            XFree(data);
        }
        offset += static_cast<long>(items * static_cast<unsigned>(format / 8) / 4);
        if (after == 0)
            break;
    }
    XDeleteProperty(display, window, property);
    XFlush(display);
    return value;
}

} // namespace

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 1;
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display, window, PropertyChangeMask);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom incr = XInternAtom(display, "INCR", False);
    const Atom property = XInternAtom(display, "WM_CLIPBOARD_TEXT", False);
    const auto deadline = Clock::now() + std::chrono::seconds(3);

    XConvertSelection(display, clipboard, utf8, property, window, CurrentTime);
    XFlush(display);
    XEvent event{};
    int status = 1;
    if (waitFor(display, window, SelectionNotify, event, deadline) &&
        event.xselection.property != None) {
        Atom type = None;
        std::string text = takeProperty(display, window, property, type);
        bool whole = type != incr;
        if (!whole) {
            // In parts: each new value of the property is the next part, an
            // empty one the end.
            text.clear();
            while (!whole && waitFor(display, window, PropertyNotify, event, deadline)) {
                if (event.xproperty.atom != property || event.xproperty.state != PropertyNewValue)
                    continue;
                std::string part = takeProperty(display, window, property, type);
                whole = part.empty();
                text += part;
            }
        }
        if (whole) {
            std::fwrite(text.data(), 1, text.size(), stdout);
            status = 0;
        }
    }
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return status;
}
