// Row and cell identities: random (version 4) UUIDs written as canonical
// upper-case hyphenated text.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace wm {

class Uuid {
  public:
    // A new random UUID.
    static Uuid random();
    // The 36-character hyphenated form, hex digits in either case; nullopt for
    // anything else.
    static std::optional<Uuid> parse(std::string_view text);

    // "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
    std::string text() const;

    bool operator==(const Uuid&) const = default;
    auto operator<=>(const Uuid&) const = default;

    const std::array<uint8_t, 16>& bytes() const { return bytes_; }

  private:
    std::array<uint8_t, 16> bytes_{};
};

// What every tmux session of this application is named with first.
inline constexpr std::string_view kSessionPrefix = "wm-";

// kSessionPrefix followed by the cell's UUID text: the tmux session of a
// terminal cell.
std::string sessionName(const Uuid& cellID);

// True only for the names sessionName() makes: the prefix followed by a
// canonical upper-case UUID text, and nothing else. A session a person named
// "wm-notes", or "wm-" with a UUID in lower case or with more after it, is
// theirs.
bool isCellSessionName(std::string_view name);

} // namespace wm

template <> struct std::hash<wm::Uuid> {
    std::size_t operator()(const wm::Uuid& id) const noexcept;
};
