// The edge-hierarchy page: draws every node's points on a canvas, coloured by
// depth, and lets the reader filter depths, select nodes and walk the tree.
// The data is the JSON block "tree-data" the program writes into the page.
"use strict";
(function () {
  const data = JSON.parse(document.getElementById("tree-data").textContent);
  const W = data.width, H = data.height;
  const nodes = data.nodes;  // pre-order, the root first
  const maxDepth = data.depthColours.length;
  const colours = data.depthColours.map(hex =>
    [1, 3, 5].map(k => parseInt(hex.slice(k, k + 2), 16)));
  const byId = new Map();
  nodes.forEach((node, k) => { node.order = k; byId.set(node.id, node); });
  // Every node but the root, as the points view walks them: n and p step here.
  const walk = nodes.filter(node => node.parent >= 0);
  walk.forEach((node, k) => { node.walkIndex = k; });
  // Rows of a subtree are contiguous in pre-order: its last row is order + size - 1.
  for (let k = nodes.length - 1; k >= 0; --k) {
    const node = nodes[k];
    node.size = 1 + node.children.reduce((sum, id) => sum + byId.get(id).size, 0);
  }
  const nodesAtDepth = [];
  for (let d = 0; d <= maxDepth; ++d) nodesAtDepth.push([]);
  nodes.forEach(node => nodesAtDepth[node.depth].push(node));

  const shown = [];  // shown[d] for depths 1 .. maxDepth
  for (let d = 0; d <= maxDepth; ++d) shown.push(true);
  let selected = null;
  // The "only" view of one depth: the photograph grey and dim, the other
  // depths a quarter of their colour over it, this depth's nodes on top with
  // a halo, thicker.
  let onlyDepth = 0;

  const $ = id => document.getElementById(id);
  const canvas = $("view");
  const context = canvas.getContext("2d");
  const picture = document.createElement("canvas");  // the image, one pixel per pixel
  picture.width = W;
  picture.height = H;
  const pictureContext = picture.getContext("2d", { willReadFrequently: true });
  let background = null;  // ImageData of the photograph, or black

  // ---- the picture ---------------------------------------------------------

  function paint(pixels, node, rgb) {
    const pts = node.points;
    for (let k = 0; k + 1 < pts.length; k += 2) {
      const x = pts[k], y = pts[k + 1];
      if (x < 0 || y < 0 || x >= W || y >= H) continue;
      const at = (y * W + x) * 4;
      pixels[at] = rgb[0];
      pixels[at + 1] = rgb[1];
      pixels[at + 2] = rgb[2];
    }
  }

  const dim = rgb => rgb.map(v => Math.round(v * 0.3));

  // Grey, three eighths as bright, as the clear render picture dims.
  function dimGrey(pixels) {
    for (let k = 0; k < pixels.length; k += 4) {
      const grey = Math.floor((77 * pixels[k] + 150 * pixels[k + 1] + 29 * pixels[k + 2]) * 3 / 2048);
      pixels[k] = pixels[k + 1] = pixels[k + 2] = grey;
    }
  }

  // The only view beneath its overlay: the others deepest first, so that
  // the shallowest of them shows where points coincide.
  function composeOnly(pixels) {
    dimGrey(pixels);
    const base = new Uint8ClampedArray(pixels);
    for (let d = maxDepth; d >= 1; --d) {
      if (d === onlyDepth) continue;
      for (const node of nodesAtDepth[d]) {
        const pts = node.points;
        for (let k = 0; k + 1 < pts.length; k += 2) {
          const x = pts[k], y = pts[k + 1];
          if (x < 0 || y < 0 || x >= W || y >= H) continue;
          const at = (y * W + x) * 4;
          for (let c = 0; c < 3; ++c) pixels[at + c] = (colours[d - 1][c] + 3 * base[at + c]) >> 2;
        }
      }
    }
    for (const node of nodesAtDepth[onlyDepth]) paint(pixels, node, colours[onlyDepth - 1]);
  }

  // Deepest first, so the shallowest depth shows where points coincide, as
  // in the render picture. A selection dims everything but itself (white),
  // its parent and its children.
  function composePicture() {
    const image = new ImageData(new Uint8ClampedArray(background.data), W, H);
    const pixels = image.data;
    if (onlyDepth && !selected) {
      composeOnly(pixels);
      pictureContext.putImageData(image, 0, 0);
      return;
    }
    if (selected) {
      for (let k = 0; k < pixels.length; k += 4) {
        pixels[k] = Math.round(pixels[k] * 0.3);
        pixels[k + 1] = Math.round(pixels[k + 1] * 0.3);
        pixels[k + 2] = Math.round(pixels[k + 2] * 0.3);
      }
    }
    for (let d = maxDepth; d >= 1; --d) {
      if (!shown[d]) continue;
      const rgb = selected ? dim(colours[d - 1]) : colours[d - 1];
      for (const node of nodesAtDepth[d]) paint(pixels, node, rgb);
    }
    // Children mostly lie on their parent's edge: the parent goes beneath the
    // selected node and the children over it, so both stay visible.
    if (selected) {
      const parent = selected.parent >= 0 ? byId.get(selected.parent) : null;
      if (parent && parent.depth > 0) paint(pixels, parent, colours[parent.depth - 1]);
      paint(pixels, selected, [255, 255, 255]);
      for (const id of selected.children) {
        const child = byId.get(id);
        paint(pixels, child, colours[child.depth - 1]);
      }
    }
    pictureContext.putImageData(image, 0, 0);
  }

  // ---- the view: zoom and pan -------------------------------------------------
  // Scale and offsets are in canvas (device) pixels. At a scale of 1 or more
  // the scale and the offsets are whole numbers, so every image pixel is an
  // exact square of screen pixels.

  const view = { scale: 1, x: 0, y: 0 };
  const maxScale = 64;

  function fitScale() {
    const fit = Math.min(canvas.width / W, canvas.height / H);
    return fit >= 1 ? Math.floor(fit) : fit;
  }

  function fitView() {
    view.scale = fitScale();
    view.x = Math.round((canvas.width - W * view.scale) / 2);
    view.y = Math.round((canvas.height - H * view.scale) / 2);
  }

  function draw() {
    context.setTransform(1, 0, 0, 1, 0, 0);
    context.fillStyle = "#303030";
    context.fillRect(0, 0, canvas.width, canvas.height);
    context.imageSmoothingEnabled = view.scale < 1;
    context.drawImage(picture, view.x, view.y, W * view.scale, H * view.scale);
    if (onlyDepth && !selected) drawOnlyOverlay();
    canvas.dataset.scale = view.scale;
    canvas.dataset.x = view.x;
    canvas.dataset.y = view.y;
  }

  // The only depth's points a screen pixel wider than their image pixel on
  // every side and at least 5 screen pixels wide, after a black halo one
  // screen pixel round.
  function drawOnlyOverlay() {
    const s = view.scale, side = Math.max(s + 2, 5), pad = Math.floor((side - s) / 2);
    for (const pass of [0, 1]) {
      const [r, g, b] = pass ? colours[onlyDepth - 1] : [0, 0, 0];
      context.fillStyle = "rgb(" + r + "," + g + "," + b + ")";
      const grow = pass ? 0 : 1;
      for (const node of nodesAtDepth[onlyDepth]) {
        const pts = node.points;
        for (let k = 0; k + 1 < pts.length; k += 2) {
          const x = pts[k], y = pts[k + 1];
          if (x < 0 || y < 0 || x >= W || y >= H) continue;
          const left = Math.floor(view.x + x * s) - pad - grow;
          const top = Math.floor(view.y + y * s) - pad - grow;
          context.fillRect(left, top, Math.ceil(side) + 2 * grow, Math.ceil(side) + 2 * grow);
        }
      }
    }
  }

  // The view that holds every shown node's points on the canvas, a few
  // pixels round them; the whole image when none is shown.
  function fitNodes() {
    let left = W, top = H, right = -1, bottom = -1;
    for (let d = 1; d <= maxDepth; ++d) {
      if (!shown[d]) continue;
      for (const node of nodesAtDepth[d]) {
        const pts = node.points;
        for (let k = 0; k + 1 < pts.length; k += 2) {
          const x = pts[k], y = pts[k + 1];
          if (x < 0 || y < 0 || x >= W || y >= H) continue;
          left = Math.min(left, x); right = Math.max(right, x);
          top = Math.min(top, y); bottom = Math.max(bottom, y);
        }
      }
    }
    if (right < 0) { fitView(); return; }
    const margin = 4;
    const w = right - left + 1 + 2 * margin, h = bottom - top + 1 + 2 * margin;
    let scale = Math.min(canvas.width / w, canvas.height / h, maxScale);
    scale = scale >= 1 ? Math.floor(scale) : scale;
    view.scale = scale;
    view.x = Math.round(canvas.width / 2 - (left + right + 1) / 2 * scale);
    view.y = Math.round(canvas.height / 2 - (top + bottom + 1) / 2 * scale);
  }

  function redraw() {
    composePicture();
    draw();
  }

  function nextScale(scale, zoomIn) {
    const minScale = Math.min(1, fitScale()) / 4;
    let next;
    if (zoomIn) next = scale >= 1 ? Math.max(scale + 1, Math.round(scale * 1.25)) : scale * 1.25;
    else if (scale > 1) next = Math.min(scale - 1, Math.round(scale / 1.25));
    else next = scale / 1.25;
    if (next > 1 && scale < 1) next = 1;
    if (next >= 1) next = Math.round(next);
    return Math.min(maxScale, Math.max(minScale, next));
  }

  // Zooms keeping the image point under canvas position (cx, cy) in place.
  function zoomAt(cx, cy, zoomIn) {
    const next = nextScale(view.scale, zoomIn);
    const ix = (cx - view.x) / view.scale, iy = (cy - view.y) / view.scale;
    view.x = Math.round(cx - ix * next);
    view.y = Math.round(cy - iy * next);
    view.scale = next;
    draw();
  }

  function resizeCanvas() {
    const ratio = window.devicePixelRatio || 1;
    const width = Math.max(1, Math.round(canvas.clientWidth * ratio));
    const height = Math.max(1, Math.round(canvas.clientHeight * ratio));
    canvas.width = width;
    canvas.height = height;
  }

  function canvasPosition(event) {
    const rect = canvas.getBoundingClientRect();
    const ratio = canvas.width / Math.max(1, rect.width);
    return [(event.clientX - rect.left) * ratio, (event.clientY - rect.top) * ratio];
  }

  // The node with a shown point nearest to canvas position (cx, cy), within
  // reach; the shallowest (then the earliest in pre-order) among equals.
  function nearestNode(cx, cy) {
    const fx = (cx - view.x) / view.scale, fy = (cy - view.y) / view.scale;
    const reach = Math.max(12 * (window.devicePixelRatio || 1) / view.scale, 1);
    let best = null, bestDistance = reach * reach;
    for (let d = 1; d <= maxDepth; ++d) {
      if (!shown[d]) continue;
      for (const node of nodesAtDepth[d]) {
        const pts = node.points;
        for (let k = 0; k + 1 < pts.length; k += 2) {
          const dx = pts[k] + 0.5 - fx, dy = pts[k + 1] + 0.5 - fy;
          const distance = dx * dx + dy * dy;
          if (distance < bestDistance) { best = node; bestDistance = distance; }
        }
      }
    }
    return best;
  }

  let drag = null;
  canvas.addEventListener("pointerdown", event => {
    if (event.button !== 0) return;
    canvas.setPointerCapture(event.pointerId);
    const [cx, cy] = canvasPosition(event);
    drag = { cx, cy, x: view.x, y: view.y, moved: false };
  });
  canvas.addEventListener("pointermove", event => {
    if (!drag) {
      const [cx, cy] = canvasPosition(event);
      const node = nearestNode(cx, cy);
      canvas.title = node ? "node " + node.id + ", depth " + node.depth + ", " + pixelsText(node) : "";
      return;
    }
    const [cx, cy] = canvasPosition(event);
    if (!drag.moved && Math.hypot(cx - drag.cx, cy - drag.cy) < 4) return;
    drag.moved = true;
    $("stage").classList.add("panning");
    view.x = Math.round(drag.x + cx - drag.cx);
    view.y = Math.round(drag.y + cy - drag.cy);
    draw();
  });
  canvas.addEventListener("pointerup", event => {
    if (!drag) return;
    const moved = drag.moved;
    drag = null;
    $("stage").classList.remove("panning");
    if (!moved) {
      const [cx, cy] = canvasPosition(event);
      select(nearestNode(cx, cy));
    }
  });
  canvas.addEventListener("pointercancel", () => { drag = null; });
  canvas.addEventListener("wheel", event => {
    event.preventDefault();
    const [cx, cy] = canvasPosition(event);
    zoomAt(cx, cy, event.deltaY < 0);
  }, { passive: false });
  $("zoom-in").onclick = () => zoomAt(canvas.width / 2, canvas.height / 2, true);
  $("zoom-out").onclick = () => zoomAt(canvas.width / 2, canvas.height / 2, false);
  $("zoom-fit").onclick = () => { fitView(); draw(); };
  $("zoom-nodes").onclick = () => { fitNodes(); draw(); };
  window.addEventListener("resize", () => { resizeCanvas(); fitView(); draw(); });

  // ---- legend and depth filters ------------------------------------------------

  const checkboxes = [];
  function buildLegend() {
    const body = $("depths");
    for (let d = 1; d <= maxDepth; ++d) {
      const row = document.createElement("tr");
      row.dataset.depth = d;
      const box = document.createElement("input");
      box.type = "checkbox";
      box.checked = true;
      box.id = "depth-" + d;
      box.onchange = () => { shown[d] = box.checked; onlyDepth = 0; redraw(); };
      checkboxes[d] = box;
      const only = document.createElement("button");
      only.textContent = "only";
      only.id = "only-" + d;
      only.title = "Show depth " + d + " over the others dimmed";
      only.onclick = () => showOnly(d);
      const cells = [box, null, null, null, only];
      cells.forEach((content, k) => {
        const cell = document.createElement("td");
        if (content) cell.append(content);
        row.append(cell);
      });
      const label = document.createElement("label");
      label.htmlFor = box.id;
      label.innerHTML = '<span class="swatch"></span> depth ' + d;
      label.firstChild.style.background = data.depthColours[d - 1];
      row.cells[1].append(label);
      row.cells[2].className = "count";
      row.cells[2].id = "count-" + d;
      row.cells[2].textContent = nodesAtDepth[d].length;
      row.cells[3].className = "muted";
      row.cells[3].textContent = nodesAtDepth[d].length === 1 ? "node" : "nodes";
      body.append(row);
    }
    $("all-depths").onclick = () => setShown(() => true, 0);
  }

  function setShown(rule, only) {
    for (let d = 1; d <= maxDepth; ++d) {
      shown[d] = rule(d);
      checkboxes[d].checked = shown[d];
    }
    onlyDepth = only;
    document.documentElement.dataset.only = only;
    redraw();
  }

  const showOnly = depth => setShown(d => d === depth, depth);

  // ---- tree panel and selection ------------------------------------------------

  const rows = [];
  const collapsed = new Set();

  function nodeLink(id) {
    const link = document.createElement("a");
    link.className = "node";
    link.textContent = id;
    link.onclick = () => select(byId.get(id));
    return link;
  }

  const pixelsText = node => {
    const n = node.points.length / 2;
    return n + (n === 1 ? " pixel" : " pixels");
  };

  function buildTree() {
    const tree = $("tree");
    const fragment = document.createDocumentFragment();
    for (const node of nodes) {
      const row = document.createElement("div");
      row.className = "row";
      row.dataset.id = node.id;
      row.style.paddingLeft = (0.2 + node.depth * 1.0) + "em";
      const toggle = document.createElement("span");
      toggle.className = "toggle";
      toggle.textContent = node.children.length ? "\u25be" : "";
      toggle.onclick = event => { event.stopPropagation(); toggleRow(node); };
      const swatch = document.createElement("span");
      swatch.className = "swatch";
      swatch.style.background = node.depth > 0 ? data.depthColours[node.depth - 1] : "#000";
      const id = document.createElement("span");
      id.className = "id";
      id.textContent = " " + node.id;
      const note = document.createElement("span");
      note.className = "note";
      const count = node.children.length + (node.children.length === 1 ? " child" : " children");
      note.textContent = node.parent >= 0 ? " parent " + node.parent + ", " + count : " root, " + count;
      // The line the points view prints for this node.
      if (node.parent >= 0) {
        row.title = "display node " + node.id + " " + node.parent + " " +
                    node.children.length + " children\n" + pixelsText(node);
      }
      row.append(toggle, swatch, id, note);
      row.onclick = () => select(node);
      rows.push(row);
      fragment.append(row);
    }
    tree.append(fragment);
  }

  function layoutRows() {
    for (let k = 0; k < nodes.length;) {
      rows[k].hidden = false;
      const node = nodes[k];
      rows[k].firstChild.textContent =
          node.children.length ? (collapsed.has(node) ? "\u25b8" : "\u25be") : "";
      if (collapsed.has(node)) {
        for (let j = k + 1; j < k + node.size; ++j) rows[j].hidden = true;
        k += node.size;
      } else {
        ++k;
      }
    }
  }

  function toggleRow(node) {
    if (collapsed.has(node)) collapsed.delete(node);
    else collapsed.add(node);
    layoutRows();
  }

  function showInfo(node) {
    $("no-selection").hidden = node !== null;
    $("selection").hidden = node === null;
    if (!node) return;
    $("info-id").textContent = node.id;
    $("info-depth").textContent = node.depth;
    const parent = $("info-parent");
    parent.replaceChildren(node.parent >= 0 ? nodeLink(node.parent) : "none (the root)");
    const children = $("info-children");
    children.replaceChildren();
    node.children.forEach((id, k) => {
      if (k) children.append(" ");
      children.append(nodeLink(id));
    });
    if (!node.children.length) children.textContent = "none";
    $("info-seg").textContent = node.seg;
    $("info-r1").textContent = node.r1;
    $("info-r2").textContent = node.r2;
    $("info-pixels").textContent = node.points.length / 2;
  }

  function select(node) {
    for (const row of $("tree").querySelectorAll(".row.selected, .row.related")) {
      row.classList.remove("selected", "related");
    }
    selected = node || null;
    showInfo(selected);
    if (selected) {
      let ancestor = selected.parent >= 0 ? byId.get(selected.parent) : null;
      let reopened = false;
      for (; ancestor; ancestor = ancestor.parent >= 0 ? byId.get(ancestor.parent) : null) {
        reopened = collapsed.delete(ancestor) || reopened;
      }
      if (reopened) layoutRows();
      const row = rows[selected.order];
      row.classList.add("selected");
      for (const id of selected.children) rows[byId.get(id).order].classList.add("related");
      if (selected.parent >= 0) rows[byId.get(selected.parent).order].classList.add("related");
      row.scrollIntoView({ block: "nearest" });
    }
    redraw();
  }

  document.addEventListener("keydown", event => {
    if (event.ctrlKey || event.altKey || event.metaKey) return;
    if (event.key === "n") {
      if (!walk.length) return;
      const at = selected && selected.parent >= 0 ? selected.walkIndex + 1 : 0;
      select(walk[Math.min(at, walk.length - 1)]);
    } else if (event.key === "p") {
      if (!walk.length) return;
      const at = selected && selected.parent >= 0 ? selected.walkIndex - 1 : walk.length - 1;
      if (at >= 0) select(walk[at]);
    } else if (event.key === "u") {
      if (selected && selected.parent >= 0) select(byId.get(selected.parent));
    } else if (event.key === "Escape") {
      select(null);
    } else {
      return;
    }
    event.preventDefault();
  });

  // ---- start ---------------------------------------------------------------------

  function start() {
    document.title = data.image + ": edge hierarchy";
    $("title").textContent = data.image + ": edge hierarchy";
    $("node-count").textContent = nodes.length;
    $("edge-count").textContent = walk.length;
    $("size").textContent = W + " \u00d7 " + H;
    buildLegend();
    buildTree();
    resizeCanvas();
    fitView();
    redraw();
    document.documentElement.dataset.ready = "true";
  }

  function blackBackground() {
    const image = new ImageData(W, H);
    for (let k = 3; k < image.data.length; k += 4) image.data[k] = 255;
    return image;
  }

  if (data.photo) {
    const photo = new Image();
    photo.onload = () => {
      pictureContext.drawImage(photo, 0, 0);
      background = pictureContext.getImageData(0, 0, W, H);
      start();
    };
    photo.onerror = () => { background = blackBackground(); start(); };
    photo.src = data.photo;
  } else {
    background = blackBackground();
    start();
  }
})();
