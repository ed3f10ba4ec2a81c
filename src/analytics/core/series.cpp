#include "series.hpp"

#include "rates.hpp"

namespace orlith::series {

Trend build(const std::vector<Bucket>& buckets) {
    Trend out;
    int64_t cum_pass = 0, cum_total = 0, cum_fpy_pass = 0, cum_fpy_total = 0;
    for (const Bucket& b : buckets) {
        const int64_t t = b.overall.pass + b.overall.fail;
        cum_pass += b.overall.pass;
        cum_total += t;
        out.pass_count.push_back(b.overall.pass);
        out.fail_count.push_back(b.overall.fail);
        out.total_count.push_back(t);
        out.yield_rate.push_back(rates::percent(b.overall.pass, t));
        out.cumulative_yield.push_back(rates::percent(cum_pass, cum_total));

        const int64_t ft = b.fpy.pass + b.fpy.fail;
        cum_fpy_pass += b.fpy.pass;
        cum_fpy_total += ft;
        out.fpy_pass_count.push_back(b.fpy.pass);
        out.fpy_fail_count.push_back(b.fpy.fail);
        out.fpy_total_count.push_back(ft);
        out.fpy_rate.push_back(rates::percent(b.fpy.pass, ft));
        out.fpy_cumulative_yield.push_back(rates::percent(cum_fpy_pass, cum_fpy_total));
    }
    return out;
}

}  // namespace orlith::series
