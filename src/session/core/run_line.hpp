// The command line that `run` types for one command.
//
// The command goes to the shell's eval as one ANSI-C quoted word ($'...') made only of printable ASCII:
// every other byte, and the backslash, quote and history character, as an octal escape. So the line is
// one line however many lines the command has (no continuation prompts), readline takes it in any
// locale, and history expansion finds nothing in it. The command keeps the terminal as its input.
//
// Around it the shell prints two marks, the ones terminals with shell integration use for a command's
// output and its status (OSC 133 C, and D with the status). Each carries a number the shell computes
// from two factors written on the line: neither the line, nor its echo, nor anything the command can
// know holds the marks' text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orlith::session::core {

struct RunLine {
    std::string line;        // printable ASCII, without the line end
    std::string start_mark;  // printed just before the command runs
    std::string end_tail;    // the end of the status mark, after the status digits
};

// `command` is the command's bytes in the session's encoding. With `drain_input`, input still unread
// when the command ends is read away before the status mark, so that none of it reaches the prompt.
RunLine make_run_line(std::string_view command, std::uint32_t a, std::uint32_t b, bool drain_input);

// The head of the status mark, which ends with the status digits: "\x1b]133;D;".
inline constexpr std::string_view kStatusHead = "\x1b]133;D;";

// The status at the end of `before_tail`, the text just before the end tail, when it ends with the
// status mark's head and digits; the mark then starts `mark_length` characters from the end.
struct Status {
    int code;
    std::size_t mark_length;
};
std::optional<Status> parse_status(std::string_view before_tail);

}  // namespace orlith::session::core
