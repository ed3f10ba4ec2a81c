"""WSGI entry for production servers:

    gunicorn --threads 8 -w 2 -b 127.0.0.1:8000 --no-control-socket --chdir host refhost.wsgi:app

The database comes from ORLITH_DATABASE_URL (default: the SQLite file host/var/orlith.sqlite),
the mount point of the route group from ORLITH_API_PREFIX (default /api/data_visual),
the module that provides it from ORLITH_API_MODULE (default the analytics module).
"""
import os

from refhost.app import DEFAULT_PREFIX, create_app

app = create_app(prefix=os.environ.get("ORLITH_API_PREFIX") or DEFAULT_PREFIX)
