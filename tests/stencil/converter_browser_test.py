#!/usr/bin/env python3
"""converter_browser_test.py: the converter page in headless chromium through WebDriver.

Starts quorvel-httpd on the built site, opens /convert.srf, converts 212 F (100) and 37.5 C
(99.5), submits an invalid value (the message), and saves desktop and 390 px screenshots.
Exits 77 (skipped) when chromium, chromedriver or selenium is missing.
Usage: converter_browser_test.py HTTPD EXTENSION SITE_DIR ARTIFACTS_DIR
"""
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile

SKIPPED = 77
TIME_LIMIT_S = 100  # the whole run; CTest's own limit is above it


def find_browser():
    for path in ("/usr/lib/chromium/chromium", shutil.which("chromium") or ""):
        if path and os.access(path, os.X_OK):
            return path
    return None


def start_server(httpd, extension, site, temp):
    server = subprocess.Popen(
        [httpd, "--root", site, "--extension", extension, "--listen", "127.0.0.1:0"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=dict(os.environ, TMPDIR=temp), text=True)
    ready, _, _ = select.select([server.stdout], [], [], 20)
    line = server.stdout.readline() if ready else ""
    prefix = "listening on http://127.0.0.1:"
    if not line.startswith(prefix):
        server.kill()
        sys.exit("quorvel-httpd did not start: %r" % line)
    return server, int(line[len(prefix):].strip().rstrip("/"))


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    httpd, extension, site, artifacts = sys.argv[1:]
    browser = find_browser()
    driver_path = shutil.which("chromedriver")
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        from selenium.webdriver.common.by import By
        from selenium.webdriver.common.keys import Keys
        from selenium.webdriver.support import expected_conditions as EC
        from selenium.webdriver.support.ui import WebDriverWait
        from selenium.common.exceptions import WebDriverException
    except ImportError:
        browser = None
    if not browser or not driver_path:
        print("skipped: chromium, chromedriver or python3-selenium is not installed")
        return SKIPPED

    signal.alarm(TIME_LIMIT_S)
    os.makedirs(artifacts, exist_ok=True)
    with tempfile.TemporaryDirectory() as temp:
        server, port = start_server(httpd, extension, site, temp)
        options = webdriver.ChromeOptions()
        options.binary_location = browser
        for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                         "--window-size=1280,900", "--user-data-dir=" + os.path.join(temp, "profile")):
            options.add_argument(argument)
        driver = webdriver.Chrome(service=Service(executable_path=driver_path), options=options)
        try:
            driver.set_page_load_timeout(20)
            wait = WebDriverWait(driver, 10)
            base = "http://127.0.0.1:%d" % port

            def gone(element):
                # While the old page is torn down the browser may answer "stale" or "node does
                # not belong to the document": either means the new page has replaced it.
                try:
                    element.is_enabled()
                    return False
                except WebDriverException:
                    return True

            def convert(value, direction, submit_with_enter=False):
                page = driver.find_element(By.TAG_NAME, "html")
                field = driver.find_element(By.ID, "value")
                field.clear()
                field.send_keys(value)
                driver.find_element(By.CSS_SELECTOR, "label[for=%s]" % direction).click()
                if submit_with_enter:
                    driver.find_element(By.ID, "value").send_keys(Keys.ENTER)
                else:
                    driver.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
                wait.until(lambda _: gone(page))  # the answer is a new page
                wait.until(EC.presence_of_element_located((By.TAG_NAME, "nav")))

            driver.get(base + "/convert.srf")
            assert driver.title.startswith("Temperature converter"), driver.title
            convert("212", "f2c")
            result = driver.find_element(By.ID, "result")
            assert result.text == "100", result.text
            driver.save_screenshot(os.path.join(artifacts, "converter-desktop.png"))

            convert("37.5", "c2f", submit_with_enter=True)
            result = driver.find_element(By.ID, "result")
            assert result.text == "99.5", result.text
            assert driver.find_element(By.ID, "c2f").is_selected()

            convert("12 degrees", "f2c")
            message = driver.find_element(By.ID, "message")
            assert message.text == "Please enter a number.", message.text
            assert driver.find_element(By.ID, "value").get_attribute("value") == "12 degrees"
            assert not driver.find_elements(By.ID, "result")
            driver.save_screenshot(os.path.join(artifacts, "converter-invalid-desktop.png"))

            driver.set_window_size(390, 844)
            driver.get(base + "/convert.srf?direction=f2c&value=212")
            width = driver.execute_script("return document.documentElement.scrollWidth")
            viewport = driver.execute_script("return window.innerWidth")
            assert width <= viewport, "the page is %d px wide in a %d px window" % (width, viewport)
            assert driver.find_element(By.ID, "result").text == "100"
            driver.save_screenshot(os.path.join(artifacts, "converter-390px.png"))
        finally:
            driver.quit()
            server.terminate()
            try:
                server.wait(10)
            except subprocess.TimeoutExpired:
                server.kill()
    print("converted in chromium; screenshots in", artifacts)
    return 0


if __name__ == "__main__":
    sys.exit(main())
