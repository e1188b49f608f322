#!/usr/bin/env python3
"""Checks a report the devserver stored against the records a fixture machine implies.

usage: check_report.py REPORT EXPECTED_EXTENSIONS HOSTNAME USERNAME
Compares every field of every record, in order; collected_at must be RFC 3339 UTC, and every
expected record names every member but hostname, platform and collected_at.
"""
import json
import re
import sys

TIME = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{1,9})?Z$")
FIELDS = ["hostname", "platform", "username", "browser", "extension_id", "name", "version", "description",
          "enabled", "install_path", "permissions", "host_permissions", "manifest_version", "collected_at",
          "profile", "profile_name", "channel", "disable_reasons", "install_type", "from_webstore", "installed_at",
          "updated_at", "store_status", "blocklist_state", "developer_mode", "granted_permissions",
          "granted_host_permissions", "update_url", "risk", "risk_reasons",
          "integrity", "modified_files", "install_origin"]


def fail(msg):
    print("FAIL:", msg, file=sys.stderr)
    sys.exit(1)


def main():
    report_path, expected_path, hostname, username = sys.argv[1:5]
    report = json.load(open(report_path, encoding="utf-8"))
    expected = json.load(open(expected_path, encoding="utf-8"))
    if list(report) != ["agent_version", "collected_at", "hostname", "platform", "username", "extensions"]:
        fail(f"report members {list(report)}")
    for key, want in [("agent_version", "1.0.0"), ("hostname", hostname), ("platform", "windows/amd64"),
                      ("username", username)]:
        if report[key] != want:
            fail(f"report {key} = {report[key]!r}, want {want!r}")
    if not TIME.match(report["collected_at"]):
        fail(f"report collected_at {report['collected_at']!r}")
    got = report["extensions"] or []
    if len(got) != len(expected):
        fail(f"{len(got)} records, want {len(expected)}: {[r['extension_id'] for r in got]}")
    for i, (record, want) in enumerate(zip(got, expected)):
        if list(record) != FIELDS:
            fail(f"record {i} members {list(record)}")
        if not TIME.match(record["collected_at"]):
            fail(f"record {i} collected_at {record['collected_at']!r}")
        if set(want) != set(FIELDS) - {"hostname", "platform", "collected_at"}:
            fail(f"expected record {i} names {sorted(want)}")
        want = dict(want, hostname=hostname, platform="windows/amd64")
        for key, value in want.items():
            if record[key] != value:
                fail(f"record {i} ({want['extension_id']}) {key} = {record[key]!r}, want {value!r}")


main()
