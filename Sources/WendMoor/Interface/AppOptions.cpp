/*
 * Builds the run's options from defaults and then from the environment. takeVariable reads a
 * variable and deletes it, millisecondsIn checks that the text is a whole number in range, and
 * fromEnvironment applies the result or records a warning.
 */
#include "AppOptions.hpp"

#include <charconv>
#include <cstdlib>
#include <optional>

namespace wm {

namespace {

constexpr const char* kAutosaveVariable = "WENDMOOR_AUTOSAVE_MS";
// Upper bound of the accepted quiet period, ten minutes in milliseconds.
constexpr long kLongestQuietPeriodMs = 600000;

// The variable's value, removed from the environment; none when unset.
std::optional<std::string> takeVariable(const char* name) {
    const char* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    // The value is copied before unsetenv, since the pointer getenv gave may no longer be valid
    // afterwards.
    std::string text = value;
    ::unsetenv(name);
    return text;
}

std::optional<long> millisecondsIn(const std::string& text) {
    long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must parse. "250ms" stops at 'm' and is rejected, "-5" and "0" fall below 1,
    // "600001" is above the bound, and a number too large for long sets an error.
    if (error != std::errc() || end != text.data() + text.size() || value < 1 ||
        value > kLongestQuietPeriodMs)
        return std::nullopt;
    return value;
}

} // namespace

AppOptions AppOptions::fromEnvironment(std::vector<std::string>& warnings) {
    AppOptions options;
    if (auto text = takeVariable(kAutosaveVariable)) {
        // An unusable value keeps the default and is named in the warning along with the default
        // it falls back to.
        if (auto value = millisecondsIn(*text))
            options.store.autosaveQuietPeriod = std::chrono::milliseconds(*value);
        else
            warnings.push_back(std::string(kAutosaveVariable) + "=" + *text +
                               " is not a number of milliseconds from 1 to " +
                               std::to_string(kLongestQuietPeriodMs) + "; using " +
                               std::to_string(options.store.autosaveQuietPeriod.count()));
    }
    return options;
}

} // namespace wm
