/*
 * Builds each message as one complete line, writes it to the standard error stream and keeps a
 * copy through keep_message. The public functions differ only in how they assemble the text, and
 * an exception while doing so drops the message instead of reaching the caller.
 */
#include "report.h"

#include <cstdio>
#include <string>

#include "message_log.h"

namespace vidmora::sdk {

namespace {

// `line` ends with its line end, which the kept message leaves out.
void write_line(const std::string& line) noexcept {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    // The subtraction needs a line that is not empty; each caller appends the line end first, so
    // even an empty message has size 1.
    keep_message(std::string_view(line).substr(0, line.size() - 1));
}

}  // namespace

void report(std::string_view message) noexcept {
    try {
        std::string line(message);
        line += '\n';
        write_line(line);
    } catch (...) {
    }
}

// The empty third argument selects the overload with a tail.
void report(std::string_view message, long long number) noexcept { report(message, number, {}); }

void report(std::string_view message, long long number, std::string_view tail) noexcept {
    try {
        std::string line(message);
        line += std::to_string(number);
        line += tail;
        line += '\n';
        write_line(line);
    } catch (...) {
    }
}

void report_with_reason(std::string_view message, std::string_view reason) noexcept {
    try {
        std::string line(message);
        if (!reason.empty()) {
            line += ": ";
            line += reason;
        }
        line += '\n';
        write_line(line);
    } catch (...) {
    }
}

void report_refusal(std::string_view message, HRESULT result) noexcept {
    report_with_reason(message, result == E_ACCESSDENIED ? "the device is in use by another program" : "");
}

}  // namespace vidmora::sdk
