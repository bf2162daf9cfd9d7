// The socket server: listens at CLISocket::path(), answers one request line
// per connection and streams change events to watch connections.
#pragma once

#include <memory>

namespace wm {

class PanelStore;

class CLIServer {
public:
    explicit CLIServer(PanelStore& store);
    ~CLIServer();
    CLIServer(const CLIServer&) = delete;
    CLIServer& operator=(const CLIServer&) = delete;

    // Starts listening in the background and subscribes to the store's
    // changes; returns at once. Later calls do nothing.
    void start();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace wm
