// SQLite: texts compared by BINARY; times stored as text in the ORM's form, cut to a day or an hour by their
// digits; units grouped without a join, since the planner picks a join's inner lookup from statistics that
// may be stale (a table analyzed while small then scans the table for every failure).
#include "edge/checked.hpp"
#include "py/count/engine.hpp"
#include "py/host.hpp"

namespace orlith::analytics::py {

namespace {

class Sqlite final : public Engine {
public:
    Dialect dialect() const override { return Dialect::Sqlite; }

    nb::object exact(nb::handle text) const override { return nb::borrow(text).attr("collate")("BINARY"); }

    // Text that SQLite's date functions cannot read (trailing words, an empty text) is no time at all.
    nb::object readable(nb::handle at) const override {
        return host().func.attr("julianday")(at).attr("isnot")(nb::none());
    }

    // The day (YYYYMMDD) or hour (YYYYMMDDHH) as a number. MIN and MAX of a text copy it into a fresh
    // allocation at every new extreme, and a common build of the library takes one process-wide lock for
    // every allocation: concurrent statements then queue on it. Only digits are read, so the fraction of a
    // second cannot round a time into the next day, as julianday() would.
    nb::object row_time(nb::handle at, TimeCut cut) const override {
        if (cut == TimeCut::Raw) return nb::borrow(at);
        const Host& s = host();
        auto field = [&](int from, int length) {
            return s.cast(s.func.attr("substr")(at, from, length), s.Integer);
        };
        nb::object n = field(1, 4) * nb::int_(10000) + field(6, 2) * nb::int_(100) + field(9, 2);
        if (cut == TimeCut::Hour) n = n * nb::int_(100) + field(12, 2);
        return n;
    }

    Shape shape(nb::handle, const ModelColumns&) const override { return Shape{Shape::FailingUnits, {}}; }

    // A row of a UNION ALL on its way to a sort has each text copied into a fresh allocation, under that
    // same lock: the window's records are grouped by unit straight from the table first, so only a row
    // per unit (and the few flag rows) is copied.
    bool records_grouped_first() const override { return true; }

    // Every GROUP BY is a sort here: one sort of the window for all kinds, not one per kind.
    StationGrouping station_grouping() const override { return StationGrouping::Shared; }

    // Sorter helper threads (PRAGMA threads) made one request alone faster and concurrent ones slower.
    nb::object begin(nb::handle) const override { return nb::none(); }
    void end(nb::handle, nb::handle, bool) const override {}
};

}  // namespace

const Engine& sqlite_engine() {
    static const Sqlite engine;
    return engine;
}

}  // namespace orlith::analytics::py
