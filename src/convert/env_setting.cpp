/*
 * Supplies the steps env_setting chains: non-empty text goes to a parser, which can wrap
 * parse_decimal, and a nullopt result leads to warn_ignored.
 */
#include "convert/env_setting.h"

#include <cstdio>
#include <cstdlib>

namespace vidmora::convert {

const char* env_value(const char* name) noexcept {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? text : nullptr;
}

void warn_ignored(const char* name, const std::string& rule) noexcept {
    std::fprintf(stderr, "Warning: %s must be %s; ignored\n", name, rule.c_str());
    std::fflush(stderr);
}

std::optional<long> parse_decimal(const char* text, long low, long high) noexcept {
    if (*text == '\0') return std::nullopt;
    long value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return std::nullopt;
        value = value * 10 + (*p - '0');
        if (value > high) return std::nullopt;  // before it could overflow
    }
    // Tested only after the last digit, because a prefix may still be too small: with low 10, "12"
    // passes through 1.
    if (value < low) return std::nullopt;
    return value;
}

}  // namespace vidmora::convert
