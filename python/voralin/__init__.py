"""Voralin for numpy: decompositions, pairwise distances, PCA and t-SNE.

The functions take and return numpy arrays; the estimators follow scikit-learn's conventions::

    import voralin
    from sklearn.datasets import load_digits
    X, y = load_digits(return_X_y=True)
    Y = voralin.TSNE(perplexity=30, random_state=0).fit_transform(X)
"""

from ._core import (
    MatrixError,
    __version__,
    cholesky,
    det,
    inv,
    lstsq,
    pdist,
    pinv,
    qr,
    solve,
    svd,
)
from ._eigen import eig, eigh
from ._estimators import PCA, TSNE

__all__ = [
    "MatrixError",
    "PCA",
    "TSNE",
    "__version__",
    "cholesky",
    "det",
    "eig",
    "eigh",
    "inv",
    "lstsq",
    "pdist",
    "pinv",
    "qr",
    "solve",
    "svd",
]
