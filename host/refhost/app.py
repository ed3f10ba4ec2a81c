"""Flask app factory that mounts the analytics route group like the host does."""
from __future__ import annotations

import importlib
import os
from typing import Optional

from flask import Flask

from orlith.models.dutlab import test_data

MODULE = "orlith.httpd.dutlab.passrate_api"
MODULE_ENV = "ORLITH_API_MODULE"
DEFAULT_PREFIX = "/api/data_visual"
DEFAULT_PAGE = "/"


def create_app(url: Optional[str] = None, prefix: str = DEFAULT_PREFIX,
               module: Optional[str] = None, page: Optional[str] = DEFAULT_PAGE) -> Flask:
    """A Flask app serving the route group `bp` of the analytics module under `prefix`.

    `url` switches the model to that database; None keeps what ORLITH_DATABASE_URL
    (or the built-in SQLite default) says. `module` names another module exposing
    `bp` in its place (default: ORLITH_API_MODULE, else the analytics module), e.g.
    a plain Python implementation to compare against. `page` is where the module's
    dashboard page is mounted (None: not at all; a module without one has none); the
    page finds bp's routes by itself.
    """
    if url is not None:
        test_data.configure(url)
    api = importlib.import_module(module or os.environ.get(MODULE_ENV) or MODULE)
    app = Flask("refhost")
    # FLASK_<KEY> variables set config keys, e.g. FLASK_DATA_VISUAL_TREND_COUNTING=stream.
    app.config.from_prefixed_env()
    app.register_blueprint(api.bp, url_prefix=prefix or None)
    dashboard = getattr(api, "dashboard", None)
    if page is not None and dashboard is not None:
        app.register_blueprint(dashboard, url_prefix=page)
    return app
