/*
 * Sends a command to the session and waits for expected text in the output, or cuts a value out of
 * the buffer between two patterns. Sending writes the command, then polls the core's buffer every
 * 10 ms until the wanted phrases appear; past the time limit it raises an exception that quotes
 * the end of the buffer. A tuple asks for all its phrases, a list for any one of them, and another
 * object counts as a single phrase. The search leaves out as many leading code points as the
 * command is long.
 */
#include "core/part_index.hpp"
#include "py/session.hpp"
#include "py/session_core.hpp"

#include <algorithm>
#include <vector>

namespace orlith::session::py {

namespace {

constexpr double kPoll = 0.01;
constexpr long kDefaultTimeout = 10;
constexpr std::size_t kTailLength = 30;

bool contains(nb::handle text, nb::handle phrase) {
    // The runtime's `phrase in text`: a phrase that is not text raises its
    // TypeError here.
    const int r = PySequence_Contains(text.ptr(), phrase.ptr());
    // The call gives 1, 0, or -1 with a Python exception pending.
    if (r < 0)
        throw nb::python_error();
    return r != 0;
}

// Length in code points of the longest phrase still wanted, which decides how far a scan must
// reach back. Entries marked in `skip` and phrases that are not text add nothing: lengths 2 and 5
// give 5, or 2 once the longer one is marked.
std::size_t longest_text(const std::vector<nb::object> &phrases,
                         const std::vector<bool> *skip = nullptr) {
    std::size_t longest = 0;
    for (std::size_t i = 0; i < phrases.size(); ++i) {
        if (skip && (*skip)[i])
            continue;
        if (PyUnicode_Check(phrases[i].ptr()))
            longest = std::max<std::size_t>(
                longest,
                static_cast<std::size_t>(PyUnicode_GET_LENGTH(phrases[i].ptr())));
    }
    return longest;
}

std::vector<nb::object> items_of(nb::handle iterable) {
    // Copies the iterable into a new list, so later changes to the caller's list have no effect on
    // the wait. A dict yields its keys in insertion order.
    nb::object list = checked(PySequence_List(iterable.ptr()));
    std::vector<nb::object> out;
    const Py_ssize_t n = PyList_GET_SIZE(list.ptr());
    out.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i)
        out.push_back(nb::borrow(PyList_GET_ITEM(list.ptr(), i)));
    return out;
}

// The visible text of the buffer (what `buf` shows) searched poll by poll:
// each poll takes only what arrived since the previous one, plus enough of
// the text before it to catch a phrase that straddles the boundary.
class BufferScan {
public:
    BufferScan(SessionCore &core, std::size_t skip)
        : core_(core), skip_(skip), cursor_(core.generation) {}

    // The text to search at this poll, or an invalid object when nothing
    // arrived since the last one.
    nb::object next(std::size_t longest) {
        const std::size_t total = core_.index.total();
        // Cursor positions count from the end of the skipped prefix: with 120 code points in the
        // buffer and 20 skipped, length is 100, and a window of 90 to 100 reads 110 to 120. A
        // buffer shorter than the prefix gives 0, where a plain subtraction would wrap around.
        const std::size_t length = total > skip_ ? total - skip_ : 0;
        const auto window = cursor_.plan(core_.generation, length, longest);
        if (!window.search)
            return nb::object();
        // Marked as searched before the caller has looked at it, so each phrase still wanted must
        // be tested on the returned text before the next call.
        cursor_.searched(window.end);
        return core_.text(skip_ + window.begin, skip_ + window.end);
    }

    // The last `count` code points of the visible text.
    nb::object tail(std::size_t count) const {
        const std::size_t total = core_.index.total();
        // The tail does not reach into the skipped prefix: total 40, skip 20 and count 30 start at
        // 20, not 10. When the buffer is shorter than the prefix, the min below brings the start
        // back to total and the result is empty.
        const std::size_t begin = std::max(skip_, total > count ? total - count : 0);
        return core_.text(std::min(begin, total), total);
    }

private:
    SessionCore &core_;
    std::size_t skip_;
    core::ScanCursor cursor_;
};

[[noreturn]] void raise_timeout(nb::handle missing, nb::handle timeout,
                                nb::handle tail) {
    raise_exception(join_text({nb::str("Did not received '"), missing,
                               nb::str("' within ["), timeout,
                               nb::str("]s, buf tails ["), tail,
                               nb::str("]")}));
}

} // namespace

