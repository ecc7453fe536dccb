"""The decompositions against numpy/scipy, to tolerances of n * eps * condition."""

import numpy as np
import pytest
from scipy.spatial.distance import pdist as scipy_pdist

import voralin

EPS = np.finfo(float).eps
SHAPES = [(1, 1), (2, 2), (7, 3), (3, 7), (17, 17), (64, 33), (33, 64), (120, 120)]


def tol(a):
    """n * eps * cond(a) * |a|, the scale of rounding in a backward-stable decomposition."""
    n = max(a.shape)
    return 10 * n * EPS * np.linalg.cond(a) * max(1.0, np.abs(a).max())


@pytest.mark.parametrize("shape", SHAPES)
def test_svd_matches_numpy_and_reconstructs(rng, shape):
    a = rng.standard_normal(shape)
    U, s, Vt = voralin.svd(a)
    k = min(shape)
    assert U.shape == (shape[0], k) and s.shape == (k,) and Vt.shape == (k, shape[1])
    np.testing.assert_allclose(s, np.linalg.svd(a, compute_uv=False), atol=tol(a))
    np.testing.assert_allclose(U @ np.diag(s) @ Vt, a, atol=tol(a))
    np.testing.assert_allclose(U.T @ U, np.eye(k), atol=10 * max(shape) * EPS)
    np.testing.assert_allclose(Vt @ Vt.T, np.eye(k), atol=10 * max(shape) * EPS)
    np.testing.assert_allclose(voralin.svd(a, compute_uv=False), s, rtol=0, atol=tol(a))


@pytest.mark.parametrize("shape", SHAPES)
def test_qr_reconstructs_with_orthonormal_q(rng, shape):
    a = rng.standard_normal(shape)
    Q, R = voralin.qr(a)
    k = min(shape)
    assert Q.shape == (shape[0], k) and R.shape == (k, shape[1])
    np.testing.assert_allclose(Q @ R, a, atol=tol(a))
    np.testing.assert_allclose(Q.T @ Q, np.eye(k), atol=10 * max(shape) * EPS)
    assert np.all(np.tril(R, -1) == 0)


@pytest.mark.parametrize("shape", [(1, 1), (5, 2), (40, 7), (100, 100)])
@pytest.mark.parametrize("columns", [None, 3])
def test_lstsq_matches_numpy(rng, shape, columns):
    a = rng.standard_normal(shape)
    b = rng.standard_normal(shape[0] if columns is None else (shape[0], columns))
    x = voralin.lstsq(a, b)
    expected = np.linalg.lstsq(a, b, rcond=None)[0]
    assert x.shape == expected.shape
    np.testing.assert_allclose(x, expected, atol=tol(a) * max(1, np.abs(expected).max()))


@pytest.mark.parametrize("n", [1, 2, 9, 64, 200])
def test_solve_inv_det_match_numpy(rng, n):
    a = rng.standard_normal((n, n)) + n * np.eye(n) * 0.1
    b = rng.standard_normal(n)
    B = rng.standard_normal((n, 4))
    np.testing.assert_allclose(voralin.solve(a, b), np.linalg.solve(a, b), atol=tol(a))
    np.testing.assert_allclose(voralin.solve(a, B), np.linalg.solve(a, B), atol=tol(a))
    np.testing.assert_allclose(voralin.inv(a), np.linalg.inv(a), atol=tol(a) * np.abs(np.linalg.inv(a)).max())
    np.testing.assert_allclose(voralin.det(a), np.linalg.det(a), rtol=tol(a))


def test_det_of_known_matrices():
    assert voralin.det(np.diag([2.0, 3.0, 4.0])) == pytest.approx(24.0)
    assert voralin.det(np.array([[0.0, 1.0], [1.0, 0.0]])) == pytest.approx(-1.0)
    assert voralin.det(np.ones((3, 3))) == pytest.approx(0.0, abs=1e-15)


@pytest.mark.parametrize("n", [1, 3, 50])
def test_cholesky_matches_numpy(rng, n):
    m = rng.standard_normal((n, n))
    a = m @ m.T + n * np.eye(n)
    L = voralin.cholesky(a)
    np.testing.assert_allclose(L, np.linalg.cholesky(a), atol=tol(a))
    assert np.all(np.triu(L, 1) == 0)


