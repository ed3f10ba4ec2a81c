"""Reference host: the host application's own pieces, a Flask app factory and demo data."""
