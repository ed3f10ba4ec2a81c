"""The overall trend as a plain Python endpoint would serve it: whole records loaded into one list.

The yardstick for the native route's speed and memory; mounted like the real route group.
"""
from __future__ import annotations

import time

from flask import Blueprint, jsonify, request
from sqlalchemy import and_

from orlith.httpd.dutlab import passrate_api as api
from orlith.models.dutlab.test_data import TestData
from tests.analytics import reference

bp = Blueprint("plain_visual", __name__)

FORMATS = {"year": "%Y", "month": "%Y-%m", "week": "%Y-%W"}


@bp.route("/overall", methods=["POST"])
def plain_overall():
    start = time.time()
    body = request.json or {}
    start_time = api._parse_datetime(body.get("start_time", ""))
    end_time = api._parse_datetime(body.get("end_time", ""), is_end=True)
    fmt = FORMATS.get(body.get("time_unit", "day"), "%Y-%m-%d")
    gen = TestData().get_db()
    db = next(gen)
    try:
        conds = api._build_filter_conditions(start_time, end_time, body.get("duttype", ""),
                                             body.get("machine", ""), body.get("area", ""))
        rows = db.query(TestData).filter(and_(*conds)).order_by(TestData.created_at).all()
        data = reference.overall_data(rows, lambda t: t.strftime(fmt) if t else None)
        return jsonify({"status": True, "message": "ok", "time": f"the request cost {time.time() - start}s",
                        "data": data})
    finally:
        next(gen, None)
