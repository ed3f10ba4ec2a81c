/*
 * Turns records of created_at, sernum, area and result into pass and fail counts per time bucket.
 * A Window starts either with a NativeGrouper fed in batches, for the module's own labellers, or
 * with a RecordFeed that keeps runtime objects; the first record the native side refuses moves its
 * groups across through promote(). Both routes end in the Policy's two BucketCounts, which are
 * complete only after finish(). sorted_axis, counts_at and to_dict then read them as sorted axes,
 * series buckets or Python dicts. The interpreter lock is released only around handing batches to
 * the worker, draining it and stopping it.
 */
#include "classify.hpp"

#include <algorithm>
#include <tuple>

#include "api.hpp"
#include "host.hpp"
#include "labeler.hpp"
#include "rows.hpp"

namespace orlith::py {

namespace {

// Held for the life of the process (never released after the interpreter is gone).
nb::object* g_bucket_time_point = nullptr;
nb::object* g_bucket_hour = nullptr;

bool rich_compare(nb::handle a, nb::handle b, int op) {
    const int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), op);
    if (r < 0) throw nb::python_error();
    return r != 0;
}

nb::object new_counter(const series::Counts& c) {
    nb::dict d;
    d["pass"] = nb::int_(c.pass);
    d["fail"] = nb::int_(c.fail);
    return d;
}

}  // namespace

// Must run before native_unit_of, which dereferences both pointers without a null check.
void register_labelers(nb::handle bucket_time_point_fn, nb::handle bucket_hour_fn) {
    g_bucket_time_point = new nb::object(nb::borrow(bucket_time_point_fn));
    g_bucket_hour = new nb::object(nb::borrow(bucket_hour_fn));
}

// Recognises the labellers by identity, not by name or equality. partial(_bucket_time_point,
// "week") gives Week; a partial with additional arguments gives nullopt, so it is called as an
// ordinary Python function for its labels.
std::optional<labels::Unit> native_unit_of(nb::handle fn) {
    if (fn.is(*g_bucket_hour)) return labels::Unit::Hour;
    // functools.partial(_bucket_time_point, unit) or (..., time_unit=unit): the same labels, made natively.
    if (Py_IS_TYPE(fn.ptr(), reinterpret_cast<PyTypeObject*>(host().partial.ptr())) &&
        fn.attr("func").is(*g_bucket_time_point)) {
        nb::tuple args = nb::borrow<nb::tuple>(fn.attr("args"));
        nb::dict kw = nb::borrow<nb::dict>(fn.attr("keywords"));
        if (args.size() == 1 && kw.size() == 0) return unit_of(args[0]);
        if (args.size() == 0 && kw.size() == 1 && kw.contains("time_unit")) return unit_of(kw["time_unit"]);
    }
    return std::nullopt;
}

nb::object Policy::time_object(const Stamp& s) const {
    if (s.obj.is_valid()) return s.obj;
    return make_datetime(civil::from_micros(s.micros));
}

nb::object Policy::label_object(const Label& l) const {
    if (l.obj.is_valid()) return l.obj;
    const std::string text = labels::text_of(unit_, l.key);
    return nb::str(text.data(), text.size());
}

// Pairs that are not both plain are compared as Python objects, so the runtime's own rules apply,
// including the TypeError for a naive against an aware date-time.
bool Policy::less(const Stamp& a, const Stamp& b) {
    if (a.plain && b.plain) return a.micros < b.micros;
    return rich_compare(time_object(a), time_object(b), Py_LT);
}

// Under a native policy a stamp without an object is a plain time in the native year range, so its
// key comes straight from micros. A caller's function always needs the object, and RecordFeed::add
// keeps it whenever the policy is not native.
Label Policy::bucket(const Stamp& at) {
    Label l;
    if (native_ && !at.obj.is_valid()) {
        l.key = labels::key_of_micros(unit_, at.micros);
        l.none = false;
        return l;
    }
    l.obj = native_ ? label_of(at.obj, unit_) : fn_(at.obj);
    l.none = l.obj.is_none();
    return l;
}

