"""Language of a request and the message texts."""
import pytest
from flask import Flask, request

from orlith import i18n
from orlith.i18n import get_lang_from_request, get_message

KEYS = (
    "DATA_VISUAL_GET_OPTIONS_SUCCESS",
    "DATA_VISUAL_OVERALL_SUCCESS",
    "DATA_VISUAL_HOURLY_SUCCESS",
    "DATA_VISUAL_DEFECT_SUCCESS",
    "DATA_VISUAL_PARAM_ERROR",
)

app = Flask(__name__)


@pytest.mark.parametrize("query, accept, expected", [
    ("", None, "en"),
    ("", "", "en"),
    ("?lang=zh", None, "zh_CN"),
    ("?lang=zh_CN", "en", "zh_CN"),
    ("?lang=zh-cn", None, "zh_CN"),
    ("?lang=ZH-Hans-CN", None, "zh_CN"),
    ("?lang=en", "zh-CN", "en"),
    ("?lang=en-GB", "zh-CN", "en"),
    # an unsupported or empty lang falls through to the header
    ("?lang=fr", "zh-CN,zh;q=0.9", "zh_CN"),
    ("?lang=", "zh", "zh_CN"),
    ("", "zh-CN,zh;q=0.9,en;q=0.8", "zh_CN"),
    ("", "en-US,en;q=0.9,zh-CN;q=0.8", "en"),
    ("", "fr-FR, de;q=0.9, zh;q=0.5", "zh_CN"),      # best supported match, not the first tag
    ("", "de;q=0.9, zh;q=0.2, en;q=0.5", "en"),       # by quality, not by order
    ("", "zh;q=0, en;q=0.1", "en"),                  # q=0 means not acceptable
    ("", "zh-TW", "en"),                             # Traditional is not Simplified
    ("", "zh-Hant, zh-Hans;q=0.8", "zh_CN"),
    ("", "fr, de", "en"),
    ("", "*", "en"),
    ("", "garbage;;;q=abc", "en"),
])
def test_language_of_a_request(query, accept, expected):
    headers = {} if accept is None else {"Accept-Language": accept}
    with app.test_request_context("/x" + query, method="POST", headers=headers):
        assert get_lang_from_request(request) == expected


def test_no_request_means_english():
    assert get_lang_from_request(None) == "en"


@pytest.mark.parametrize("key", KEYS)
def test_every_key_has_its_own_text_in_both_languages(key):
    en, zh = get_message(key, "en"), get_message(key, "zh_CN")
    assert en and zh and en != key and zh != key and en != zh
    assert zh.strip() and any("\u4e00" <= ch <= "\u9fff" for ch in zh)
    # the language forms a host might pass
    assert get_message(key, "zh") == get_message(key, "zh-CN") == zh
    assert get_message(key, "en-US") == en


def test_texts_differ_between_keys():
    for lang in ("en", "zh_CN"):
        texts = [get_message(k, lang) for k in KEYS]
        assert len(set(texts)) == len(KEYS)


@pytest.mark.parametrize("lang", [None, "", "fr", 5, ["zh"]])
def test_unknown_language_answers_english(lang):
    assert get_message("DATA_VISUAL_PARAM_ERROR", lang) == get_message("DATA_VISUAL_PARAM_ERROR", "en")


@pytest.mark.parametrize("key", ["NOPE", "", "data_visual_param_error", "DATA_VISUAL_{x}"])
def test_unknown_key_answers_the_key_itself(key):
    assert get_message(key, "en", x=1) == key
    assert get_message(key, "zh_CN") == key


@pytest.mark.parametrize("template, kwargs, expected", [
    ("{n} rows in {area}", {"n": 3, "area": "ICT"}, "3 rows in ICT"),
    ("{n} rows in {area}", {"n": 3}, "3 rows in {area}"),         # a missing value stays as written
    ("{n} rows in {area}", {}, "{n} rows in {area}"),
    ("{n:>4}|", {"n": 7}, "   7|"),
    ("{n} rows", {"n": 3, "unused": 1}, "3 rows"),
    ("{0} and {n}", {"n": 1}, "{0} and {n}"),                 # positional fields are not filled
    ("{n.attr} x", {}, "{n.attr} x"),
    ("{n:d}", {"n": "text"}, "{n:d}"),                        # a value that does not fit the format
    ("unbalanced { brace", {"n": 1}, "unbalanced { brace"),
    ("50% of {area}", {"area": "FCT"}, "50% of FCT"),
])
def test_placeholders_are_filled_by_name_and_never_crash(monkeypatch, template, kwargs, expected):
    monkeypatch.setitem(i18n.MESSAGES["en"], "TEST_KEY", template)
    monkeypatch.setitem(i18n.MESSAGES["zh_CN"], "TEST_KEY", "中文 " + template)
    assert get_message("TEST_KEY", "en", **kwargs) == expected
    assert get_message("TEST_KEY", "zh_CN", **kwargs) == "中文 " + expected


def test_key_missing_in_chinese_falls_back_to_english(monkeypatch):
    monkeypatch.setitem(i18n.MESSAGES["en"], "ONLY_EN", "only {what}")
    assert get_message("ONLY_EN", "zh_CN", what="English") == "only English"


def test_the_message_texts_take_named_arguments_they_do_not_use():
    for key in KEYS:
        assert get_message(key, "en", status=500, detail="x") == get_message(key, "en")
