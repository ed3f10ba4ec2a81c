/*
 * Stores a session's output as a list of text chunks and joins them only when the full text is
 * asked for. append marks the cache dirty, rebuild joins the new chunks onto it, and text cuts a
 * range straight from the chunks without touching the cache. The state lives in a capsule that
 * core_of unwraps. Running readers are also listed in a global table, which the exit hook uses to
 * wake them and wait until they have unregistered.
 */
#include "py/session_core.hpp"

#include <chrono>
#include <thread>

namespace orlith::session::py {

namespace {

constexpr const char *kCoreName = "orlith.session.bash.core";

void free_core(void *p) noexcept { delete static_cast<SessionCore *>(p); }

std::vector<SessionCore *> g_running;
std::atomic<bool> g_exiting{false};
bool g_hook_registered = false;

nb::object stop_readers() {
    // Set before the signals, so that a woken reader finds it at the top of its loop and returns
    // instead of waiting again.
    g_exiting = true;
    for (SessionCore *c : g_running)
        c->wake.signal();
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!g_running.empty() && std::chrono::steady_clock::now() < deadline) {
        // Readers need the GIL to return and unregister, so it is given up on each pass and held
        // again when g_running is tested. The deadline keeps a stuck reader from blocking exit for
        // more than about two seconds.
        GilRelease unlocked;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return nb::none();
}

} // namespace

SessionCore::SessionCore() : cache(nb::borrow(names().empty)) {}

// The text must be a non-empty str: its length is read without a type check, and the reader loop
// tests both beforehand.
void SessionCore::append(nb::handle text) {
    parts.push_back(nb::borrow(text));
    index.append(static_cast<std::size_t>(PyUnicode_GET_LENGTH(text.ptr())));
    dirty.store(true, std::memory_order_release);
}

void SessionCore::reset() {
    parts.clear();
    index.clear();
    cache = nb::borrow(names().empty);
    cached_parts = 0;
    ++generation;
    dirty.store(false, std::memory_order_release);
}

nb::object SessionCore::rebuild() {
    if (cached_parts < parts.size()) {
        if (cached_parts == 0 && parts.size() == 1) {
            cache = parts[0];
        } else {
            // Only chunks not yet in the cache are joined to it. With chunks ab, cd, e and
            // cached_parts 2, the cache abcd and the one fresh chunk e give abcde.
            const std::size_t fresh = parts.size() - cached_parts;
            const bool with_cache = PyUnicode_GET_LENGTH(cache.ptr()) > 0;
            nb::object list = checked(PyList_New(
                static_cast<Py_ssize_t>(fresh + (with_cache ? 1 : 0))));
            Py_ssize_t k = 0;
            if (with_cache)
                PyList_SET_ITEM(list.ptr(), k++, cache.inc_ref().ptr());
            for (std::size_t i = cached_parts; i < parts.size(); ++i)
                PyList_SET_ITEM(list.ptr(), k++, parts[i].inc_ref().ptr());
            cache = checked(PyUnicode_Join(names().empty, list.ptr()));
        }
        cached_parts = parts.size();
    }
    // Cleared last: bash_get_buf tests the flag without the lock and then uses the cache. If the
    // join throws, the flag stays set and the next call tries again.
    dirty.store(false, std::memory_order_release);
    return cache;
}

nb::object SessionCore::text(std::size_t begin, std::size_t end) const {
    if (begin >= end)
        return nb::borrow(names().empty);
    const auto first = index.locate(begin);
    // The range excludes end, so the last code point is located instead. For [1, 4) over ab, cd, e
    // this finds part 1, offset 1; the pieces are b and the whole of cd, giving bcd.
    const auto last = index.locate(end - 1);
    auto piece = [&](std::size_t part) -> nb::object {
        const std::size_t from =
            part == first.part ? first.offset : 0;
        const std::size_t to = part == last.part
                                   ? last.offset + 1
                                   : index.part_end(part) - index.part_begin(part);
        const nb::object &whole = parts[part];
        if (from == 0 &&
            to == static_cast<std::size_t>(PyUnicode_GET_LENGTH(whole.ptr())))
            return whole;
        return checked(PyUnicode_Substring(whole.ptr(),
                                           static_cast<Py_ssize_t>(from),
                                           static_cast<Py_ssize_t>(to)));
    };
    if (first.part == last.part)
        return piece(first.part);
    nb::object list = checked(
        PyList_New(static_cast<Py_ssize_t>(last.part - first.part + 1)));
    for (std::size_t p = first.part; p <= last.part; ++p)
        PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(p - first.part),
                        piece(p).release().ptr());
    return checked(PyUnicode_Join(names().empty, list.ptr()));
}

nb::object SessionCore::parts_list() const {
    nb::object list = checked(PyList_New(static_cast<Py_ssize_t>(parts.size())));
    for (std::size_t i = 0; i < parts.size(); ++i)
        PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i),
                        parts[i].inc_ref().ptr());
    return list;
}

nb::object make_core() {
    return nb::capsule(new SessionCore, kCoreName, free_core);
}

SessionCore &core_of(nb::handle self, nb::object &holder) {
    holder = getattr(self, names().core);
    // Python code can assign anything to the attribute, so the capsule's name is checked before
    // the cast.
    if (!PyCapsule_IsValid(holder.ptr(), kCoreName)) {
        PyErr_SetString(PyExc_TypeError, "_core is not a session buffer");
        throw nb::python_error();
    }
    return *static_cast<SessionCore *>(
        PyCapsule_GetPointer(holder.ptr(), kCoreName));
}

// The table holds plain pointers and owns nothing, so a reader must unregister before it lets go
// of the capsule. It is changed only under the GIL.
void reader_started(SessionCore &core) {
    g_running.push_back(&core);
}

void reader_finished(SessionCore &core) {
    for (auto it = g_running.begin(); it != g_running.end(); ++it) {
        if (*it == &core) {
            g_running.erase(it);
            break;
        }
    }
}

bool exiting() { return g_exiting.load(std::memory_order_relaxed); }

void ensure_exit_hook() {
    if (g_hook_registered)
        return;
    nb::object hook = nb::cpp_function(&stop_readers, nb::name("_stop_readers"));
    import("atexit").attr("register")(hook);
    // Set only after registration succeeds, so a failed attempt is repeated by the next call.
    g_hook_registered = true;
}

} // namespace orlith::session::py