bool Policy::is_pass(const Verdict& v) {
    if (v.known >= 0) return v.known == 1;
    return rich_compare(v.obj, nb::str("PASS"), Py_EQ);
}

// Two native labels compare by key alone, while a mixed pair compares by text. Keys of one unit
// must therefore sort in the same order as their texts, or the two paths would disagree.
bool Policy::compare(const Label& a, const Label& b, int op) {
    if (!a.obj.is_valid() && !b.obj.is_valid()) {
        switch (op) {
            case Py_GT: return a.key > b.key;
            case Py_LT: return a.key < b.key;
        }
    }
    return rich_compare(label_object(a), label_object(b), op);
}

void BucketCounts::add(const Label& label, const series::Counts& counts) {
    size_t at;
    if (!label.obj.is_valid()) {
        // The value offered for a new key is the index the next entry will get, so the push_back
        // after kAbsent must happen before anything else is added to entries_.
        const uint32_t found = native_.find_or_insert(label.key, static_cast<uint32_t>(entries_.size()));
        if (found == FlatIndex::kAbsent) {
            entries_.push_back(Entry{label, {}});
            at = entries_.size() - 1;
        } else {
            at = found;
        }
    } else {
        if (!objects_.is_valid()) objects_ = nb::dict();
        PyObject* idx = PyDict_GetItemWithError(objects_.ptr(), label.obj.ptr());
        if (idx) {
            at = PyLong_AsSize_t(idx);
        } else {
            // A null result means either a missing key or an error, such as an unhashable label;
            // only the error check tells them apart.
            if (PyErr_Occurred()) throw nb::python_error();
            at = entries_.size();
            objects_[label.obj] = nb::int_(at);
            entries_.push_back(Entry{label, {}});
        }
    }
    entries_[at].counts.pass += counts.pass;
    entries_[at].counts.fail += counts.fail;
}

std::unordered_map<uint64_t, series::Counts> BucketCounts::by_key() const {
    std::unordered_map<uint64_t, series::Counts> out;
    for (const Entry& e : entries_)
        if (!e.label.obj.is_valid()) out[e.label.key] = e.counts;
    return out;
}

// Native and object labels are kept as separate entries until here, where equal texts meet in one
// dict: a native entry with 3 passes and an equal object label with 1 leave a single counter of 4.
// The defaultdict lets Python callers read a label that has no units.
nb::object BucketCounts::to_dict(labels::Unit unit, nb::handle zero_factory) const {
    nb::object d = host().defaultdict(zero_factory);
    for (const Entry& e : entries_) {
        nb::object key;
        if (e.label.obj.is_valid()) {
            key = e.label.obj;
        } else {
            const std::string text = labels::text_of(unit, e.label.key);
            key = nb::str(text.data(), text.size());
        }
        // This lookup bypasses __missing__, so testing for a key does not make the defaultdict
        // create it.
        PyObject* have = PyDict_GetItemWithError(d.ptr(), key.ptr());
        if (have) {
            // An object label equal to a native one is the same bucket.
            nb::handle c(have);
            c["pass"] = nb::int_(nb::cast<int64_t>(c["pass"]) + e.counts.pass);
            c["fail"] = nb::int_(nb::cast<int64_t>(c["fail"]) + e.counts.fail);
            continue;
        }
        if (PyErr_Occurred()) throw nb::python_error();
        if (PyDict_SetItem(d.ptr(), key.ptr(), new_counter(e.counts).ptr()) < 0) throw nb::python_error();
    }
    return d;
}

