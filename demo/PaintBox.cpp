#include "demo/PaintBox.h"

#include <QPainter>

namespace voralin::demo {

TPaintBox::TPaintBox(QWidget* parent) : QWidget(parent) {
    // The box shows its parent's background wherever nothing is drawn.
    setAutoFillBackground(false);
}

void TPaintBox::paintEvent(QPaintEvent* /*event*/) {
    if (!fOnPaint) return;
    QPainter painter(this);
    fOnPaint(painter);
}

void TPaintBox::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (fOnResize) fOnResize();
}

} // namespace voralin::demo
