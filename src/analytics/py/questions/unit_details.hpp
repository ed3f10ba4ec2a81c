// What the unit list shows beside the groups' ends: the product type of each unit's latest record and the
// machines of each group's first and last record.
#pragma once

#include <nanobind/nanobind.h>

#include <map>
#include <string>
#include <utility>

#include "py/questions/unit_sql.hpp"

namespace orlith::analytics::py {

namespace nb = nanobind;

// One row per unit of the records that meet `conditions`: sernum, machine, duttype of its latest record
// by (created_at, id).
nb::object latest_records(const UnitSql& sql, const nb::list& conditions);

struct UnitDetails {
    std::map<std::string, nb::object> duttype;  // by serial number
    // by (serial number, area): the machines of the group's first and last record
    std::map<std::pair<std::string, std::string>, std::pair<nb::object, nb::object>> machines;
};

// The details of the units of the records that meet `conditions` (one page of the list).
UnitDetails unit_details(const UnitSql& sql, const nb::list& conditions);

}  // namespace orlith::analytics::py