namespace {

nb::object zero_counter() { return new_counter({}); }

// One factory is made on first use and shared by the dicts built here. It is held through a
// pointer so that no destructor releases it after the interpreter has shut down.
nb::object zero_factory() {
    static nb::object* f = new nb::object(nb::cpp_function(&zero_counter, nb::name("counter")));
    return *f;
}

series::Counts counts_in(nb::handle d, nb::handle label) {
    PyObject* c = PyDict_GetItemWithError(d.ptr(), label.ptr());
    if (!c) {
        if (PyErr_Occurred()) throw nb::python_error();
        return {};
    }
    nb::handle h(c);
    return {nb::cast<int64_t>(h["pass"]), nb::cast<int64_t>(h["fail"])};
}

}  // namespace

// Takes the union of the labels of both counts, so the two series share one axis. With overall
// keys 5 and 7 and fpy keys 7 and 9 the axis is 5, 7, 9; bucket 5 keeps its default fpy counts and
// bucket 9 its default overall counts.
Axis sorted_axis(const Policy& p) {
    Axis out;
    if (p.native() && p.overall.all_native() && p.fpy.all_native()) {
        auto overall = p.overall.by_key(), fpy = p.fpy.by_key();
        std::vector<uint64_t> keys;
        for (const auto& [k, _] : overall) keys.push_back(k);
        for (const auto& [k, _] : fpy)
            if (!overall.count(k)) keys.push_back(k);
        std::sort(keys.begin(), keys.end());
        for (uint64_t k : keys) {
            const std::string text = labels::text_of(p.unit(), k);
            out.labels.append(nb::str(text.data(), text.size()));
            series::Bucket b;
            if (auto it = overall.find(k); it != overall.end()) b.overall = it->second;
            if (auto it = fpy.find(k); it != fpy.end()) b.fpy = it->second;
            out.buckets.push_back(b);
        }
        return out;
    }
    // Labels the runtime made: order and merge them as the runtime does.
    nb::object overall = p.overall.to_dict(p.unit(), zero_factory());
    nb::object fpy = p.fpy.to_dict(p.unit(), zero_factory());
    nb::object all = nb::steal(PySet_New(overall.ptr()));
    if (!all) throw nb::python_error();
    all.attr("update")(fpy);
    out.labels = nb::steal<nb::list>(PySequence_List(all.ptr()));
    // Sorting uses Python's ordering, so labels that cannot be compared, such as a text and an
    // integer, raise here.
    if (PyList_Sort(out.labels.ptr()) < 0) throw nb::python_error();
    for (nb::handle label : out.labels) out.buckets.push_back({counts_in(overall, label), counts_in(fpy, label)});
    return out;
}

// The result follows the given axis, one bucket per label; counts under labels outside the axis
// are left out.
std::vector<series::Bucket> counts_at(const Policy& p, const std::vector<uint64_t>& keys, const nb::list& texts) {
    std::vector<series::Bucket> out;
    // An empty keys list against a non-empty axis fails the size test, which sends the lookup to
    // the texts instead.
    if (keys.size() == texts.size() && p.overall.all_native() && p.fpy.all_native()) {
        auto overall = p.overall.by_key(), fpy = p.fpy.by_key();
        for (uint64_t k : keys) {
            series::Bucket b;
            if (auto it = overall.find(k); it != overall.end()) b.overall = it->second;
            if (auto it = fpy.find(k); it != fpy.end()) b.fpy = it->second;
            out.push_back(b);
        }
        return out;
    }
    nb::object overall = p.overall.to_dict(p.unit(), zero_factory());
    nb::object fpy = p.fpy.to_dict(p.unit(), zero_factory());
    for (nb::handle label : texts) out.push_back({counts_in(overall, label), counts_in(fpy, label)});
    return out;
}

namespace {

nb::list int_list(const std::vector<int64_t>& v) {
    nb::list out;
    for (int64_t x : v) out.append(nb::int_(x));
    return out;
}

// An unset rate becomes the integer 0 and a set one a float, so a real rate of zero is 0.0.
nb::list rate_list(const std::vector<series::Rate>& v) {
    nb::list out;
    for (const series::Rate& r : v) {
        if (r) out.append(nb::float_(*r));
        else out.append(nb::int_(0));
    }
    return out;
}

}  // namespace

