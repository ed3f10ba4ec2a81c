"""create_app mounts the route group `bp` under a prefix, on the chosen database."""
import importlib
import sys
from datetime import datetime

import pytest

from orlith.models.dutlab import test_data
from orlith.models.dutlab.test_data import TestData
from refhost import app as app_module
from refhost.app import create_app

import stand_in_api

ROUTES = ("options", "overall", "hourly", "defect")


@pytest.fixture
def stand_in(monkeypatch):
    """The stand-in route group in place of the analytics module."""
    monkeypatch.setitem(sys.modules, app_module.MODULE, stand_in_api)
    return stand_in_api


def _seed(url, areas):
    with test_data.engine(url).begin() as conn:
        conn.execute(TestData.__table__.insert(),
                     [{"sernum": f"S{i}", "area": a, "result": "PASS",
                       "created_at": datetime(2024, 3, 5, 8, 0, i)} for i, a in enumerate(areas)])


@pytest.mark.parametrize("prefix, path", [
    ("/api/data_visual", "/api/data_visual/{r}"),
    ("/dutlab/v2", "/dutlab/v2/{r}"),
    ("", "/{r}"),
])
def test_the_four_routes_answer_under_the_prefix(stand_in, sqlite_url, prefix, path):
    _seed(sqlite_url, ["ICT", "FCT", "ICT"])
    client = create_app(url=sqlite_url, prefix=prefix).test_client()
    for r in ROUTES:
        resp = client.post(path.format(r=r), json={"start_time": "2024-03-05"})
        assert resp.status_code == 200, r
        body = resp.get_json()
        assert body["data"] == {"areas": ["FCT", "ICT"], "rows": 3, "echo": {"start_time": "2024-03-05"}}
        assert client.get(path.format(r=r)).status_code == 405
    assert client.post(path.format(r="nothing")).status_code == 404


def test_the_group_keeps_its_name_and_default_prefix(stand_in, sqlite_url):
    app = create_app(url=sqlite_url)
    assert "data_visual" in app.blueprints
    rules = {r.rule: r.endpoint for r in app.url_map.iter_rules() if r.endpoint.startswith("data_visual.")}
    assert rules == {
        "/api/data_visual/options": "data_visual.get_options",
        "/api/data_visual/overall": "data_visual.get_overall_data",
        "/api/data_visual/hourly": "data_visual.get_hourly_data",
        "/api/data_visual/defect": "data_visual.get_defect_data",
    }


@pytest.mark.parametrize("query, headers, message", [
    ("", {}, "Filter options loaded"),
    ("?lang=zh", {}, "筛选选项获取成功"),
    ("", {"Accept-Language": "zh-CN,zh;q=0.9"}, "筛选选项获取成功"),
])
def test_messages_follow_the_language_of_the_request(stand_in, sqlite_url, query, headers, message):
    client = create_app(url=sqlite_url).test_client()
    resp = client.post("/api/data_visual/options" + query, json={}, headers=headers)
    assert resp.get_json()["message"] == message


def test_without_url_the_app_uses_the_environment(stand_in, sqlite_url, monkeypatch):
    _seed(sqlite_url, ["PACK"])
    monkeypatch.setenv(test_data.ENV_VAR, sqlite_url)
    test_data.configure(None)
    client = create_app().test_client()
    assert client.post("/api/data_visual/options", json={}).get_json()["data"]["areas"] == ["PACK"]


def test_another_module_can_provide_the_group(sqlite_url, monkeypatch):
    monkeypatch.setitem(sys.modules, app_module.MODULE, None)  # the real one would fail to import
    monkeypatch.setenv(app_module.MODULE_ENV, "stand_in_api")
    client = create_app(url=sqlite_url).test_client()
    assert client.post("/api/data_visual/defect", json={}).status_code == 200
    monkeypatch.delenv(app_module.MODULE_ENV)
    client = create_app(url=sqlite_url, module="stand_in_api").test_client()
    assert client.post("/api/data_visual/defect", json={}).status_code == 200


def test_a_missing_module_fails_the_factory_with_import_error(monkeypatch):
    monkeypatch.setitem(sys.modules, app_module.MODULE, None)
    with pytest.raises(ImportError):
        create_app()


def test_the_host_packages_are_namespace_portions():
    import orlith
    import orlith.models
    import orlith.models.dutlab
    for pkg in (orlith, orlith.models, orlith.models.dutlab):
        assert getattr(pkg, "__file__", None) is None, pkg  # no __init__.py anywhere
    assert importlib.import_module("orlith.i18n").__file__.endswith("host/orlith/i18n.py")
