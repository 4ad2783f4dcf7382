// The class board's page, for the projector: every station of the class
// (its name, its state, its live values, the curve of its last run), as
// the teacher's program holds them. It asks /classe.json about twice a
// second and sends nothing else.
"use strict";
(function () {
  var $ = function (id) { return document.getElementById(id); };
  var data = null, failures = 0;
  var kColour = { "mesure": "#1e9e3c", "arretee": "#808080", "hors ligne": "#c02020", "": "#808080" };
  var kStateKey = { "mesure": "ch_vd_classe_mesure$", "arretee": "ch_vd_classe_arretee$",
                    "hors ligne": "ch_vd_classe_hors_ligne$" };
  // For the tests: what the page shows now.
  window.classeState = function () { return data; };

  function text(key) { return (data && data.texts && data.texts[key]) || ""; }

  function fmt(v) {
    if (v === null || v === undefined || !isFinite(v)) return "—";
    return v.toFixed(3);
  }

  function tile(s) {
    var box = document.createElement("section");
    box.className = "station";
    box.setAttribute("data-account", s.account);
    box.style.borderColor = kColour[s.state] || "#808080";
    var head = document.createElement("h2");
    var name = document.createElement("span");
    name.className = "name";
    name.textContent = s.name;
    var state = document.createElement("span");
    state.className = "state";
    state.textContent = kStateKey[s.state] ? text(kStateKey[s.state]) : "";
    state.style.color = kColour[s.state] || "#808080";
    head.appendChild(name);
    head.appendChild(state);
    box.appendChild(head);
    var values = document.createElement("p");
    values.className = "values";
    values.textContent = s.values.map(function (v) {
      return v.name + " = " + fmt(v.value) + (v.unit ? " " + v.unit : "");
    }).join("   ");
    box.appendChild(values);
    var canvas = document.createElement("canvas");
    box.appendChild(canvas);
    var under = document.createElement("p");
    under.className = "under";
    if (s.run) {
      var c = s.run.columns[0];
      under.textContent = (c ? c.name + (c.unit ? " (" + c.unit + ")" : "") + "  " : "") +
        text("ch_vd_classe_points$").replace("{n}", String(s.run.points));
    }
    box.appendChild(under);
    return { box: box, canvas: canvas, station: s };
  }

  function drawCurve(canvas, s) {
    var ratio = window.devicePixelRatio || 1;
    var w = canvas.clientWidth, h = canvas.clientHeight;
    canvas.width = Math.round(w * ratio);
    canvas.height = Math.round(h * ratio);
    var ctx = canvas.getContext("2d");
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.fillStyle = "#e8e8e8";
    ctx.fillRect(0, 0, w, h);
    if (!s.run || s.run.curve.length < 2) return;
    var c = s.run.curve, x0 = c[0], x1 = c[0], y0 = c[1], y1 = c[1];
    for (var i = 0; i < c.length; i += 2) {
      x0 = Math.min(x0, c[i]); x1 = Math.max(x1, c[i]);
      y0 = Math.min(y0, c[i + 1]); y1 = Math.max(y1, c[i + 1]);
    }
    if (x1 <= x0) x1 = x0 + 1;
    if (y1 <= y0) { y0 -= 1; y1 += 1; }
    ctx.strokeStyle = "#ff0000";
    ctx.lineWidth = 1.5;
    ctx.beginPath();
    for (var k = 0; k < c.length; k += 2) {
      var px = (c[k] - x0) / (x1 - x0) * w, py = h - (c[k + 1] - y0) / (y1 - y0) * h;
      if (k === 0) ctx.moveTo(px, py); else ctx.lineTo(px, py);
    }
    ctx.stroke();
  }

  function render() {
    document.documentElement.lang = data.lang || "fr";
    document.title = text("ch_vd_classe_titre$") || "Dravilo";
    $("title").textContent = document.title;
    $("link").textContent = data.link || "";
    var board = $("board");
    board.textContent = "";
    $("status").textContent = data.stations.length ? "" : text("ch_vd_classe_vide$");
    $("status").className = "";
    var made = data.stations.map(tile);
    made.forEach(function (m) { board.appendChild(m.box); });
    made.forEach(function (m) { drawCurve(m.canvas, m.station); });
  }

  function ask() {
    fetch("classe.json", { cache: "no-store", credentials: "same-origin" }).then(function (r) {
      if (r.status === 404) {
        // The program serves, but its board is not open.
        return r.json().then(function (d) {
          failures = 0;
          data = null;
          $("board").textContent = "";
          $("status").className = "";
          $("status").textContent = (d && d.texts && d.texts["ch_vd_classe_absent$"]) || "";
          document.title = (d && d.texts && d.texts["ch_vd_classe_titre$"]) || "Dravilo";
          $("title").textContent = document.title;
          return null;
        });
      }
      if (!r.ok) throw new Error(String(r.status));
      return r.json();
    }).then(function (d) {
      failures = 0;
      if (d) { data = d; render(); }
      setTimeout(ask, 500);
    }).catch(function () {
      // The program is gone or has stopped serving: try again, more slowly.
      failures += 1;
      $("status").className = "error";
      $("status").textContent = text("ch_vd_deconnecte$");
      setTimeout(ask, Math.min(5000, 500 * failures));
    });
  }
  window.addEventListener("resize", function () { if (data) render(); });
  ask();
})();
