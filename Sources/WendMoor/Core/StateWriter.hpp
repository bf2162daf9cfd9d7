// Writes snapshots of the workspace to the state file on a thread of its own,
// so that the main thread only takes the snapshot: the encoding, the write
// and its sync happen here. One snapshot is written at a time, whole
// (PersistenceManager::save), in the order they were handed over; a snapshot
// handed over while an earlier one still waits replaces it, since it is newer
// and complete. Each write's outcome comes back on the main thread.
#pragma once

#include "AppState.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace wm {

class StateWriter {
  public:
    // Called on the main thread after each write: none when it was written,
    // else why not. Never called once the writer has gone.
    using Report = std::function<void(const std::optional<std::string>& failure)>;

    // Writes to the state file at `path`. The destructor waits at most
    // `stopLimit` for the thread.
    StateWriter(std::string path, Report report, std::chrono::milliseconds stopLimit);
    // Writes what is still waiting, then ends the thread, waiting at most
    // the stop limit for it; a thread that is still writing then is left to
    // finish (or to end with the process) on its own.
    ~StateWriter();
    StateWriter(const StateWriter&) = delete;
    StateWriter& operator=(const StateWriter&) = delete;

    // Main thread: hands a snapshot over and returns at once.
    void submit(AppState state);
    // Waits until every snapshot handed over so far has been written, at most
    // `limit`; true when it has. The reports of those writes are still posted.
    bool flush(std::chrono::milliseconds limit);

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

} // namespace wm
