#include "py/send.hpp"

#include <algorithm>
#include <vector>

#include "py/buffer_scan.hpp"
#include "py/exceptions.hpp"

namespace orlith::session::py {

namespace {

constexpr double kPoll = 0.01;
constexpr long kDefaultTimeout = 10;
constexpr std::size_t kTailLength = 30;

std::vector<nb::object> items_of(nb::handle iterable) {
    nb::object list = edge::checked(PySequence_List(iterable.ptr()));
    std::vector<nb::object> out;
    const Py_ssize_t n = PyList_GET_SIZE(list.ptr());
    out.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) out.push_back(nb::borrow(PyList_GET_ITEM(list.ptr(), i)));
    return out;
}

// The phrases of one call and which of them were seen. All of (a tuple): satisfied once every distinct
// phrase was seen, answering true. Otherwise: satisfied by the first phrase in list order that is
// present, answering that phrase.
class Expected {
public:
    Expected(nb::handle expect) : all_(PyTuple_Check(expect.ptr())) {
        if (all_) {
            // The distinct phrases, in the order they first appear.
            nb::object distinct = edge::checked(PyDict_New());
            for (const nb::object& p : items_of(expect)) edge::setitem(distinct, p, nb::none());
            phrases_ = items_of(distinct);
        } else if (PyList_Check(expect.ptr())) {
            phrases_ = items_of(expect);
        } else {
            phrases_.push_back(nb::borrow(expect));
        }
        found_.assign(phrases_.size(), false);
    }

    // Length of the longest text phrase still looked for (others raise at the search).
    std::size_t longest() const {
        std::size_t longest = 0;
        for (std::size_t i = 0; i < phrases_.size(); ++i)
            if (!found_[i] && PyUnicode_Check(phrases_[i].ptr()))
                longest =
                    std::max(longest, static_cast<std::size_t>(PyUnicode_GET_LENGTH(phrases_[i].ptr())));
        return longest;
    }

    nb::object operator()(TextWindow& text) {
        for (std::size_t i = 0; i < phrases_.size(); ++i) {
            if (all_) {
                if (!found_[i] && text.contains(phrases_[i])) {
                    found_[i] = true;
                    ++found_count_;
                }
                if (found_count_ == phrases_.size()) return nb::bool_(true);
            } else if (text.contains(phrases_[i])) {
                return phrases_[i];
            }
        }
        return nb::object();
    }

    bool all() const { return all_; }

    // The phrases not seen, as a list, in the order above.
    nb::object missing() const {
        nb::object list = edge::checked(PyList_New(0));
        for (std::size_t i = 0; i < phrases_.size(); ++i)
            if (!found_[i]) edge::append(list, phrases_[i]);
        return list;
    }

private:
    bool all_;
    std::vector<nb::object> phrases_;
    std::vector<bool> found_;
    std::size_t found_count_ = 0;
};

}  // namespace

nb::object bash_send(nb::handle self, nb::handle cmd, nb::handle expect, nb::handle timeout_arg) {
    const Names& n = names();
    nb::object holder;
    SessionState& state = state_of(self, holder);
    edge::setattr(self, n.cmd, cmd);
    refuse_if_ended(self, state, "send", cmd);
    Watch watch(state);  // made before the write, so that a close from now on is seen
    edge::call_method(self, n.write, edge::getattr(self, n.cmd));
    if (!edge::truth(expect)) return nb::bool_(true);

    nb::object timeout = nb::borrow(timeout_arg);
    if (!edge::truth(timeout)) timeout = nb::int_(kDefaultTimeout);
    if (edge::compare(timeout, nb::int_(0), Py_LE)) timeout = nb::int_(kDefaultTimeout);
    const double limit = edge::as_double(timeout);

    const Py_ssize_t skip = edge::length(edge::getattr(self, n.cmd));
    BufferScan scan(state, static_cast<std::size_t>(skip));
    Expected expected(expect);

    const Polled polled = poll_until(scan, watch, limit, kPoll, expected);
    if (polled.hit.is_valid()) {
        if (!expected.all()) edge::setattr(self, n.foundphrase, polled.hit);
        return polled.hit;
    }
    nb::object missing = expected.all() ? expected.missing() : nb::borrow(expect);
    if (polled.woke == Woke::time)
        raise_exception(join_text({nb::str("Did not received '"), missing, nb::str("' within ["), timeout,
                                   nb::str("]s, buf tails ["), scan.tail(kTailLength), nb::str("]")}));
    nb::object why = polled.woke == Woke::closed
                         ? nb::object(nb::str("the session was closed"))
                         : join_text({nb::str("the shell has ended with "), ended_how(self, state)});
    raise_exception(join_text({nb::str("Did not received '"), missing, nb::str("': "), why,
                               nb::str(", buf tails ["), scan.tail(kTailLength), nb::str("]")}));
}

}  // namespace orlith::session::py
