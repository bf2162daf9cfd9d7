// The fixture most server tests share: a private home, a real store serving
// on its socket, and request helpers that talk to it from another thread.
#pragma once

#include "ServerTestSupport.hpp"

#include <CLIProtocol.hpp>
#include <PanelStore.hpp>

#include <gtest/gtest.h>

namespace wm::servertest {

class ServerFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        home_ = std::make_unique<ScopedHome>();
        store_ = startStore(home_->socketPath(), options(), autosaveQuietPeriod());
        ASSERT_TRUE(store_);
    }

    // The server's limits for this fixture.
    virtual CLIServerOptions options() { return testOptions(); }
    // The store's autosave quiet period for this fixture.
    virtual std::chrono::milliseconds autosaveQuietPeriod() { return kAppAutosave; }

    void TearDown() override {
        store_.reset();
        home_.reset();
    }

    PanelStore& store() { return *store_; }

    // Turns the loop until the store's pending focus moves are applied and
    // the change event they cause has gone out (to nobody, when no watcher
    // is connected yet).
    void settle() {
        ASSERT_TRUE(runUntil([&] {
            return !store().focusPending() && !store().cliServer()->changePending();
        })) << "the store never settled";
    }
    const std::string path() const { return home_->socketPath(); }

    // Sends one raw request line (a line feed is added) and returns all the
    // server wrote before closing.
    std::string ask(const std::string& line) {
        return whileServing([&] { return roundTrip(path(), line + "\n"); });
    }

    // The single reply line to `line`, decoded.
    CLIResponse askDecoded(const std::string& line) {
        std::string raw = ask(line);
        EXPECT_EQ(raw.find('\n'), raw.size() - 1) << "one reply line expected: " << raw;
        auto reply = decodeResponse(raw.substr(0, raw.size() - 1));
        EXPECT_TRUE(reply) << raw;
        return reply.value_or(CLIResponse::failure("<undecodable>"));
    }

    CLIResponse request(const CLIRequest& request) {
        std::string line = encodeLine(request);
        return askDecoded(line.substr(0, line.size() - 1));
    }

    CellRef cellAt(std::size_t row, std::size_t cell) {
        return store().panels.get().at(row)->cells.get().at(cell);
    }

    std::unique_ptr<ScopedHome> home_;
    std::unique_ptr<PanelStore> store_;
};

} // namespace wm::servertest
