/*
 * Turns buckets of counts into parallel series, carrying one running sum per verdict from bucket
 * to bucket.
 */
#include "series.hpp"

#include "rates.hpp"

namespace orlith::analytics::core {

namespace {

struct Running {
    int64_t pass = 0, total = 0;
};

void append(Series& s, Running& run, const Counts& c) {
    const int64_t t = c.pass + c.fail;
    run.pass += c.pass;
    run.total += t;
    s.pass.push_back(c.pass);
    s.fail.push_back(c.fail);
    s.total.push_back(t);
    s.rate.push_back(percent(c.pass, t));
    // Comes from the summed counts, not from averaged rates: 1 of 1, then 0 of 3, gives 25.
    s.cumulative.push_back(percent(run.pass, run.total));
}

}  // namespace

Trend build_trend(const std::vector<Bucket>& buckets) {
    Trend out;
    Running overall, fpy;
    for (const Bucket& b : buckets) {
        append(out.overall, overall, b.overall);
        append(out.fpy, fpy, b.fpy);
    }
    return out;
}

}  // namespace orlith::analytics::core
