"""Session counting that holds under concurrent requests."""
import threading

import pytest

from orlith.models.dutlab.test_data import TestData


@pytest.fixture
def counted_sessions(monkeypatch):
    """Sessions handed out by get_db and released (the generator resumed to its end), thread-safe."""
    lock = threading.Lock()
    stats = {"opened": 0, "released": 0}
    original = TestData.get_db

    def get_db(self):
        gen = original(self)
        db = next(gen)
        with lock:
            stats["opened"] += 1
        try:
            yield db
            with lock:
                stats["released"] += 1
        finally:
            gen.close()

    monkeypatch.setattr(TestData, "get_db", get_db)
    return stats
