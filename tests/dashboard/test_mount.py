"""Mounting the page: where its API calls go, what is escaped, how its files are cached."""
from __future__ import annotations

import html
import re

import pytest
from flask import Blueprint, Flask

from orlith.httpd.dutlab import passrate_api

YEAR = 365 * 24 * 3600
ASSETS = re.compile(r'(?:href|src)="(/[^"]*dashboard-static/[^"]+)"')


def app_with(bp_prefix="/api/data_visual", *mounts):
    app = Flask("host")
    if bp_prefix is not None:
        app.register_blueprint(passrate_api.bp, url_prefix=bp_prefix)
    for prefix, options in mounts:
        app.register_blueprint(passrate_api.dashboard, url_prefix=prefix, **options)
    return app


def meta_api(text):
    return html.unescape(re.search(r'<meta name="orlith-api" content="([^"]*)">', text).group(1))


@pytest.mark.parametrize("bp_prefix, mount, options, environ, expected", [
    ("/api/data_visual", "/", {}, {}, "/api/data_visual"),
    ("/x/y", "/dash", {}, {}, "/x/y"),
    ("", "/", {}, {}, ""),
    ("/api/data_visual", "/", {"api_base": "/elsewhere/api/"}, {}, "/elsewhere/api"),
    ("/api/data_visual", "/", {}, {"SCRIPT_NAME": "/plant"}, "/plant/api/data_visual"),
    (None, "/", {"api_base": "https://line-3.example/api"}, {}, "https://line-3.example/api"),
])
def test_the_page_calls_bp_where_it_is(bp_prefix, mount, options, environ, expected):
    client = app_with(bp_prefix, (mount, options)).test_client()
    r = client.get(mount.rstrip("/") + "/", environ_overrides=environ)
    assert r.status_code == 200
    assert meta_api(r.get_data(as_text=True)) == expected
    assets = ASSETS.findall(r.get_data(as_text=True))
    assert len(assets) == 3
    root = environ.get("SCRIPT_NAME", "") + mount.rstrip("/")
    assert all(a.startswith(root + "/dashboard-static/") for a in assets)


@pytest.mark.parametrize("base, allowed", [
    ("/api/data_visual", "connect-src 'self';"),
    ("https://line-3.example:8443/api", "connect-src 'self' https://line-3.example:8443;"),
    ("https://bad host;script-src *", "connect-src 'self';"),
])
def test_the_page_may_connect_only_to_its_api(base, allowed):
    r = app_with(None, ("/", {"api_base": base})).test_client().get("/")
    policy = r.headers["Content-Security-Policy"]
    assert allowed in policy and policy.count("script-src") == 1


def test_two_mounts_keep_their_own_base():
    app = app_with("/api/data_visual", ("/a", {"name": "line_a", "api_base": "/one"}), ("/b", {"name": "line_b"}))
    client = app.test_client()
    assert meta_api(client.get("/a/").get_data(as_text=True)) == "/one"
    assert meta_api(client.get("/b/").get_data(as_text=True)) == "/api/data_visual"


@pytest.mark.parametrize("value", ['"><script>alert(1)</script>', "/a'b&c<d>"])
def test_values_in_the_page_are_escaped(value):
    text = app_with("/api/data_visual", ("/", {"api_base": value})).test_client().get("/").get_data(as_text=True)
    assert "<script>alert" not in text and "'b&c" not in text
    assert meta_api(text) == value


def test_host_language_reaches_the_page():
    client = app_with("/api/data_visual", ("/", {})).test_client()
    assert 'data-host-lang="zh_CN"' in client.get("/", headers={"Accept-Language": "zh-CN,zh;q=0.9"}).get_data(as_text=True)
    assert 'data-host-lang="en"' in client.get("/").get_data(as_text=True)


def test_without_bp_or_base_the_page_says_why():
    app = app_with(None, ("/", {}))
    app.config["PROPAGATE_EXCEPTIONS"] = True
    with pytest.raises(RuntimeError, match="no data_visual route group"):
        app.test_client().get("/")


def test_api_base_must_be_text():
    with pytest.raises(TypeError, match="api_base"):
        app_with("/api", ("/", {"api_base": 5}))


def test_page_and_files_carry_cache_headers():
    client = app_with("/api/data_visual", ("/", {})).test_client()
    page = client.get("/")
    assert page.headers["Cache-Control"] == "no-cache"
    assert page.headers["Content-Type"] == "text/html; charset=utf-8"
    assert "script-src 'self'" in page.headers["Content-Security-Policy"]
    types = {}
    for url in ASSETS.findall(page.get_data(as_text=True)):
        r = client.get(html.unescape(url))
        assert r.status_code == 200, url
        cache = r.headers["Cache-Control"]
        assert f"max-age={YEAR}" in cache and "immutable" in cache and "public" in cache
        types[url.split("?")[0].rsplit(".", 1)[1]] = r.mimetype
        r.close()
        bare = client.get(html.unescape(url).split("?")[0])
        assert "no-cache" in bare.headers["Cache-Control"] and "immutable" not in bare.headers["Cache-Control"]
        stale = client.get(html.unescape(url).split("?")[0] + "?v=0000000000000000")
        assert "immutable" not in stale.headers["Cache-Control"]
        etag = bare.headers["ETag"]
        assert client.get(html.unescape(url).split("?")[0], headers={"If-None-Match": etag}).status_code == 304
        bare.close()
        stale.close()
    assert types == {"css": "text/css", "js": "text/javascript"}


@pytest.mark.parametrize("path", [
    "/dashboard-static/../index.html", "/dashboard-static/%2e%2e/index.html", "/dashboard-static/..%2findex.html",
    "/dashboard-static//etc/passwd", "/dashboard-static/nothing.js", "/dashboard-static/vendor/../../index.html",
])
def test_no_file_outside_the_page_files(path):
    assert app_with("/api/data_visual", ("/", {})).test_client().get(path, follow_redirects=True).status_code == 404


def test_the_vendored_library_ships_with_its_licence():
    client = app_with("/api/data_visual", ("/", {})).test_client()
    for name, words in [("echarts.LICENSE", "Apache License"), ("echarts.NOTICE", "Apache ECharts")]:
        r = client.get("/dashboard-static/vendor/" + name)
        assert r.status_code == 200 and words in r.get_data(as_text=True)
        r.close()


def test_bp_keeps_its_routes_beside_the_page():
    app = app_with("/api/data_visual", ("/", {}))
    rules = {r.rule: (r.endpoint, r.methods) for r in app.url_map.iter_rules()}
    for route, handler in [("options", "get_options"), ("overall", "get_overall_data"),
                           ("hourly", "get_hourly_data"), ("defect", "get_defect_data")]:
        endpoint, methods = rules["/api/data_visual/" + route]
        assert endpoint == "data_visual." + handler and "POST" in methods and "GET" not in methods
    assert rules["/"][0] == "dashboard.page" and "GET" in rules["/"][1]
    assert isinstance(passrate_api.dashboard, Blueprint) and passrate_api.dashboard.name == "dashboard"