nb::dict trend_dict(const char* axis_key, nb::handle axis, const series::Trend& t) {
    nb::dict d;
    d[axis_key] = axis;
    // The rate key is listed apart because it does not follow the prefix pattern: the overall
    // series has pass_count and yield_rate, the other fpy_pass_count and fpy_rate.
    for (const auto& [prefix, rate, s] : {std::tuple{"", "yield_rate", &t.overall},
                                          std::tuple{"fpy_", "fpy_rate", &t.fpy}}) {
        d[nb::str("{}pass_count").format(prefix)] = int_list(s->pass);
        d[nb::str("{}fail_count").format(prefix)] = int_list(s->fail);
        d[nb::str("{}total_count").format(prefix)] = int_list(s->total);
        d[rate] = rate_list(s->rate);
        d[nb::str("{}cumulative_yield").format(prefix)] = rate_list(s->cumulative);
    }
    return d;
}

// The moved groups refer to units and areas by number, so both tables must still be empty and be
// filled in the grouper's order to give out the same numbers. Another order would join later
// records to the wrong unit or area.
void RecordFeed::adopt(yield::NativeGrouper& grouper, const std::vector<nb::object>& areas) {
    for (const std::string& key : grouper.unit_keys()) {
        nb::object sn = nb::steal(PyUnicode_DecodeUTF8(key.data(), static_cast<Py_ssize_t>(key.size()), nullptr));
        if (!sn) throw nb::python_error();
        units_.intern(sn);
    }
    for (const nb::object& area : areas) areas_.intern(area);
    // Converted stamps carry only micros and no object; Policy::time_object rebuilds a date-time
    // if a later comparison needs one.
    classifier_.adopt(
        std::move(grouper.classifier()),
        [](int64_t micros) {
            Stamp s;
            s.micros = micros;
            s.plain = true;
            return s;
        },
        [](bool pass) {
            Verdict v;
            v.known = pass ? 1 : 0;
            return v;
        });
}

Window::Window(labels::Unit unit)
    : unit_(unit),
      policy_(std::make_unique<Policy>(unit)),
      grouper_(std::make_unique<yield::NativeGrouper>(unit)) {
    batch_.records.reserve(kBatch);
}

// With a caller's function there is no grouper, and add() sends each record straight to feed_. The
// feed keeps a reference to *policy_, so policy_ has to outlive it.
Window::Window(nb::object bucket_fn)
    : policy_(std::make_unique<Policy>(std::move(bucket_fn))), feed_(std::make_unique<RecordFeed>(*policy_)) {}

Window::~Window() {
    // A worker is still present here only if the window was dropped before finish(), for instance
    // when reading a record threw.
    if (pipeline_) {
        // The worker never needs the interpreter; let other threads run while it stops.
        nb::gil_scoped_release nogil;
        pipeline_.reset();
    }
}

// Gives an area its number, with None and "" sharing one. False means the area is not an exact str
// or has no UTF-8 form, and the caller then promotes the window. Numbers are positions in
// area_objects_, which promote() passes on in that order.
bool Window::native_area(nb::handle area, uint32_t& id) {
    const char* text = "";
    Py_ssize_t len = 0;
    if (!area.is_none()) {
        if (!PyUnicode_CheckExact(area.ptr())) return false;
        text = PyUnicode_AsUTF8AndSize(area.ptr(), &len);
        if (!text) {
            PyErr_Clear();
            return false;
        }
    }
    const std::string_view key(text, static_cast<size_t>(len));
    // An empty map means the short list is still scanned. The first 16 areas get numbers 0 to 15
    // this way; the 17th copies them into the map, gets 16 there, and later lookups use the map.
    if (area_ids_.empty()) {
        for (size_t i = 0; i < area_texts_.size(); ++i)
            if (area_texts_[i] == key) {
                id = static_cast<uint32_t>(i);
                return true;
            }
        if (area_texts_.size() < 16) {
            id = static_cast<uint32_t>(area_texts_.size());
            area_texts_.emplace_back(key);
            area_objects_.push_back(area.is_none() ? nb::str("") : nb::borrow(area));
            return true;
        }
        for (size_t i = 0; i < area_texts_.size(); ++i) area_ids_.emplace(area_texts_[i], static_cast<uint32_t>(i));
    }
    auto [it, fresh] = area_ids_.try_emplace(std::string(key), static_cast<uint32_t>(area_objects_.size()));
    if (fresh) {
        area_texts_.emplace_back(key);
        area_objects_.push_back(area.is_none() ? nb::str("") : nb::borrow(area));
    }
    id = it->second;
    return true;
}

