// The page's texts in both languages, and the number and date formats of the language shown.
const TEXTS = {
  en: {
    title: 'Yield dashboard', language: 'Language', start: 'From', end: 'To', unit: 'Period', preset: 'Quick range',
    preset_pick: 'Pick…', preset_today: 'Today', preset_yesterday: 'Yesterday', preset_this_week: 'This week',
    preset_last7: 'Last 7 days', preset_last30: 'Last 30 days',
    unit_day: 'Day', unit_week: 'Week', unit_month: 'Month', unit_year: 'Year', unit_hour: 'Hour',
    duttype: 'Product type', machine: 'Machine', area: 'Areas', all: 'All', target: 'Target yield (%)',
    view_trend: 'Trend', view_hourly: 'Hourly', view_pareto: 'Failure Pareto', view_stations: 'Stations',
    view_retest: 'Retests', view_compare: 'Compare',
    head_trend: 'Yield and first-pass yield by period', head_hourly: 'Yield hour by hour, 24 hours up to {end}',
    head_pareto: 'Failing steps by count', head_stations: 'Stations, worst first',
    head_retest: 'Retests by period of first test', head_compare: 'Trends side by side',
    show_table: 'Show table', hide_table: 'Hide table', csv: 'Download CSV', refresh: 'Refresh every minute',
    retry: 'Retry', scale_fit: 'Axis: fit to data', scale_full: 'Axis: 0–100 %',
    limits: 'Control limits', limits_fpy: 'First-pass yield', limits_yield: 'Yield', limits_off: 'None',
    hourly_end: 'Ending at', hourly_now: 'Now', now: 'now', hourly_dates_unused: 'From and To do not apply here: the view shows the 24 hours up to its end.',
    pareto_area: 'Area', pareto_all: 'All areas', pareto_total: '{n} failing records',
    click_hint: 'Click a period (a bar or a point) to list its units.', click_bar: 'Click a bar to list its units.',
    loading: 'Loading…', empty: 'No data in this window.', invalid: 'The end date lies before the start date: change one of them.',
    refused: 'The server refused this request (HTTP 400): check the dates, and shorten a very long filter text.',
    down: 'The database cannot be reached or its query failed (HTTP 500).',
    unreachable: 'The server cannot be reached.', missing: 'This view is not available on this server (HTTP {status}).',
    failed: 'The request failed (HTTP {status}).',
    s_pass: 'Passed units', s_fail: 'Failed units', s_yield: 'Yield', s_fpy: 'First-pass yield',
    s_cum_yield: 'Cumulative yield', s_cum_fpy: 'Cumulative FPY', s_target: 'Target {v} %',
    s_centre: 'Centre line ({what})', s_ucl: 'Upper control limit', s_lcl: 'Lower control limit', s_signal: 'Out of control',
    s_count: 'Failures', s_cum_share: 'Cumulative share', s_recovered: 'Recovered on retest',
    s_still: 'Still failing', s_regressed: 'Passed first, failed later', s_retest_rate: 'Retest rate',
    s_interval: '95 % interval', s_marked: 'Worse than the rest of the line',
    r_limit: 'beyond a control limit', r_run8: '8 in a row on one side of the centre line', r_trend6: '6 in a row rising or falling',
    partial: 'Not complete', in_progress: 'In progress',
    c_period: 'Period', c_hour: 'Hour', c_pass: 'Passed', c_fail: 'Failed', c_total: 'Units', c_yield: 'Yield (%)',
    c_cum_yield: 'Cumulative yield (%)', c_fpy_pass: 'First pass passed', c_fpy_fail: 'First pass failed',
    c_fpy_total: 'Units first tested', c_fpy: 'FPY (%)', c_cum_fpy: 'Cumulative FPY (%)', c_area: 'Area',
    c_step: 'Step', c_count: 'Failures', c_share: 'Share (%)', c_cum_share: 'Cumulative share (%)',
    c_tested: 'Records tested', c_fail_rate: 'Failure rate (%)', c_machine: 'Machine', c_duttype: 'Product type',
    c_units: 'Units', c_fpy_units: 'First pass passed', c_pass_units: 'Passed', c_records: 'Records',
    c_failing_records: 'Failing records', c_recovered: 'Recovered', c_still: 'Still failing',
    c_regressed: 'Regressed', c_retested: 'Retested', c_retest_rate: 'Retest rate (%)', c_sernum: 'Serial number',
    c_first_result: 'First result', c_first_at: 'First record', c_last_result: 'Last result',
    c_last_at: 'Last record', c_failing_steps: 'Failing steps', c_first_machine: 'First machine',
    c_last_machine: 'Last machine', c_low: 'Interval low (%)', c_high: 'Interval high (%)', c_marked: 'Worse than the rest',
    c_time: 'Time', c_result: 'Result', c_id: 'Record id', yes: 'yes', no: 'no',
    t_machines: 'Machines', t_duttypes: 'Product types', metric: 'Measure',
    compare_by: 'Compare', compare_pick: 'Lines', compare_none: 'Pick at least one line.', compare_many: 'At most {n} lines at once.',
    other: 'Other ({n} steps)', blank: '(none)', week_label: '{year} week {week}', week_short: 'W{week}',
    drill_title: 'Units: {what}', drill_bucket: '{verdict}, {period}', drill_step: 'failed step {step} in {area}',
    drill_step_any: 'failed step {step}', drill_station: 'on {station}', drill_retest: '{outcome}',
    drill_retest_bucket: '{outcome}, first tested {period}', close: 'Close', prev: 'Previous', next: 'Next',
    page_of: 'Units {from}–{to} of {total}', records_of: 'Records {from}–{to} of {total}', no_units: 'No units.',
    v_any: 'all', v_pass: 'passed', v_fail: 'failed', v_fpy_pass: 'passed first pass', v_fpy_fail: 'failed first pass',
    o_recovered: 'recovered on retest', o_still_failing: 'still failing', o_regressed: 'passed first, failed later',
    o_retested: 'retested', list_units: 'List units:', sort_page: '(this page)', sort_hint: 'Click a column to sort: the whole list, or this page where marked.',
    records_title: 'Records of {sernum}, in time order', units_hint: 'Click a serial number to see its records.',
    unfinished_note: 'Shaded periods are not complete: the window or the clock cuts them.',
    skipped: 'Left out, as the server refused to be asked about them (a name may be too long): {names}.',
  },
  zh: {
    title: '良率看板', language: '语言', start: '开始日期', end: '结束日期', unit: '周期', preset: '快捷范围',
    preset_pick: '选择…', preset_today: '今天', preset_yesterday: '昨天', preset_this_week: '本周',
    preset_last7: '最近7天', preset_last30: '最近30天',
    unit_day: '日', unit_week: '周', unit_month: '月', unit_year: '年', unit_hour: '小时',
    duttype: '产品型号', machine: '机台', area: '测试区域', all: '全部', target: '目标良率（%）',
    view_trend: '趋势', view_hourly: '逐小时', view_pareto: '失效柏拉图', view_stations: '工站',
    view_retest: '复测', view_compare: '对比',
    head_trend: '各周期良率与直通率', head_hourly: '截至{end}的24小时逐小时良率', head_pareto: '按次数排列的失效测试项',
    head_stations: '工站（由差到好）', head_retest: '按首测周期统计的复测', head_compare: '趋势对比',
    show_table: '显示表格', hide_table: '隐藏表格', csv: '下载 CSV 文件', refresh: '每分钟自动刷新',
    retry: '重试', scale_fit: '坐标轴：按数据缩放', scale_full: '坐标轴：0–100 %',
    limits: '控制限', limits_fpy: '直通率', limits_yield: '良率', limits_off: '不显示',
    hourly_end: '截止时间', hourly_now: '现在', now: '现在', hourly_dates_unused: '开始和结束日期在此不适用：本视图显示截止时间之前的24小时。',
    pareto_area: '区域', pareto_all: '全部区域', pareto_total: '共 {n} 条失败记录',
    click_hint: '点击某个周期（柱形或数据点）可列出对应的产品。', click_bar: '点击柱形可列出对应的产品。',
    loading: '加载中…', empty: '此时间范围内没有数据。', invalid: '结束日期早于开始日期：请修改其中一个。',
    refused: '服务器拒绝了此请求（HTTP 400）：请检查日期，并缩短过长的筛选文字。',
    down: '无法连接数据库或查询失败（HTTP 500）。',
    unreachable: '无法连接服务器。', missing: '此服务器不提供该视图（HTTP {status}）。',
    failed: '请求失败（HTTP {status}）。',
    s_pass: '通过数', s_fail: '失败数', s_yield: '良率', s_fpy: '直通率',
    s_cum_yield: '累计良率', s_cum_fpy: '累计直通率', s_target: '目标 {v} %',
    s_centre: '中心线（{what}）', s_ucl: '控制上限', s_lcl: '控制下限', s_signal: '失控点',
    s_count: '失效次数', s_cum_share: '累计占比', s_recovered: '复测后通过',
    s_still: '仍然失败', s_regressed: '首测通过后失败', s_retest_rate: '复测率',
    s_interval: '95 % 置信区间', s_marked: '明显差于产线其余部分',
    r_limit: '超出控制限', r_run8: '连续8点位于中心线同侧', r_trend6: '连续6点上升或下降',
    partial: '不完整', in_progress: '进行中',
    c_period: '周期', c_hour: '小时', c_pass: '通过', c_fail: '失败', c_total: '产品数', c_yield: '良率（%）',
    c_cum_yield: '累计良率（%）', c_fpy_pass: '首测通过', c_fpy_fail: '首测失败',
    c_fpy_total: '首测产品数', c_fpy: '直通率（%）', c_cum_fpy: '累计直通率（%）', c_area: '区域',
    c_step: '测试项', c_count: '失效次数', c_share: '占比（%）', c_cum_share: '累计占比（%）',
    c_tested: '测试记录数', c_fail_rate: '失效率（%）', c_machine: '机台', c_duttype: '产品型号',
    c_units: '产品数', c_fpy_units: '首测通过', c_pass_units: '通过', c_records: '记录数',
    c_failing_records: '失败记录数', c_recovered: '复测通过', c_still: '仍失败',
    c_regressed: '后续失败', c_retested: '复测产品数', c_retest_rate: '复测率（%）', c_sernum: '序列号',
    c_first_result: '首次结果', c_first_at: '首次记录', c_last_result: '最终结果',
    c_last_at: '最终记录', c_failing_steps: '失败测试项', c_first_machine: '首次机台',
    c_last_machine: '最终机台', c_low: '区间下限（%）', c_high: '区间上限（%）', c_marked: '差于其余部分',
    c_time: '时间', c_result: '结果', c_id: '记录编号', yes: '是', no: '否',
    t_machines: '机台', t_duttypes: '产品型号', metric: '指标',
    compare_by: '对比维度', compare_pick: '曲线', compare_none: '请至少选择一条曲线。', compare_many: '最多同时显示 {n} 条曲线。',
    other: '其他（{n} 项）', blank: '（无）', week_label: '{year}年第{week}周', week_short: '第{week}周',
    drill_title: '产品：{what}', drill_bucket: '{verdict}，{period}', drill_step: '在{area}失败于测试项 {step}',
    drill_step_any: '失败于测试项 {step}', drill_station: '在 {station}', drill_retest: '{outcome}',
    drill_retest_bucket: '{outcome}，首测于{period}', close: '关闭', prev: '上一页', next: '下一页',
    page_of: '第 {from}–{to} 个，共 {total} 个', records_of: '第 {from}–{to} 条，共 {total} 条', no_units: '没有产品。',
    v_any: '全部', v_pass: '通过', v_fail: '失败', v_fpy_pass: '首测通过', v_fpy_fail: '首测失败',
    o_recovered: '复测后通过', o_still_failing: '仍然失败', o_regressed: '首测通过后失败',
    o_retested: '经过复测', list_units: '列出产品：', sort_page: '（本页）', sort_hint: '点击列标题排序：整个列表，标注处仅本页。',
    records_title: '{sernum} 的测试记录（按时间顺序）', units_hint: '点击序列号可查看其测试记录。',
    unfinished_note: '阴影周期不完整：被时间范围或当前时间截断。',
    skipped: '服务器拒绝查询以下项目（名称可能过长），已略去：{names}。',
  },
};
const LOCALES = { en: 'en-US', zh: 'zh-CN' };

let lang = 'en';

export function language() { return lang; }
export function setLanguage(value) { lang = value === 'zh' ? 'zh' : 'en'; }
export function locale() { return LOCALES[lang]; }

export function t(key, vars) {
  let s = (TEXTS[lang] && TEXTS[lang][key]) || TEXTS.en[key] || key;
  if (vars) s = s.replace(/\{(\w+)\}/g, (m, k) => (k in vars ? String(vars[k]) : m));
  return s;
}

export function pickLang(value) {
  const v = String(value || '').toLowerCase();
  if (v.startsWith('zh')) return 'zh';
  if (v.startsWith('en')) return 'en';
  return null;
}

export function fmtInt(n) { return n == null ? '' : new Intl.NumberFormat(LOCALES[lang]).format(n); }
export function fmtTarget(r) { return new Intl.NumberFormat(LOCALES[lang], { maximumFractionDigits: 2 }).format(r); }
export function fmtRate(r) {
  return r == null ? '–' : new Intl.NumberFormat(LOCALES[lang], { minimumFractionDigits: 2, maximumFractionDigits: 2 }).format(r);
}

// An area, machine or product type; the empty one (null in the database) still needs a visible name.
export function nameOf(v) { return v == null || v === '' ? t('blank') : String(v); }
