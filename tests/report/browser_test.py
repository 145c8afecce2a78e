"""Opens the HTML report of the Adult table in headless Chromium and checks it:
no console error, no request other than the page itself, and every figure the
page shows equal to the same field of the JSON summary.

Needs Debian's chromium, chromium-driver and python3-selenium (scripts/setup
--browser). Without them the test is skipped (exit 77), except under CI.
"""

import argparse
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
QI = "sex,age,race,marital-status,education,native-country,workclass,occupation"


def missing(what):
    print(f"browser test: {what} is missing (scripts/setup --browser installs it)", file=sys.stderr)
    sys.exit(1 if os.environ.get("CI") else SKIP)


def write_report(binary, examples, work):
    """Codes, anonymises and verifies the Adult table; returns the report and the JSON."""
    table = os.path.join(examples, "adult", "adult.csv")
    sensitive = ["--sensitive", "salary-class", "--sensitive-value", ">50K"]
    subprocess.run([binary, "encode", table, "--qi", QI, *sensitive, "--k", "10", "--alpha", "0.5", "--dir", work],
                   check=True)
    subprocess.run([binary, "--algorithm", "progressive", "--output", "anonymised.csv"], cwd=work, check=True,
                   stdout=subprocess.DEVNULL)
    verified = subprocess.run([binary, "verify", "anonymised.csv", table, "--qi", QI, *sensitive, "--k", "10",
                               "--alpha", "0.5", "--json", "figures.json", "--report", "report.html"],
                              cwd=work, stdout=subprocess.DEVNULL)
    if verified.returncode not in (0, 1):
        sys.exit(f"verify failed with status {verified.returncode}")
    report = pathlib.Path(work, "report.html")
    return report, json.loads(pathlib.Path(work, "figures.json").read_text(encoding="utf-8"))


def start_browser(profile):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--user-data-dir=" + profile, "--window-size=1000,1400"]:
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    driver.set_page_load_timeout(30)
    return driver


def open_page(driver, url):
    """Loads the page; returns its console errors and every request but the page's own."""
    driver.get_log("browser")
    driver.get_log("performance")
    driver.get(url)
    errors = [e["message"] for e in driver.get_log("browser") if e["level"] == "SEVERE"]
    requests = []
    ours = set()  # the requests of this page (the browser's own pages log theirs too)
    for entry in driver.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        params = message.get("params", {})
        if message["method"] == "Network.requestWillBeSent" and params.get("documentURL") == url:
            ours.add(params["requestId"])
            if params["request"]["url"] != url:
                requests.append(params["request"]["url"])
        if message["method"] == "Network.loadingFailed" and params["requestId"] in ours:
            requests.append(f"failed ({params.get('blockedReason') or params.get('errorText')})")
    return errors, requests


def field(figures, path):
    value = figures
    for part in path.split("."):
        value = value[int(part)] if isinstance(value, list) else value[part]
    return value


def shown_matches(text, value, scale):
    """Whether the text shows `value * scale` as rounded to the decimals shown."""
    number = re.fullmatch(r"(-?\d+)(?:\.(\d+))?%?", text.strip())
    if not number:
        return False
    decimals = len(number.group(2) or "")
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return False
    if decimals == 0 and isinstance(value, int) and scale == 1:
        return int(number.group(1)) == value
    return abs(float(text.strip().rstrip("%")) - value * scale) <= 0.5 * 10 ** -decimals + 1e-9


def check_figures(driver, figures):
    shown = driver.execute_script(
        "return Array.from(document.querySelectorAll('[data-figure]'))"
        ".map(e => [e.dataset.figure, e.textContent, Number(e.dataset.scale || 1)]);")
    problems = []
    for path, text, scale in shown:
        try:
            value = field(figures, path)
        except (KeyError, IndexError, ValueError):
            problems.append(f"{path}: shown as {text!r} but not in the JSON")
            continue
        if not shown_matches(text, value, scale):
            problems.append(f"{path}: shown as {text!r}, the JSON has {value}")
    paths = {path for path, _, _ in shown}
    wanted = ["records", "groups.count", "groups.smallest", "risk.highest", "risk.average",
              "risk.share_above_one_over_k", "risk.share_above_0_2", "sensitive.distinct_l", "sensitive.entropy_l",
              "sensitive.groups_above_alpha", "loss.distortion", "loss.ncp_percent", "loss.discernibility"]
    wanted += [f"groups.size_histogram.{i}.groups" for i in range(len(figures["groups"]["size_histogram"]))]
    wanted += [f"sensitive.share_histogram.{i}.groups" for i in range(10)]
    for q, attribute in enumerate(figures["loss"]["attributes"]):
        wanted += [f"loss.attributes.{q}.distortion_share", f"loss.attributes.{q}.ncp_percent"]
        wanted += [f"loss.attributes.{q}.records_per_level.{l}" for l in range(attribute["levels"])]
    wanted += [f"groups.smallest_groups.{i}.size" for i in range(len(figures["groups"]["smallest_groups"]))]
    problems += [f"{path}: not shown" for path in wanted if path not in paths]
    verdict = driver.find_element("css selector", "[data-verdict]").get_attribute("data-verdict")
    if verdict != ("holds" if figures["holds"] else "fails"):
        problems.append(f"verdict shown as {verdict}, the JSON has holds={figures['holds']}")
    return problems, len(shown)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--examples", required=True)
    args = parser.parse_args()
    for path in (CHROMIUM, CHROMEDRIVER):
        if not shutil.which(path):
            missing(path)
    try:
        import selenium  # noqa: F401
    except ImportError:
        missing("python3-selenium")

    with tempfile.TemporaryDirectory() as work:
        report, figures = write_report(os.path.abspath(args.binary), os.path.abspath(args.examples), work)
        profile = os.path.join(work, "profile")
        driver = start_browser(profile)
        try:
            errors, requests = open_page(driver, report.as_uri())
            problems, count = check_figures(driver, figures)
            problems += [f"console error: {e}" for e in errors] + [f"request: {r}" for r in requests]

            # The same checks must catch a page that tries to load something and shows a wrong figure.
            tampered = pathlib.Path(work, "tampered.html")
            records = f'data-figure="records">{figures["records"]}<'
            tampered.write_text(report.read_text(encoding="utf-8").replace(
                "<body>", '<body><img src="http://127.0.0.1:9/x.png"><script>console.error("x")</script>').replace(
                records, f'data-figure="records">{figures["records"] + 1}<'), encoding="utf-8")
            tamperedErrors, tamperedRequests = open_page(driver, tampered.as_uri())
            tamperedFigures, _ = check_figures(driver, figures)
            if not tamperedErrors or not tamperedRequests or tamperedFigures != [
                    f"records: shown as '{figures['records'] + 1}', the JSON has {figures['records']}"]:
                problems.append(f"the tampered page was not caught: {tamperedErrors} {tamperedRequests} "
                                f"{tamperedFigures}")
        finally:
            driver.quit()
    for p in problems:
        print("FAIL", p)
    if problems:
        return 1
    print(f"report checked: {count} figures equal to the JSON, no console error, no request; "
          f"the tampered page was caught ({len(tamperedErrors)} errors, {len(tamperedRequests)} requests)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
