#!/usr/bin/env python3
"""The monitoring kit (packaging/monitoring/) against the program's metrics.

  check_monitoring.py <source-dir> <build-dir> <cmake>

- the Grafana dashboard is valid JSON with its uid, title and variables;
- every expression of the dashboard and of the alert rules names only
  metric families the program exports (read from its metrics code) or
  recording rules of the rules file;
- every dashboard expression is valid PromQL (promtool checks them as
  recording rules);
- every alert waits a for: duration and carries a severity, a summary, a
  description and a runbook;
- cmake --install of the varnak component puts the three files under
  share/doc/varnak/monitoring/ unchanged.
"""
import json
import os
import re
import subprocess
import sys
import tempfile

import yaml

src, build, cmake = sys.argv[1:4]
kit = os.path.join(src, "packaging", "monitoring")
FILES = ["varnak-alerts.yml", "varnak-alerts.test.yml", "varnak-dashboard.json"]
failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message, file=sys.stderr)


def exported_names():
    names = set()
    http = os.path.join(src, "http")
    for name in sorted(os.listdir(http)):
        if name.endswith(".cpp"):
            with open(os.path.join(http, name), encoding="utf-8") as f:
                names |= set(re.findall(r'"(varnak_[a-z0-9_]+)"', f.read()))
    return names


code = exported_names()
if "varnak_pings_total" not in code:
    fail("no metric family found in the metrics code (http/*.cpp): %s" % sorted(code))
known = code | {"up"}


def metric_names(expr):
    """The metric and recording-rule names an expression reads."""
    bare = re.sub(r'"(?:[^"\\]|\\.)*"', '""', expr)  # no label values
    bare = re.sub(r"\{[^}]*\}", "", bare)  # no matchers
    bare = re.sub(r"\[[^\]]*\]", "", bare)  # no ranges
    bare = re.sub(r"\b(by|without|on|ignoring|group_left|group_right)\s*\([^)]*\)", "", bare)
    return {n for n in re.findall(r"[a-zA-Z_:][a-zA-Z0-9_:]*", bare)
            if n.startswith("varnak") or n == "up"}


# The alert rules.
with open(os.path.join(kit, "varnak-alerts.yml"), encoding="utf-8") as f:
    rules = [r for g in yaml.safe_load(f)["groups"] for r in g["rules"]]
recorded = {r["record"] for r in rules if "record" in r}
alerts = [r for r in rules if "alert" in r]
if len(alerts) < 8:
    fail("only %d alerts" % len(alerts))
for r in rules:
    for name in sorted(metric_names(r["expr"]) - known - recorded):
        fail("rule %s reads %s, which varnak does not export" % (r.get("alert", r.get("record")), name))
for a in alerts:
    if "for" not in a:
        fail("alert %s has no for: duration" % a["alert"])
    if a.get("labels", {}).get("severity") not in ("critical", "warning"):
        fail("alert %s has no severity critical or warning" % a["alert"])
    for key in ("summary", "description", "runbook"):
        if not a.get("annotations", {}).get(key, "").strip():
            fail("alert %s has no %s annotation" % (a["alert"], key))

# The dashboard.
try:
    with open(os.path.join(kit, "varnak-dashboard.json"), encoding="utf-8") as f:
        dashboard = json.load(f)
except ValueError as e:
    fail("varnak-dashboard.json is not JSON: %s" % e)
    dashboard = {}
for key in ("uid", "title", "panels", "templating"):
    if key not in dashboard:
        fail("the dashboard has no %s" % key)
variables = {v["name"] for v in dashboard.get("templating", {}).get("list", [])}
if not {"datasource", "job", "instance"} <= variables:
    fail("dashboard variables: %s" % sorted(variables))

exprs = []  # (where, expression)
for panel in dashboard.get("panels", []):
    for sub in [panel] + panel.get("panels", []):
        for t in sub.get("targets", []):
            exprs.append(("panel '%s'" % sub.get("title"), t.get("expr", "")))
for a in dashboard.get("annotations", {}).get("list", []):
    if "expr" in a:
        exprs.append(("annotation '%s'" % a.get("name"), a["expr"]))
titles = [p.get("title") for p in dashboard.get("panels", [])]
for wanted in ("Fleet", "Watchdogs", "Host $instance"):
    if wanted not in titles:
        fail("the dashboard has no panel '%s'" % wanted)
if len(exprs) < 20:
    fail("only %d expressions in the dashboard" % len(exprs))

for v in dashboard.get("templating", {}).get("list", []):
    query = v.get("query")
    if isinstance(query, dict):
        query = query.get("query", "")
    m = re.match(r"label_values\((.*),\s*\w+\)$", query or "")
    if m:
        exprs.append(("variable '%s'" % v["name"], m.group(1)))


def concrete(expr):
    """Grafana's variables replaced by what they stand for."""
    expr = expr.replace("$__rate_interval", "1m").replace("$__range", "1h")
    expr = expr.replace("$job", "varnak").replace("$instance", "host:34242")
    return expr


checks = []
for where, expr in exprs:
    if not expr.strip():
        fail("%s has an empty expression" % where)
        continue
    for name in sorted(metric_names(expr) - known - recorded):
        fail("%s reads %s, which varnak does not export" % (where, name))
    checks.append({"record": "dashboard:expression_%d" % len(checks), "expr": concrete(expr)})

with tempfile.TemporaryDirectory() as tmp:
    path = os.path.join(tmp, "dashboard-expressions.yml")
    with open(path, "w", encoding="utf-8") as f:
        yaml.safe_dump({"groups": [{"name": "dashboard", "rules": checks}]}, f)
    out = subprocess.run([os.environ.get("PROMTOOL", "promtool"), "check", "rules", path], capture_output=True, text=True)
    if out.returncode != 0:
        fail("promtool finds dashboard expressions invalid:\n%s%s" % (out.stdout, out.stderr))

    # Installed under the doc folder of the varnak package, unchanged.
    prefix = os.path.join(tmp, "prefix")
    out = subprocess.run([cmake, "--install", build, "--prefix", prefix, "--component", "varnak"],
                         capture_output=True, text=True)
    if out.returncode != 0:
        fail("cmake --install: %s%s" % (out.stdout, out.stderr))
    for name in FILES:
        installed = os.path.join(prefix, "share", "doc", "varnak", "monitoring", name)
        if not os.path.isfile(installed):
            fail("%s is not installed under share/doc/varnak/monitoring" % name)
            continue
        with open(installed, "rb") as a, open(os.path.join(kit, name), "rb") as b:
            if a.read() != b.read():
                fail("the installed %s differs from its source" % name)

if failures:
    print("%d failed" % len(failures))
    sys.exit(1)
print("PASS: %d dashboard expressions, %d alerts, %d metric families in the code"
      % (len(checks), len(alerts), len(code)))
