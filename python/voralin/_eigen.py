"""Eigenvalue problems in numpy's form, from the library's real-valued outputs."""

import numpy as np

from . import _core


def eigh(a, eigvals_only=False):
    """Eigenvalues (ascending) and unit eigenvectors (columns) of a symmetric matrix.

    Only the lower triangle of a is read, as numpy.linalg.eigh(a, UPLO="L") does. Returns
    (w, v) with a @ v[:, i] = w[i] * v[:, i], or w alone with eigvals_only=True.
    numpy.linalg.LinAlgError when the iteration does not converge.
    """
    values, vectors = _core._eig_raw(a, True, not eigvals_only)
    w = values[:, 0]
    order = np.argsort(w, kind="stable")
    if eigvals_only:
        return w[order]
    return w[order], np.ascontiguousarray(vectors[:, order])


def eig(a, eigvals_only=False):
    """Eigenvalues and right eigenvectors of a general square matrix, as numpy.linalg.eig.

    Returns (w, v), w complex when a has complex eigenvalues (a conjugate pair next to each
    other, positive imaginary part first), v with unit columns and a @ v[:, i] = w[i] * v[:, i];
    w alone with eigvals_only=True. numpy.linalg.LinAlgError when the iteration does not converge.
    """
    values, vectors = _core._eig_raw(a, False, not eigvals_only)
    real, imag = values[:, 0], values[:, 1]
    w = real if not imag.any() else real + 1j * imag
    if eigvals_only:
        return w
    if not imag.any():
        v = vectors.copy()
    else:
        v = vectors.astype(complex)
        i = 0
        while i < len(imag):
            if imag[i] != 0 and i + 1 < len(imag):
                # The pair's vectors: real part in column i, imaginary part in column i + 1.
                re, im = vectors[:, i], vectors[:, i + 1]
                v[:, i], v[:, i + 1] = re + 1j * im, re - 1j * im
                i += 2
            else:
                i += 1
    norms = np.linalg.norm(v, axis=0)
    norms[norms == 0] = 1.0
    return w, v / norms
