"""Mounting the page: where its API calls go, what is escaped, how its files are cached."""
from __future__ import annotations

import html
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest
from flask import Blueprint, Flask

from orlith.httpd.dutlab import passrate_api

YEAR = 365 * 24 * 3600
ASSETS = re.compile(r'(?:href|src)="(/[^"]*dashboard-static/[^"]+)"')
PACKAGE = Path(passrate_api.__file__).resolve().parent
MODULES = sorted(p.relative_to(PACKAGE / "dashboard/static/app").as_posix()
                 for p in (PACKAGE / "dashboard/static/app").rglob("*.js"))
MODULE_URL = re.compile(r"/dashboard-static/app/([0-9a-f]{16})/(.+)$")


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
    assets = set(ASSETS.findall(r.get_data(as_text=True)))
    root = environ.get("SCRIPT_NAME", "") + mount.rstrip("/")
    assert all(a.startswith(root + "/dashboard-static/") for a in assets)
    modules = [MODULE_URL.search(a) for a in assets if "/app/" in a]
    # every module under one version folder: the page preloads them all and loads main.js
    assert sorted(m.group(2) for m in modules) == MODULES and len({m.group(1) for m in modules}) == 1
    assert len(assets) == len(MODULES) + 2  # and the style sheet and the chart library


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


def bare_and_stale(url):
    """The URL without its version, and with a version that is not the file's."""
    m = MODULE_URL.search(url)
    if m:
        return url[:m.start(1)] + m.group(2), url[:m.start(1)] + "0" * 16 + "/" + m.group(2)
    return url.split("?")[0], url.split("?")[0] + "?v=0000000000000000"


def test_page_and_files_carry_cache_headers():
    client = app_with("/api/data_visual", ("/", {})).test_client()
    page = client.get("/")
    assert page.headers["Cache-Control"] == "no-cache"
    assert page.headers["Content-Type"] == "text/html; charset=utf-8"
    assert "script-src 'self'" in page.headers["Content-Security-Policy"]
    types = {}
    for url in set(ASSETS.findall(page.get_data(as_text=True))):
        url = html.unescape(url)
        r = client.get(url)
        assert r.status_code == 200, url
        cache = r.headers["Cache-Control"]
        assert f"max-age={YEAR}" in cache and "immutable" in cache and "public" in cache
        types[url.split("?")[0].rsplit(".", 1)[1]] = r.mimetype
        r.close()
        bare_url, stale_url = bare_and_stale(url)
        bare = client.get(bare_url)
        assert bare.status_code == 200 and bare.get_data() == client.get(url).get_data()
        assert "no-cache" in bare.headers["Cache-Control"] and "immutable" not in bare.headers["Cache-Control"]
        stale = client.get(stale_url)
        assert stale.status_code == 200 and "immutable" not in stale.headers["Cache-Control"]
        etag = bare.headers["ETag"]
        assert client.get(bare_url, headers={"If-None-Match": etag}).status_code == 304
        bare.close()
        stale.close()
    assert types == {"css": "text/css", "js": "text/javascript"}


SERVE_ONE = """
import sys
from flask import Flask
from orlith.httpd.dutlab.passrate_api import bp, dashboard
app = Flask("worker")
app.register_blueprint(bp, url_prefix="/api")
app.register_blueprint(dashboard, url_prefix="/")
client = app.test_client()
if sys.argv[1] == "page":
    print(client.get("/").get_data(as_text=True))
else:
    print(client.get(sys.argv[1]).headers["Cache-Control"])
"""


def serve_one(arg, root=None):
    """A fresh process (a server's worker) that answers one request."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [root, *sys.path])))
    out = subprocess.run([sys.executable, "-c", SERVE_ONE, arg], env=env, capture_output=True, text=True, check=True)
    return out.stdout


def test_a_worker_that_never_drew_the_page_serves_versioned_files_for_keeps():
    client = app_with("/api/data_visual", ("/", {})).test_client()
    urls = sorted(set(ASSETS.findall(client.get("/").get_data(as_text=True))))
    for url in (urls[0], next(u for u in urls if "/app/" in u)):
        cache = serve_one(html.unescape(url))
        assert "immutable" in cache and f"max-age={YEAR}" in cache, url


def test_a_changed_module_gives_every_module_a_new_url(tmp_path):
    copy = tmp_path / "orlith" / "httpd" / "dutlab"
    shutil.copytree(PACKAGE, copy, symlinks=False)
    before = set(ASSETS.findall(serve_one("page", str(tmp_path))))
    with open(copy / "dashboard/static/app/time.js", "a") as f:
        f.write("\n// changed\n")
    after = set(ASSETS.findall(serve_one("page", str(tmp_path))))
    changed = before ^ after
    # every module moved to a new folder; the style sheet and the chart library kept theirs
    assert {MODULE_URL.search(u).group(2) for u in changed if u in after} == set(MODULES)
    assert {u for u in before if "/app/" not in u} == {u for u in after if "/app/" not in u}


@pytest.mark.parametrize("method, path, body", [
    ("get", "/", None), ("get", "/dashboard-static/dashboard.css", None), ("get", "/dashboard-static/none.js", None),
    ("post", "/api/data_visual/options", {}), ("post", "/api/data_visual/overall", {}),
    ("post", "/api/data_visual/units", {"start_time": "2024-01-01"}), ("post", "/api/data_visual/records", {}),
])
def test_page_and_answers_forbid_sniffing_and_keep_the_referrer_on_the_origin(method, path, body):
    client = app_with("/api/data_visual", ("/", {})).test_client()
    r = getattr(client, method)(path, json=body) if body is not None else getattr(client, method)(path)
    assert r.headers["X-Content-Type-Options"] == "nosniff"
    assert r.headers["Referrer-Policy"] == "same-origin"
    r.close()


@pytest.mark.parametrize("path", [
    "/dashboard-static/../index.html", "/dashboard-static/%2e%2e/index.html", "/dashboard-static/..%2findex.html",
    "/dashboard-static//etc/passwd", "/dashboard-static/nothing.js", "/dashboard-static/vendor/../../index.html",
    "/dashboard-static/app/0123456789abcdef/../../index.html", "/dashboard-static/app/0123456789abcdef/",
    "/dashboard-static/app/0123456789abcdef/..%2f..%2findex.html", "/dashboard-static/app/0123456789abcdef/nothing.js",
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
                           ("hourly", "get_hourly_data"), ("defect", "get_defect_data"),
                           ("units", "get_units_data"), ("records", "get_unit_records"),
                           ("area_order", "get_area_order")]:
        endpoint, methods = rules["/api/data_visual/" + route]
        assert endpoint == "data_visual." + handler and "POST" in methods and "GET" not in methods
    assert rules["/"][0] == "dashboard.page" and "GET" in rules["/"][1]
    assert isinstance(passrate_api.dashboard, Blueprint) and passrate_api.dashboard.name == "dashboard"