@pytest.mark.parametrize("shape", [(1, 1), (6, 4), (4, 6), (30, 30)])
def test_pinv_matches_numpy(rng, shape):
    a = rng.standard_normal(shape)
    np.testing.assert_allclose(voralin.pinv(a), np.linalg.pinv(a), atol=tol(a) * 10)


def test_pinv_of_rank_deficient_matrix_matches_numpy():
    a = np.array([[1.0, 2.0], [2.0, 4.0], [3.0, 6.0]])
    np.testing.assert_allclose(voralin.pinv(a), np.linalg.pinv(a), atol=1e-14)


@pytest.mark.parametrize(
    "metric,kwargs",
    [
        ("euclidean", {}),
        ("sqeuclidean", {}),
        ("seuclidean", {}),
        ("cityblock", {}),
        ("chebyshev", {}),
        ("minkowski", {"p": 3.0}),
        ("mahalanobis", {}),
    ],
)
def test_pdist_matches_scipy(rng, metric, kwargs):
    X = rng.standard_normal((23, 5))
    np.testing.assert_allclose(
        voralin.pdist(X, metric, **kwargs), scipy_pdist(X, metric, **kwargs), rtol=1e-13, atol=1e-13
    )


def test_inputs_of_other_layouts_and_types_are_converted_once(rng):
    a = rng.standard_normal((6, 6))
    expected = voralin.det(a)
    assert voralin.det(np.asfortranarray(a)) == pytest.approx(expected, rel=1e-14)
    assert voralin.det(a.tolist()) == pytest.approx(expected, rel=1e-14)
    big = np.zeros((12, 12))
    big[::2, ::2] = a
    assert voralin.det(big[::2, ::2]) == pytest.approx(expected, rel=1e-14)
    f32 = a.astype(np.float32)
    assert voralin.det(f32) == pytest.approx(np.linalg.det(f32.astype(np.float64)), rel=1e-12)
    assert voralin.det(np.array([[2, 0], [0, 3]], dtype=np.int64)) == pytest.approx(6.0)


@pytest.mark.parametrize("n", [1, 2, 5, 40, 120])
def test_eigh_matches_numpy(rng, n):
    m = rng.standard_normal((n, n))
    a = m + m.T
    w, v = voralin.eigh(a)
    np.testing.assert_allclose(w, np.linalg.eigvalsh(a), atol=tol(a))
    np.testing.assert_allclose(a @ v, v * w, atol=tol(a) * max(1, np.abs(w).max()))
    np.testing.assert_allclose(v.T @ v, np.eye(n), atol=10 * n * EPS)
    np.testing.assert_allclose(voralin.eigh(a, eigvals_only=True), w, atol=tol(a))


@pytest.mark.parametrize("n", [1, 2, 6, 40, 100])
def test_eig_matches_numpy(rng, n):
    a = rng.standard_normal((n, n))
    w, v = voralin.eig(a)
    scale = max(1, np.abs(w).max())
    np.testing.assert_allclose(np.sort_complex(w), np.sort_complex(np.linalg.eigvals(a)),
                               atol=1e3 * n * EPS * scale)
    np.testing.assert_allclose(a @ v, v * w, atol=1e3 * n * EPS * scale)
    np.testing.assert_allclose(np.linalg.norm(v, axis=0), 1.0, atol=1e-12)
    np.testing.assert_allclose(np.sort_complex(voralin.eig(a, eigvals_only=True)),
                               np.sort_complex(w), atol=1e3 * n * EPS * scale)


def test_eig_of_known_matrices():
    w, v = voralin.eig(np.array([[0.0, -1.0], [1.0, 0.0]]))  # a rotation by 90 degrees
    np.testing.assert_allclose(w, [1j, -1j], atol=1e-15)
    w, v = voralin.eig(np.zeros((3, 3)))
    np.testing.assert_array_equal(w, 0.0)
    np.testing.assert_array_equal(v, np.eye(3))
    w = voralin.eig(np.array([[2.0, 1.0], [0.0, 3.0]]), eigvals_only=True)
    np.testing.assert_allclose(np.sort(w), [2.0, 3.0])
