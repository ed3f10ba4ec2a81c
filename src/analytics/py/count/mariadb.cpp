// MariaDB and MySQL: every text converted to utf8mb4 and compared under a binary no-pad collation, so that
// "SN1", "sn1" and "SN1 " stay three units whatever the column's own collation folds or pads. The failures
// are joined to their groups through an index led by sernum, named to the optimizer, which otherwise takes
// a table scan for every failure when its statistics are stale; without such an index the records of the
// units with a failure are numbered by window functions instead. An IN (subquery) is slow here even when
// materialized (a probe of a row value costs several times a join's lookup), so the failing groups are
// joined. A grouping by unit is sorted: its temporary table holds each text at its full width (256 bytes
// for a VARCHAR(64) in utf8mb4), and past tmp_table_size it goes to disk, five times slower.
#include <string>

#include "edge/checked.hpp"
#include "py/count/engine.hpp"
#include "py/count/indexes.hpp"
#include "py/host.hpp"

namespace orlith::analytics::py {

using namespace nb::literals;

namespace {

// tmp_table_size, max_heap_table_size: the grouping of a window that is a small part of the table stays in
// memory. optimizer_switch: an IN (subquery) is always looked up in its materialized result, never run
// again for each record. max_length_for_sort_data (MariaDB's): a sort carries its rows' columns with its
// keys; under the default 1024 bytes the keys of a (station, unit) grouping, texts of up to 256 bytes each,
// left it sorting row ids and reading every row again by its id afterwards (one kind's grouping of a
// 1M-record month: 6.5 s, against 4.4 s).
// MySQL ignores it from 8.0.20 on, and it is left alone there.
constexpr const char* kRead =
    "SELECT @@session.tmp_table_size, @@session.max_heap_table_size, @@session.optimizer_switch";
constexpr const char* kSet =
    "SET SESSION tmp_table_size = GREATEST(@@session.tmp_table_size, 268435456), "
    "max_heap_table_size = GREATEST(@@session.max_heap_table_size, 268435456), "
    "optimizer_switch = 'semijoin=off,in_to_exists=off,materialization=on'";
constexpr const char* kPutBack =
    "SET SESSION tmp_table_size = :t, max_heap_table_size = :h, optimizer_switch = :o";
// MariaDB's, added to each of the three.
constexpr const char* kReadSort = ", @@session.max_length_for_sort_data";
constexpr const char* kSetSort =
    ", max_length_for_sort_data = GREATEST(@@session.max_length_for_sort_data, 8192)";
constexpr const char* kPutBackSort = ", max_length_for_sort_data = :m";

class Mariadb final : public Engine {
public:
    // MySQL has no utf8mb4_nopad_bin; utf8mb4_0900_bin is its binary no-pad collation.
    Mariadb(const char* collation, bool sort_data)
        : collation_(collation),
          sort_data_(sort_data),
          read_(std::string(kRead) + (sort_data ? kReadSort : "")),
          set_(std::string(kSet) + (sort_data ? kSetSort : "")),
          put_back_(std::string(kPutBack) + (sort_data ? kPutBackSort : "")) {}

    Dialect dialect() const override { return Dialect::Mysql; }

    nb::object exact(nb::handle text) const override {
        static nb::object* utf8mb4 = new nb::object(
            nb::module_::import_("sqlalchemy.dialects.mysql").attr("CHAR")("charset"_a = "utf8mb4"));
        return host().cast(text, *utf8mb4).attr("collate")(collation_);
    }

    // A date with a zero month or day ("2026-11-00"), which the server may store, reads as no time (the
    // driver gives none for it).
    nb::object readable(nb::handle at) const override {
        return host().func.attr("to_days")(at).attr("isnot")(nb::none());
    }

    nb::object unit_time(nb::handle extreme, TimeCut cut) const override {
        if (cut == TimeCut::Raw) return nb::borrow(extreme);
        return host().func.attr("date_format")(extreme, cut == TimeCut::Hour ? "%Y-%m-%d %H" : "%Y-%m-%d");
    }

    FailingPick failing_pick() const override { return FailingPick::Join; }

    nb::object many_groups(nb::handle select) const override {
        return nb::borrow(select).attr("prefix_with")("SQL_BIG_RESULT");
    }

    Shape shape(nb::handle db, const ModelColumns& model) const override {
        std::string index = sernum_index(db, model);
        if (index.empty()) return Shape{Shape::FailingUnits, {}};
        return Shape{Shape::FailureJoin, std::move(index)};
    }

    // The failures first (STRAIGHT_JOIN keeps the order written), each looking its group up by the index.
    nb::object hinted_join(nb::handle select, nb::handle records, const Shape& shape) const override {
        if (shape.index.empty()) return nb::borrow(select);
        const std::string hint = "FORCE INDEX (" + shape.index + ")";
        return nb::borrow(select)
            .attr("with_hint")(records, nb::str(hint.data(), hint.size()), "*")
            .attr("prefix_with")("STRAIGHT_JOIN");
    }

    nb::object begin(nb::handle db) const override {
        nb::object old = run_sql(db, read_.c_str()).attr("one")();
        run_sql(db, set_.c_str());
        return old;
    }

    void end(nb::handle db, nb::handle old, bool) const override {
        nb::dict p;
        p["t"] = edge::getitem(old, 0);
        p["h"] = edge::getitem(old, 1);
        p["o"] = edge::getitem(old, 2);
        if (sort_data_) p["m"] = edge::getitem(old, 3);
        run_sql(db, put_back_.c_str(), p);
    }

private:
    const char* collation_;
    bool sort_data_;
    std::string read_, set_, put_back_;
};

}  // namespace

const Engine& mariadb_engine() {
    static const Mariadb engine("utf8mb4_nopad_bin", true);
    return engine;
}

const Engine& mysql_engine() {
    static const Mariadb engine("utf8mb4_0900_bin", false);
    return engine;
}

}  // namespace orlith::analytics::py