nb::object bash_send(nb::handle self, nb::handle cmd, nb::handle expect,
                     nb::handle timeout_arg) {
    const Names &n = names();
    // The attribute is read back after it is set, so the text written and the length skipped
    // further down both come from what the object holds.
    setattr(self, n.cmd, cmd);
    call_method(self, n.write, getattr(self, n.cmd));
    // None, an empty text and an empty tuple or list all end here, with nothing to wait for.
    if (!truthy(expect))
        return nb::bool_(true);

    nb::object timeout = nb::borrow(timeout_arg);
    // None and 0 both become 10 here, a negative number in the next step. The truth test has to
    // come first, because comparing None with 0 raises a TypeError.
    if (!truthy(timeout))
        timeout = nb::int_(kDefaultTimeout);
    if (compare(timeout, nb::int_(0), Py_LE))
        timeout = nb::int_(kDefaultTimeout);
    const double limit = PyFloat_AsDouble(timeout.ptr());
    // -1.0 alone does not prove a failure; the pending exception does.
    if (limit == -1.0 && PyErr_Occurred())
        throw nb::python_error();

    const Py_ssize_t skip = PyObject_Length(getattr(self, n.cmd).ptr());
    if (skip < 0)
        throw nb::python_error();
    nb::object holder;
    SessionCore &core = core_of(self, holder);
    BufferScan scan(core, static_cast<std::size_t>(skip));

    if (PyTuple_Check(expect.ptr())) {
        // All of: the distinct phrases, in the order they first appear.
        nb::object distinct = checked(PyDict_New());
        for (const nb::object &p : items_of(expect))
            if (PyDict_SetItem(distinct.ptr(), p.ptr(), Py_None) != 0)
                throw nb::python_error();
        const std::vector<nb::object> phrases = items_of(distinct);
        std::vector<bool> found(phrases.size(), false);
        std::size_t found_count = 0;

        const double start = wall_clock();
        while (wall_clock() - start < limit) {
            sleep_for(kPoll);
            nb::object text = scan.next(longest_text(phrases, &found));
            if (!text.is_valid())
                continue;
            for (std::size_t i = 0; i < phrases.size(); ++i) {
                // The marks last from poll to poll, so the phrases may arrive in any order and far
                // apart.
                if (!found[i] && contains(text, phrases[i])) {
                    found[i] = true;
                    ++found_count;
                }
                if (found_count == phrases.size())
                    return nb::bool_(true);
            }
        }
        // Names only what is still outstanding: for ("a", "b", "c") with just "b" seen, the
        // message lists "a" and "c".
        nb::object missing = checked(PyList_New(0));
        for (std::size_t i = 0; i < phrases.size(); ++i)
            if (!found[i] && PyList_Append(missing.ptr(), phrases[i].ptr()) != 0)
                throw nb::python_error();
        raise_timeout(missing, timeout, scan.tail(kTailLength));
    }

    // Any of (a list) or a single phrase; the first listed phrase present
    // wins.
    std::vector<nb::object> phrases;
    if (PyList_Check(expect.ptr()))
        phrases = items_of(expect);
    else
        phrases.push_back(nb::borrow(expect));
    const std::size_t longest = longest_text(phrases);

    const double start = wall_clock();
    while (wall_clock() - start < limit) {
        sleep_for(kPoll);
        nb::object text = scan.next(longest);
        if (!text.is_valid())
            continue;
        // The order of the list decides, not the position in the output: ["b", "a"] on the text "a
        // b" returns "b". This holds within one poll; a phrase matched in an earlier poll has
        // already ended the wait.
        for (const nb::object &p : phrases) {
            if (contains(text, p)) {
                // Set only on this path; the tuple branch leaves the attribute as it was.
                setattr(self, n.foundphrase, p);
                return p;
            }
        }
    }
    raise_timeout(expect, timeout, scan.tail(kTailLength));
}

nb::object bash_capture(nb::handle self, nb::handle start_string,
                        nb::handle end_string) {
    nb::object search = import("re").attr("search");
    PyObject *buf_name = PyUnicode_InternFromString("buf");
    if (!buf_name)
        throw nb::python_error();
    nb::object buf_attr = nb::steal(buf_name);

    nb::object first = search(start_string, getattr(self, buf_attr));
    if (first.is_none())
        raise_exception(join_text(
            {nb::str("Not found star_string ["), start_string, nb::str("]")}));
    const Py_ssize_t start_pos =
        nb::cast<Py_ssize_t>(call_method(first, names().end));

    // The end pattern is searched only after the first match, so its position is relative to
    // start_pos. With "x=12;" and the patterns "=" and ";", start_pos is 2, end_pos is 2, and the
    // slice 2 to 4 gives "12".
    nb::object rest = checked(PySequence_GetSlice(
        getattr(self, buf_attr).ptr(), start_pos, PY_SSIZE_T_MAX));
    nb::object second = search(end_string, rest);
    if (second.is_none())
        raise_exception(join_text(
            {nb::str("Not found end_string ["), end_string, nb::str("]")}));
    const Py_ssize_t end_pos = nb::cast<Py_ssize_t>(second.attr("start")());

    nb::object value = checked(PySequence_GetSlice(
        getattr(self, buf_attr).ptr(), start_pos, start_pos + end_pos));
    value = call_method(value, names().strip);
    // The explicit length of 1 is needed, since a C string would end at the null character and
    // come out empty.
    return value.attr("replace")(nb::str("\0", 1), nb::handle(names().empty));
}

} // namespace orlith::session::py
