// The GIL released around a blocking section.
#pragma once

#include <nanobind/nanobind.h>

#include <chrono>
#include <thread>

namespace orlith::edge {

namespace detail {
inline unsigned long main_thread = 0;

inline bool finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;  // public from 3.13 on
#endif
}
}  // namespace detail

// Records the interpreter's main thread; call once at module initialisation, with the GIL held.
inline void note_main_thread() {
    if (detail::main_thread == 0) detail::main_thread = PyThread_get_thread_ident();
}

// Releases the GIL for a blocking section. When the interpreter has begun to finalize meanwhile, a
// thread other than the main one parks instead of taking the GIL back: the runtime would end it from
// inside the C++ frames, which cannot be unwound.
class GilRelease {
public:
    GilRelease() noexcept : state_(PyEval_SaveThread()) {}
    ~GilRelease() {
        while (detail::finalizing() && PyThread_get_thread_ident() != detail::main_thread)
            std::this_thread::sleep_for(std::chrono::seconds(1));
        PyEval_RestoreThread(state_);
    }
    GilRelease(const GilRelease&) = delete;
    GilRelease& operator=(const GilRelease&) = delete;

private:
    PyThreadState* state_;
};

}  // namespace orlith::edge
