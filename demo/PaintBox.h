// A control that draws nothing itself: its owner paints it and hears of its resizes.
#pragma once

#include <QWidget>
#include <functional>

class QPainter;

namespace voralin::demo {

class TPaintBox final : public QWidget {
public:
    explicit TPaintBox(QWidget* parent);

    // Called inside every paint event with a painter on the box.
    void SetOnPaint(std::function<void(QPainter&)> handler) { fOnPaint = std::move(handler); }
    void SetOnResize(std::function<void()> handler) { fOnResize = std::move(handler); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::function<void(QPainter&)> fOnPaint;
    std::function<void()> fOnResize;
};

} // namespace voralin::demo
