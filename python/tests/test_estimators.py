"""PCA and TSNE as scikit-learn estimators: results against scikit-learn, the conventions."""

import _thread
import resource
import threading

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.datasets import load_digits
from sklearn.decomposition import PCA as SkPCA
from sklearn.manifold import TSNE as SkTSNE
from sklearn.neighbors import NearestNeighbors

import voralin


@pytest.fixture(scope="module")
def digits():
    X, y = load_digits(return_X_y=True)
    return X[:600], y[:600]


def neighbour_preservation(X, Y, k=10):
    """Mean fraction of each point's k nearest input neighbours among its k nearest in Y."""
    nx = NearestNeighbors(n_neighbors=k + 1).fit(X).kneighbors(X, return_distance=False)[:, 1:]
    ny = NearestNeighbors(n_neighbors=k + 1).fit(Y).kneighbors(Y, return_distance=False)[:, 1:]
    return np.mean([len(set(a) & set(b)) / k for a, b in zip(nx, ny)])


@pytest.mark.parametrize("n_components", [1, 3, 0.9])
def test_pca_matches_scikit_learn(rng, n_components):
    X = rng.standard_normal((80, 6)) @ rng.standard_normal((6, 6))
    ours = voralin.PCA(n_components).fit(X)
    ref = SkPCA(n_components, svd_solver="full").fit(X)
    assert ours.n_components_ == ref.n_components_
    np.testing.assert_allclose(ours.explained_variance_, ref.explained_variance_, rtol=1e-10)
    np.testing.assert_allclose(ours.explained_variance_ratio_, ref.explained_variance_ratio_, rtol=1e-10)
    np.testing.assert_allclose(ours.mean_, ref.mean_, atol=1e-12)
    # Directions are defined up to sign.
    np.testing.assert_allclose(np.abs(ours.components_), np.abs(ref.components_), atol=1e-9)
    T = ours.transform(X)
    np.testing.assert_allclose(np.abs(T), np.abs(ref.transform(X)), atol=1e-9)
    if ours.n_components_ == X.shape[1]:
        np.testing.assert_allclose(ours.inverse_transform(T), X, atol=1e-10)


def test_tsne_keeps_neighbours_as_well_as_scikit_learn(digits):
    X, _ = digits
    ours = voralin.TSNE(perplexity=30, random_state=1).fit(X)
    ref = SkTSNE(perplexity=30, init="pca", learning_rate="auto", random_state=1).fit_transform(X)
    assert ours.embedding_.shape == (X.shape[0], 2)
    assert ours.n_iter_ == 1000 and np.isfinite(ours.kl_divergence_)
    assert neighbour_preservation(X, ours.embedding_) >= neighbour_preservation(X, ref) - 0.05


@pytest.mark.parametrize("method", ["barnes-hut", "fft"])
def test_fast_methods_keep_neighbours_and_do_not_depend_on_threads(digits, method):
    X, _ = digits
    one = voralin.TSNE(method=method, random_state=2).fit(X)
    many = voralin.TSNE(method=method, random_state=2, n_jobs=-1).fit(X)
    assert one.method_ == method
    np.testing.assert_array_equal(one.embedding_, many.embedding_)
    exact = voralin.TSNE(method="exact", random_state=2).fit(X)
    assert neighbour_preservation(X, one.embedding_) >= neighbour_preservation(X, exact.embedding_) - 0.08


def test_tsne_same_random_state_gives_the_same_embedding(digits):
    X = digits[0][:150]
    # The random start draws from the state; the PCA start (the default) does not.
    run = lambda state: voralin.TSNE(perplexity=10, n_iter=200, init="random",
                                     random_state=state).fit_transform(X)
    a, b, c = run(7), run(7), run(8)
    np.testing.assert_array_equal(a, b)
    assert not np.array_equal(a, c)


def test_callback_sees_the_run_and_can_stop_it(digits):
    X = digits[0][:150]
    seen = []

    def callback(iteration, cost, embedding):
        seen.append((iteration, cost, embedding.shape))
        return iteration >= 50

    model = voralin.TSNE(perplexity=10, n_iter=500, callback=callback, random_state=3).fit(X)
    assert [s[0] for s in seen] == [10, 20, 30, 40, 50]
    assert all(shape == (150, 2) for _, _, shape in seen)
    assert model.n_iter_ == 50 and model.kl_divergence_ == seen[-1][1]
    assert model.embedding_.shape == (150, 2) and np.isfinite(model.embedding_).all()


def test_exception_in_callback_stops_the_run_and_is_raised(digits):
    X = digits[0][:150]
    calls = []

    def callback(iteration, cost, embedding):
        calls.append(iteration)
        raise ZeroDivisionError("from the callback")

    model = voralin.TSNE(perplexity=10, n_iter=500, callback=callback)
    with pytest.raises(ZeroDivisionError, match="from the callback"):
        model.fit(X)
    assert calls == [10]
    assert not hasattr(model, "embedding_")


def test_ctrl_c_stops_the_run_with_keyboard_interrupt(digits):
    X = digits[0][:200]
    timer = threading.Timer(0.3, _thread.interrupt_main)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            # Far longer than the timer: only the interrupt ends it.
            voralin.TSNE(perplexity=10, n_iter=10**6).fit(X)
    finally:
        timer.cancel()


def test_estimator_conventions():
    model = voralin.TSNE(perplexity=12.0, n_iter=300, random_state=4)
    params = model.get_params()
    assert params["perplexity"] == 12.0 and params["random_state"] == 4
    copy = clone(model)
    assert copy is not model and copy.get_params() == params
    assert voralin.TSNE(**params).get_params() == params
    assert model.set_params(n_iter=400) is model and model.n_iter == 400
    with pytest.raises(ValueError, match="Invalid parameter"):
        model.set_params(learning_rat=10)
    pca = clone(voralin.PCA(n_components=2))
    assert pca.get_params() == {"n_components": 2}
    assert "perplexity=12.0" in repr(model)


def resident_kb():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * resource.getpagesize() // 1024


def test_repeated_calls_do_not_leak(rng):
    a = rng.standard_normal((60, 60))
    bad = a.copy()
    bad[3, 3] = np.nan

    def round_trip():
        voralin.svd(a)
        voralin.solve(a, a)
        voralin.pinv(a)
        voralin.PCA(3).fit(a)
        with pytest.raises(ValueError):
            voralin.qr(bad)

    for _ in range(100):
        round_trip()
    before = resident_kb()
    for _ in range(1000):
        round_trip()
    # Each round makes about 200 KB of matrices: a leak of any of them shows in megabytes.
    assert resident_kb() - before < 8 * 1024


# scikit-learn's own estimator checks that apply to these classes. The exceptions, and why:
NOT_APPLICABLE = {
    # The checks hand over scipy sparse matrices and expect the estimator to accept some
    # formats; the library works on dense matrices and refuses sparse input with a TypeError.
    "check_estimator_sparse_data",
}


@pytest.mark.parametrize(
    "estimator",
    [voralin.PCA(n_components=1), voralin.TSNE(perplexity=2, n_iter=50, random_state=0)],
    ids=["PCA", "TSNE"],
)
def test_scikit_learn_estimator_checks(estimator):
    from sklearn.utils.estimator_checks import check_estimator

    failures = []
    for instance, check in check_estimator(estimator, generate_only=True):
        name = getattr(check, "func", check).__name__
        if name in NOT_APPLICABLE:
            continue
        try:
            check(instance)
        except Exception as error:  # collected, so that one run names every failing check
            failures.append(f"{name}: {type(error).__name__}: {error}")
    assert failures == []
