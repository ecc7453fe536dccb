"""scikit-learn style estimators around the library's PCA and t-SNE engine."""

import numbers
import os

import numpy as np

from . import _core

# scikit-learn's estimator protocol without depending on scikit-learn: get_params/set_params
# read the constructor's arguments, so sklearn.base.clone works on these classes.


class _Params:
    _param_names = ()

    def get_params(self, deep=True):
        return {name: getattr(self, name) for name in self._param_names}

    def set_params(self, **params):
        for name, value in params.items():
            if name not in self._param_names:
                raise ValueError(
                    f"Invalid parameter {name!r} for estimator {type(self).__name__}. "
                    f"Valid parameters are: {sorted(self._param_names)!r}."
                )
            setattr(self, name, value)
        return self

    def __repr__(self):
        args = ", ".join(f"{k}={v!r}" for k, v in self.get_params().items())
        return f"{type(self).__name__}({args})"


def _seed_from(random_state):
    """The engine's seed: 0 draws a fresh start; any given state maps to a fixed seed."""
    if random_state is None:
        return 0
    if isinstance(random_state, np.random.RandomState):
        return int(random_state.randint(1, 2**31 - 1))
    if isinstance(random_state, numbers.Integral) and not isinstance(random_state, bool):
        return 1 + int(random_state) % (2**31 - 2)
    raise ValueError(f"random_state must be None, an int or a RandomState, got {random_state!r}")


def _threads_from(n_jobs):
    """scikit-learn's n_jobs as a thread count: None is 1, -1 every processor, -2 all but one."""
    if n_jobs is None:
        return 1
    if not isinstance(n_jobs, numbers.Integral) or isinstance(n_jobs, bool) or n_jobs == 0:
        raise ValueError(f"n_jobs must be None or a non-zero integer, got {n_jobs!r}")
    if n_jobs > 0:
        return int(n_jobs)
    available = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    return max(1, (available or 1) + 1 + int(n_jobs))


def _check_2d(X, name="X", min_samples=1):
    """Checks X as scikit-learn's estimators do, with their messages, before the library sees it."""
    if type(X).__module__.startswith("scipy.sparse"):
        raise TypeError("sparse input is not supported; pass a dense array (X.toarray())")
    arr = np.asarray(X)
    if arr.dtype.kind == "c":
        raise ValueError("Complex data not supported")
    if arr.dtype.kind == "O":
        try:
            arr = arr.astype(np.float64)
        except (TypeError, ValueError) as error:
            raise TypeError(f"{name} must hold real numbers: {error}") from None
    if arr.dtype.kind not in "biuf":
        raise TypeError(f"{name} must hold real numbers, got dtype {arr.dtype}")
    if arr.ndim != 2:
        raise ValueError(
            f"Expected a 2-D array, got {arr.ndim} dimension(s) instead. Reshape your data "
            "either using X.reshape(-1, 1) if it has a single feature or X.reshape(1, -1) if it "
            "contains a single sample."
        )
    n, d = arr.shape
    if n < min_samples:
        raise ValueError(
            f"Found array with {n} sample(s) (shape=({n}, {d})) while a minimum of "
            f"{min_samples} is required (n_samples={n})."
        )
    if d == 0:
        raise ValueError(
            f"Found array with 0 feature(s) (shape=({n}, 0)) while a minimum of 1 is required."
        )
    arr = np.asarray(arr, dtype=np.float64)
    if not np.isfinite(arr).all():
        raise ValueError(f"{name} contains NaN or infinity")
    return arr


class PCA(_Params):
    """Principal component analysis through the library's SVD.

    n_components: None keeps min(n_samples, n_features) components; an int >= 1 keeps that
    many; a float in (0, 1) keeps the fewest leading components that explain more than that
    fraction of the total variance (as scikit-learn does).

    Attributes after fit: components_ (k, n_features), explained_variance_ (k,),
    explained_variance_ratio_ (k,), mean_ (n_features,), n_components_, n_features_in_.
    """

    _param_names = ("n_components",)

    def __init__(self, n_components=None):
        self.n_components = n_components

    def fit(self, X, y=None):
        X = _check_2d(X, min_samples=2)
        n, d = X.shape
        available = min(n, d)
        k = self.n_components
        if k is None:
            k = available
        elif isinstance(k, numbers.Integral) and not isinstance(k, bool):
            if not 1 <= k <= available:
                raise ValueError(
                    f"n_components={k} must be between 1 and min(n_samples, n_features)="
                    f"{available}"
                )
        elif isinstance(k, numbers.Real) and 0.0 < k < 1.0:
            k = float(k)
        else:
            raise ValueError(
                f"n_components must be None, an int or a float in (0, 1), got {k!r}"
            )
        fraction = k if isinstance(k, float) else None
        mean, components, variance = _core.pca_fit(X, float(available if fraction else k))
        # The total variance of the data, for the explained ratios.
        total = X.var(axis=0, ddof=1).sum()
        if fraction is not None:
            # As scikit-learn: the fewest leading components that explain more than the fraction.
            ratios = np.cumsum(variance) / total
            keep = min(int(np.searchsorted(ratios, fraction, side="right")) + 1, len(variance))
            components, variance = components[:keep], variance[:keep]
        self.mean_ = mean
        self.components_ = components
        self.explained_variance_ = variance
        self.explained_variance_ratio_ = variance / total if total > 0 else np.zeros_like(variance)
        self.n_components_ = components.shape[0]
        self.n_features_in_ = d
        return self

    def _check_fitted(self):
        if not hasattr(self, "components_"):
            raise AttributeError(
                "This PCA instance is not fitted yet. Call 'fit' with appropriate arguments."
            )

    def transform(self, X):
        self._check_fitted()
        X = _check_2d(X)
        if X.shape[1] != self.n_features_in_:
            raise ValueError(
                f"X has {X.shape[1]} features, but PCA was fitted with {self.n_features_in_}"
            )
        return (X - self.mean_) @ self.components_.T

    def fit_transform(self, X, y=None):
        return self.fit(X).transform(X)

    def inverse_transform(self, X):
        self._check_fitted()
        X = _check_2d(X)
        if X.shape[1] != self.n_components_:
            raise ValueError(
                f"X has {X.shape[1]} components, but PCA keeps {self.n_components_}"
            )
        return X @ self.components_ + self.mean_


