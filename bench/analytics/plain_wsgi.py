"""The plain Python /overall endpoint as a WSGI app, mounted where the module's route group sits:

    gunicorn --threads 4 -w 2 -b 127.0.0.1:8001 --chdir bench/analytics plain_wsgi:app

The database comes from ORLITH_DATABASE_URL, as for refhost.wsgi.
"""
import common  # noqa: F401  (paths)

from flask import Flask

import plain_endpoint
from refhost.app import DEFAULT_PREFIX

app = Flask("plain")
app.register_blueprint(plain_endpoint.bp, url_prefix=DEFAULT_PREFIX)
