#!/usr/bin/env python3
"""Compares our fits with an independent reference fit by SciPy.

For each model, a seeded data set with noise (and, for the RC curves, the
quantisation of a 10-bit converter) is written to a file, fitted by
analysis_fit_tool, and fitted again by scipy.optimize.curve_fit
(MINPACK's Levenberg-Marquardt with analytic Jacobians, started from the
true parameters moved by 2 %, not from our starting values). Every
parameter and every standard uncertainty must agree to 1e-6 relative
(relative to the value, or to the uncertainty when the value is smaller,
so that a value near zero is judged on its own scale).

usage: reference_fit.py <analysis_fit_tool> <work folder>
"""
import os
import subprocess
import sys

import numpy as np
from scipy.optimize import curve_fit

TWO_PI = 2.0 * np.pi


def lineaire(x, a):
    return a * x


def affine(x, a, b):
    return a * x + b


def parabole(x, a, b, c):
    return a * x * x + b * x + c


def exp_decroissante(x, A, tau, B):
    return A * np.exp(-x / tau) + B


def charge(x, A, tau, B):
    return A * (1.0 - np.exp(-x / tau)) + B


def puissance(x, a, n):
    return a * np.power(x, n)


def sinusoide(x, A, T, phi, B):
    return A * np.sin(TWO_PI * x / T + phi) + B


def amortie(x, A, tau, T, phi, B):
    return A * np.exp(-x / tau) * np.sin(TWO_PI * x / T + phi) + B


def jac_lineaire(x, a):
    return np.stack([x], axis=1)


def jac_affine(x, a, b):
    return np.stack([x, np.ones_like(x)], axis=1)


def jac_parabole(x, a, b, c):
    return np.stack([x * x, x, np.ones_like(x)], axis=1)


def jac_exp(x, A, tau, B):
    e = np.exp(-x / tau)
    return np.stack([e, A * e * x / tau**2, np.ones_like(x)], axis=1)


def jac_charge(x, A, tau, B):
    e = np.exp(-x / tau)
    return np.stack([1.0 - e, -A * e * x / tau**2, np.ones_like(x)], axis=1)


def jac_puissance(x, a, n):
    xn = np.power(x, n)
    return np.stack([xn, a * xn * np.log(x)], axis=1)


def jac_sinusoide(x, A, T, phi, B):
    arg = TWO_PI * x / T + phi
    c = np.cos(arg)
    return np.stack([np.sin(arg), -A * c * TWO_PI * x / T**2, A * c, np.ones_like(x)], axis=1)


def jac_amortie(x, A, tau, T, phi, B):
    e = np.exp(-x / tau)
    arg = TWO_PI * x / T + phi
    s, c = np.sin(arg), np.cos(arg)
    return np.stack([e * s, A * e * s * x / tau**2, -A * e * c * TWO_PI * x / T**2, A * e * c,
                     np.ones_like(x)], axis=1)


LSB = 5.0 / 1023.0

