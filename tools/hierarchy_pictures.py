#!/usr/bin/python3
"""Draws the README's pictures of the bundled sample's edge hierarchy.

    tools/hierarchy_pictures.py BUILD_BIN OUT_DIR

BUILD_BIN holds TulvaneHierarchy (for example build/bin). Into OUT_DIR go
the render pictures (plain over black and over the photograph, clear over
the photograph, the panels) and, when chromium, chromedriver and Selenium
are installed, two screenshots of the page (a node selected; depth 6 alone).
"""

import os
import subprocess
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
SAMPLES = os.path.join(ROOT, "samples")
PHOTO = ["--photo", os.path.join(SAMPLES, "images", "coffee.png"), "--photo-resize"]

PICTURES = {
    "coffee-hierarchy.png": [],
    "coffee-hierarchy-photo.png": PHOTO,
    "coffee-hierarchy-clear.png": ["--render-style", "clear"] + PHOTO,
    "coffee-hierarchy-panels.png": ["--render-layout", "panels"] + PHOTO,
}


def run(program, out, more):
    labels = os.path.join(SAMPLES, "segmentations", "labels")
    regions = os.path.join(SAMPLES, "segmentations", "regions")
    work = os.path.join(out, "hierarchy")
    os.makedirs(work, exist_ok=True)
    subprocess.run([program, "--labels", labels, "--regions", regions, "--out", work,
                    "--image", "coffee"] + more, check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL)


def screenshots(page, out):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ["--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1280,720",
                     "--force-device-scale-factor=1", "--force-color-profile=srgb"]:
        options.add_argument(argument)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    try:
        driver.get("file://" + os.path.abspath(page))
        WebDriverWait(driver, 30).until(
            lambda d: d.execute_script("return document.documentElement.dataset.ready") == "true")
        driver.find_element(By.CSS_SELECTOR, '#tree .row[data-id="44"]').click()
        driver.save_screenshot(os.path.join(out, "coffee-hierarchy-page.png"))
        ActionChains(driver).send_keys(Keys.ESCAPE).perform()
        driver.find_element(By.ID, "only-6").click()
        driver.save_screenshot(os.path.join(out, "coffee-hierarchy-page-only.png"))
    finally:
        driver.quit()


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    program = os.path.join(sys.argv[1], "TulvaneHierarchy")
    out = sys.argv[2]
    os.makedirs(out, exist_ok=True)
    for name, more in PICTURES.items():
        run(program, out, ["--render", os.path.join(out, name)] + more)
    page = os.path.join(out, "coffee.html")
    run(program, out, ["--html", page] + PHOTO)
    try:
        screenshots(page, out)
    except ImportError:
        print("no Selenium: the page's screenshots are left out")


if __name__ == "__main__":
    main()