class TSNE(_Params):
    """t-distributed stochastic neighbour embedding.

    The input is normalised, reduced by PCA to init_dims dimensions (None: min(n_features, 50))
    and embedded in n_components dimensions. method "exact" computes every pair (quadratic time
    and memory, the best result for small data); "barnes-hut" (up to 3 dimensions) and "fft"
    (up to 2) work on the 3 * perplexity nearest neighbours in linear memory; "auto" takes exact
    up to 1000 samples, Barnes-Hut up to 8000 or in 3-D, FFT above. learning_rate "auto" is
    n_samples / (4 * early_exaggeration) (at least 50), as scikit-learn's; early_exaggeration
    None is the method's (4 for exact, 12 else, for 100 and 250 iterations); angle is the
    Barnes-Hut accuracy; n_jobs follows scikit-learn (None: 1 thread, -1: every processor). callback(iteration, kl_divergence, embedding) is
    called every 10 iterations and at the last; returning True ends the run early with the
    embedding of that report. Ctrl-C stops the run at the next report (KeyboardInterrupt).
    The interpreter lock is released while the engine runs.

    Attributes after fit: embedding_ (n_samples, n_components), kl_divergence_, n_iter_,
    n_features_in_.
    """

    _param_names = (
        "n_components",
        "perplexity",
        "n_iter",
        "method",
        "metric",
        "init_dims",
        "learning_rate",
        "early_exaggeration",
        "init",
        "angle",
        "random_state",
        "n_jobs",
        "verbose",
        "callback",
    )
    _methods = ("auto", "exact", "barnes-hut", "fft")
    _metrics = ("euclidean", "sqeuclidean-normalised", "cityblock", "mahalanobis")

    def __init__(
        self,
        n_components=2,
        perplexity=30.0,
        n_iter=1000,
        method="auto",
        metric="euclidean",
        init_dims=None,
        learning_rate="auto",
        early_exaggeration=None,
        init="pca",
        angle=0.5,
        random_state=None,
        n_jobs=None,
        verbose=False,
        callback=None,
    ):
        self.n_components = n_components
        self.perplexity = perplexity
        self.n_iter = n_iter
        self.method = method
        self.metric = metric
        self.init_dims = init_dims
        self.learning_rate = learning_rate
        self.early_exaggeration = early_exaggeration
        self.init = init
        self.angle = angle
        self.random_state = random_state
        self.n_jobs = n_jobs
        self.verbose = verbose
        self.callback = callback

    def _report(self, iteration, cost, embedding):
        if self.verbose:
            print(f"[t-SNE] iteration {iteration}: KL divergence {cost:.6f}", flush=True)
        if self.callback is not None:
            return bool(self.callback(iteration, cost, embedding))
        return False

    def fit(self, X, y=None):
        X = _check_2d(X, min_samples=2)
        if self.method not in self._methods:
            raise ValueError(f"method must be one of {self._methods}, got {self.method!r}")
        if self.metric not in self._metrics:
            raise ValueError(f"metric must be one of {self._metrics}, got {self.metric!r}")
        init_dims = self.init_dims if self.init_dims is not None else min(X.shape[1], 50)
        callback = self._report if (self.verbose or self.callback is not None) else None
        embedding, kl, n_iter, method = _core.tsne_run(
            X,
            int(self.n_components),
            float(self.perplexity),
            int(self.n_iter),
            int(init_dims),
            self.metric,
            _seed_from(self.random_state),
            callback,
            self.method,
            self._learning_rate(),
            -1.0 if self.early_exaggeration is None else float(self.early_exaggeration),
            self._init(),
            float(self.angle),
            _threads_from(self.n_jobs),
        )
        self.embedding_ = embedding
        self.kl_divergence_ = kl
        self.n_iter_ = n_iter
        self.method_ = method
        self.n_features_in_ = X.shape[1]
        return self

    def _learning_rate(self):
        if isinstance(self.learning_rate, str):
            if self.learning_rate != "auto":
                raise ValueError(f"learning_rate must be 'auto' or a positive number, got {self.learning_rate!r}")
            return 0.0
        rate = float(self.learning_rate)
        if not rate > 0:
            raise ValueError(f"learning_rate must be 'auto' or a positive number, got {self.learning_rate!r}")
        return rate

    def _init(self):
        if self.init not in ("pca", "random"):
            raise ValueError(f"init must be 'pca' or 'random', got {self.init!r}")
        return self.init

    def fit_transform(self, X, y=None):
        return self.fit(X).embedding_