# model number (order of analysis::Model), function, Jacobian, true
# parameters, x0, dx, n, noise, quantisation step, origin
CASES = [
    ("linéaire (loi d'Ohm)", 0, lineaire, jac_lineaire, [100.0], 0.0, 0.005, 11, 0.02, 0.0, 0.0),
    ("affine", 1, affine, jac_affine, [-1.2, 3.0], 0.0, 0.01, 101, 0.05, 0.0, 0.0),
    ("parabole", 2, parabole, jac_parabole, [-4.9, 3.0, 1.0], 0.0, 0.01, 60, 0.01, 0.0, 0.0),
    ("parabole loin de 0", 2, parabole, jac_parabole, [0.5, -30.0, 400.0], 10.0, 0.5, 40, 0.2,
     0.0, 0.0),
    ("décharge RC", 3, exp_decroissante, jac_exp, [5.0, 0.2, 0.0], 0.0, 0.005, 200, 0.007, LSB,
     0.0),
    ("décharge RC tardive", 3, exp_decroissante, jac_exp, [5.0, 0.01, 0.05], 2.0, 0.0002, 300,
     0.005, LSB, 2.0),
    ("charge RC", 4, charge, jac_charge, [5.0, 0.15, 0.2], 0.0, 0.005, 200, 0.007, LSB, 0.0),
    ("refroidissement", 3, exp_decroissante, jac_exp, [60.0, 900.0, 20.0], 0.0, 10.0, 181, 0.1,
     0.1, 0.0),
    ("puissance", 5, puissance, jac_puissance, [2.0, 0.5], 0.1, 0.02, 46, 0.01, 0.0, 0.0),
    ("pendule", 6, sinusoide, jac_sinusoide, [0.8, 1.42, 2.0, 2.5], 0.0, 0.02, 500, 0.01, 0.0,
     0.0),
    ("sinusoïde", 6, sinusoide, jac_sinusoide, [1.0, 0.5, 0.7, 0.1], 0.0, 0.01, 200, 0.05, 0.0,
     0.0),
    ("ressort amorti", 7, amortie, jac_amortie, [0.05, 4.0, 0.6, 0.3, 0.3], 0.0, 0.01, 800,
     0.001, 0.0, 0.0),
    ("sinusoïde amortie", 7, amortie, jac_amortie, [2.0, 1.5, 0.4, -1.0, 0.5], 0.0, 0.01, 300,
     0.05, 0.0, 0.0),
]


def normalise_sine(model, p):
    """One way of writing each sine, as our fit gives it: T > 0, A > 0,
    phase in (-pi, pi]."""
    if model not in (6, 7):
        return p
    p = list(p)
    iT = 1 if model == 6 else 2
    iP = iT + 1
    if p[iT] < 0:
        p[iT], p[iP], p[0] = -p[iT], -p[iP], -p[0]
    if p[0] < 0:
        p[0], p[iP] = -p[0], p[iP] + np.pi
    p[iP] = np.remainder(p[iP] + np.pi, TWO_PI) - np.pi
    if p[iP] <= -np.pi:
        p[iP] += TWO_PI
    return p


def main():
    tool, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    rng = np.random.default_rng(20261221)
    failures = 0
    checked = 0
    for (label, model, func, jac, truth, x0, dx, n, noise, lsb, origin) in CASES:
        x = x0 + dx * np.arange(n)
        y = func(x - origin, *truth) + noise * rng.standard_normal(n)
        if lsb > 0:
            y = np.round(y / lsb) * lsb
        path = os.path.join(work, "reference_%d_%d.txt" % (model, checked))
        with open(path, "w") as f:
            for a, b in zip(x, y):
                f.write("%.17g %.17g\n" % (a, b))
        out = subprocess.run([tool, str(model), path, repr(origin)], capture_output=True,
                             text=True)
        checked += 1
        if out.returncode != 0:
            print("FAIL %s: our fit failed: %s" % (label, out.stderr.strip()))
            failures += 1
            continue
        lines = out.stdout.split("\n")
        ours = [tuple(float(v) for v in line.split()) for line in lines[:len(truth)]]
        start = [v * 1.02 if v != 0 else 0.01 for v in truth]
        ref, cov = curve_fit(func, x - origin, y, p0=start, jac=jac, method="lm", ftol=1e-15,
                             xtol=1e-15, gtol=1e-15, maxfev=100000)
        sig = np.sqrt(np.diag(cov))
        bad = False
        ref = normalise_sine(model, ref)
        for i, ((v, s), rv, rs) in enumerate(zip(ours, ref, sig)):
            scale = max(abs(rv), rs)
            dv = abs(v - rv)
            if model in (6, 7) and i == (3 if model == 7 else 2):
                dv = abs(np.remainder(v - rv + np.pi, TWO_PI) - np.pi)
            ok_v = dv <= 1e-6 * scale
            ok_s = abs(s - rs) <= 1e-6 * rs
            status = "ok  " if ok_v and ok_s else "FAIL"
            if not (ok_v and ok_s):
                bad = True
            print("%s %-22s p%d ours %.12g ± %.6g  scipy %.12g ± %.6g  (value %.1e, sigma %.1e)"
                  % (status, label, i, v, s, rv, rs, dv / scale, abs(s - rs) / rs))
        if bad:
            failures += 1
    print("%d passed, %d failed" % (checked - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
