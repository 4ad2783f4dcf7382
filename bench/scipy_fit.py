#!/usr/bin/env python3
"""Times SciPy's curve_fit on a data file, for the fits side by side.

usage: scipy_fit.py <model number> <data file: x y per line> <p0...>

Fits the model (numbered as analysis::Model) with its analytic Jacobian
from p0, as a user of SciPy would, several times, and prints the median
time of one fit in milliseconds and the parameters found.
"""
import sys
import time

import numpy as np
from scipy.optimize import curve_fit

TWO_PI = 2.0 * np.pi


def ones(x):
    return np.ones_like(x)


MODELS = [
    (lambda x, a: a * x, lambda x, a: np.stack([x], axis=1)),
    (lambda x, a, b: a * x + b, lambda x, a, b: np.stack([x, ones(x)], axis=1)),
    (lambda x, a, b, c: a * x * x + b * x + c,
     lambda x, a, b, c: np.stack([x * x, x, ones(x)], axis=1)),
    (lambda x, A, tau, B: A * np.exp(-x / tau) + B,
     lambda x, A, tau, B: np.stack([np.exp(-x / tau), A * np.exp(-x / tau) * x / tau**2, ones(x)],
                                   axis=1)),
    (lambda x, A, tau, B: A * (1.0 - np.exp(-x / tau)) + B,
     lambda x, A, tau, B: np.stack([1.0 - np.exp(-x / tau), -A * np.exp(-x / tau) * x / tau**2,
                                    ones(x)], axis=1)),
    (lambda x, a, n: a * np.power(x, n),
     lambda x, a, n: np.stack([np.power(x, n), a * np.power(x, n) * np.log(x)], axis=1)),
    (lambda x, A, T, phi, B: A * np.sin(TWO_PI * x / T + phi) + B,
     lambda x, A, T, phi, B: np.stack([np.sin(TWO_PI * x / T + phi),
                                       -A * np.cos(TWO_PI * x / T + phi) * TWO_PI * x / T**2,
                                       A * np.cos(TWO_PI * x / T + phi), ones(x)], axis=1)),
    (lambda x, A, tau, T, phi, B: A * np.exp(-x / tau) * np.sin(TWO_PI * x / T + phi) + B,
     lambda x, A, tau, T, phi, B: np.stack([
         np.exp(-x / tau) * np.sin(TWO_PI * x / T + phi),
         A * np.exp(-x / tau) * np.sin(TWO_PI * x / T + phi) * x / tau**2,
         -A * np.exp(-x / tau) * np.cos(TWO_PI * x / T + phi) * TWO_PI * x / T**2,
         A * np.exp(-x / tau) * np.cos(TWO_PI * x / T + phi), ones(x)], axis=1)),
]


def main():
    model = int(sys.argv[1])
    data = np.loadtxt(sys.argv[2])
    p0 = [float(v) for v in sys.argv[3:]]
    x, y = data[:, 0].copy(), data[:, 1].copy()
    f, jac = MODELS[model]
    times = []
    p = p0
    deadline = time.perf_counter() + 1.0
    while len(times) < 5 or (time.perf_counter() < deadline and len(times) < 200):
        t0 = time.perf_counter()
        p, _ = curve_fit(f, x, y, p0=p0, jac=jac)
        times.append(time.perf_counter() - t0)
    times.sort()
    print("%.6f" % (times[len(times) // 2] * 1e3), " ".join("%.12g" % v for v in p))


if __name__ == "__main__":
    main()
