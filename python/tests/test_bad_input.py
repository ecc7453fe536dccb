"""What the border refuses, and how: the argument named, the right exception type."""

import numpy as np
import pytest

import voralin

square = np.eye(3)
singular = np.array([[1.0, 2.0], [2.0, 4.0]])

CASES = [
    # (call, exception, message fragment)
    (lambda: voralin.svd(np.array([[1.0, np.nan], [0.0, 1.0]])), ValueError, "NaN or infinity"),
    (lambda: voralin.qr(np.array([[np.inf]])), ValueError, "NaN or infinity"),
    (lambda: voralin.svd(np.zeros((0, 3))), ValueError, "empty"),
    (lambda: voralin.det(np.zeros((3, 0))), ValueError, "empty"),
    (lambda: voralin.svd(np.ones(3)), ValueError, "2-D"),
    (lambda: voralin.svd(np.ones((2, 2, 2))), ValueError, "2-D"),
    (lambda: voralin.svd(np.array([[object()]])), TypeError, "real numbers"),
    (lambda: voralin.PCA().fit(np.array([["a", "b"], ["c", "d"]], dtype=object)), TypeError, "real numbers"),
    (lambda: voralin.PCA().fit(np.ones((3, 2)) * 1j), ValueError, "Complex data"),
    (lambda: voralin.svd(np.array([[1j]])), TypeError, "real numbers"),
    (lambda: voralin.svd(np.array([["a"]])), TypeError, "real numbers"),
    (lambda: voralin.inv(np.ones((2, 3))), ValueError, "square"),
    (lambda: voralin.det(np.ones((2, 3))), ValueError, "square"),
    (lambda: voralin.cholesky(np.ones((3, 2))), ValueError, "square"),
    (lambda: voralin.eig(np.ones((3, 2))), ValueError, "square"),
    (lambda: voralin.eigh(np.ones((2, 3))), ValueError, "square"),
    (lambda: voralin.eig(np.array([[np.inf, 0.0], [0.0, 1.0]])), ValueError, "NaN or infinity"),
    (lambda: voralin.solve(np.ones((2, 3)), np.ones(2)), ValueError, "square"),
    (lambda: voralin.solve(square, np.ones(4)), ValueError, "rows"),
    (lambda: voralin.solve(square, np.ones((3, 2, 1))), ValueError, "1-D or 2-D"),
    (lambda: voralin.lstsq(np.ones((2, 3)), np.ones(2)), ValueError, "at least as many rows"),
    (lambda: voralin.lstsq(np.ones((3, 2)), np.ones(4)), ValueError, "rows"),
    (lambda: voralin.solve(singular, np.ones(2)), np.linalg.LinAlgError, "singular"),
    (lambda: voralin.inv(singular), np.linalg.LinAlgError, "Singular"),
    (lambda: voralin.cholesky(-np.eye(2)), np.linalg.LinAlgError, "positive definite"),
    (lambda: voralin.pdist(np.ones((1, 3))), ValueError, "two rows"),
    (lambda: voralin.pdist(np.ones((3, 3)), "hamming"), ValueError, "unknown metric"),
    (lambda: voralin.pdist(np.ones((3, 3)), "minkowski", p=0.5), ValueError, "p >= 1"),
    (lambda: voralin.PCA(n_components=5).fit(np.ones((4, 3))), ValueError, "between 1 and"),
    (lambda: voralin.PCA(n_components=1.5).fit(np.ones((4, 3))), ValueError, "n_components"),
    (lambda: voralin.PCA().fit(np.ones((1, 3))), ValueError, "n_samples=1"),
    (lambda: voralin.PCA().fit(np.ones((3, 0))), ValueError, r"0 feature\(s\)"),
    (lambda: voralin.PCA().transform(np.ones((2, 2))), AttributeError, "not fitted"),
    (lambda: voralin.TSNE(perplexity=30).fit(np.random.rand(20, 3)), ValueError, "below the number"),
    (lambda: voralin.TSNE(perplexity=0.5).fit(np.random.rand(20, 3)), ValueError, "at least 1"),
    (lambda: voralin.TSNE(perplexity=np.nan).fit(np.random.rand(20, 3)), ValueError, "at least 1"),
    (lambda: voralin.TSNE(method="fast").fit(np.random.rand(20, 3)), ValueError, "method"),
    (lambda: voralin.TSNE(method="fft", metric="cityblock", perplexity=5).fit(np.random.rand(20, 3)), ValueError, "exact method only"),
    (lambda: voralin.TSNE(learning_rate="fast").fit(np.random.rand(20, 3)), ValueError, "learning_rate"),
    (lambda: voralin.TSNE(learning_rate=-1).fit(np.random.rand(20, 3)), ValueError, "learning_rate"),
    (lambda: voralin.TSNE(init="spectral").fit(np.random.rand(20, 3)), ValueError, "init"),
    (lambda: voralin.TSNE(n_jobs=0).fit(np.random.rand(20, 3)), ValueError, "n_jobs"),
    (lambda: voralin.TSNE(metric="cosine").fit(np.random.rand(20, 3)), ValueError, "metric"),
    (lambda: voralin.TSNE(init_dims=4).fit(np.random.rand(20, 3)), ValueError, "init_dims"),
    (lambda: voralin.TSNE(n_components=0).fit(np.random.rand(20, 3)), ValueError, "n_components"),
    (lambda: voralin.TSNE().fit(np.full((20, 3), np.nan)), ValueError, "NaN or infinity"),
    (lambda: voralin.TSNE().fit(np.ones(20)), ValueError, "Reshape your data"),
    (lambda: voralin.TSNE(random_state="x").fit(np.random.rand(20, 3)), ValueError, "random_state"),
]


@pytest.mark.parametrize("call,exception,fragment", CASES)
def test_bad_input_is_refused_clearly(call, exception, fragment):
    with pytest.raises(exception, match=fragment):
        call()


def test_input_array_is_left_unchanged():
    a = np.array([[4.0, 1.0], [1.0, 3.0]])
    before = a.copy()
    for f in (voralin.svd, voralin.qr, voralin.inv, voralin.det, voralin.cholesky, voralin.pinv):
        f(a)
    voralin.pdist(a)
    voralin.solve(a, np.ones(2))
    np.testing.assert_array_equal(a, before)


def test_library_errors_reach_python_with_the_library_message():
    # A constant data set cannot be normalised: the engine's own message comes through.
    with pytest.raises(RuntimeError, match="Error normalizing dataset"):
        voralin.TSNE(perplexity=5).fit(np.ones((20, 3)))
