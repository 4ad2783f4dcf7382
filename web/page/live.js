// The live view's page: joins the program's WebSocket, keeps the lists it
// is sent, draws them on a canvas at the device's pixel ratio, shows the
// current values as text (and huge in the projector mode) and the table.
// The page sends nothing but acknowledgements of what it has handled.
"use strict";
(function () {
  var $ = function (id) { return document.getElementById(id); };
  var canvas = $("canvas"), ctx = canvas.getContext("2d");
  var info = null;
  var lists = [[], [], []];      // flat [t0, y0, t1, y1, ...] per list
  var scale = null;              // [minx, maxx, miny, maxy], widened by P as in the program
  var open = false;
  var view = "graph";
  var dirty = true, tableDirty = true;
  var lastSeq = 0, ackTimer = 0;
  var socket = null, retry = 0, stopped = false;
  var pendingDelays = [];
  // Delays from the program to the drawing of its points, in ms (for the
  // benchmark; the last 10000).
  window.liveDelays = [];
  window.liveState = function () {
    return { lists: lists, info: info, open: open, seq: lastSeq,
             connected: !!socket && socket.readyState === 1 };
  };

  function text(key) { return (info && info.texts && info.texts[key]) || ""; }

  // A number as the program shows it: y with 3 decimals, t with the table's.
  function fmt(v, decimals) {
    if (v === null || v === undefined || !isFinite(v)) return "NaN";
    var s = v.toFixed(decimals);
    if (Object.is(v, -0)) s = "-" + s;
    return s;
  }

  function setStatus(msg, error) {
    var st = $("status");
    st.textContent = msg;
    st.className = error ? "error" : "";
  }

  function applyTexts() {
    document.documentElement.lang = info.lang || "fr";
    document.title = text("ch_vd_titre$") || "Dravilo";
    $("title").textContent = document.title;
    $("tab-graph").textContent = text("ch_vd_graphique$");
    $("tab-projector").textContent = text("ch_vd_projecteur$");
    $("tab-table").textContent = text("ch_vd_tableau$");
    $("download").textContent = text("ch_vd_telecharger$");
    $("values-title").textContent = text("ch_vd_valeurs$");
    canvas.setAttribute("role", "img");
    canvas.setAttribute("aria-label", text("ch_vd_graphique$"));
  }

  function widen(t, y) {
    if (t === null || y === null) return;
    if (t > scale[1]) scale[1] = t;
    if (t < scale[0]) scale[0] = t;
    if (y > scale[3]) scale[3] = y;
    if (y < scale[2]) scale[2] = y;
  }

  function setInfo(i) {
    info = i;
    scale = i.scale.slice();
    for (var k = 0; k + 1 < lists[0].length; k += 2) widen(lists[0][k], lists[0][k + 1]);
    applyTexts();
    legend();
    dirty = tableDirty = true;
  }

  function legend() {
    var ul = $("legend");
    ul.textContent = "";
    var add = function (name, colour) {
      var li = document.createElement("li");
      var sw = document.createElement("span");
      sw.className = "swatch";
      sw.style.background = colour;
      li.appendChild(sw);
      li.appendChild(document.createTextNode(name));
      ul.appendChild(li);
    };
    for (var j = 0; j < 3; ++j)
      if (info.in_use[j]) add(info.names[j] + (info.units[j] ? " (" + info.units[j] + ")" : ""), info.colours[j]);
    info.kept.forEach(function (k) { add(k.name, k.colours[0]); });
    var res = $("results");
    res.textContent = "";
    info.results.forEach(function (r) {
      r.lines.forEach(function (line) {
        var li = document.createElement("li");
        li.textContent = line;
        res.appendChild(li);
      });
    });
  }

  // Round graduations: steps of 1, 2 or 5 x 10^n, at most `max` of them.
  function ticks(lo, hi, max) {
    if (!(hi > lo) || !isFinite(lo) || !isFinite(hi)) return [];
    var raw = (hi - lo) / Math.max(1, max);
    var p = Math.pow(10, Math.floor(Math.log10(raw)));
    var step = [1, 2, 5, 10].map(function (m) { return m * p; }).find(function (s) { return (hi - lo) / s <= max; });
    var out = [];
    for (var v = Math.ceil(lo / step) * step; v <= hi + step * 1e-9 && out.length < 100; v += step)
      out.push(Math.abs(v) < step * 1e-9 ? 0 : v);
    return out;
  }

  function label(v) {
    var a = Math.abs(v);
    if (a !== 0 && (a >= 1e6 || a < 1e-3)) return v.toExponential(1);
    return String(Math.round(v * 1e6) / 1e6);
  }

  function resize() {
    var box = $("plot").getBoundingClientRect();
    var dpr = window.devicePixelRatio || 1;
    var w = Math.max(1, Math.round(box.width * dpr)), h = Math.max(1, Math.round(box.height * dpr));
    // The canvas has as many pixels as the screen shows: never stretched.
    canvas.style.width = box.width + "px";
    canvas.style.height = box.height + "px";
    if (canvas.width !== w || canvas.height !== h) {
      canvas.width = w;
      canvas.height = h;
    }
    dirty = true;
  }

  function draw() {
    if (!info) return;
    var dpr = window.devicePixelRatio || 1;
    var W = canvas.width / dpr, H = canvas.height / dpr;
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    ctx.fillStyle = "#fff";
    ctx.fillRect(0, 0, W, H);
    var font = Math.max(11, Math.min(16, W / 45));
    ctx.font = font + "px system-ui, sans-serif";
    var left = font * 4.2, right = 10, top = 10, bottom = font * 2.2;
    var pw = Math.max(10, W - left - right), ph = Math.max(10, H - top - bottom);
    var x0 = scale[0], x1 = scale[1], y0 = scale[2], y1 = scale[3];
    if (!(x1 > x0)) x1 = x0 + 1;
    if (!(y1 > y0)) y1 = y0 + 1;
    var X = function (t) { return left + (t - x0) / (x1 - x0) * pw; };
    var Y = function (y) { return top + (y1 - y) / (y1 - y0) * ph; };
    ctx.lineWidth = 1;
    ctx.strokeStyle = "#dcdcdc";
    ctx.fillStyle = "#222";
    ctx.textAlign = "center";
    ctx.textBaseline = "top";
    ticks(x0, x1, Math.max(2, Math.floor(pw / (font * 5)))).forEach(function (v) {
      var x = Math.round(X(v)) + 0.5;
      ctx.beginPath(); ctx.moveTo(x, top); ctx.lineTo(x, top + ph); ctx.stroke();
      ctx.fillText(label(v), x, top + ph + 4);
    });
    ctx.textAlign = "right";
    ctx.textBaseline = "middle";
    ticks(y0, y1, Math.max(2, Math.floor(ph / (font * 2.5)))).forEach(function (v) {
      var y = Math.round(Y(v)) + 0.5;
      ctx.beginPath(); ctx.moveTo(left, y); ctx.lineTo(left + pw, y); ctx.stroke();
      ctx.fillText(label(v), left - 4, y);
    });
    ctx.strokeStyle = "#000";
    ctx.strokeRect(left + 0.5, top + 0.5, pw, ph);
    ctx.textAlign = "left";
    ctx.textBaseline = "bottom";
    ctx.fillText("t (s)", left + pw - font * 2.5, H - 1);

    ctx.save();
    ctx.beginPath();
    ctx.rect(left, top, pw, ph);
    ctx.clip();
    var curve = function (flat, colour, squares) {
      ctx.strokeStyle = colour;
      ctx.fillStyle = colour;
      ctx.lineWidth = 1.5;
      ctx.beginPath();
      var pen = false;
      for (var k = 0; k + 1 < flat.length; k += 2) {
        var t = flat[k], y = flat[k + 1];
        if (t === null || y === null) { pen = false; continue; }
        var x = X(t), yy = Y(y);
        if (pen) ctx.lineTo(x, yy); else ctx.moveTo(x, yy);
        pen = true;
      }
      ctx.stroke();
      if (squares && flat.length / 2 <= 300) {
        for (var q = 0; q + 1 < flat.length; q += 2)
          if (flat[q] !== null && flat[q + 1] !== null) ctx.fillRect(X(flat[q]) - 2, Y(flat[q + 1]) - 2, 4, 4);
      }
    };
    info.kept.forEach(function (k) {
      for (var j = 0; j < 3; ++j) if (k.lists[j].length) curve(k.lists[j], k.colours[j], false);
    });
    info.results.forEach(function (r) { if (r.curve.length) curve(r.curve, "#000", false); });
    for (var j = 0; j < 3; ++j) if (lists[j].length) curve(lists[j], info.colours[j], true);
    ctx.restore();
  }

  function lastValue(j) {
    var l = lists[j];
    return l.length >= 2 ? l[l.length - 1] : undefined;
  }

  var lastSpoken = 0;
  function values(now) {
    var big = $("big");
    big.textContent = "";
    var shown = 0;
    var parts = [];
    for (var j = 0; j < 3; ++j) {
      if (!info.in_use[j]) continue;
      var v = lastValue(j);
      var txt = v === undefined ? "—" : fmt(v, 3);
      var q = document.createElement("div");
      q.className = "q";
      var n = document.createElement("div");
      n.className = "name";
      n.textContent = info.names[j];
      n.style.color = info.colours[j] === "#00ff00" ? "#008800" : info.colours[j];
      var val = document.createElement("div");
      val.className = "value";
      val.textContent = txt;
      if (info.units[j]) {
        var u = document.createElement("span");
        u.className = "unit";
        u.textContent = info.units[j];
        val.appendChild(u);
      }
      q.appendChild(n);
      q.appendChild(val);
      big.appendChild(q);
      ++shown;
      parts.push([info.names[j], txt, info.units[j]]);
    }
    big.className = "n" + shown;
    // The aria-live region changes at most once a second, so that a screen
    // reader can follow it.
    if (now - lastSpoken >= 1000 || !open) {
      lastSpoken = now;
      var box = $("values");
      box.textContent = "";
      parts.forEach(function (p) {
        var span = document.createElement("span");
        span.appendChild(document.createTextNode(p[0] + " = "));
        var b = document.createElement("span");
        b.className = "v";
        b.textContent = p[1] + (p[2] ? " " + p[2] : "");
        span.appendChild(b);
        box.appendChild(span);
      });
    }
  }

  var kTableRows = 5000;
  function table() {
    var cols = [0];
    for (var j = 1; j < 3; ++j) if (info.in_use[j]) cols.push(j);
    var head = $("table").tHead;
    head.textContent = "";
    var tr = document.createElement("tr");
    var th = document.createElement("th");
    th.textContent = "t (s)";
    tr.appendChild(th);
    cols.forEach(function (j) {
      var h = document.createElement("th");
      h.textContent = info.names[j] + (info.units[j] ? " (" + info.units[j] + ")" : "");
      tr.appendChild(h);
    });
    head.appendChild(tr);
    var body = $("table").tBodies[0];
    var n = lists[0].length / 2;
    var from = Math.max(0, n - kTableRows);
    var rows = [];
    for (var i = from; i < n; ++i) {
      var cells = [fmt(lists[0][2 * i], info.tdec)];
      cols.forEach(function (j) { cells.push(2 * i + 1 < lists[j].length ? fmt(lists[j][2 * i + 1], 3) : ""); });
      rows.push("<tr><td>" + cells.join("</td><td>") + "</td></tr>");
    }
    body.innerHTML = rows.join("");
    $("table-note").textContent = from > 0 ? "(" + (n - from) + " / " + n + ")" : "";
    tableDirty = false;
  }

  function frame(now) {
    if (info) {
      if (dirty && view === "graph") draw();
      if (dirty) values(now);
      if (tableDirty && view === "table") table();
      dirty = false;
      if (pendingDelays.length) {
        var t = Date.now();
        pendingDelays.forEach(function (ts) { window.liveDelays.push(t - ts); });
        if (window.liveDelays.length > 10000) window.liveDelays.splice(0, window.liveDelays.length - 10000);
        pendingDelays = [];
      }
    }
    requestAnimationFrame(frame);
  }

  // What has been handled is acknowledged at most once a second (a
  // snapshot at once): the server drops a viewer only when far more waits
  // unacknowledged, and each acknowledgement wakes it.
  function ack(now) {
    if (!socket || socket.readyState !== 1) return;
    if (now) {
      clearTimeout(ackTimer);
      ackTimer = 0;
      socket.send("a" + lastSeq);
    } else if (!ackTimer) {
      ackTimer = setTimeout(function () { ackTimer = 0; ack(true); }, 1000);
    }
  }

  function append(first, add) {
    for (var j = 0; j < 3; ++j) {
      if (!add[j].length) continue;
      if (lists[j].length !== 2 * first[j]) return false;  // a gap: ask for the whole again
      Array.prototype.push.apply(lists[j], add[j]);
      if (j === 0)
        for (var k = 0; k + 1 < add[0].length; k += 2) widen(add[0][k], add[0][k + 1]);
    }
    return true;
  }

  function handle(m) {
    switch (m.type) {
      case "snapshot":
        if (window.liveFirstSnapshot === undefined) window.liveFirstSnapshot = m.lists[0].length / 2;
        lists = [m.lists[0], m.lists[1], m.lists[2]];
        open = m.open;
        setInfo(m.info);
        setStatus(lists[0].length || open ? "" : text("ch_vd_en_attente$"));
        break;
      case "begin":
        lists = [[], [], []];
        open = true;
        setInfo(m.info);
        setStatus("");
        break;
      case "points":
        if (!append(m.first, m.lists)) { socket.close(4000, "gap"); return; }
        pendingDelays.push(m.ts);
        window.livePointMessages = (window.livePointMessages || 0) + 1;
        break;
      case "end":
        open = false;
        break;
      case "info":
        setInfo(m.info);
        break;
    }
    dirty = tableDirty = true;
    lastSeq = m.seq;
    ack(m.type === "snapshot");
  }

  function connect() {
    var code = new URLSearchParams(location.search).get("c");
    var url = (location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/ws" +
              (code ? "?c=" + encodeURIComponent(code) : "");
    socket = new WebSocket(url);
    socket.onopen = function () { retry = 0; };
    socket.onmessage = function (e) { handle(JSON.parse(e.data)); };
    socket.onclose = function (e) {
      socket = null;
      if (e.code === 1013) {
        setStatus(text("ch_vd_complet$") || "—", true);
        stopped = true;
        return;
      }
      setStatus(e.code === 1001 ? text("ch_vd_arretee$") : text("ch_vd_deconnecte$"), true);
      // Tries again, less and less often, while the page is open.
      if (!stopped && retry < 60) setTimeout(connect, Math.min(30000, 1000 * Math.pow(2, retry++)));
    };
  }

  function show(v) {
    view = v;
    ["graph", "projector", "table"].forEach(function (name) {
      $("view-" + name).hidden = name !== v;
      $("tab-" + name).setAttribute("aria-selected", name === v ? "true" : "false");
    });
    document.body.classList.toggle("projector", v === "projector");
    if (v === "graph") resize();
    dirty = true;
  }

  Array.prototype.forEach.call(document.querySelectorAll("#tabs button"), function (b) {
    b.addEventListener("click", function () { show(b.getAttribute("data-view")); });
  });
  if (window.ResizeObserver) new ResizeObserver(resize).observe($("plot"));
  window.addEventListener("resize", resize);
  if (location.hash === "#projecteur" || location.hash === "#projector") show("projector");
  resize();
  connect();
  requestAnimationFrame(frame);
})();
