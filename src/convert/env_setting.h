// Settings read from the environment, by one rule for every variable.
//
// A variable that is unset or empty leaves the default. Any other value must
// be written exactly as the variable's rule says (no spaces, no sign, no
// other letter case); a value that is not is ignored, with one warning on
// standard error that names the variable and what it takes:
//
//   Warning: VIDMORA_CPU_TIER must be portable, avx2 or avx512; ignored
#pragma once

#include <optional>
#include <string>

namespace vidmora::convert {

// The value of the variable `name`, or nullptr when it is unset or empty.
const char* env_value(const char* name) noexcept;

// Writes the warning for a value of `name` that breaks its rule.
void warn_ignored(const char* name, const std::string& rule) noexcept;

// The value of `name` as `parse` reads it (nullopt: not a value of the rule),
// or nullopt when the variable is unset, empty, or ignored with a warning.
template <class T, class Parse>
std::optional<T> env_setting(const char* name, const std::string& rule, Parse parse) {
    const char* text = env_value(name);
    if (text == nullptr) return std::nullopt;
    std::optional<T> value = parse(text);
    if (!value) warn_ignored(name, rule);
    return value;
}

// A number written in decimal digits alone (no sign, no spaces) from `low`
// to `high`; nullopt for anything else.
std::optional<long> parse_decimal(const char* text, long low, long high) noexcept;

}  // namespace vidmora::convert
