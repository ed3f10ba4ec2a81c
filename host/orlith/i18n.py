"""Message catalogue of the host: English and Simplified Chinese.

Languages are "en" and "zh_CN". A request picks its language with the query
parameter `lang` (en, zh, zh_CN, zh-CN, zh-Hans ... in any case), else by the best
match of its Accept-Language header, else English.
"""
from __future__ import annotations

from typing import Any, Optional

DEFAULT_LANG = "en"
SUPPORTED = ("en", "zh_CN")

MESSAGES: dict[str, dict[str, str]] = {
    "en": {
        "DATA_VISUAL_GET_OPTIONS_SUCCESS": "Filter options loaded",
        "DATA_VISUAL_OVERALL_SUCCESS": "Overall yield trend loaded",
        "DATA_VISUAL_HOURLY_SUCCESS": "Hourly yield trend loaded",
        "DATA_VISUAL_DEFECT_SUCCESS": "Defect distribution loaded",
        "DATA_VISUAL_PARETO_SUCCESS": "Failure Pareto loaded",
        "DATA_VISUAL_STATIONS_SUCCESS": "Station comparison loaded",
        "DATA_VISUAL_RETEST_SUCCESS": "Retest statistics loaded",
        "DATA_VISUAL_UNITS_SUCCESS": "Units of the bucket loaded",
        "DATA_VISUAL_RECORDS_SUCCESS": "Records of the unit loaded",
        "DATA_VISUAL_AREA_ORDER_SUCCESS": "Process order of the areas loaded",
        "DATA_VISUAL_PARAM_ERROR": "Invalid parameters or the data query failed",
    },
    "zh_CN": {
        "DATA_VISUAL_GET_OPTIONS_SUCCESS": "筛选选项获取成功",
        "DATA_VISUAL_OVERALL_SUCCESS": "总体良率趋势获取成功",
        "DATA_VISUAL_HOURLY_SUCCESS": "每小时良率趋势获取成功",
        "DATA_VISUAL_DEFECT_SUCCESS": "缺陷分布获取成功",
        "DATA_VISUAL_PARETO_SUCCESS": "失败柏拉图获取成功",
        "DATA_VISUAL_STATIONS_SUCCESS": "工站对比获取成功",
        "DATA_VISUAL_RETEST_SUCCESS": "复测统计获取成功",
        "DATA_VISUAL_UNITS_SUCCESS": "时段产品明细获取成功",
        "DATA_VISUAL_RECORDS_SUCCESS": "产品测试记录获取成功",
        "DATA_VISUAL_AREA_ORDER_SUCCESS": "测试区域工序顺序获取成功",
        "DATA_VISUAL_PARAM_ERROR": "参数错误或数据查询失败",
    },
}


def normalize_lang(value: Any) -> Optional[str]:
    """The supported language that `value` names (en-US -> en, zh-cn -> zh_CN), or None."""
    if not isinstance(value, str):
        return None
    tag = value.strip().replace("_", "-").lower()
    if not tag:
        return None
    primary = tag.split("-", 1)[0]
    if primary == "en":
        return "en"
    if primary == "zh":
        # Traditional-script tags are not Simplified Chinese.
        rest = tag.split("-")[1:]
        if any(part in ("hant", "tw", "hk", "mo") for part in rest):
            return None
        return "zh_CN"
    return None


def get_lang_from_request(request: Any) -> str:
    """Language of `request`: ?lang=..., then Accept-Language, else English."""
    if request is None:
        return DEFAULT_LANG
    args = getattr(request, "args", None)
    if args is not None:
        lang = normalize_lang(args.get("lang"))
        if lang:
            return lang
    accept = getattr(request, "accept_languages", None)
    if accept:
        # Highest quality first; q=0 entries are not in the list at all.
        for tag, quality in accept:
            if quality <= 0:
                continue
            if tag == "*":
                return DEFAULT_LANG
            lang = normalize_lang(tag)
            if lang:
                return lang
    return DEFAULT_LANG


class _KeepMissing(dict):
    def __missing__(self, key: str) -> str:
        return "{" + key + "}"


def _fill(text: str, values: dict[str, Any]) -> str:
    if not values or "{" not in text:
        return text
    try:
        return text.format_map(_KeepMissing(values))
    except (ValueError, IndexError, KeyError, AttributeError, TypeError):
        # A malformed or positional placeholder: show the text as written.
        return text


def get_message(key: str, lang: Any = DEFAULT_LANG, **kwargs: Any) -> str:
    """Text of `key` in `lang` (English when the language is unknown), placeholders
    {name} filled from kwargs; a placeholder without a value stays as written and an
    unknown key answers the key itself."""
    if not isinstance(key, str):
        return key
    catalogue = MESSAGES.get(normalize_lang(lang) or DEFAULT_LANG, MESSAGES[DEFAULT_LANG])
    text = catalogue.get(key)
    if text is None:
        text = MESSAGES[DEFAULT_LANG].get(key)
    if text is None:
        return key
    return _fill(text, kwargs)
