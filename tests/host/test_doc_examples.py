"""Every example request of the README and docs/routes.md gives the answer its text shows, on the
demo the text names (`./dev demo --reset --end DATE --no-live`).

Two forms are read from the Markdown:
- a fenced `sh` block with a curl of a route, and the fenced `json` block right after it, if any: the
  route's answer must hold that JSON (keys left out are not compared, "time" never is; a list ending
  in "..." starts with the items shown);
- a table row with a route (`/name`) and a body (a backticked JSON object): the route must answer 200,
  and the row's "on the demo" cell must agree with it: each number in it is a number of the answer,
  each backticked name a text or key of the answer or the body, each backticked `"key": value` a
  member of the answer.
"""
from __future__ import annotations

import json
import math
import re
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Optional

import pytest

import serve as serve_py  # host/serve.py, on the path
from orlith.models.dutlab import test_data
from refhost import dbs
from refhost.app import create_app

ROOT = Path(__file__).resolve().parents[2]
DOCS = [ROOT / "README.md", ROOT / "docs" / "routes.md"]
DEMO = re.compile(r"`(\./dev demo [^`]*--end (\d{4}-\d\d-\d\d)[^`]*)`")
CURL = re.compile(r"/api/data_visual/(\w+)\b.*?-d '(\{.*?\})'", re.S)
ROUTE = re.compile(r"^`(/\w+)`$")
BODY = re.compile(r"^`(\{.*\})`$")
NUMBER = re.compile(r"(?<![\w.:-])-?\d+(?:\.\d+)?(?![\w:-]|\.\d)")


@dataclass
class Example:
    where: str
    route: str
    body: dict
    shown: Any = None          # the JSON the text shows, or
    prose: Optional[str] = None  # the answer cell of a table row


def _examples(path: Path) -> list[Example]:
    text = path.read_text(encoding="utf-8")
    lines = text.splitlines()
    found: list[Example] = []
    header: list[str] = []
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("```sh"):
            end = lines.index("```", i + 1)
            block = "\n".join(lines[i + 1:end]).replace("\\\n", " ")
            i = end + 1
            m = CURL.search(block)
            if not m:
                continue
            ex = Example(f"{path.name}:{i}", m.group(1), json.loads(m.group(2)))
            j = i
            while j < len(lines) and not lines[j].strip():
                j += 1
            if j < len(lines) and lines[j].startswith("```json"):
                end = lines.index("```", j + 1)
                ex.shown = json.loads("\n".join(lines[j + 1:end]))
                i = end + 1
            found.append(ex)
            continue
        if line.startswith("|"):
            cells = [c.strip() for c in line.strip().strip("|").split(" | ")]
            if i + 1 < len(lines) and set(lines[i + 1].replace("|", "").strip()) <= set("-: "):
                header = [c.lower() for c in cells]
            else:
                route = next((ROUTE.match(c).group(1) for c in cells if ROUTE.match(c)), None)
                body = next((BODY.match(c).group(1) for c in cells if BODY.match(c)), None)
                if route and body and len(cells) == len(header):
                    prose = next((c for h, c in zip(header, cells) if "on the demo" in h), None)
                    found.append(Example(f"{path.name}:{i + 1}", route[1:], json.loads(body), prose=prose))
        else:
            header = []
        i += 1
    return found


def _demo_args(path: Path) -> list[str]:
    named = {m.group(1) for m in DEMO.finditer(path.read_text(encoding="utf-8"))}
    assert len(named) == 1, f"{path.name} names one demo for its answers, not {named}"
    args = named.pop().split()[2:]
    assert "--no-live" in args and "--end" in args
    return [a for a in args if a != "--reset"]


EXAMPLES = [ex for path in DOCS for ex in _examples(path)]


def test_the_pages_name_one_demo_and_show_examples():
    assert len({tuple(_demo_args(p)) for p in DOCS}) == 1
    routes = {ex.route for ex in EXAMPLES}
    assert routes >= {"options", "overall", "hourly", "defect", "pareto", "stations", "retest", "units"}
    assert sum(ex.shown is not None for ex in EXAMPLES) >= 2
    assert sum(ex.prose is not None for ex in EXAMPLES) >= 15


@pytest.fixture(scope="module")
def demo_url():
    url = dbs.create_database("sqlite")
    try:
        args = serve_py.parser().parse_args(_demo_args(DOCS[0]))
        assert serve_py.prepare(url, args, now=None) is None
        yield url
    finally:
        dbs.drop_database(url)


@pytest.fixture
def client(demo_url):
    return create_app(url=demo_url).test_client()


def _holds(shown, got) -> bool:
    if isinstance(shown, dict):
        return isinstance(got, dict) and all(k in got and _holds(v, got[k]) for k, v in shown.items() if k != "time")
    if isinstance(shown, list):
        if not isinstance(got, list):
            return False
        if shown and shown[-1] == "...":
            return len(got) >= len(shown) - 1 and all(map(_holds, shown[:-1], got))
        return len(got) == len(shown) and all(map(_holds, shown, got))
    return shown == got and type(shown) is type(got)


def _leaves(value, numbers: list, texts: set, members: list) -> None:
    if isinstance(value, dict):
        for k, v in value.items():
            texts.add(k)
            members.append((k, v))
            _leaves(v, numbers, texts, members)
    elif isinstance(value, list):
        for v in value:
            _leaves(v, numbers, texts, members)
    elif isinstance(value, bool) or value is None:
        pass
    elif isinstance(value, (int, float)):
        numbers.append(value)
    elif isinstance(value, str):
        texts.add(value)


def _disagreements(prose: str, body: dict, answer: dict) -> list[str]:
    numbers, texts, members = [], set(), []
    _leaves(answer, numbers, texts, members)
    _leaves(body, [], texts, [])
    wrong = []
    for token in re.findall(r"`([^`]+)`", prose):
        member = re.fullmatch(r'"(\w+)": (.+)', token)
        if member:
            if (member.group(1), json.loads(member.group(2))) not in members:
                wrong.append(token)
        elif token not in texts and not re.fullmatch(r"/?[a-z_]+", token):
            wrong.append(token)  # a route or a field name is named, not shown
    for n in NUMBER.findall(re.sub(r"`[^`]*`", " ", prose)):
        if not any(math.isclose(float(n), v, abs_tol=1e-9) for v in numbers):
            wrong.append(n)
    return wrong


@pytest.mark.parametrize("ex", EXAMPLES, ids=[f"{ex.where} /{ex.route}" for ex in EXAMPLES])
def test_the_example_gives_the_answer_shown(client, ex):
    resp = client.post(f"/api/data_visual/{ex.route}", json=ex.body)
    got = resp.get_json()
    assert resp.status_code == 200 and got["status"] is True, got
    if ex.shown is not None:
        assert _holds(ex.shown, got), json.dumps({k: v for k, v in got.items() if k != "time"}, ensure_ascii=False)
    if ex.prose is not None:
        wrong = _disagreements(ex.prose, ex.body, got["data"])
        assert not wrong, f"not in the answer: {wrong}\n" + json.dumps(got["data"], ensure_ascii=False)[:3000]
