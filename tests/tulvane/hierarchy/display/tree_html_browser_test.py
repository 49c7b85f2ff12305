"""The --html page of the bundled sample, opened from the local disk in a real
browser (Debian's chromium, driven by chromedriver through Selenium).

The program runs as a user runs it (temporary directory, standard input
closed); what the page shows is checked against the program's other outputs:
the .edge and .nodamat files, the photograph of the --render picture and the
colours of the --render-style clear picture's legend. When chromium cannot
start the run ends with status 77, which ctest reports as skipped.

Environment: TULVANE_HIERARCHY (the program), SAMPLES_DIR (samples/).
"""

import base64
import io
import json
import os
import re
import shutil
import struct
import subprocess

import pytest
from PIL import Image
from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.actions.wheel_input import ScrollOrigin
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

PROGRAM = os.environ["TULVANE_HIERARCHY"]
SAMPLES = os.environ["SAMPLES_DIR"]
SKIP_STATUS = 77


# ---- the sample and what the program writes of it --------------------------


def int32s(data, offset, count):
    return list(struct.unpack_from("<%di" % count, data, offset))


class Sample:
    """The hierarchy as the .edge and .nodamat files give it."""

    def __init__(self, out, image):
        self.page = os.path.join(out, image + ".html")
        self.render = Image.open(os.path.join(out, image + ".png")).convert("RGB")
        self.clear = Image.open(os.path.join(out, image + "-clear.png")).convert("RGB")
        matrix = open(os.path.join(out, image + ".nodamat"), "rb").read()
        self.count = int32s(matrix, 0, 1)[0]
        n = self.count
        assert len(matrix) == 4 + n * n
        # Row p, column c: c is a child of p. Children are attached, and so
        # numbered, in the order of their parent's list: increasing ids.
        self.children = [[c for c in range(n) if matrix[4 + p * n + c]] for p in range(n)]
        self.parent = [-1] * n
        for p in range(n):
            for c in self.children[p]:
                self.parent[c] = p
        edges = open(os.path.join(out, image + ".edge"), "rb").read()
        assert int32s(edges, 0, 1)[0] == n
        self.points = {}
        at = 4
        for _ in range(n):
            node, _, _, count = int32s(edges, at, 4)
            xy = int32s(edges, at + 16, 2 * count)
            self.points[node] = list(zip(xy[0::2], xy[1::2]))
            at += 16 + 8 * count
        assert at == len(edges)
        # Pre-order from the root, which the points view does not show.
        self.depth = [0] * n
        self.walk = []
        stack = list(reversed(self.children[0]))
        while stack:
            node = stack.pop()
            self.depth[node] = self.depth[self.parent[node]] + 1
            self.walk.append(node)
            stack.extend(reversed(self.children[node]))
        self.max_depth = max(self.depth)
        html = open(self.page, encoding="utf-8").read()
        data = json.loads(re.search(
            r'<script id="tree-data" type="application/json">(.*?)</script>', html, re.S).group(1))
        self.width, self.height = data["width"], data["height"]
        self.colours = {d + 1: tuple(int(c[k:k + 2], 16) for k in (1, 3, 5))
                        for d, c in enumerate(data["depthColours"])}
        assert self.render.size[0] == self.width and self.render.size[1] >= self.height
        photo = data["photo"]
        if photo:
            assert photo.startswith("data:image/png;base64,")
            photo = Image.open(io.BytesIO(base64.b64decode(photo.split(",", 1)[1])))
            self.photo = photo.convert("RGB")
        else:
            self.photo = Image.new("RGB", (self.width, self.height))
        assert self.photo.size == (self.width, self.height)

    def points_view_line(self, node):
        return "display node %d %d %d children" % (node, self.parent[node], len(self.children[node]))

    def pixels_text(self, node):
        n = len(self.points[node])
        return "%d pixel%s" % (n, "" if n == 1 else "s")

    def on_canvas(self, x, y):
        return 0 <= x < self.width and 0 <= y < self.height

    def depth_colours(self):
        """Depth -> colour, as the page's data gives them; each appears in the
        legend of the clear render picture (its swatches)."""
        legend = self.clear.crop((0, self.height, self.clear.size[0], self.clear.size[1]))
        present = set(legend.getdata())
        assert all(colour in present for colour in self.colours.values())
        return self.colours

    def shallowest(self):
        """Point -> the shallowest depth of a node on it, for points on the canvas."""
        out = {}
        for node in self.walk:
            for p in self.points[node]:
                if self.on_canvas(*p):
                    out[p] = min(out.get(p, 1 << 30), self.depth[node])
        return out

    def default_view(self):
        """The page's picture at first: the photograph, each point in the
        colour of the shallowest depth on it. Off the points it is the render
        picture's canvas."""
        colours = self.depth_colours()
        pixels = {(x, y): self.photo.getpixel((x, y))
                  for y in range(self.height) for x in range(self.width)}
        on = self.shallowest()
        assert all(self.render.getpixel(p) == pixels[p] for p in pixels if p not in on)
        for p, d in on.items():
            pixels[p] = colours[d]
        return pixels


