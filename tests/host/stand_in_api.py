"""Stand-in for the analytics route group in tests of the reference host: a `bp` named
"data_visual" with the four POST routes, using the host interfaces the real module
binds (model, session generator, i18n), with trivial answers."""
from flask import Blueprint, jsonify, request
from sqlalchemy import distinct

from orlith.i18n import get_lang_from_request, get_message
from orlith.models.dutlab.test_data import TestData

bp = Blueprint("data_visual", __name__)


def _answer(key):
    body = request.get_json(silent=True) or {}
    gen = TestData().get_db()
    db = next(gen)
    try:
        areas = [r[0] for r in db.query(distinct(TestData.area)).filter(TestData.area.isnot(None)).all()]
        rows = db.query(TestData).count()
    finally:
        next(gen, None)
    return jsonify({"status": True, "message": get_message(key, get_lang_from_request(request)),
                    "time": "", "data": {"areas": sorted(areas), "rows": rows, "echo": body}})


@bp.route("/options", methods=["POST"])
def get_options():
    return _answer("DATA_VISUAL_GET_OPTIONS_SUCCESS")


@bp.route("/overall", methods=["POST"])
def get_overall_data():
    return _answer("DATA_VISUAL_OVERALL_SUCCESS")


@bp.route("/hourly", methods=["POST"])
def get_hourly_data():
    return _answer("DATA_VISUAL_HOURLY_SUCCESS")


@bp.route("/defect", methods=["POST"])
def get_defect_data():
    return _answer("DATA_VISUAL_DEFECT_SUCCESS")
