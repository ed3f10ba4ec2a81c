"""The page tests' own line: units pass ICT, FCT, BURN-IN and PACK in that order on one machine of each
area; a failed run is one FAIL record naming its step, and a failed unit is tested again (most pass, some
are scrapped). One machine fails far more often than the others, a machine of three units fails one of
them (the fair-comparison case), and one product type is clearly worse. Times lie in the given days, none
after `now`."""
from __future__ import annotations

import random
from datetime import date, datetime, timedelta

LINE = (
    ("ICT", ("ICT-01", "ICT-02", "ICT-03"), ("SHORTS_OPENS", "BOUNDARY_SCAN", "ICT_SUMMARY"),
     (("SHORTS_OPENS", 30), ("ICT_CAP_C101", 18), ("VCC_3V3", 12), ("FLASH_PROGRAM", 8), ("BOUNDARY_SCAN", 6),
      ("ICT_RES_R220", 4), ("ICT_DIODE_D3", 3)), 0.05),
    ("FCT", ("FCT-01", "FCT-02", "FCT-03", "FCT-04"), ("POWER_ON", "FCT_SUMMARY"),
     (("WIFI_RSSI", 26), ("USB_ENUM", 15), ("CURRENT_IDLE", 11), ("VCC_3V3", 8), ("ETH_LINK", 6), ("LED_CHECK", 4)),
     0.06),
    ("BURN-IN", ("BI-CHAMBER-1", "BI-CHAMBER-2"), ("THERMAL_CYCLE", "BURN_IN_4H"),
     (("MEM_STRESS", 28), ("THERMAL_CYCLE", 14), ("CPU_STRESS", 9)), 0.02),
    ("PACK", ("PACK-01", "PACK-02"), ("PACK_OUT",), (("LABEL_PRINT", 25), ("BARCODE_SCAN", 20)), 0.015),
)
DUTTYPES = (("NX-410", 0.4, 0.8, "NXA"), ("NX-420", 0.3, 1.0, "NXB"), ("QM-7", 0.2, 1.3, "QMS"),
            ("VR-2000", 0.1, 2.2, "VRX"))
BAD_MACHINE = "FCT-03"  # fails 2.5 times as often
TINY_MACHINE = "FCT-09"  # three units, one of them failed


def _runs(rng, sn, duttype, factor, area, machines, checkpoints, failures, rate, at):
    """The records of one unit in one area, and whether it passed at last."""
    out = []
    machine = rng.choice(machines)
    for attempt in range(3):
        p = rate * factor * (2.5 if machine == BAD_MACHINE else 1.0) * (1.0 if attempt == 0 else 2.0)
        failed = rng.random() < p
        if failed:
            step = rng.choices([s for s, _ in failures], [w for _, w in failures])[0]
            out.append(dict(sernum=sn, area=area, machine=machine, duttype=duttype, step_name=step, result="FAIL",
                            created_at=at))
        else:
            for k, step in enumerate(checkpoints):
                out.append(dict(sernum=sn, area=area, machine=machine, duttype=duttype, step_name=step,
                                result="PASS", created_at=at + timedelta(seconds=40 * k)))
            return out, at + timedelta(minutes=5), True
        at += timedelta(minutes=rng.randint(8, 120))
        if attempt == 1 and rng.random() < 0.5:
            return out, at, False  # scrapped
        machine = rng.choice(machines)
    return out, at, False


def line_rows(first: date, last: date, per_day: int, now: datetime, skip: date | None = None, seed: int = 11):
    rng = random.Random(seed)
    rows = []
    n = 0
    day = first
    while day <= last:
        if day != skip:
            for _ in range(per_day):
                n += 1
                duttype, _share, factor, prefix = rng.choices(DUTTYPES, [d[1] for d in DUTTYPES])[0]
                sn = f"{prefix}{day:%y%m%d}{n:05d}"
                at = datetime.combine(day, datetime.min.time()) + timedelta(minutes=rng.randrange(20 * 60),
                                                                              microseconds=rng.randrange(10**6))
                for area, machines, checkpoints, failures, rate in LINE:
                    records, at, passed = _runs(rng, sn, duttype, factor, area, machines, checkpoints, failures, rate, at)
                    rows += records
                    if not passed:
                        break
                    at += timedelta(minutes=rng.randint(15, 180))
        day += timedelta(days=1)
    at = datetime.combine(last - timedelta(days=1), datetime.min.time()) + timedelta(hours=9)
    for i, result in enumerate(("PASS", "FAIL", "PASS")):
        rows.append(dict(sernum=f"TINY{i}", area="FCT", machine=TINY_MACHINE, duttype="NX-410", step_name="WIFI_RSSI",
                         result=result, created_at=at + timedelta(minutes=i)))
    return [r for r in rows if r["created_at"] <= now]
