"""Flask app factory that mounts the analytics route group like the host does."""
from __future__ import annotations

import importlib
import os
import time
from typing import Optional

from flask import Flask, g, jsonify, request
from werkzeug.exceptions import HTTPException

from orlith.i18n import get_lang_from_request, get_message
from orlith.models.dutlab import test_data

MODULE = "orlith.httpd.dutlab.passrate_api"
MODULE_ENV = "ORLITH_API_MODULE"
DEFAULT_PREFIX = "/api/data_visual"
DEFAULT_PAGE = "/"
# The largest body the host reads. The route group takes at most 1,000 values of 65,536 characters in
# each text field; a line's largest request (three filters naming every machine, area and product type)
# is some kilobytes, and even three full fields of escaped non-ASCII text stay near this bound.
MAX_CONTENT_LENGTH = 1024 * 1024
ERROR_KEY = "DATA_VISUAL_PARAM_ERROR"


def create_app(url: Optional[str] = None, prefix: str = DEFAULT_PREFIX,
               module: Optional[str] = None, page: Optional[str] = DEFAULT_PAGE,
               json_errors: bool = True) -> Flask:
    """A Flask app serving the route group `bp` of the analytics module under `prefix`.

    `url` switches the model to that database; None keeps what ORLITH_DATABASE_URL
    (or the built-in SQLite default) says. `module` names another module exposing
    `bp` in its place (default: ORLITH_API_MODULE, else the analytics module), e.g.
    a plain Python implementation to compare against. `page` is where the module's
    dashboard page is mounted (None: not at all; a module without one has none); the
    page finds bp's routes by itself.

    Bodies over MAX_CONTENT_LENGTH are refused with 413 (FLASK_MAX_CONTENT_LENGTH changes the bound;
    null lifts it). With `json_errors` every error answer of the framework (400, 404, 405, 413, 415,
    500 and any other status from 400 up) is the route group's envelope; without it they are the
    framework's own pages, as the route group leaves them.
    """
    if url is not None:
        test_data.configure(url)
    api = importlib.import_module(module or os.environ.get(MODULE_ENV) or MODULE)
    app = Flask("refhost")
    app.config["MAX_CONTENT_LENGTH"] = MAX_CONTENT_LENGTH
    # FLASK_<KEY> variables set config keys, e.g. FLASK_DATA_VISUAL_TREND_COUNTING=stream.
    app.config.from_prefixed_env()
    if json_errors:
        answer_errors_as_json(app)
    app.register_blueprint(api.bp, url_prefix=prefix or None)
    dashboard = getattr(api, "dashboard", None)
    if page is not None and dashboard is not None:
        app.register_blueprint(dashboard, url_prefix=page)
    return app


def answer_errors_as_json(app: Flask) -> None:
    """The framework's error answers as envelopes: {"status": false, "message", "time", "data": null}."""

    @app.before_request
    def _started() -> None:
        g.orlith_started = time.time()

    def answer(e: HTTPException):
        code = e.code
        if code is None or code < 400:
            return e  # redirects and the like stay the framework's
        started = g.get("orlith_started")
        elapsed = time.time() - started if started is not None else 0.0
        response = jsonify(status=False, message=get_message(ERROR_KEY, get_lang_from_request(request)),
                           time=f"the request cost {elapsed}s", data=None)
        response.status_code = code
        # What the error says beside its page, such as the Allow header of a 405.
        for name, value in e.get_headers():
            if name.lower() != "content-type":
                response.headers[name] = value
        return response

    # Failures no handler caught come here too, as InternalServerError after Flask has logged them.
    app.register_error_handler(HTTPException, answer)
