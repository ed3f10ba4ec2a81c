"""The reference host under Flask's own threaded server (werkzeug), one thread per request:

    python bench/analytics/threaded_server.py PORT

The database comes from ORLITH_DATABASE_URL, config keys from FLASK_* variables, as for refhost.wsgi.
"""
import sys

import common  # noqa: F401  (paths)

from werkzeug.serving import make_server

from refhost.app import create_app

if __name__ == "__main__":
    make_server("127.0.0.1", int(sys.argv[1]), create_app(), threaded=True).serve_forever()