// The worker starts with the first full batch. Nothing between releasing and retaking the
// interpreter lock may touch a Python object. The moved-from batch is replaced before it is filled
// again.
void Window::push_batch() {
    if (!pipeline_) pipeline_ = std::make_unique<yield::Pipeline>(*grouper_);
    {
        nb::gil_scoped_release nogil;
        pipeline_->push(std::move(batch_));
    }
    batch_ = yield::Batch();
    batch_.records.reserve(kBatch);
}

// Leaves every record read so far in grouper_ and no worker running. With 5000 native records,
// 4096 went to the worker earlier and the remaining 904 are pushed here; with 300 the worker never
// started and they are grouped on this thread.
void Window::flush_native() {
    if (pipeline_) {
        if (batch_.size()) push_batch();
        nb::gil_scoped_release nogil;
        // The drain must come after the last push and before the grouper is read, because the
        // worker adds to that same grouper.
        pipeline_->drain();
        pipeline_.reset();
    } else {
        grouper_->add(batch_);  // a small window: not worth a thread
    }
    batch_ = yield::Batch();
}

// Flushing first keeps record order: earlier records are grouped before the one that caused the
// switch, which add() then feeds from the fields it has already read. Clearing grouper_ is what
// routes later records to feed_, and the area lists may be cleared only once adopt() has used
// them.
void Window::promote() {
    flush_native();
    feed_ = std::make_unique<RecordFeed>(*policy_);
    feed_->adopt(*grouper_, area_objects_);
    grouper_.reset();
    area_ids_.clear();
    area_texts_.clear();
    area_objects_.clear();
}

void Window::finish() {
    if (!grouper_) {
        feed_->finish();
        return;
    }
    flush_native();
    // This reference points into the grouper, so grouper_ is reset only after both counts have
    // been copied to the policy.
    const yield::NativePolicy& counts = grouper_->finish();
    auto copy = [](const yield::NativePolicy::Counts& from, BucketCounts& to) {
        for (const auto& [key, c] : from) {
            Label l;
            l.key = key;
            l.none = false;
            to.add(l, c);
        }
    };
    copy(counts.overall(), policy_->overall);
    copy(counts.fpy(), policy_->fpy);
    grouper_.reset();
}

nb::tuple compute_yield_by_sn_area(nb::handle records, nb::handle bucket_fn) {
    const std::optional<labels::Unit> unit = native_unit_of(bucket_fn);
    std::unique_ptr<Window> window =
        unit ? std::make_unique<Window>(*unit) : std::make_unique<Window>(nb::borrow(bucket_fn));
    FieldReader reader;
    // Records may be any iterable and are read once, in order. If the iterator or a field raises,
    // the Window's destructor stops the worker on the way out.
    for (nb::handle record : records) window->add([&](int i) { return reader.get(record, i); });
    window->finish();
    const Policy& p = window->result();
    return nb::make_tuple(p.overall.to_dict(p.unit(), zero_factory()), p.fpy.to_dict(p.unit(), zero_factory()));
}

}  // namespace orlith::py
