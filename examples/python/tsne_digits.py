"""t-SNE of scikit-learn's handwritten digits with voralin, plotted with matplotlib if present.

    PYTHONPATH=build/python python3 examples/python/tsne_digits.py [out.png]
"""

import sys

from sklearn.datasets import load_digits

import voralin


def main():
    X, y = load_digits(return_X_y=True)
    model = voralin.TSNE(perplexity=30, random_state=0, verbose=True)
    Y = model.fit_transform(X)
    print(f"{X.shape[0]} digits embedded; final KL divergence {model.kl_divergence_:.3f}")
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("matplotlib is not installed: no plot")
        return
    out = sys.argv[1] if len(sys.argv) > 1 else "digits-tsne.png"
    plt.figure(figsize=(7, 7))
    plt.scatter(Y[:, 0], Y[:, 1], c=y, cmap="tab10", s=6)
    plt.colorbar(label="digit")
    plt.savefig(out, dpi=120)
    print(f"plot written to {out}")


if __name__ == "__main__":
    main()
