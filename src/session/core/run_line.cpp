/*
 * Builds the line to type together with the marks to look for in its output, and reads the status
 * back from that output. The factors go on the line and their product into the marks, so both must
 * come from the same call. parse_status works backwards from the point where the end tail was
 * found.
 */
#include "core/run_line.hpp"

namespace orlith::session::core {

namespace {

// An escape has three octal digits even for small values, so a digit that follows is not read as
// part of it: '!' becomes \041.
void quote_byte(unsigned char c, std::string& out) {
    if (c == '\n') {
        out += "\\n";
    } else if (c == '\t') {
        out += "\\t";
    } else if (c >= 0x20 && c < 0x7f && c != '\\' && c != '\'' && c != '!') {
        out += static_cast<char>(c);
    } else {
        const char octal[] = {'\\', static_cast<char>('0' + (c >> 6)),
                              static_cast<char>('0' + ((c >> 3) & 7)), static_cast<char>('0' + (c & 7))};
        out.append(octal, sizeof octal);
    }
}

}  // namespace

RunLine make_run_line(std::string_view command, std::uint32_t a, std::uint32_t b, bool drain_input) {
    const std::string factors = "$((" + std::to_string(a) + "*" + std::to_string(b) + "))";
    // Multiplied in 64 bits: 100000 * 100000 would wrap in 32, and the mark would differ from the
    // product the shell prints.
    const std::string mark = std::to_string(static_cast<std::uint64_t>(a) * b);

    RunLine run;
    run.start_mark = "\x1b]133;C;orlith=" + mark + "\x07";
    run.end_tail = ";orlith=" + mark + "\x07";

    // A leading blank keeps the line out of a history that ignores such lines; the backslashes keep
    // aliases out; `builtin` keeps functions of the same names out.
    std::string& line = run.line;
    line.reserve(command.size() + 256);
    line += " \\builtin printf '\\033]133;C;orlith=%s\\a' " + factors + "; \\builtin eval -- $'";
    for (const char c : command) quote_byte(static_cast<unsigned char>(c), line);
    line += "'; ";
    if (drain_input) {
        // The status is saved first because the loop's own commands overwrite $?. With -t 0, read
        // only tests for waiting input; the inner read takes it away.
        line += "__orlith_status=$?; while \\builtin read -r -t 0; do \\builtin read -r _; done; ";
        line += "\\builtin printf '\\033]133;D;%s;orlith=%s\\a' \"$__orlith_status\" " + factors;
        line += "; \\builtin unset __orlith_status";
    } else {
        line += "\\builtin printf '\\033]133;D;%s;orlith=%s\\a' \"$?\" " + factors;
    }
    return run;
}

std::optional<Status> parse_status(std::string_view before_tail) {
    std::size_t digits = 0;
    // Counting goes on to a fourth digit so that a longer run is refused, not cut: 127 is taken,
    // 1127 is not.
    while (digits < before_tail.size() && digits < 4) {
        const char c = before_tail[before_tail.size() - 1 - digits];
        if (c < '0' || c > '9') break;
        ++digits;
    }
    if (digits == 0 || digits > 3) return std::nullopt;
    const std::size_t length = kStatusHead.size() + digits;
    if (before_tail.size() < length) return std::nullopt;
    if (before_tail.substr(before_tail.size() - length, kStatusHead.size()) != kStatusHead)
        return std::nullopt;
    int code = 0;
    for (const char c : before_tail.substr(before_tail.size() - digits)) code = code * 10 + (c - '0');
    // For status 127 the head's 8 characters and 3 digits make a mark_length of 11.
    return Status{code, length};
}

}  // namespace orlith::session::core