def build(labels, regions, out, image, more=()):
    """Runs the program with --render and --html into `out`."""
    result = subprocess.run(
        [PROGRAM, "--labels", labels, "--regions", regions, "--out", out, "--image", image,
         "--render", os.path.join(out, image + ".png"),
         "--html", os.path.join(out, image + ".html")] + list(more),
        stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stdout
    # The clear picture, beside it (its build writes the same hierarchy files).
    photo = [more[k] for k in range(len(more)) if k > 0 and more[k - 1] == "--photo"]
    clear = subprocess.run(
        [PROGRAM, "--labels", labels, "--regions", regions, "--out", out, "--image", image,
         "--render", os.path.join(out, image + "-clear.png"), "--render-style", "clear"] +
        (["--photo", photo[0], "--photo-resize"] if photo else []),
        stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
    assert clear.returncode == 0, clear.stdout
    return Sample(out, image)


@pytest.fixture(scope="module")
def sample(tmp_path_factory):
    return build(SAMPLES + "/segmentations/labels", SAMPLES + "/segmentations/regions",
                 str(tmp_path_factory.mktemp("coffee")), "coffee",
                 ["--photo", SAMPLES + "/images/coffee.png", "--photo-resize"])


# ---- the browser -----------------------------------------------------------


def cannot_start(reason):
    pytest.exit("skipped: chromium cannot start: " + reason, returncode=SKIP_STATUS)


@pytest.fixture(scope="module")
def browser():
    chromium = shutil.which("chromium")
    driver_path = shutil.which("chromedriver")
    if chromium is None or driver_path is None:
        cannot_start("chromium or chromedriver is not installed (packages chromium, chromium-driver)")
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for argument in ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--window-size=1400,900", "--force-device-scale-factor=1",
                     "--force-color-profile=srgb", "--disable-extensions", "--no-first-run"]:
        options.add_argument(argument)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    try:
        driver = webdriver.Chrome(service=Service(driver_path), options=options)
    except WebDriverException as error:
        cannot_start(error.msg or str(error))
    yield driver
    driver.quit()


def open_page(browser, sample):
    browser.get_log("browser")
    browser.get_log("performance")
    browser.get("file://" + sample.page)
    WebDriverWait(browser, 30).until(
        lambda d: d.execute_script("return document.documentElement.dataset.ready") == "true")
    return browser


@pytest.fixture
def page(browser, sample):
    return open_page(browser, sample)


def text(driver, element_id):
    return driver.find_element(By.ID, element_id).text


def view(driver):
    """Canvas position on the page (CSS pixels) and the view (canvas pixels)."""
    return driver.execute_script("""
        const c = document.getElementById('view'), r = c.getBoundingClientRect();
        return {left: r.left, top: r.top, width: r.width, height: r.height,
                ratio: c.width / r.width, scale: +c.dataset.scale, x: +c.dataset.x,
                y: +c.dataset.y};""")


def canvas_pixels(driver, sample):
    """The canvas read back at the centre of every image pixel: {(x, y): (r, g, b)}."""
    v = view(driver)
    assert v["scale"] >= 1 and v["scale"] == int(v["scale"])
    values = driver.execute_script("""
        const [W, H] = arguments, c = document.getElementById('view');
        const s = +c.dataset.scale, ox = +c.dataset.x, oy = +c.dataset.y;
        const pixels = c.getContext('2d').getImageData(ox, oy, W * s, H * s).data;
        const out = [];
        for (let y = 0; y < H; ++y)
          for (let x = 0; x < W; ++x) {
            const at = ((y * s + (s >> 1)) * W * s + x * s + (s >> 1)) * 4;
            out.push(pixels[at], pixels[at + 1], pixels[at + 2]);
          }
        return out;""", sample.width, sample.height)
    return {(x, y): tuple(values[3 * (y * sample.width + x):3 * (y * sample.width + x) + 3])
            for y in range(sample.height) for x in range(sample.width)}


def selected(driver):
    """The selection panel as the points view's line, or None when nothing is selected."""
    return driver.execute_script("""
        if (document.getElementById('selection').hidden) return null;
        const t = id => document.getElementById(id).textContent;
        const children = document.querySelectorAll('#info-children a').length;
        return 'display node ' + t('info-id') + ' ' + t('info-parent') + ' ' + children + ' children';""")


def press(driver, key):
    ActionChains(driver).send_keys(key).perform()


def click_pixel(driver, x, y):
    v = view(driver)
    s = v["scale"]
    css_x = (v["x"] + x * s + s // 2) / v["ratio"]
    css_y = (v["y"] + y * s + s // 2) / v["ratio"]
    canvas = driver.find_element(By.ID, "view")
    ActionChains(driver).move_to_element_with_offset(
        canvas, round(css_x - v["width"] / 2), round(css_y - v["height"] / 2)).click().perform()


# ---- the checks ------------------------------------------------------------


def test_loads_without_console_messages_or_network_requests(page, sample):
    assert page.get_log("browser") == []
    requests = []
    for entry in page.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        if message["method"] == "Network.requestWillBeSent":
            requests.append(message["params"]["request"]["url"])
    page_url = "file://" + sample.page
    assert [url for url in requests if url != page_url and not url.startswith("data:")] == []
    assert page.execute_script("return performance.getEntriesByType('resource').length") == 0
    assert page.title == "coffee: edge hierarchy"


def test_counts_are_those_of_the_nodamat(page, sample):
    assert int(text(page, "node-count")) == sample.count
    assert int(text(page, "edge-count")) == sample.count - 1
    rows = page.find_elements(By.CSS_SELECTOR, "#depths tr")
    assert len(rows) == sample.max_depth
    for depth in range(1, sample.max_depth + 1):
        assert int(text(page, "count-%d" % depth)) == sample.depth.count(depth)


def test_tree_rows_are_the_points_views_lines(page, sample):
    titles = page.execute_script(
        "return [...document.querySelectorAll('#tree .row')].map(r => r.title)")
    assert titles == [""] + [sample.points_view_line(node) + "\n" + sample.pixels_text(node)
                             for node in sample.walk]


def row_in_sight(driver, node):
    return driver.execute_script("""
        const row = document.querySelector('#tree .row[data-id="' + arguments[0] + '"]');
        const r = row.getBoundingClientRect(), t = document.getElementById('tree').getBoundingClientRect();
        // Layout rounds to whole pixels: a fraction of one does not count.
        return row.classList.contains('selected') && r.top >= t.top - 1 && r.bottom <= t.bottom + 1;""", node)


def test_a_click_on_a_point_selects_its_node_and_a_row_selects_its_node(page, sample):
    owners = {}
    for node in sample.walk:
        for p in sample.points[node]:
            owners.setdefault(p, set()).add(node)
    # A node with a parent other than the root and with children, far down
    # the tree panel, and a point of its own that no other node shares.
    chosen = [(node, p) for node in sample.walk
              if sample.parent[node] != 0 and sample.children[node]
              for p in sample.points[node] if sample.on_canvas(*p) and owners[p] == {node}]
    node, (x, y) = chosen[-1]
    assert not row_in_sight(page, node)
    click_pixel(page, x, y)
    assert int(text(page, "info-id")) == node
    assert int(text(page, "info-parent")) == sample.parent[node]
    assert [int(c) for c in text(page, "info-children").split()] == sample.children[node]
    assert int(text(page, "info-depth")) == sample.depth[node]
    assert int(text(page, "info-pixels")) == len(sample.points[node])
    assert row_in_sight(page, node)
    other = sample.walk[0]
    page.find_element(By.CSS_SELECTOR, '#tree .row[data-id="%d"]' % other).click()
    assert int(text(page, "info-id")) == other
    assert row_in_sight(page, other)


def test_keys_walk_the_pre_order_of_the_points_view(page, sample):
    expected = [sample.points_view_line(node) for node in sample.walk]
    assert selected(page) is None
    forward = []
    for _ in expected:
        press(page, "n")
        forward.append(selected(page))
    assert forward == expected
    press(page, "n")
    assert selected(page) == expected[-1]
    backward = []
    for _ in expected[1:]:
        press(page, "p")
        backward.append(selected(page))
    assert backward == expected[-2::-1]
    # Up from the deepest node to the root.
    deepest = max(sample.walk, key=lambda node: sample.depth[node])
    page.find_element(By.CSS_SELECTOR, '#tree .row[data-id="%d"]' % deepest).click()
    chain = [int(text(page, "info-id"))]
    for _ in range(sample.depth[deepest]):
        press(page, "u")
        chain.append(int(text(page, "info-id")))
    ancestors = [deepest]
    while ancestors[-1] != 0:
        ancestors.append(sample.parent[ancestors[-1]])
    assert chain == ancestors
    press(page, Keys.ESCAPE)
    assert selected(page) is None


def expected_alone(sample, depth):
    colour = sample.depth_colours()[depth]
    pixels = {(x, y): sample.photo.getpixel((x, y))
              for y in range(sample.height) for x in range(sample.width)}
    for node in sample.walk:
        if sample.depth[node] == depth:
            for p in sample.points[node]:
                if sample.on_canvas(*p):
                    pixels[p] = colour
    return pixels


def test_boxes_leave_only_the_checked_depths_pixels(page, sample):
    depth = sample.max_depth - 1
    for other in range(1, sample.max_depth + 1):
        if other != depth:
            page.find_element(By.ID, "depth-%d" % other).click()
    shown = canvas_pixels(page, sample)
    expected = expected_alone(sample, depth)
    wrong = [p for p in expected if shown[p] != expected[p]]
    assert wrong == [], "%d pixels differ, first %s: %s instead of %s" % (
        len(wrong), wrong[:1], shown[wrong[0]], expected[wrong[0]])


def dimmed_grey(rgb):
    """The page's and the clear picture's dimming: grey, three eighths as bright."""
    r, g, b = rgb
    grey = (77 * r + 150 * g + 29 * b) * 3 // 2048
    return (grey, grey, grey)


def expected_only(sample, depth):
    """The only view beneath its overlay: the photograph dimmed, the other
    depths a quarter of their colour over it (the shallowest on top), the
    chosen depth's points in its colour."""
    colours = sample.depth_colours()
    base = {(x, y): dimmed_grey(sample.photo.getpixel((x, y)))
            for y in range(sample.height) for x in range(sample.width)}
    pixels = dict(base)
    for d in range(sample.max_depth, 0, -1):
        if d == depth:
            continue
        for node in sample.walk:
            if sample.depth[node] == d:
                for p in sample.points[node]:
                    if sample.on_canvas(*p):
                        pixels[p] = tuple((c + 3 * v) // 4 for c, v in zip(colours[d], base[p]))
    chosen = {p for node in sample.walk if sample.depth[node] == depth
              for p in sample.points[node] if sample.on_canvas(*p)}
    for p in chosen:
        pixels[p] = colours[depth]
    return pixels, chosen


def luma(rgb):
    return 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2]


def canvas_pixel(driver, x, y):
    return driver.execute_script("""
        const [x, y] = arguments;
        return [...document.getElementById('view').getContext('2d')
                .getImageData(x, y, 1, 1).data].slice(0, 3);""", x, y)


def test_only_dims_the_photograph_and_the_other_depths_and_halos_the_chosen_one(page, sample):
    points = {p for node in sample.walk for p in sample.points[node] if sample.on_canvas(*p)}
    for depth in range(1, sample.max_depth + 1):
        page.find_element(By.ID, "only-%d" % depth).click()
        assert page.execute_script("return document.documentElement.dataset.only") == str(depth)
        shown = canvas_pixels(page, sample)
        expected, chosen = expected_only(sample, depth)
        # Next to a chosen point the overlay's halo and width may cover a
        # pixel's centre; everywhere else the picture is exact.
        near = {(x + dx, y + dy) for x, y in chosen for dx in (-1, 0, 1) for dy in (-1, 0, 1)}
        wrong = [p for p in expected if (p in chosen or p not in near) and shown[p] != expected[p]]
        assert wrong == [], "depth %d: %d pixels differ, first %s: %s instead of %s" % (
            depth, len(wrong), wrong[:1], shown[wrong[0]], expected[wrong[0]])
        # The photograph is dimmed: off the points nothing is brighter than 3/8 white.
        far = [p for p in expected if p not in near]
        assert max(max(shown[p]) for p in far if p not in points) <= 255 * 3 // 8
        # The chosen depth reads brighter than the rest of the picture and
        # than the other depths' points.
        assert (sum(luma(shown[p]) for p in chosen) / len(chosen) >
                2 * sum(luma(shown[p]) for p in far) / len(far))
        others = [p for p in far if p in points]
        assert (sum(luma(shown[p]) for p in chosen) / len(chosen) >
                1.5 * sum(luma(shown[p]) for p in others) / len(others))
        # Left of a lone chosen point, past its widened line: the black halo.
        v = view(page)
        s = v["scale"]
        lone = [p for p in sorted(chosen)
                if all((p[0] + dx, p[1] + dy) not in chosen
                       for dx in (-1, 0, 1) for dy in (-1, 0, 1) if dx or dy)]
        pad = (max(s + 2, 5) - s) // 2
        for x, y in lone[:5]:
            assert canvas_pixel(page, v["x"] + x * s - pad - 1, v["y"] + y * s) == [0, 0, 0]
            assert canvas_pixel(page, v["x"] + x * s - pad, v["y"] + y * s) == \
                list(sample.depth_colours()[depth])
    # Leaving the only view: every depth in full colour again.
    page.find_element(By.ID, "all-depths").click()
    assert page.execute_script("return document.documentElement.dataset.only") == "0"
    expected = sample.default_view()
    shown = canvas_pixels(page, sample)
    assert all(shown[p] == expected[p] for p in expected)


def test_fit_nodes_zooms_to_the_shown_nodes(page, sample):
    fit = view(page)
    deepest = sample.max_depth
    chosen = [p for node in sample.walk if sample.depth[node] == deepest
              for p in sample.points[node] if sample.on_canvas(*p)]
    page.find_element(By.ID, "only-%d" % deepest).click()
    page.find_element(By.ID, "zoom-nodes").click()
    v = view(page)
    assert v["scale"] > fit["scale"] and v["scale"] == int(v["scale"])
    canvas_w, canvas_h = v["width"] * v["ratio"], v["height"] * v["ratio"]
    for x, y in chosen:
        assert 0 <= v["x"] + x * v["scale"] and v["x"] + (x + 1) * v["scale"] <= canvas_w
        assert 0 <= v["y"] + y * v["scale"] and v["y"] + (y + 1) * v["scale"] <= canvas_h
    # One step further in would not hold them with their margin.
    xs, ys = [p[0] for p in chosen], [p[1] for p in chosen]
    span = max((max(xs) - min(xs) + 9) / canvas_w, (max(ys) - min(ys) + 9) / canvas_h)
    assert v["scale"] == 64 or (v["scale"] + 1) * span > 1
    # With every depth shown it holds the whole drawing.
    page.find_element(By.ID, "all-depths").click()
    page.find_element(By.ID, "zoom-nodes").click()
    v = view(page)
    for x, y in sample.shallowest():
        assert 0 <= v["x"] + x * v["scale"] and v["x"] + (x + 1) * v["scale"] <= canvas_w
        assert 0 <= v["y"] + y * v["scale"] and v["y"] + (y + 1) * v["scale"] <= canvas_h
    page.find_element(By.ID, "zoom-fit").click()
    assert view(page) == fit


def test_default_view_is_the_photograph_under_the_shallowest_colours(page, sample):
    v = view(page)
    assert v["ratio"] == 1 and v["scale"] >= 1
    shot = Image.open(io.BytesIO(page.get_screenshot_as_png())).convert("RGB")
    s = v["scale"]

    def on_screen(x, y):
        return shot.getpixel((round(v["left"] + v["x"] + x * s + s // 2),
                              round(v["top"] + v["y"] + y * s + s // 2)))

    expected = sample.default_view()
    points = sample.shallowest()
    wrong = [p for p in sorted(points) if on_screen(*p) != expected[p]]
    assert wrong == [], "%d of %d points differ" % (len(wrong), len(points))
    # The photograph around them too: the whole canvas.
    rest = [p for p in expected if on_screen(*p) != expected[p]]
    assert rest == []


def visible_squares(driver, sample):
    """Per image pixel whose square lies wholly on the canvas: its colour when
    every screen pixel of the square has that one colour, else None."""
    values = driver.execute_script("""
        const [W, H] = arguments, c = document.getElementById('view');
        const s = +c.dataset.scale, ox = +c.dataset.x, oy = +c.dataset.y;
        const all = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        const out = [];
        for (let y = 0; y < H; ++y)
          for (let x = 0; x < W; ++x) {
            const left = ox + x * s, top = oy + y * s;
            if (left < 0 || top < 0 || left + s > c.width || top + s > c.height) continue;
            const first = (top * c.width + left) * 4;
            let same = true;
            for (let v = 0; v < s && same; ++v)
              for (let u = 0; u < s; ++u) {
                const at = ((top + v) * c.width + left + u) * 4;
                if (all[at] !== all[first] || all[at + 1] !== all[first + 1] ||
                    all[at + 2] !== all[first + 2]) { same = false; break; }
              }
            out.push([x, y, same ? [all[first], all[first + 1], all[first + 2]] : null]);
          }
        return out;""", sample.width, sample.height)
    return {(x, y): tuple(colour) if colour else None for x, y, colour in values}


def test_wheel_zooms_about_the_pointer_pixel_exact_and_drag_pans(page, sample):
    canvas = page.find_element(By.ID, "view")
    before = view(page)
    # The pointer over image pixel (60, 40).
    s = before["scale"]
    cx, cy = before["x"] + 60 * s + s // 2, before["y"] + 40 * s + s // 2
    offset = (round(cx / before["ratio"] - before["width"] / 2),
              round(cy / before["ratio"] - before["height"] / 2))
    ActionChains(page).scroll_from_origin(
        ScrollOrigin.from_element(canvas, *offset), 0, -120).perform()
    after = view(page)
    assert after["scale"] > s and after["scale"] == int(after["scale"])
    px = (offset[0] + before["width"] / 2) * after["ratio"]
    py = (offset[1] + before["height"] / 2) * after["ratio"]
    assert int((px - after["x"]) // after["scale"]) == 60
    assert int((py - after["y"]) // after["scale"]) == 40
    squares = visible_squares(page, sample)
    assert len(squares) > 1000
    expected = sample.default_view()
    wrong = [p for p, colour in squares.items() if colour != expected[p]]
    assert wrong == []
    # A drag moves the picture by as much as the pointer and selects nothing.
    ActionChains(page).move_to_element_with_offset(canvas, 0, 0).click_and_hold() \
        .move_by_offset(40, 25).move_by_offset(10, 5).release().perform()
    moved = view(page)
    assert (moved["x"] - after["x"], moved["y"] - after["y"]) == (50 * moved["ratio"], 30 * moved["ratio"])
    assert selected(page) is None
    page.find_element(By.ID, "zoom-fit").click()
    assert view(page) == before


def test_a_collapsed_row_hides_its_subtree_until_a_node_in_it_is_selected(page, sample):
    node = max(sample.walk, key=lambda n: len(sample.children[n]))
    below = []
    stack = list(sample.children[node])
    while stack:
        below.append(stack.pop())
        stack.extend(sample.children[below[-1]])
    hidden = """return [...document.querySelectorAll('#tree .row')]
                    .filter(r => r.hidden).map(r => +r.dataset.id).sort((a, b) => a - b)"""
    page.find_element(By.CSS_SELECTOR, '#tree .row[data-id="%d"] .toggle' % node).click()
    assert page.execute_script(hidden) == sorted(below)
    assert selected(page) is None
    press(page, "n")
    for _ in range(sample.walk.index(below[-1])):
        press(page, "n")
    assert int(text(page, "info-id")) == below[-1]
    assert page.execute_script(hidden) == []
    assert row_in_sight(page, below[-1])


# ---- small hierarchies the builder makes -------------------------------------


def write_segmentation(root, image, levels):
    """Label files for `levels` (rows of 1-based labels, one map per level, the
    last with one region), a region table of one empty record per label of the
    first level and a correspondence of label k to record k on every level."""
    labels = os.path.join(root, "labels")
    regions = os.path.join(root, "regions")
    os.makedirs(os.path.join(labels, image))
    os.makedirs(regions)
    records = max(max(row) for row in levels[0])
    corr = [len(levels) - 1]
    for level, rows in enumerate(levels):
        count = max(max(row) for row in rows)
        values = [len(rows[0]), len(rows), count] + [v for row in rows for v in row]
        with open(os.path.join(labels, image, "%s_%d.label" % (image, 5 * (level + 1))), "wb") as f:
            f.write(struct.pack("<%di" % len(values), *values))
        if level < len(levels) - 1:
            corr += [count] + list(range(count))
    table = [records] + [v for k in range(records) for v in (100 + k, 0, 0)]
    with open(os.path.join(regions, image + ".region"), "wb") as f:
        f.write(struct.pack("<%di" % len(table), *table))
    with open(os.path.join(regions, image + ".corr"), "wb") as f:
        f.write(struct.pack("<%di" % len(corr), *corr))
    return labels, regions


def quadrants(size, split_rows):
    half = size // 2
    return [[1 + (x >= half) + 2 * (split_rows and y >= half) for x in range(size)]
            for y in range(size)]


SMALL_SETS = {
    # Two regions of a 4 x 4 map: their edge is too short for a node.
    "root-alone": [quadrants(4, False), [[1] * 4] * 4],
    # Four quadrants, then two halves, then one region.
    "nested": [quadrants(24, True), quadrants(24, False), [[1] * 24] * 24],
}


@pytest.mark.parametrize("name", sorted(SMALL_SETS))
def test_small_hierarchies_without_a_photograph(browser, tmp_path, name):
    labels, regions = write_segmentation(str(tmp_path), "small", SMALL_SETS[name])
    out = str(tmp_path / "out")
    os.makedirs(out)
    small = build(labels, regions, out, "small")
    assert (small.count == 1) == (name == "root-alone")
    page = open_page(browser, small)
    assert page.get_log("browser") == []
    assert int(text(page, "node-count")) == small.count
    assert len(page.find_elements(By.CSS_SELECTOR, "#depths tr")) == small.max_depth
    for depth in range(1, small.max_depth + 1):
        assert int(text(page, "count-%d" % depth)) == small.depth.count(depth)
    shown = canvas_pixels(page, small)
    expected = small.default_view()
    assert all(shown[p] == expected[p] for p in shown)
    walked = []
    for _ in small.walk:
        press(page, "n")
        walked.append(selected(page))
    assert walked == [small.points_view_line(node) for node in small.walk]
    press(page, Keys.ESCAPE)
    press(page, "u")
    press(page, "p" if small.walk else "n")
    assert selected(page) == (small.points_view_line(small.walk[-1]) if small.walk else None)
    assert page.get_log("browser") == []
