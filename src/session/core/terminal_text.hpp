// Terminal output turned back into the text a program printed: escape sequences (colours, cursor moves,
// titles, the bracketed-paste switches) are dropped, and CR LF becomes LF again, undoing the terminal's
// output processing, which wrote every LF as CR LF. A lone CR stays, as the program printed it.
//
// The text comes in pieces (the chunks of the output buffer); a sequence or a CR LF split between two
// pieces is handled. Code units of any width go in; the sink receives runs of kept code units and
// single characters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/stamp.hpp"

namespace orlith::session::core {

class TerminalText {
public:
    // `sink.span(const In*, n)` for a run of kept code units, `sink.put(char32_t)` for one character.
    template <class In, class Sink>
    void feed(const In* data, std::size_t n, Sink& sink);

    // Ends the text: a CR still waiting for its LF is kept; a sequence cut by the end is dropped.
    template <class Sink>
    void finish(Sink& sink) {
        if (cr_) sink.put(kCr);
        cr_ = false;
        state_ = State::text;
    }

private:
    static constexpr char32_t kEsc = 0x1b, kBel = 0x07, kCr = 0x0d, kLf = 0x0a, kCan = 0x18, kSub = 0x1a;

    // text: ordinary output; escape: after ESC; control: in a CSI sequence; intermediate: after ESC and
    // an intermediate byte; string: in an OSC, DCS, SOS, PM or APC string; string_escape: ESC in one.
    enum class State : std::uint8_t { text, escape, control, intermediate, string, string_escape };

    // One character outside the text fast path; false when it must be looked at again as text.
    bool step(char32_t c);

    State state_ = State::text;
    bool cr_ = false;  // a CR waits: dropped if LF follows
};

// First index from `i` that holds ESC or CR, or n.
template <class In>
std::size_t next_esc_or_cr(const In* data, std::size_t i, std::size_t n) {
    for (;;) {
        i = skip_ordinary(data, i, n);
        if (i == n) return n;
        const char32_t c = static_cast<char32_t>(data[i]);
        if (c == 0x1b || c == 0x0d) return i;
        ++i;
    }
}

inline bool TerminalText::step(char32_t c) {
    switch (state_) {
        case State::escape:
            if (c == '[') {
                state_ = State::control;
            } else if (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_') {
                state_ = State::string;
            } else if (c >= 0x20 && c <= 0x2f) {
                state_ = State::intermediate;
            } else if (c >= 0x30 && c <= 0x7e) {
                state_ = State::text;  // a two-character sequence: ESC 7, ESC =, ESC M ...
            } else if (c != kEsc) {
                state_ = State::text;  // no sequence: the ESC alone is dropped
                return false;
            }
            return true;
        case State::control:
            if (c >= 0x40 && c <= 0x7e) {
                state_ = State::text;
            } else if (c < 0x20 || c > 0x7e) {
                state_ = c == kEsc ? State::escape : State::text;  // cut short
                return c == kEsc || c == kCan || c == kSub;
            }
            return true;
        case State::intermediate:
            if (c >= 0x30 && c <= 0x7e) {
                state_ = State::text;
            } else if (c < 0x20 || c > 0x2f) {
                state_ = c == kEsc ? State::escape : State::text;
                return c == kEsc || c == kCan || c == kSub;
            }
            return true;
        case State::string:
            if (c == kEsc) {
                state_ = State::string_escape;
            } else if (c == kBel || c == kCan || c == kSub) {
                state_ = State::text;
            } else if (c < 0x20) {
                // A string is never longer than its line: a stray ESC ] cannot swallow the rest.
                state_ = State::text;
                return false;
            }
            return true;
        case State::string_escape:
            if (c == '\\') {
                state_ = State::text;  // ST
                return true;
            }
            state_ = State::escape;
            return step(c);
        case State::text:
            break;
    }
    return false;
}

template <class In, class Sink>
void TerminalText::feed(const In* data, std::size_t n, Sink& sink) {
    std::size_t i = 0;
    while (i < n) {
        if (state_ != State::text) {
            if (step(static_cast<char32_t>(data[i]))) ++i;
            continue;
        }
        // The run of code units up to the next ESC or CR is kept as it is.
        const std::size_t j = next_esc_or_cr(data, i, n);
        if (j > i) {
            if (cr_ && static_cast<char32_t>(data[i]) != kLf) sink.put(kCr);
            cr_ = false;
            sink.span(data + i, j - i);
            i = j;
            continue;
        }
        const char32_t c = static_cast<char32_t>(data[i++]);
        if (c == kEsc) {
            state_ = State::escape;
        } else {  // CR: held until the next kept character shows whether an LF follows
            if (cr_) sink.put(kCr);
            cr_ = true;
        }
    }
}

}  // namespace orlith::session::core
