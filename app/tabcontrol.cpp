#include "tabcontrol.h"

#include <QKeyEvent>
#include <QShortcut>

#include <algorithm>

namespace {

// The arrow keys walk the viewer wherever the focus is; on a focused tab strip they would also
// flip the tab, and leaving "Chat" stops rendering. The strip therefore leaves them alone:
// tabs change by mouse or by Ctrl+Tab and Ctrl+Shift+Tab.
class TabStrip : public QTabBar {
public:
    using QTabBar::QTabBar;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        switch (event->key()) {
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
            event->ignore();
            return;
        default:
            QTabBar::keyPressEvent(event);
        }
    }
};

} // namespace

TabControl::TabControl(QWidget* parent)
    : QWidget(parent)
    , bar_(new TabStrip(this))
{
    auto* next = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab), this);
    connect(next, &QShortcut::activated, this, [this] { setCurrentIndex((currentIndex() + 1) % bar_->count()); });
    auto* previous = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), this);
    connect(previous, &QShortcut::activated, this,
            [this] { setCurrentIndex((currentIndex() + bar_->count() - 1) % bar_->count()); });

    bar_->setDrawBase(true);
    bar_->setExpanding(false);
    bar_->setFocusPolicy(Qt::TabFocus);
    connect(bar_, &QTabBar::currentChanged, this, [this](int index) {
        const int previous = shown_;
        showPage(index);
        if (previous >= 0)
            emit Click(std::int16_t(previous));
    });
}

QWidget* TabControl::addTab(const QString& caption)
{
    auto* page = new QWidget(this);
    page->setGeometry(rect());
    page->setVisible(pages_.empty());
    pages_.push_back(page);
    bar_->addTab(caption);
    if (shown_ < 0)
        shown_ = 0;
    bar_->raise();
    return page;
}

void TabControl::showPage(int index)
{
    for (std::size_t i = 0; i < pages_.size(); ++i)
        pages_[i]->setVisible(int(i) == index);
    shown_ = index;
    bar_->raise();
}

void TabControl::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    for (QWidget* page : pages_)
        page->setGeometry(rect());
    // The strip fits the 24 pixels above the "Chat" tab's 3D view.
    bar_->setGeometry(0, 0, width(), std::min(24, bar_->sizeHint().height()));
}
