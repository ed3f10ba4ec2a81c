/*
 * Keeps a session's output as a list of text chunks and joins them only when text is asked for.
 * Appending stores a chunk and records its length in the index, rebuilding folds the chunks not
 * yet joined into a cached text, and a reset empties all of these and starts a new generation.
 * Ranges are cut from the chunks through the index, without the cache. The state is carried in a
 * named capsule on the Python object, and state_of gets it back.
 */
#include "py/session_state.hpp"

namespace orlith::session::py {

namespace {

constexpr const char* kStateName = "orlith.session.bash.state";

void free_state(void* p) noexcept {
    delete static_cast<SessionState*>(p);
}

}  // namespace

SessionState::SessionState() : cache(nb::borrow(names().empty)) {}

void SessionState::append(nb::handle text) {
    // PyUnicode_GET_LENGTH does not check its argument, so `text` must already be a str. Each
    // chunk pushed needs its length in the matching index, because pieces_of uses the index to
    // find its way in the chunks.
    const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text.ptr()));
    if (capture) {
        capture->parts.push_back(nb::borrow(text));
        capture->index.append(length);
    }
    parts.push_back(nb::borrow(text));
    index.append(length);
    received += length;
    dirty.store(true, std::memory_order_release);
}

void SessionState::reset() {
    parts.clear();
    index.clear();
    cache = nb::borrow(names().empty);
    // Counts into parts and so has to go back to 0 with it: a leftover 3 would make rebuild pass
    // over the first three new chunks.
    cached_parts = 0;
    ++generation;
    dirty.store(false, std::memory_order_release);
}

nb::object SessionState::rebuild() {
    if (cached_parts < parts.size()) {
        // A first, lone chunk becomes the cache as it is, with no copy.
        if (cached_parts == 0 && parts.size() == 1) {
            cache = parts[0];
        } else {
            // Joins only what is new: with 5 chunks of which 3 are cached, the list holds the
            // cache and then chunks 3 and 4.
            const std::size_t fresh = parts.size() - cached_parts;
            const bool with_cache = PyUnicode_GET_LENGTH(cache.ptr()) > 0;
            nb::object list =
                edge::checked(PyList_New(static_cast<Py_ssize_t>(fresh + (with_cache ? 1 : 0))));
            Py_ssize_t k = 0;
            // PyList_SET_ITEM takes over a reference, so one is added to leave the member its own.
            if (with_cache) PyList_SET_ITEM(list.ptr(), k++, cache.inc_ref().ptr());
            for (std::size_t i = cached_parts; i < parts.size(); ++i)
                PyList_SET_ITEM(list.ptr(), k++, parts[i].inc_ref().ptr());
            cache = edge::checked(PyUnicode_Join(names().empty, list.ptr()));
        }
        cached_parts = parts.size();
    }
    dirty.store(false, std::memory_order_release);
    return cache;
}

std::vector<nb::object> pieces_of(const std::vector<nb::object>& parts, const core::PartIndex& index,
                                  std::size_t begin, std::size_t end) {
    std::vector<nb::object> out;
    if (begin >= end) return out;
    // With chunks of 4, 3 and 5 code points, the range 2 to 9 starts in part 0 at offset 2 and
    // ends in part 2 at offset 1: two code points, the whole second chunk, then two more. Locating
    // end - 1 keeps an end that falls on a chunk boundary from pulling in the next chunk.
    const auto first = index.locate(begin);
    const auto last = index.locate(end - 1);
    out.reserve(last.part - first.part + 1);
    for (std::size_t part = first.part; part <= last.part; ++part) {
        const std::size_t from = part == first.part ? first.offset : 0;
        const std::size_t to =
            part == last.part ? last.offset + 1 : index.part_end(part) - index.part_begin(part);
        const nb::object& whole = parts[part];
        if (from == 0 && to == static_cast<std::size_t>(PyUnicode_GET_LENGTH(whole.ptr())))
            out.push_back(whole);
        else
            out.push_back(edge::checked(PyUnicode_Substring(whole.ptr(), static_cast<Py_ssize_t>(from),
                                                            static_cast<Py_ssize_t>(to))));
    }
    return out;
}

nb::object join_pieces(std::vector<nb::object> list) {
    if (list.empty()) return nb::borrow(names().empty);
    if (list.size() == 1) return list[0];
    nb::object joined = edge::checked(PyList_New(static_cast<Py_ssize_t>(list.size())));
    // The vector is this function's own, so its references can move into the list.
    for (std::size_t i = 0; i < list.size(); ++i)
        PyList_SET_ITEM(joined.ptr(), static_cast<Py_ssize_t>(i), list[i].release().ptr());
    return edge::checked(PyUnicode_Join(names().empty, joined.ptr()));
}

nb::object SessionState::parts_list() const {
    nb::object list = edge::checked(PyList_New(static_cast<Py_ssize_t>(parts.size())));
    for (std::size_t i = 0; i < parts.size(); ++i)
        PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), parts[i].inc_ref().ptr());
    return list;
}

nb::object make_state() {
    return nb::capsule(new SessionState, kStateName, free_state);
}

SessionState& state_of(nb::handle self, nb::object& holder) {
    holder = edge::getattr(self, names().state);
    // The name is checked before the cast, so another object placed in the attribute raises a
    // TypeError and is not read as a SessionState.
    if (!PyCapsule_IsValid(holder.ptr(), kStateName)) {
        PyErr_SetString(PyExc_TypeError, "_state is not a session buffer");
        throw nb::python_error();
    }
    return *static_cast<SessionState*>(PyCapsule_GetPointer(holder.ptr(), kStateName));
}

}  // namespace orlith::session::py
